/*
 * Turns an error's description into what()'s UTF-8 text, kept until the next call.
 */
#include "AppError.h"

const char* AppError::what() const noexcept
{
    m_what = description().toUtf8();
    return m_what.constData();
}

QString CancellationError::description() const
{
    return QStringLiteral("The operation was cancelled.");
}
