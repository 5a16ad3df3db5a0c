/*
 * Simulates the service's backend for demos and tests. handler() makes one DemoAccount and returns
 * a FakeBackend handler that holds it by shared_ptr, so every request to that handler sees the
 * same devices, plan and payments. handle() routes by path: the HTML pages and the /ip check come
 * first, then email auth and bootstrap, then a client-key check that rejects a missing key or
 * kRejectedKey with 401, then the client endpoints. Devices in m_devices are found by device code
 * or hardware id; start claims a slot within the plan's cap, stop ends the session but keeps the
 * slot, and forceFree releases it. checkout records a payment, and paymentCheck applies it on the
 * second check.
 */
#include "DemoAccount.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

using Reply = FakeBackend::Reply;
using Request = FakeBackend::Request;

namespace {

// The countries that session options lists and that start accepts; each offers only the awg
// protocol.
const QStringList kCountries = {QStringLiteral("de"), QStringLiteral("nl"), QStringLiteral("fi"),
                                QStringLiteral("us"), QStringLiteral("kz")};

// Adds ok:true to any body; QJsonObject::insert would overwrite an ok key the caller put in.
Reply ok(QJsonObject body = {})
{
    body.insert(QStringLiteral("ok"), true);
    return Reply::json(body);
}

// The status defaults to 200, so most errors arrive as HTTP 200 with ok:false; only the key check
// (401) and forceFree on an unknown device (404) pass another status.
Reply failure(const QString& error, int status = 200)
{
    return Reply::json(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}}, status);
}

Reply htmlPage(const QByteArray& title, const QByteArray& text)
{
    // The title is used as both page title and heading; the UTF-8 Content-Type set below lets the
    // Russian titles show correctly.
    Reply page = Reply::text("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title
                             + "</title></head><body><h1>" + title + "</h1><p>" + text + "</p></body></html>");
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return page;
}

QUrlQuery queryOf(const Request& request)
{
    // target holds the path and query, parsed as a URL so the query items can be read.
    return QUrlQuery(QUrl::fromEncoded(request.target));
}

QString text(const QJsonObject& body, const char* key)
{
    // Missing or non-string keys yield an empty string, which the callers treat as absent.
    return body.value(QLatin1String(key)).toString();
}

qint64 deviceCapOf(const QString& planCode)
{
    // Only "pro" allows 5 devices; any other code, including an empty one, gets 3.
    return planCode == QLatin1String("pro") ? 5 : 3;
}

// A paid cycle extends the plan by thirty days a month, as its offer says.
qint64 cycleDaysOf(qint64 months)
{
    // A 12-month cycle gives 360 days, not a calendar year.
    return months * 30;
}

QJsonObject authUser(const QString& email)
{
    return {{QStringLiteral("id"), 7},
            {QStringLiteral("tg_id"), 0},
            {QStringLiteral("balance"), 0},
            {QStringLiteral("client_auth_key"), QString::fromLatin1(DemoAccount::kDemoKey)},
            {QStringLiteral("plan_code"), QStringLiteral("basic")},
            {QStringLiteral("auth_methods"),
             QJsonArray{QJsonObject{{QStringLiteral("identity_id"), 70},
                                    {QStringLiteral("provider"), QStringLiteral("email")},
                                    {QStringLiteral("email_masked"), email.left(1) + QStringLiteral("***")}}}},
            {QStringLiteral("primary_auth_method"), QStringLiteral("email")}};
}

QJsonObject offer(qint64 months, qint64 monthlyPrice, qint64 discount, const QString& mode, bool english)
{
    // Multiplies before dividing and truncates: 3 months at 199 with 5% off gives 199*3*95/100 =
    // 56715/100 = 567.
    const qint64 amount = monthlyPrice * months * (100 - discount) / 100;
    const QString title = english ? QStringLiteral("%1 mo.").arg(months) : QStringLiteral("%1 мес.").arg(months);
    // preserve_expiry is true only in upgrade mode.
    return {{QStringLiteral("mode"), mode},
            {QStringLiteral("amount"), amount},
            {QStringLiteral("preserve_expiry"), mode == QLatin1String("upgrade")},
            {QStringLiteral("title"), title},
            {QStringLiteral("cycle_months"), months},
            {QStringLiteral("cycle_days"), cycleDaysOf(months)},
            {QStringLiteral("discount_percent"), discount}};
}

} // namespace

