#pragma once

#include "FakeBackend.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// A small, consistent account served by the fake backend for the local demo
// and end-to-end tests: a country list, sign-in by key or e-mail, device
// sessions with a tunnel configuration, an account summary, devices, plans,
// a checkout and a payment that is paid on its second check. It also serves
// the pages the client links to (the website root, the terms in both
// languages, the payment page) and a public-IP echo, which answers with the
// tunnel server's address while any device has a session running.
//
// Any non-empty client key is accepted, except kRejectedKey. Not thread-safe:
// the fake backend calls the handler from its one server thread.
class DemoAccount {
public:
    static constexpr const char* kDemoKey = "demo-client-key";
    static constexpr const char* kRejectedKey = "revoked-key";
    static constexpr const char* kDirectAddress = "198.51.100.23";
    static constexpr const char* kTunnelAddress = "203.0.113.10";

    DemoAccount();

    FakeBackend::Reply handle(const FakeBackend::Request& request);

    // A handler owning a fresh account, for FakeBackend::setHandler().
    static FakeBackend::Handler handler();

    // The tunnel configuration text served for every session.
    static QByteArray configurationText();

private:
    // A device listed in the account. An active device holds one of the
    // plan's slots from its first session until its key is released; its
    // tunnel session runs only between start and stop.
    struct Device {
        QString deviceCode;
        QString name;
        QString hwid;
        bool active = false;
        bool sessionRunning = false;
        QDateTime lastSeen;
    };

    FakeBackend::Reply session(const FakeBackend::Request& request);
    FakeBackend::Reply start(const QJsonObject& body);
    FakeBackend::Reply stop(const QJsonObject& body);
    FakeBackend::Reply account(const FakeBackend::Request& request) const;
    FakeBackend::Reply devices(const FakeBackend::Request& request) const;
    FakeBackend::Reply rename(const QJsonObject& body);
    FakeBackend::Reply forceFree(const QJsonObject& body);
    FakeBackend::Reply plans(const FakeBackend::Request& request) const;
    FakeBackend::Reply checkout(const QJsonObject& body, const QByteArray& host);
    FakeBackend::Reply paymentCheck(const QJsonObject& body);

    Device* findDevice(const QString& deviceCode, const QString& hwid);
    qint64 usedDevices() const;
    bool anySessionRunning() const;
    QString currentDeviceCode(const FakeBackend::Request& request) const;

    QList<Device> m_devices;
    QString m_planCode = QStringLiteral("basic");
    QDateTime m_planExpires;
    qint64 m_nextDevice = 1;
    qint64 m_nextPayment = 1000;
    struct Payment {
        QString planCode;
        qint64 cycleMonths = 1;
        int checks = 0;
    };
    QHash<qint64, Payment> m_payments;
};
