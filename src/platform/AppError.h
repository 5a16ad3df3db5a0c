#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Base of every error the client raises or passes on. description() is the
// readable text a user may see; underlyingError() lets a wrapping error expose
// the transport error it carries, so the user-text mapping can look through it.
class AppError : public std::exception {
public:
    virtual QString description() const = 0;
    virtual const AppError* underlyingError() const { return nullptr; }
    const char* what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// Raised when a cancellable wait ends because its token was cancelled.
class CancellationError final : public AppError {
public:
    QString description() const override;
};