// The plan runs out 12 days after the account is made, so day counts in account replies start at
// 12 or just under.
DemoAccount::DemoAccount()
    : m_planExpires(QDateTime::currentDateTimeUtc().addDays(12))
{
    // Another computer of the account holds a slot, so that the demo has a
    // device to rename and release besides this one.
    m_devices.append({QStringLiteral("dc-office"), QStringLiteral("OfficeDesktop"), QStringLiteral("office-hwid"), true,
                      false, QDateTime::currentDateTimeUtc().addDays(-3)});
}

FakeBackend::Handler DemoAccount::handler()
{
    // Each call makes a fresh account; copies of the returned handler share it, and it lives as
    // long as any of them.
    auto account = std::make_shared<DemoAccount>();
    return [account](const Request& request) { return account->handle(request); };
}

QByteArray DemoAccount::configurationText()
{
    // One fixed configuration, the same for every device, handed out only while that device's
    // session runs.
    return "[Interface]\n"
           "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
           "Address = 10.8.0.2/32\n"
           "DNS = 1.1.1.1, 1.0.0.1\n"
           "MTU = 1280\n"
           "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\nH1 = 1\nH2 = 2\nH3 = 3\nH4 = 4\n"
           "\n"
           "[Peer]\n"
           "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
           "Endpoint = 203.0.113.10:51820\n"
           "AllowedIPs = 0.0.0.0/0, ::/0\n"
           "PersistentKeepalive = 25\n";
}

Reply DemoAccount::handle(const Request& request)
{
    const QByteArray path = request.path();
    const QJsonObject body = request.jsonBody();

    // mid(5) drops the five characters of "/pay/", so the page title shows the payment id that
    // checkout put into pay_url.
    if (path.startsWith("/pay/")) {
        return htmlPage("Demo payment " + path.mid(5), "This page stands in for a payment provider.");
    }
    if (path == "/")
        return htmlPage("KELO VPN (demo)", "This page stands in for the service's website.");
    if (path == "/ru/terms-ru")
        return htmlPage("Условия использования (демо)", "Эта страница заменяет условия использования сервиса.");
    if (path == "/en/terms-en")
        return htmlPage("Terms of use (demo)", "This page stands in for the service's terms of use.");
    // The answer follows anySessionRunning, so it changes as soon as any device starts or stops a
    // session.
    if (path == "/ip")
        return Reply::text(QByteArray(anySessionRunning() ? kTunnelAddress : kDirectAddress) + "\n");
    if (path == "/api/auth/email/login" || path == "/api/auth/email/register") {
        // Any email containing '@' with any non-empty password succeeds; no user is stored, so
        // login and register return the same fixed user.
        const QString email = text(body, "email");
        if (!email.contains(QLatin1Char('@')) || text(body, "password").isEmpty())
            return failure(path.endsWith("login") ? QStringLiteral("invalid_credentials") : QStringLiteral("register_failed"));
        return ok({{QStringLiteral("user"), authUser(email)},
                   {QStringLiteral("client_auth_key"), QString::fromLatin1(kDemoKey)}});
    }
    if (path == "/api/auth/email/password/forgot" || path == "/api/auth/email/password/reset")
        return ok();
    // Answered before the key check, with the demo key and the current plan, so a client without a
    // key can obtain one.
    if (path == "/api/client/bootstrap") {
        return ok({{QStringLiteral("client_auth_key"), QString::fromLatin1(kDemoKey)},
                   {QStringLiteral("user"),
                    QJsonObject{{QStringLiteral("id"), 7}, {QStringLiteral("plan_code"), m_planCode}, {QStringLiteral("trial_granted"), 1}}}});
    }

    // Every path below needs the X-Client-Key header; any non-empty value except kRejectedKey
    // passes, not only kDemoKey.
    const QByteArray key = request.header("X-Client-Key").value_or(QByteArray());
    if (key.isEmpty() || key == kRejectedKey)
        return failure(QStringLiteral("unauthorized"), 401);

    if (path == "/api/client/status")
        return ok();
    if (path == "/api/client/session")
        return session(request);
    if (path == "/api/client/start")
        return start(body);
    if (path == "/api/client/stop")
        return stop(body);
    if (path == "/api/client/account")
        return account(request);
    if (path == "/api/client/devices")
        return devices(request);
    if (path == "/api/client/key/rename")
        return rename(body);
    if (path == "/api/client/key/force_free")
        return forceFree(body);
    if (path == "/api/client/plans")
        return plans(request);
    if (path == "/api/client/plan/checkout")
        return checkout(body, request.header("Host").value_or("127.0.0.1"));
    if (path == "/api/client/payment/check")
        return paymentCheck(body);
    // Unknown paths, including unknown ones behind the key check, get a plain-text 404.
    return Reply::text("not found", 404);
}

