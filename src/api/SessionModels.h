#pragma once

#include "Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Backend replies about the country list, device sessions, e-mail sign-in and
// the guest bootstrap, and the tunnel's live traffic figures. Every record is
// a plain value read and written by the strict rule of Json.h; fields keep the
// order in which records are made, and each fromJson/writeJson follows the
// record's JSON key order.

// One country the service offers; its identity is the country code.
struct ClientOption {
    QString country;
    QStringList protocols;

    QString id() const { return country; }

    static ClientOption fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientOption&, const ClientOption&) = default;
};

// The tunnel configuration (INI text) of one device session.
struct ClientConfigResponse {
    bool ok;
    std::optional<QString> ini;
    std::optional<QString> error;

    static ClientConfigResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientConfigResponse&, const ClientConfigResponse&) = default;
};

// Live tunnel figures: the tunnel provider's reply to a status message and the
// "peer_stats" part of a session reply. The counters are always required.
struct PeerStatsResponse {
    bool ok;
    qint64 rxBytes;
    qint64 txBytes;
    qint64 lastHandshakeTimeSec;
    std::optional<QString> error;

    static PeerStatsResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const PeerStatsResponse&, const PeerStatsResponse&) = default;
};

// Reply of the session query; which part is filled depends on what the request
// asked for, but every part that is present must read. The country list keeps
// its first kMaxOptions entries: the screens and the settings need no more,
// and a reply may be many megabytes.
struct ClientSessionEnvelope {
    static constexpr qsizetype kMaxOptions = 1000;

    bool ok;
    std::optional<QList<ClientOption>> options;
    std::optional<ClientConfigResponse> config;
    std::optional<PeerStatsResponse> peerStats;
    std::optional<QString> error;

    static ClientSessionEnvelope fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
};

// A device session that the backend started.
struct ClientSession {
    QString deviceCode;

    static ClientSession fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientSession&, const ClientSession&) = default;
};

// Reply to starting a device session for a country.
struct ClientStartResponse {
    bool ok;
    std::optional<ClientSession> session;
    std::optional<QString> error;

    static ClientStartResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
};

// One sign-in method linked to an account.
struct AuthMethodItem {
    qint64 identityID;
    QString provider;
    std::optional<QString> emailMasked;

    static AuthMethodItem fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const AuthMethodItem&, const AuthMethodItem&) = default;
};

// The account as the authentication replies describe it. The client reads
// none of its fields, but a present "user" object must read in full.
struct AuthUser {
    qint64 id;
    qint64 tgID;
    std::optional<QString> firstName;
    std::optional<QString> username;
    qint64 balance;
    std::optional<QString> clientAuthKey;
    std::optional<QString> planCode;
    std::optional<QString> planExpiresAt;
    std::optional<qint64> planDeviceCap;
    QList<AuthMethodItem> authMethods;
    std::optional<QString> primaryAuthMethod;
    std::optional<QString> emailMasked;

    static AuthUser fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const AuthUser&, const AuthUser&) = default;
};

// Reply to an e-mail sign-in or registration. The client adopts the top-level
// clientAuthKey, never the one inside user.
struct AuthEnvelope {
    bool ok;
    std::optional<AuthUser> user;
    std::optional<QString> clientAuthKey;
    std::optional<QString> error;

    static AuthEnvelope fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const AuthEnvelope&, const AuthEnvelope&) = default;
};

// The guest account of a bootstrap reply.
struct ClientBootstrapUser {
    qint64 id;
    std::optional<QString> planCode;
    std::optional<QString> planExpiresAt;
    std::optional<qint64> planDeviceCap;
    std::optional<qint64> trialGranted;

    static ClientBootstrapUser fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientBootstrapUser&, const ClientBootstrapUser&) = default;
};

// Reply to the guest bootstrap, which issues a client key without sign-in.
struct ClientBootstrapResponse {
    bool ok;
    std::optional<QString> clientAuthKey;
    std::optional<ClientBootstrapUser> user;
    std::optional<QString> error;

    static ClientBootstrapResponse fromJson(const QJsonValue& value, const QStringList& path = {});
    void writeJson(JsonWriter& writer) const;
    friend bool operator==(const ClientBootstrapResponse&, const ClientBootstrapResponse&) = default;
};
