/*
 * Creates tokens and links them, so cancelling one cancels its children through the cancelled
 * signal.
 */
#include "CancelToken.h"

std::shared_ptr<CancelToken> CancelToken::create()
{
    return std::make_shared<CancelToken>();
}

std::shared_ptr<CancelToken> CancelToken::createChild()
{
    auto child = create();
    child->cancelWith(*this);
    return child;
}

void CancelToken::cancelWith(const CancelToken& source)
{
    if (source.m_cancelled)
        cancel();
    else
        connect(&source, &CancelToken::cancelled, this, &CancelToken::cancel);
}

void CancelToken::cancel()
{
    // The early return keeps cancelled() to a single emission.
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}