Reply DemoAccount::session(const Request& request)
{
    const QUrlQuery query = queryOf(request);
    const QString include = query.queryItemValue(QStringLiteral("include"));
    if (include == QLatin1String("options")) {
        QJsonArray options;
        for (const QString& country : kCountries)
            options.append(QJsonObject{{QStringLiteral("country"), country}, {QStringLiteral("protocols"), QJsonArray{QStringLiteral("awg")}}});
        return ok({{QStringLiteral("options"), options}});
    }
    // Looks up by device code only; an unknown or missing code gives null, which counts as not
    // running.
    const Device* device = findDevice(query.queryItemValue(QStringLiteral("device_code")), {});
    const bool running = device && device->sessionRunning;
    if (include == QLatin1String("config")) {
        const QJsonObject config = running
            ? QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("ini"), QString::fromUtf8(configurationText())}}
            : QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("session_not_found")}};
        // The outer reply is ok even when no session runs; the failure sits in the nested config
        // object.
        return ok({{QStringLiteral("config"), config}});
    }
    if (include == QLatin1String("peer_stats")) {
        // Seconds since lastSeen, which start sets, so the counters grow with the age of the
        // session.
        const qint64 seconds = running ? device->lastSeen.secsTo(QDateTime::currentDateTimeUtc()) : 0;
        // 10 seconds into a session gives 48000*11 = 528000 bytes received and 99000 sent; the +1
        // keeps both non-zero right after start.
        const QJsonObject stats = running
            ? QJsonObject{{QStringLiteral("ok"), true},
                          {QStringLiteral("rx_bytes"), 48'000 * (seconds + 1)},
                          {QStringLiteral("tx_bytes"), 9'000 * (seconds + 1)},
                          {QStringLiteral("last_handshake_time_sec"), QDateTime::currentSecsSinceEpoch()}}
            : QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("session_not_found")}};
        return ok({{QStringLiteral("peer_stats"), stats}});
    }
    // Any other include value, or none at all, is refused.
    return failure(QStringLiteral("unknown_include"));
}

Reply DemoAccount::start(const QJsonObject& body)
{
    if (!kCountries.contains(text(body, "country")))
        return failure(QStringLiteral("country_unavailable"));
    if (text(body, "protocol") != QLatin1String("awg"))
        return failure(QStringLiteral("protocol_unavailable"));
    const QString hwid = text(body, "hwid");
    // start finds a device by hardware id only, so a client that calls again is matched to its
    // earlier device.
    Device* device = findDevice({}, hwid);
    // A device that already holds a slot may start again even at the cap; a new or released one
    // needs a free slot. On basic (cap 3) with three devices active, a fourth is refused.
    if (!(device && device->active) && usedDevices() >= deviceCapOf(m_planCode))
        return failure(QStringLiteral("device_limit_reached"));
    if (!device) {
        // A new device gets the next code from m_nextDevice and starts inactive until the lines
        // below mark it.
        m_devices.append({QStringLiteral("dc-%1").arg(m_nextDevice++), QStringLiteral("LinuxDesktop"), hwid, false, false, {}});
        device = &m_devices.last();
    }
    device->active = true;
    device->sessionRunning = true;
    // lastSeen is set only here, which is what peer_stats counts from.
    device->lastSeen = QDateTime::currentDateTimeUtc();
    return ok({{QStringLiteral("session"), QJsonObject{{QStringLiteral("device_code"), device->deviceCode}}}});
}

Reply DemoAccount::stop(const QJsonObject& body)
{
    // The session ends; the device keeps its slot until it is released.
    if (Device* device = findDevice(text(body, "device_code"), {}))
        device->sessionRunning = false;
    // Reports success even when no device matched the code.
    return ok();
}

