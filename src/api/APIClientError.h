#pragma once

#include "AppError.h"

#include <QString>

#include <optional>

// A failure of a backend call that is not a transport or decoding failure.
// The view model also raises `server` for its own failures, carrying a text
// it has already translated.
class APIClientError final : public AppError {
public:
    enum class Case {
        http,            // status outside 200-299, with the body text
        server,          // a reply said "ok": false
        invalidBaseURL,  // the request path could not be made into a URL
        emptyResponse,   // no HTTP reply, or an empty body where a record was expected
        invalidHeaderValue,  // a header value (the client key) holds CR, LF or NUL
    };

    // body is the reply body as UTF-8 text, absent when it is not valid UTF-8.
    static APIClientError http(int statusCode, std::optional<QString> body);
    static APIClientError server(QString message);
    static APIClientError invalidBaseURL();
    static APIClientError emptyResponse();
    static APIClientError invalidHeaderValue();

    Case errorCase() const { return m_case; }
    // Meaningful for http only (0 otherwise).
    int statusCode() const { return m_statusCode; }
    // Meaningful for http only.
    const std::optional<QString>& body() const { return m_body; }
    // Meaningful for server only.
    const QString& message() const { return m_message; }

    QString description() const override;

    friend bool operator==(const APIClientError&, const APIClientError&);

private:
    explicit APIClientError(Case errorCase);

    Case m_case;
    int m_statusCode = 0;
    std::optional<QString> m_body;
    QString m_message;
};
