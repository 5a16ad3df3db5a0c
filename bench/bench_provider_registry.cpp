// What checking the tunnel provider costs with the account listing of a
// large site (200,000 accounts, each with a private group of its own), and
// how long the UI thread waits for it per connect. The registry folders are
// group-writable, as a umask of 002 makes them, so every check has to judge
// the user's own group from the listing.
//
// The listing is a stand-in that reads passwd- and group-format text line by
// line on every question, as the name service's files backend does.
// BM_FindWithSystemAccounts reads the system's own database instead, to
// compare with on a machine whose listing is large.
//
//   BM_FindWithLargeListing           one find(): what a check costs its thread
//   BM_ConnectChecksWithLargeListing  the two checks of a connect sharing one
//                                     reading of the listing, on the caller's
//                                     thread
//   BM_UiWaitPerConnect               the two checks as a connect makes them, on
//                                     a worker; the counter ui_wait_ms is the
//                                     longest the event loop was held meanwhile
//   BM_FindBuiltProvider              one find() of the stand-in provider as
//                                     built, an ELF program whose RUNPATH the
//                                     build writes, with its loader and library
//                                     folders

#include "AccountDatabase.h"
#include "ProviderRegistry.h"
#include "VpnError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <string_view>

#include <unistd.h>

using vpn::ProviderRegistry;

namespace {

constexpr int kAccounts = 200'000;
const QString kBundle = QStringLiteral("bench.kelo.provider");

// The fields of one line of a listing, split at ':'.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t end = line.find(':', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

// Calls `visit` with the fields of every line of `text`.
template <typename Visit>
void walkLines(const std::string& text, Visit visit)
{
    const std::string_view all(text);
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        visit(fieldsOf(all.substr(start, end - start)));
        start = end + 1;
    }
}

unsigned long numberOf(std::string_view field)
{
    return std::stoul(std::string(field));
}

// A site's listing: this user plus kAccounts others, each account with a
// private group of its own, and a few shared groups with members.
class LargeListing final : public AccountDatabase {
public:
    LargeListing()
    {
        const uid_t me = ::geteuid();
        const gid_t myGroup = ::getegid();
        m_passwd = "me:x:" + std::to_string(me) + ':' + std::to_string(myGroup) + "::/home/me:/bin/sh\n";
        m_group = "me:x:" + std::to_string(myGroup) + ":\n";
        for (int i = 0; i < kAccounts; ++i) {
            const std::string id = std::to_string(100'000 + i);
            m_passwd += "user" + id + ":x:" + id + ':' + id + "::/home/user" + id + ":/bin/sh\n";
            m_group += "user" + id + ":x:" + id + ":\n";
        }
        m_group += "staff:x:50:user100001,user100002,user100003\n";
    }

    std::optional<Account> account(uid_t uid) const override
    {
        return uid == ::geteuid() ? std::optional(Account{QStringLiteral("me"), ::getegid()}) : std::nullopt;
    }

    std::optional<GroupEntry> groupEntry(gid_t gid) const override
    {
        return gid == ::getegid() ? std::optional(GroupEntry{QStringLiteral("me"), {}}) : std::nullopt;
    }

    std::optional<QList<GroupEntry>> listedGroupEntries(gid_t gid) const override
    {
        QList<GroupEntry> entries;
        walkLines(m_group, [&](const std::vector<std::string_view>& fields) {
            if (fields.size() < 4 || numberOf(fields[2]) != gid)
                return;
            GroupEntry entry{QString::fromUtf8(fields[0].data(), qsizetype(fields[0].size())), {}};
            const QString members = QString::fromUtf8(fields[3].data(), qsizetype(fields[3].size()));
            entry.members = members.split(QLatin1Char(','), Qt::SkipEmptyParts);
            entries.append(entry);
        });
        return entries;
    }

    std::optional<QList<uid_t>> listedPrimaryUsers(gid_t gid) const override
    {
        QList<uid_t> users;
        walkLines(m_passwd, [&](const std::vector<std::string_view>& fields) {
            if (fields.size() >= 4 && numberOf(fields[3]) == gid)
                users.append(uid_t(numberOf(fields[2])));
        });
        return users;
    }

private:
    std::string m_passwd;
    std::string m_group;
};

// A registered provider whose folders are group-writable, as under umask 002:
// a script of its own, or `executable`.
class Registered {
public:
    explicit Registered(const QString& executable = {})
    {
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        const QString providers = m_dir.filePath(QStringLiteral("data/kelo-vpn/providers"));
        QDir().mkpath(bin);
        QDir().mkpath(providers);
        QFile program(bin + QStringLiteral("/provider"));
        program.open(QIODevice::WriteOnly);
        program.write("#!/bin/sh\n");
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile entry(providers + QLatin1Char('/') + kBundle + QStringLiteral(".json"));
        entry.open(QIODevice::WriteOnly);
        const QString named = executable.isEmpty() ? program.fileName() : executable;
        entry.write("{\"executable\": \"" + QFile::encodeName(named) + "\"}");
        entry.close();
        const auto groupWritable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup;
        for (const QString& folder : {m_dir.path(), bin, m_dir.filePath(QStringLiteral("data")),
                                      m_dir.filePath(QStringLiteral("data/kelo-vpn")), providers})
            QFile::setPermissions(folder, groupWritable);
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("none"))));
    }

