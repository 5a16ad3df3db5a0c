/*
 * Exercises LocalNotificationManager against an in-memory notification centre, in-memory settings
 * and a virtual clock, reading the centre's call log and pending requests to see what it did. The
 * tests cover when permission is asked for, which authorization states let notifications through,
 * the identifiers, texts and timing of drop and payment notices, and the plan-expiry reminders.
 * Reminders go out for 7, 3, 1 and 0 days left, are rescheduled only when the day or the days-left
 * value changes, and record both in two settings keys. Texts follow the first preferred language,
 * which each test sets through the language override.
 */
#include "AwaitTask.h"
#include "Clock.h"
#include "LocalNotificationManager.h"
#include "NotificationCenter.h"
#include "PreferredLanguages.h"
#include "UserDefaults.h"

#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(NotificationAuthorizationStatus)

namespace {

// Seconds in a day, the unit of the reminder delays below.
constexpr double day = 86400.0;
// Settings keys where the manager records the days-left value and the local day of its last
// scheduling; a repeat call that matches both is skipped.
const QString daysKey = QStringLiteral("plan_expiry_last_scheduled_days");
const QString dateKey = QStringLiteral("plan_expiry_last_scheduled_date");

// A manager over an in-memory centre, in-memory settings and virtual time;
// notifications are allowed unless a test says otherwise.
struct Rig {
    InMemoryNotificationCenter center;
    UserDefaults defaults{std::nullopt};
    // Local noon, so that a few hours later is still the same local day.
    VirtualClock clock{QDateTime(QDate(2027, 1, 15), QTime(12, 0))};
    LocalNotificationManager manager{center, defaults, clock};

    // Authorized by default, so tests that are not about permission post normally.
    Rig() { center.setAuthorizationStatus(NotificationAuthorizationStatus::authorized); }

    // Blocks until the scheduling task finishes, so its log entries and settings are in place for
    // the checks.
    void schedule(std::optional<qint64> daysLeft) { awaitTask(manager.schedulePlanExpiryReminders(daysLeft)); }

    // A substring filter, so it picks every add entry, whatever the identifier.
    QStringList adds() const { return center.log().filter(QStringLiteral("add ")); }
};

// Expected reminder text: target 0 gives the plan-expired message and any other target the count
// of days left, in Russian or English.
QString expiryBody(qint64 target, bool russian)
{
    if (target == 0)
        return russian ? QStringLiteral("Ваш тариф закончился. Продлите подписку, чтобы продолжить пользоваться VPN.")
                       : QStringLiteral("Your plan has expired. Renew your subscription to continue using VPN.");
    return russian ? QStringLiteral("До окончания тарифа осталось ") + QString::number(target) + QStringLiteral(" дн.")
                   : QStringLiteral("Your plan expires in ") + QString::number(target) + QStringLiteral(" day(s).");
}

} // namespace

class LocalNotificationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void asksForPermissionOnlyWhenNotDetermined_data()
    {
        QTest::addColumn<NotificationAuthorizationStatus>("status");
        QTest::addColumn<bool>("asks");
        QTest::newRow("not determined") << NotificationAuthorizationStatus::notDetermined << true;
        QTest::newRow("denied") << NotificationAuthorizationStatus::denied << false;
        QTest::newRow("authorized") << NotificationAuthorizationStatus::authorized << false;
        QTest::newRow("provisional") << NotificationAuthorizationStatus::provisional << false;
        QTest::newRow("ephemeral") << NotificationAuthorizationStatus::ephemeral << false;
    }

    void asksForPermissionOnlyWhenNotDetermined()
    {
        QFETCH(NotificationAuthorizationStatus, status);
        QFETCH(bool, asks);
        Rig rig;
        rig.center.setAuthorizationStatus(status);
        // The user would refuse, yet the request still shows in the log, so the rows check only
        // whether permission is asked for, not what comes of it.
        rig.center.setAuthorizationAnswer(false);
        awaitTask(rig.manager.requestAuthorizationIfNeeded());
        // Every status is read first, and only notDetermined goes on to request alert, sound and
        // badge.
        const QStringList expected = asks ? QStringList{"authorizationStatus", "requestAuthorization alert=1 sound=1 badge=1"}
                                          : QStringList{"authorizationStatus"};
        QCOMPARE(rig.center.log(), expected);
    }

    void failedPermissionRequestIsDropped()
    {
        Rig rig;
        rig.center.setAuthorizationStatus(NotificationAuthorizationStatus::notDetermined);
        // The request fails outright, yet the task still completes and nothing gets posted.
        rig.center.setAuthorizationFailure(QStringLiteral("no notification service"));
        awaitTask(rig.manager.requestAuthorizationIfNeeded());
        QVERIFY(rig.center.pendingRequests().isEmpty());
    }

    // Only authorized and provisional let anything through, reminders included.
    void postsOnlyWhenAllowed_data()
    {
        QTest::addColumn<NotificationAuthorizationStatus>("status");
        QTest::addColumn<bool>("posts");
        QTest::newRow("not determined") << NotificationAuthorizationStatus::notDetermined << false;
        QTest::newRow("denied") << NotificationAuthorizationStatus::denied << false;
        QTest::newRow("ephemeral") << NotificationAuthorizationStatus::ephemeral << false;
        QTest::newRow("authorized") << NotificationAuthorizationStatus::authorized << true;
        QTest::newRow("provisional") << NotificationAuthorizationStatus::provisional << true;
    }

    void postsOnlyWhenAllowed()
    {
        QFETCH(NotificationAuthorizationStatus, status);
        QFETCH(bool, posts);
        Rig rig;
        rig.center.setAuthorizationStatus(status);
        // Three event notices plus a 3-days-left schedule, which yields reminders for 3, 1 and 0,
        // make six adds when posting is allowed.
        awaitTask(rig.manager.notifyVPNDisconnected());
        awaitTask(rig.manager.notifyPaymentSucceeded(1));
        awaitTask(rig.manager.notifyPaymentFailed(2));
        rig.schedule(3);
        QCOMPARE(rig.center.addedRequests().size(), posts ? 3 + 3 : 0);
        // Without permission the reminder bookkeeping stays unwritten, so the
        // next summary after permission is granted schedules them.
        QCOMPARE(bool(rig.defaults.object(daysKey)), posts);
        QCOMPARE(bool(rig.defaults.date(dateKey)), posts);
        if (!posts) {
            // Same day and same days-left value as the blocked call, yet reminders now go out
            // because that call recorded nothing.
            rig.center.setAuthorizationStatus(NotificationAuthorizationStatus::authorized);
            rig.schedule(3);
            QCOMPARE(rig.center.addedRequests().size(), 3);
        }
    }

    void eventNotifications_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<std::optional<qint64>>("paymentID");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("body");

        // Kind 0 is the drop notice, 1 payment success and 2 payment failure; a missing payment ID
        // puts unknown in the identifier.
        QTest::newRow("drop en") << 0 << std::optional<qint64>() << "en" << "vpn.disconnect"
                                 << "VPN connection was interrupted";
        // Mixed-case RU-ru still selects Russian.
        QTest::newRow("drop ru") << 0 << std::optional<qint64>() << "RU-ru" << "vpn.disconnect"
                                 << "VPN-соединение было прервано";
        QTest::newRow("paid en") << 1 << std::optional<qint64>(42) << "en" << "payment.success.42"
                                 << "Payment successful. Subscription updated.";
        QTest::newRow("paid ru unknown") << 1 << std::optional<qint64>() << "ru" << "payment.success.unknown"
                                         << "Платеж прошел успешно. Подписка обновлена.";
        QTest::newRow("failed en unknown") << 2 << std::optional<qint64>() << "en" << "payment.failed.unknown"
                                           << "Payment failed. Please try again.";
        QTest::newRow("failed ru") << 2 << std::optional<qint64>(7) << "ru" << "payment.failed.7"
                                   << "Платеж не прошел. Попробуйте снова.";
    }

    void eventNotifications()
    {
        QFETCH(int, kind);
        QFETCH(std::optional<qint64>, paymentID);
        QFETCH(QString, language);
        QFETCH(QString, identifier);
        QFETCH(QString, body);
        PreferredLanguages::setOverride(QStringList{language});
        Rig rig;
        if (kind == 0)
            awaitTask(rig.manager.notifyVPNDisconnected());
        else if (kind == 1)
            awaitTask(rig.manager.notifyPaymentSucceeded(paymentID));
        else
            awaitTask(rig.manager.notifyPaymentFailed(paymentID));

        // Every event notice has the same shape: a fixed title, the default sound, shown after one
        // second and not repeating. Comparing the whole list also proves that exactly one request
        // is pending.
        NotificationRequest expected;
        expected.identifier = identifier;
        expected.title = QStringLiteral("KELO VPN");
        expected.body = body;
        expected.defaultSound = true;
        expected.timeIntervalSeconds = 1.0;
        expected.repeats = false;
        QCOMPARE(rig.center.pendingRequests(), QList<NotificationRequest>{expected});
    }

    // A second drop while the first notification is pending replaces it.
    void sameIdentifierReplacesPendingRequest()
    {
        Rig rig;
        awaitTask(rig.manager.notifyVPNDisconnected());
        awaitTask(rig.manager.notifyVPNDisconnected());
        QCOMPARE(rig.center.pendingRequests().size(), 1);
        // Each add follows a remove of the same identifier, which is what keeps a single notice
        // pending.
        QCOMPARE(rig.center.log().filter(QStringLiteral("vpn.disconnect")),
                 (QStringList{"remove vpn.disconnect", "add vpn.disconnect", "remove vpn.disconnect",
                              "add vpn.disconnect"}));
    }

    void addFailureIsDropped()
    {
        Rig rig;
        rig.center.setAddFailure(QStringLiteral("refused"));
        // The centre refuses every add, yet the manager carries on: one payment notice, then four
        // reminders for 10 days left.
        awaitTask(rig.manager.notifyPaymentFailed(3));
        rig.schedule(10);
        // Each reminder is tried; the bookkeeping is still written.
        QCOMPARE(rig.adds().size(), 1 + 4);
        QCOMPARE(rig.defaults.integer(daysKey), 10);
    }

    void reminderSchedule_data()
    {
        QTest::addColumn<qint64>("daysLeft");
        QTest::addColumn<QList<qint64>>("targets");
        QTest::addColumn<QList<double>>("delays");

        // The targets are 7, 3, 1 and 0 days left, each delayed by days left minus target days;
        // with 10 left, target 7 fires after 3 days and target 0 after 10.
        QTest::newRow("10") << qint64(10) << QList<qint64>{7, 3, 1, 0} << QList<double>{3 * day, 7 * day, 9 * day, 10 * day};
        // A target equal to the days left would get a zero delay, so it fires after 5 seconds
        // instead: with 7 left, target 7 comes at 5 s and target 3 at 4 days.
        QTest::newRow("7") << qint64(7) << QList<qint64>{7, 3, 1, 0} << QList<double>{5.0, 4 * day, 6 * day, 7 * day};
        // Targets above the days left are skipped, so with 5 left only 3, 1 and 0 remain.
        QTest::newRow("5 skips 7") << qint64(5) << QList<qint64>{3, 1, 0} << QList<double>{2 * day, 4 * day, 5 * day};
        QTest::newRow("2") << qint64(2) << QList<qint64>{1, 0} << QList<double>{1 * day, 2 * day};
        QTest::newRow("1") << qint64(1) << QList<qint64>{1, 0} << QList<double>{5.0, 1 * day};
        QTest::newRow("0") << qint64(0) << QList<qint64>{0} << QList<double>{5.0};
        // Large counts are not capped: with 400 left, target 7 comes after 393 days.
        QTest::newRow("400") << qint64(400) << QList<qint64>{7, 3, 1, 0}
                             << QList<double>{393 * day, 397 * day, 399 * day, 400 * day};
    }

    void reminderSchedule()
    {
        QFETCH(qint64, daysLeft);
        QFETCH(QList<qint64>, targets);
        QFETCH(QList<double>, delays);
        // Runs once per language with a fresh rig each time, so the second pass never meets the
        // first pass's bookkeeping.
        for (const bool russian : {false, true}) {
            PreferredLanguages::setOverride(QStringList{russian ? QStringLiteral("ru-RU") : QStringLiteral("en-GB")});
            Rig rig;
            rig.schedule(daysLeft);
            // Entry 0 is the authorization check; entry 1 clears all four reminder identifiers
            // before the adds, whatever subset is then scheduled.
            QCOMPARE(rig.center.log().value(1), QStringLiteral("remove plan.expiry.7,plan.expiry.3,plan.expiry.1,plan.expiry.0"));
            const QList<NotificationRequest> added = rig.center.addedRequests();
            QCOMPARE(added.size(), targets.size());
            for (qsizetype i = 0; i < added.size(); ++i) {
                QCOMPARE(added[i].identifier, QStringLiteral("plan.expiry.") + QString::number(targets[i]));
                QCOMPARE(added[i].timeIntervalSeconds, delays[i]);
                QCOMPARE(added[i].body, expiryBody(targets[i], russian));
                QCOMPARE(added[i].title, QStringLiteral("KELO VPN"));
                QVERIFY(!added[i].repeats);
            }
            QCOMPARE(rig.defaults.integer(daysKey), daysLeft);
            // The stored day is the start of the local day, not the moment of scheduling.
            QCOMPARE(rig.defaults.date(dateKey), rig.clock.now().toLocalTime().date().startOfDay());
        }
    }

    void reminderNeedsDaysLeft_data()
    {
        QTest::addColumn<std::optional<qint64>>("daysLeft");
        QTest::newRow("absent") << std::optional<qint64>();
        QTest::newRow("negative") << std::optional<qint64>(-1);
    }

    void reminderNeedsDaysLeft()
    {
        QFETCH(std::optional<qint64>, daysLeft);
        Rig rig;
        rig.schedule(10);
        rig.center.clearLog();
        // A day later a valid count would reschedule, so an empty log shows that the missing or
        // negative value alone stopped it.
        rig.clock.advance(24h);
        rig.schedule(daysLeft);
        // Pending reminders and bookkeeping stay as they were.
        QVERIFY(rig.center.log().isEmpty());
        QCOMPARE(rig.center.pendingRequests().size(), 4);
        QCOMPARE(rig.defaults.integer(daysKey), 10);
    }

    // Reminders are scheduled once a day per days-left value.
    void reminderRescheduling_data()
    {
        QTest::addColumn<int>("hoursLater");
        QTest::addColumn<qint64>("secondDays");
        QTest::addColumn<bool>("reschedules");
        QTest::newRow("same day same days") << 3 << qint64(10) << false;
        QTest::newRow("same day other days") << 3 << qint64(2) << true;
        QTest::newRow("next day same days") << 24 << qint64(10) << true;
        QTest::newRow("next day fewer days") << 24 << qint64(9) << true;
    }

    void reminderRescheduling()
    {
        QFETCH(int, hoursLater);
        QFETCH(qint64, secondDays);
        QFETCH(bool, reschedules);
        Rig rig;
        rig.schedule(10);
        rig.center.clearLog();
        rig.clock.advance(std::chrono::hours(hoursLater));
        rig.schedule(secondDays);
        if (!reschedules) {
            // A same-day call with the same count stops after the authorization check and removes
            // or adds nothing.
            QCOMPARE(rig.center.log(), QStringList{"authorizationStatus"});
            return;
        }
        QCOMPARE(rig.center.log().value(1), QStringLiteral("remove plan.expiry.7,plan.expiry.3,plan.expiry.1,plan.expiry.0"));
        QList<QString> pending;
        for (const NotificationRequest& request : rig.center.pendingRequests())
            pending << request.identifier;
        // With 7 or more days left all four reminders are pending; with 2 left only 1 and 0 are.
        QCOMPARE(pending.size(), secondDays >= 7 ? 4 : 2);
        QCOMPARE(rig.defaults.integer(daysKey), secondDays);
        QCOMPARE(rig.defaults.date(dateKey), rig.clock.now().toLocalTime().date().startOfDay());
    }

    // The expired notice comes again each day while the plan stays expired.
    void expiredNoticeRepeatsDaily()
    {
        Rig rig;
        for (int i = 0; i < 3; ++i) {
            // The second call on each day is skipped as a repeat, so three days give exactly three
            // expired notices.
            rig.schedule(0);
            rig.schedule(0);
            rig.clock.advance(24h);
        }
        QCOMPARE(rig.adds(), QStringList(3, QStringLiteral("add plan.expiry.0")));
    }

    void languageOfBodies_data()
    {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("body");
        // Matching ignores case and region.
        QTest::newRow("ru upper case") << QStringList{"RU"} << "VPN-соединение было прервано";
        QTest::newRow("ru region") << QStringList{"ru-UA", "en"} << "VPN-соединение было прервано";
        // Only the first preferred language counts, so Russian in second place still gives
        // English.
        QTest::newRow("ru second") << QStringList{"en-US", "ru"} << "VPN connection was interrupted";
        // An empty list falls back to English.
        QTest::newRow("empty list") << QStringList{} << "VPN connection was interrupted";
    }

    void languageOfBodies()
    {
        QFETCH(QStringList, preferred);
        QFETCH(QString, body);
        PreferredLanguages::setOverride(preferred);
        Rig rig;
        awaitTask(rig.manager.notifyVPNDisconnected());
        QCOMPARE(rig.center.pendingRequests().value(0).body, body);
    }
};

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(LocalNotificationsTest)
#include "tst_localnotifications.moc"