Reply DemoAccount::account(const Request& request) const
{
    const qint64 cap = deviceCapOf(m_planCode);
    // free_devices is clamped at 0: after buying basic while five devices are active on pro, 3 - 5
    // would give -2.
    QJsonObject summary{{QStringLiteral("balance"), 0},
                        {QStringLiteral("referral_balance"), 150},
                        {QStringLiteral("referral_code"), 482913},
                        {QStringLiteral("plan_code"), m_planCode},
                        {QStringLiteral("plan_expires_at"), m_planExpires.toString(Qt::ISODate)},
                        {QStringLiteral("subscription_days_left"), QDateTime::currentDateTimeUtc().daysTo(m_planExpires)},
                        {QStringLiteral("device_cap"), cap},
                        {QStringLiteral("used_devices"), usedDevices()},
                        {QStringLiteral("free_devices"), std::max<qint64>(0, cap - usedDevices())},
                        {QStringLiteral("can_force_free"), true}};
    // Named only when the request's device_code or hwid matches a known device.
    const QString current = currentDeviceCode(request);
    if (!current.isEmpty())
        summary.insert(QStringLiteral("current_device_code"), current);
    return ok(summary);
}

Reply DemoAccount::devices(const Request& request) const
{
    const QString current = currentDeviceCode(request);
    QJsonArray list;
    for (const Device& device : m_devices) {
        // Every device shares the plan's expiry; status is derived from active, and is_current
        // compares against the requesting device.
        QJsonObject item{{QStringLiteral("device_code"), device.deviceCode},
                         {QStringLiteral("name"), device.name},
                         {QStringLiteral("active"), device.active},
                         {QStringLiteral("status"), device.active ? QStringLiteral("active") : QStringLiteral("free")},
                         {QStringLiteral("expires_at"), m_planExpires.toString(Qt::ISODate)},
                         {QStringLiteral("is_current"), device.deviceCode == current}};
        // lastSeen is valid only for devices that ran start or were seeded in the constructor.
        if (device.lastSeen.isValid())
            item.insert(QStringLiteral("last_seen_at"), device.lastSeen.toString(Qt::ISODate));
        list.append(item);
    }
    QJsonObject reply{{QStringLiteral("devices"), list}};
    if (!current.isEmpty())
        reply.insert(QStringLiteral("current_device_code"), current);
    return ok(reply);
}

Reply DemoAccount::rename(const QJsonObject& body)
{
    // Looked up before the name is checked, so an unknown device reports device_not_found even
    // when the name is empty.
    Device* device = findDevice(text(body, "device_code"), {});
    const QString name = text(body, "name").trimmed();
    if (!device)
        return failure(QStringLiteral("device_not_found"));
    if (name.isEmpty())
        return failure(QStringLiteral("name_required"));
    device->name = name;
    return ok();
}

Reply DemoAccount::forceFree(const QJsonObject& body)
{
    // Matches by device code or hardware id; unlike the other failures here, an unknown device
    // gets status 404.
    Device* device = findDevice(text(body, "device_code"), text(body, "hwid"));
    if (!device)
        return failure(QStringLiteral("device_not_found"), 404);
    // Releases the slot and ends any session, so /ip and peer_stats stop treating it as running.
    device->active = false;
    device->sessionRunning = false;
    return ok();
}

Reply DemoAccount::plans(const Request& request) const
{
    // Only locale=en gives English; any other value or none gives Russian.
    const bool english = queryOf(request).queryItemValue(QStringLiteral("locale")) == QLatin1String("en");
    const auto plan = [&](const QString& code, const QString& label, const QString& tagline, qint64 price, QStringList features) {
        // upgrade only for pro while the current plan is basic; buying basic again, or pro while
        // on pro, is a purchase.
        const QString mode = code == QLatin1String("pro") && m_planCode == QLatin1String("basic") ? QStringLiteral("upgrade")
                                                                                                    : QStringLiteral("purchase");
        QJsonArray options;
        // Four cycles of 1, 3, 6 and 12 months with 0, 5, 10 and 20 percent off.
        for (const auto& [months, discount] : {std::pair<qint64, qint64>{1, 0}, {3, 5}, {6, 10}, {12, 20}})
            options.append(offer(months, price, discount, mode, english));
        return QJsonObject{{QStringLiteral("code"), code},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("tagline"), tagline},
                           {QStringLiteral("price_rub"), price},
                           {QStringLiteral("device_cap"), deviceCapOf(code)},
                           {QStringLiteral("features"), QJsonArray::fromStringList(features)},
                           {QStringLiteral("offer"), offer(1, price, 0, mode, english)},
                           {QStringLiteral("offer_options"), options}};
    };
    QJsonArray list;
    if (english) {
        list.append(plan(QStringLiteral("basic"), QStringLiteral("Basic"), QStringLiteral("For one person"), 199,
                         {QStringLiteral("3 devices"), QStringLiteral("All countries"), QStringLiteral("No traffic limit")}));
        list.append(plan(QStringLiteral("pro"), QStringLiteral("Pro"), QStringLiteral("For the whole family"), 349,
                         {QStringLiteral("5 devices"), QStringLiteral("All countries"), QStringLiteral("Priority support")}));
    } else {
        list.append(plan(QStringLiteral("basic"), QStringLiteral("Базовый"), QStringLiteral("Для одного"), 199,
                         {QStringLiteral("3 устройства"), QStringLiteral("Все страны"), QStringLiteral("Без лимита трафика")}));
        list.append(plan(QStringLiteral("pro"), QStringLiteral("Про"), QStringLiteral("Для всей семьи"), 349,
                         {QStringLiteral("5 устройств"), QStringLiteral("Все страны"), QStringLiteral("Приоритетная поддержка")}));
    }
    return ok({{QStringLiteral("plans"), list}});
}

