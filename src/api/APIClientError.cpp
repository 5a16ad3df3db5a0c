/*
 * Builds each kind of backend-call failure through a named factory over one private constructor,
 * then turns it into a message text or compares it field by field.
 */
#include "APIClientError.h"

APIClientError::APIClientError(Case errorCase)
    : m_case(errorCase)
{
}

APIClientError APIClientError::http(int statusCode, std::optional<QString> body)
{
    APIClientError error(Case::http);
    error.m_statusCode = statusCode;
    error.m_body = std::move(body);
    return error;
}

APIClientError APIClientError::server(QString message)
{
    APIClientError error(Case::server);
    error.m_message = std::move(message);
    return error;
}

APIClientError APIClientError::invalidBaseURL()
{
    return APIClientError(Case::invalidBaseURL);
}

APIClientError APIClientError::emptyResponse()
{
    return APIClientError(Case::emptyResponse);
}

APIClientError APIClientError::invalidHeaderValue()
{
    return APIClientError(Case::invalidHeaderValue);
}

QString APIClientError::description() const
{
    switch (m_case) {
    case Case::http:
        // An http error whose body was not valid UTF-8 reads, for example, "HTTP 502: unknown".
        return QStringLiteral("HTTP ") + QString::number(m_statusCode) + QStringLiteral(": ") + m_body.value_or(QStringLiteral("unknown"));
    case Case::server:
        return m_message;
    case Case::invalidBaseURL:
        return QStringLiteral("Invalid API URL");
    case Case::invalidHeaderValue:
        return QStringLiteral("Invalid header value");
    case Case::emptyResponse:
        break;
    }
    // emptyResponse breaks out of the switch to reach this return, and any Case value outside the
    // enum lands here too.
    return QStringLiteral("Empty response");
}

bool operator==(const APIClientError& a, const APIClientError& b)
{
    // Fields a case does not use keep their defaults (0, absent, empty), so they compare equal,
    // while two http errors differing only in body are unequal.
    return a.m_case == b.m_case && a.m_statusCode == b.m_statusCode && a.m_body == b.m_body && a.m_message == b.m_message;
}
