// What QML sees of the client state: absent values are null, records and
// lists have their fields, only the choices meant to be edited are writable,
// and operations hand back something QML can wait on.
#include "AppShell.h"
#include "ClientViewModel.h"
#include "UiHarness.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QTest>

class ViewModelFaceTest : public QObject {
    Q_OBJECT

private:
    // Evaluates the expression in the engine's root context with no scope object, so names such as
    // vm resolve only through context properties. A failed evaluation comes back as a string
    // starting with "error: " instead of an invalid value, and callers detect a refused write by
    // checking for that prefix.
    static QVariant evaluate(UiHarness& ui, const QString& expression)
    {
        QQmlExpression qml(ui.shell().engine().rootContext(), nullptr, expression);
        const QVariant value = qml.evaluate();
        if (qml.hasError())
            return QStringLiteral("error: ") + qml.error().description();
        return value;
    }

private Q_SLOTS:
    void readsInQmlTerms()
    {
        // With installProvider off, the view model keeps its own defaults and is driven straight
        // from C++ through its setters.
        UiHarness::Options options;
        options.installProvider = false;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        ClientViewModel& vm = ui.viewModel();

        // An empty std::optional must reach QML as null, not undefined or an empty string, which
        // is why the strict === comparison is used.
        QCOMPARE(evaluate(ui, "vm.lastError === null").toBool(), true);
        QCOMPARE(evaluate(ui, "vm.deviceCode === null && vm.accountSummary === null && vm.plansError === null"
                              " && vm.paymentCheckoutURL === null && vm.lastPaymentID === null")
                     .toBool(),
                 true);
        // A present but empty string is not the same as an absent value: after this call lastError
        // reads as a string rather than as null.
        vm.setLastError(QString());
        QCOMPARE(evaluate(ui, "typeof vm.lastError").toString(), QStringLiteral("string"));
        // The default status still exposes its record fields, and its unset external address reads
        // as null.
        QCOMPARE(evaluate(ui, "vm.tunnelStatus.connected === false && vm.tunnelStatus.externalIP === null").toBool(),
                 true);

        TunnelStatus status;
        status.connected = true;
        status.rxBytes = 1536;
        status.externalIP = QStringLiteral("198.51.100.23");
        status.validationState = ValidationState::connected;
        vm.setTunnelStatus(status);
        // Each field set from C++ arrives with its type: the byte count as a number, and the enum
        // value as its name in a string.
        QCOMPARE(evaluate(ui, "vm.tunnelStatus.connected && vm.tunnelStatus.rxBytes === 1536"
                              " && vm.tunnelStatus.externalIP === '198.51.100.23'"
                              " && vm.tunnelStatus.validationState === 'connected'")
                     .toBool(),
                 true);

        // Each ClientOption becomes a list entry whose first member appears as country, so index 1
        // is the second option, NL.
        vm.setCountries({ClientOption{QStringLiteral("DE"), {}}, ClientOption{QStringLiteral("NL"), {}}});
        QCOMPARE(evaluate(ui, "vm.countries.length").toInt(), 2);
        QCOMPARE(evaluate(ui, "vm.countries[1].country").toString(), QStringLiteral("NL"));

        vm.setLastPaymentID(42);
        QCOMPARE(evaluate(ui, "vm.lastPaymentID").toInt(), 42);
        QCOMPARE(ui.takeWarnings(), QStringList());
    }

    void writesOnlyWhatScreensEdit()
    {
        UiHarness::Options options;
        options.installProvider = false;
        UiHarness ui(options);
        QVERIFY(ui.start());
        ClientViewModel& vm = ui.viewModel();

        // Assignments made in QML reach the C++ getters at once; the integer 2 maps onto
        // SplitTunnelMode::excludeOnly.
        evaluate(ui, "vm.selectedCountry = 'NL'");
        QCOMPARE(vm.selectedCountry(), QStringLiteral("NL"));
        evaluate(ui, "vm.splitTunnelMode = 2");
        QCOMPARE(vm.splitTunnelMode(), SplitTunnelMode::excludeOnly);
        evaluate(ui, "vm.splitTunnelSitesText = 'a.example'; vm.splitTunnelEnabled = true");
        QVERIFY(vm.splitTunnelEnabled());
        QCOMPARE(vm.splitTunnelSitesText(), QStringLiteral("a.example"));

        // Writing a property's own value back still throws if the property is read-only, so each
        // name here must return the error string. A writable property would return its value
        // instead and fail the prefix check.
        for (const char* readOnly : {"isBusy", "launchAtLoginEnabled", "autoConnectLastLocationOnLaunch",
                                     "planCycleMonths", "tunnelStatus", "lastError"}) {
            const QVariant result = evaluate(ui, QStringLiteral("vm.%1 = vm.%1").arg(QLatin1String(readOnly)));
            QVERIFY2(result.toString().startsWith(QLatin1String("error:")), readOnly);
        }
        // The warnings from the refused writes are expected, so they are drained without being
        // compared.
        ui.takeWarnings();
    }

    void operationsCanBeAwaited()
    {
        UiHarness::Options options;
        options.installProvider = false;
        // Time held, so that the banner's auto-hide cannot clear the answer
        // before the test reads it.
        options.virtualClock = true;
        UiHarness ui(options);
        QVERIFY(ui.start());
        QVERIFY(ui.waitForStartup());
        // The returned object is chained with then(). The callback writes its result through
        // setLastError, which the C++ side can poll.
        evaluate(ui, "vm.saveAndVerifyAPIKey('demo-client-key').then(function(ok) { vm.setLastError(ok ? 'yes' : 'no') })");
        // Only a resolved true makes lastError equal "yes"; a false result or a promise that never
        // settles keeps waitUntil waiting until it gives up.
        QVERIFY(ui.waitUntil([&] { return ui.viewModel().lastError() == std::optional<QString>(QStringLiteral("yes")); }));
        QVERIFY(ui.viewModel().hasAPIKey());
        QCOMPARE(ui.takeWarnings(), QStringList());
    }
};

QTEST_MAIN(ViewModelFaceTest)
#include "tst_viewmodelface.moc"