// The payment page lives on this server, under the host the client used.
Reply DemoAccount::checkout(const QJsonObject& body, const QByteArray& host)
{
    const QString planCode = text(body, "plan_code");
    if (planCode != QLatin1String("basic") && planCode != QLatin1String("pro"))
        return failure(QStringLiteral("plan_not_found"));
    // Ids rise by one per checkout within this account and are never reused.
    const qint64 id = m_nextPayment++;
    // A missing, zero or negative cycle_months (toInteger gives 0 when missing) becomes 1.
    const qint64 months = std::max<qint64>(1, body.value(QStringLiteral("cycle_months")).toInteger());
    // Each payment starts with zero checks; paymentCheck counts them.
    m_payments.insert(id, {planCode, months, 0});
    return ok({{QStringLiteral("payment_id"), id},
               {QStringLiteral("pay_url"), QStringLiteral("http://%1/pay/%2").arg(QString::fromLatin1(host)).arg(id)},
               {QStringLiteral("applied"), false}});
}

Reply DemoAccount::paymentCheck(const QJsonObject& body)
{
    // A missing payment_id reads as 0.
    const qint64 id = body.value(QStringLiteral("payment_id")).toInteger();
    auto it = m_payments.find(id);
    if (it == m_payments.end())
        return failure(QStringLiteral("payment_not_found"));
    // Pending on the first check, paid (and applied) from the second on.
    if (++it->checks < 2)
        return ok({{QStringLiteral("status"), QStringLiteral("pending")}, {QStringLiteral("payment_id"), id}});
    // Applied only on exactly the second check, so later checks report paid without extending
    // again; a 3-month purchase adds 90 days to the current expiry, not to today.
    if (it->checks == 2) {
        m_planCode = it->planCode;
        m_planExpires = m_planExpires.addDays(cycleDaysOf(it->cycleMonths));
    }
    return ok({{QStringLiteral("status"), QStringLiteral("paid")}, {QStringLiteral("payment_id"), id}, {QStringLiteral("applied"), true}});
}

DemoAccount::Device* DemoAccount::findDevice(const QString& deviceCode, const QString& hwid)
{
    for (Device& device : m_devices) {
        // Empty arguments never match; the first device matching either the code or the hardware
        // id wins.
        if ((!deviceCode.isEmpty() && device.deviceCode == deviceCode) || (!hwid.isEmpty() && device.hwid == hwid))
            return &device;
    }
    return nullptr;
}

qint64 DemoAccount::usedDevices() const
{
    // Counts slots held, including devices whose session is stopped.
    return std::count_if(m_devices.begin(), m_devices.end(), [](const Device& d) { return d.active; });
}

bool DemoAccount::anySessionRunning() const
{
    // True when any device has a running session, whatever its slot state.
    return std::any_of(m_devices.begin(), m_devices.end(), [](const Device& d) { return d.sessionRunning; });
}

QString DemoAccount::currentDeviceCode(const Request& request) const
{
    const QUrlQuery query = queryOf(request);
    const QString code = query.queryItemValue(QStringLiteral("device_code"));
    // The hardware id is read fully decoded so that percent-encoded characters compare equal to
    // the stored id; the lookup then matches as findDevice does and returns an empty code when
    // nothing matches.
    const QString hwid = query.queryItemValue(QStringLiteral("hwid"), QUrl::FullyDecoded);
    for (const Device& device : m_devices) {
        if ((!code.isEmpty() && device.deviceCode == code) || (!hwid.isEmpty() && device.hwid == hwid))
            return device.deviceCode;
    }
    return {};
}
