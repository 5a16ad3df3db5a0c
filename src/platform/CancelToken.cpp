#include "CancelToken.h"

std::shared_ptr<CancelToken> CancelToken::create()
{
    return std::make_shared<CancelToken>();
}

std::shared_ptr<CancelToken> CancelToken::createChild()
{
    auto child = create();
    if (m_cancelled)
        child->cancel();
    else
        connect(this, &CancelToken::cancelled, child.get(), &CancelToken::cancel);
    return child;
}

void CancelToken::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}