private:
    QTemporaryDir m_dir;
};

bool found(const AccountDatabase& accounts)
{
    try {
        return ProviderRegistry::find(kBundle, accounts).has_value();
    } catch (const vpn::VpnError&) {
        return false;
    }
}

void BM_FindWithLargeListing(benchmark::State& state)
{
    const Registered registered;
    const LargeListing listing;
    for (auto _ : state) {
        if (!found(listing))
            state.SkipWithError("the provider was refused");
    }
}
BENCHMARK(BM_FindWithLargeListing)->Unit(benchmark::kMillisecond);

void BM_ConnectChecksWithLargeListing(benchmark::State& state)
{
    const Registered registered;
    const LargeListing listing;
    for (auto _ : state) {
        const RememberedAccounts accounts(listing);
        if (!found(accounts) || !found(accounts))
            state.SkipWithError("the provider was refused");
    }
}
BENCHMARK(BM_ConnectChecksWithLargeListing)->Unit(benchmark::kMillisecond);

void BM_FindWithSystemAccounts(benchmark::State& state)
{
    const Registered registered;
    for (auto _ : state) {
        if (!found(AccountDatabase::system()))
            state.SkipWithError("the provider was refused");
    }
}
BENCHMARK(BM_FindWithSystemAccounts)->Unit(benchmark::kMillisecond);

void BM_FindBuiltProvider(benchmark::State& state)
{
    const Registered registered(QStringLiteral(KELO_PROVIDER_EXECUTABLE));
    for (auto _ : state) {
        if (!found(AccountDatabase::system()))
            state.SkipWithError("the provider was refused");
    }
}
BENCHMARK(BM_FindBuiltProvider)->Unit(benchmark::kMillisecond);

// The two checks of a connect, as the provider session makes them; quits
// `loop` once both are done.
QCoro::Task<> connectChecks(std::shared_ptr<const AccountDatabase> accounts, QEventLoop& loop, bool& done)
{
    co_await ProviderRegistry::findOffThread(kBundle, accounts);
    co_await ProviderRegistry::findOffThread(kBundle, accounts);
    done = true;
    loop.quit();
}

void BM_UiWaitPerConnect(benchmark::State& state)
{
    const Registered registered;
    const LargeListing listing;
    double longestWaitMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestWaitMs = std::max(longestWaitMs, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        bool done = false;
        sinceTick.start();
        ticker.start();
        connectChecks(std::make_shared<RememberedAccounts>(listing), loop, done);
        if (!done)
            loop.exec();
    }
    state.counters["ui_wait_ms"] = longestWaitMs;
}
BENCHMARK(BM_UiWaitPerConnect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
