#pragma once

#include "HttpTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

// Finds the address under which this machine is seen on the internet by
// asking public IP-echo services, one after the other, for their plain-text
// answer. The first answer that is an IPv4 or IPv6 address wins; a failing or
// odd service only moves the lookup on to the next. Nothing is cached.
class ExternalIPService {
public:
    ExternalIPService() = delete;

    // Qt has no default time limit; a silent service is given up after this.
    static constexpr std::chrono::milliseconds kRequestTimeout{60'000};

    // The address, or absent when no service gave a usable answer. Never fails;
    // a cancelled token ends the lookup with nothing.
    static QCoro::Task<std::optional<QString>> fetch(std::shared_ptr<HttpTransport> session = HttpTransport::shared(),
                                                     CancelTokenPtr token = {});

    // The services asked, in order: the deployment's three unless replaced.
    static QList<QUrl> endpoints();
    // Replaces the services for tests; an empty list restores the deployment's.
    static void setEndpointsForTesting(QList<QUrl> urls);

    // The address a reply body names: the body decoded as UTF-8 (invalid
    // sequences replaced) and trimmed, when it is a dotted IPv4 address or
    // parses as an IPv6 address.
    static std::optional<QString> addressFromBody(const QByteArray& body);
    // Four dot-separated decimal numbers 0-255 (empty pieces skipped, a
    // leading sign allowed, nothing else: no blanks inside).
    static bool isIPv4(const QString& text);
};
