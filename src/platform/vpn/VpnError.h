#pragma once

#include "AppError.h"

#include <QString>

namespace vpn {

// Failures of the system VPN layer, one code per kind of fault the platform
// distinguishes. The description is a complete sentence a user may see; for a
// refused start it is the provider's own reason.
class VpnError final : public AppError {
public:
    enum class Code {
        configurationInvalid = 1,         // not saved, removed, or of a kind that cannot start
        configurationDisabled = 2,        // saved with the enabled flag off
        connectionFailed = 3,             // the provider is missing, refused, or went away
        configurationStale = 4,           // the object no longer matches the store
        configurationReadWriteFailed = 5, // the store could not be read or written
        configurationUnknown = 6,         // anything else
    };

    VpnError(Code code, QString description)
        : m_code(code)
        , m_description(std::move(description))
    {
    }

    Code code() const { return m_code; }
    QString description() const override { return m_description; }

private:
    Code m_code;
    QString m_description;
};

} // namespace vpn
