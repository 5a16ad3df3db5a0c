/*
 * Drives the real app shell for QML screen tests. The constructor writes settings and prepares the
 * rig, and start() builds the AppShell and its window. The interaction methods find items by
 * objectName with a breadth-first walk of the window's content item, send real mouse and key
 * events, then call settle() so that bindings and deferred deletes catch up. A single process-wide
 * message handler collects Qt warnings into a shared, mutex-guarded list; takeWarnings() empties
 * it, and the destructor turns what is left into a test failure. The inspection methods walk the
 * same item tree and return readable problem lines.
 */
#include "UiHarness.h"

#include "AppShell.h"
#include "ClientViewModel.h"
#include "Clock.h"
#include "LayoutMeasures.h"
#include "LoginItem.h"
#include "PreferredLanguages.h"
#include "UrlOpener.h"
#include "UserDefaults.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QQuickItemGrabResult>
#include <QMutex>
#include <QTest>
#include <QThread>

namespace {

// Qt's warnings (QML ones included) since the last take; every harness
// shares the one message handler.
QMutex warningsMutex;
// Written from whatever thread logs and read by takeWarnings(), so every access holds
// warningsMutex.
QStringList collectedWarnings;
// Whatever handler was installed before ours (null for Qt's default), kept so that messages are
// still printed as usual.
QtMessageHandler previousHandler = nullptr;

// Debug and info messages are passed on but not collected; only warning, critical and fatal
// messages count against a test.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // Platform plugins under test report what they cannot do; those are
        // facts of the test desktop, not faults of the screens.
        const bool platformNote = message.contains(QLatin1String("This plugin does not support"));
        // A platform note is still forwarded below, so it appears in the log without failing the
        // test.
        if (!platformNote) {
            QMutexLocker lock(&warningsMutex);
            collectedWarnings.append(message);
        }
    }
    // Chaining after collecting means the message is recorded even if the previous handler aborts
    // on a fatal message.
    if (previousHandler)
        previousHandler(type, context, message);
}

void installWarningCollector()
{
    // A function-local static is initialised once, and thread-safely, so a second harness in the
    // same process never installs the handler again (which would chain collectWarnings to itself).
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(collectWarnings);
        return true;
    }();
    Q_UNUSED(installed);
}

// Breadth-first: takeFirst() pops the oldest entry and children are queued at the back, so the
// root comes first and every parent comes before its children. For root A with children B and C,
// and B with child D, the order is A, B, C, D.
QList<QQuickItem*> allItems(QQuickItem* root)
{
    QList<QQuickItem*> items;
    if (!root)
        return items;
    // The result includes the root itself; callers that want only descendants skip it.
    QList<QQuickItem*> pending{root};
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        items.append(item);
        pending.append(item->childItems());
    }
    return items;
}

// A popup (sheet, dialog, cover) is found by its own name through the item
// that draws it.
QString nameOf(const QQuickItem* item)
{
    // A popup's drawing item usually has no name of its own, while its QObject parent (the Popup)
    // does. An unnamed QQuickPopupItem whose parent is named "sheet" is therefore found as
    // "sheet".
    if (item->objectName().isEmpty() && item->inherits("QQuickPopupItem") && item->parent())
        return item->parent()->objectName();
    return item->objectName();
}

bool isInteractive(const QQuickItem* item)
{
    // Controls that a user acts on. A text input nested in one of them is filtered out by the
    // caller, not here.
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickTextInput")
           || item->inherits("QQuickTextEdit") || item->inherits("QQuickComboBox")
           || item->inherits("QQuickSlider");
}

bool reachableByTab(const QQuickItem* item)
{
    // Qt Quick Controls expose focusPolicy, a bit set of Qt::FocusPolicy. Qt::StrongFocus includes
    // the TabFocus bit and passes; Qt::ClickFocus lacks it and fails. Plain items have no such
    // property, so activeFocusOnTab decides for them.
    const QVariant policy = item->property("focusPolicy");
    if (policy.isValid())
        return (policy.toInt() & Qt::TabFocus) == Qt::TabFocus;
    return item->activeFocusOnTab();
}

QString describe(const QQuickItem* item)
{
    // Gives a line such as QQuickButton "Connect": the class name, plus the objectName, or the
    // item's text when it has no name.
    const QString name = item->objectName();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(item->metaObject()->className()),
                                           name.isEmpty() ? item->property("text").toString() : name);
}

} // namespace

// m_rig is built from m_options.speedUp, which works only because m_options is declared before
// m_rig and is therefore initialised first.
UiHarness::UiHarness(Options options)
    : m_options(std::move(options))
    , m_rig(m_options.speedUp)
{
    // Installed before anything QML exists, so warnings raised while the shell is built are
    // collected too.
    installWarningCollector();
    // Sets the language override before any strings are produced. The destructor clears it again.
    setLanguage(m_options.language);
    // Every flow talks to the loopback backend, signed in or not.
    UserDefaults(UserDefaults::defaultPath()).set(QStringLiteral("api_url"), m_rig.backend().baseUrl().toString());
    // The sign-in, onboarding flags and provider all go into place before start(), so the app
    // reads them on its first load.
    if (m_options.signedIn)
        m_rig.signIn();
    if (m_options.onboardingSeen) {
        UserDefaults settings(UserDefaults::defaultPath());
        settings.set(QStringLiteral("russian_onboarding_seen"), true);
        settings.set(QStringLiteral("english_onboarding_seen"), true);
    }
    if (m_options.installProvider)
        m_rig.installProvider(m_options.providerScenario);
    // Made here rather than in start(), so a test can inspect or prime them before the shell
    // exists. The shell then shares them.
    m_opener = std::make_shared<RecordingUrlOpener>();
    m_loginItem = std::make_shared<InMemoryLoginItem>();
    // Starts at the real current UTC time; after that only advance() moves it.
    if (m_options.virtualClock)
        m_virtualClock = std::make_shared<VirtualClock>(QDateTime::currentDateTimeUtc());
}

UiHarness::~UiHarness()
{
    // A warning that the test did not take itself fails it here, while the
    // test function is still running.
    const QStringList warnings = takeWarnings();
    // Skipped when the test has already failed, so that one failure does not pile a second message
    // on top.
    if (!warnings.isEmpty() && !QTest::currentTestFailed())
        QTest::qFail(qPrintable(QStringLiteral("QML or Qt warnings: ") + warnings.join(QLatin1String(" | "))),
                     __FILE__, __LINE__);
    // Destroys the shell before deleteLater work is flushed, so its QML objects go away now and
    // not during the next test.
    m_shell.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Restored last, after the shell is gone, so no teardown code sees a different language.
    PreferredLanguages::setOverride(std::nullopt);
}

// Must run once before any method that touches the window, viewModel() or shell(), since m_shell
// is null until here.
bool UiHarness::start()
{
    ShellOptions shellOptions;
    shellOptions.opener = m_opener;
    shellOptions.trayHost = m_options.trayHost;
    // Quitting runs what the end of the process runs, but the test goes on.
    shellOptions.quit = [this] {
        ++m_quitRequests;
        m_shell->prepareToQuit();
    };
    // Null unless Options::virtualClock is set; the rig then chooses its own clock.
    std::shared_ptr<Clock> clock = m_virtualClock;
    m_shell = std::make_unique<AppShell>(m_rig.makeDependencies(clock, m_loginItem), std::move(shellOptions));
    // Using the shell as the context object disconnects this lambda when the shell is destroyed.
    QObject::connect(m_shell.get(), &AppShell::startupFinished, m_shell.get(), [this] {
        ++m_startupsFinished;
        m_sinceStartupFinished.start();
    });
    // A missing width becomes -1, which the layout treats as no screen. It is set before
    // m_shell->start() so the first layout already uses it.
    if (m_options.width)
        setWidth(*m_options.width);
    else
        setWidth(-1);
    m_shell->start();
    // Connected after start(), because the banner exists only once the window has been loaded.
    watchErrorBanner();
    // Returns false either when no window was made or when it never became exposed within QTest's
    // wait.
    return window() && QTest::qWaitForWindowExposed(window());
}

void UiHarness::watchErrorBanner()
{
    // The QPointer lets the note lambda notice if the banner is destroyed (for example when the
    // window closes) and treat it as showing nothing.
    const QPointer<QQuickItem> banner = qobject_cast<QQuickItem*>(object(QStringLiteral("errorBanner")));
    if (!banner)
        return;
    // The banner's bindings follow the client's last error before this
    // connection runs, so it sees what the window shows.
    const auto note = [this, banner] {
        // A hidden banner counts as an empty message, so hiding it resets m_bannerOnScreen.
        const QString message = banner && banner->isVisible() ? banner->property("message").toString() : QString();
        // A message is logged only when it differs from the one on screen. The same error shown
        // twice in a row without hiding is logged once; hiding between the two logs it twice.
        if (!message.isEmpty() && message != m_bannerOnScreen)
            m_bannersShown.append(message);
        m_bannerOnScreen = message;
    };
    QObject::connect(banner, &QQuickItem::visibleChanged, banner, note);
    QObject::connect(&viewModel(), &ClientViewModel::lastErrorChanged, banner, note);
    // Runs once now, so a banner that is already visible when watching starts is logged too.
    note();
}

bool UiHarness::waitForStartup(std::chrono::milliseconds limit)
{
    // m_startupsSeen counts the finishes that have already been waited for. After the first start
    // both are 1, and a later wait succeeds only once startupFinished raises the count to 2.
    const int before = m_startupsSeen;
    // The home tab loads the country list when it is shown, so the client
    // may still be busy (and the window locked) after the start-up task.
    const bool done = waitUntil([&] { return m_startupsFinished > before && !viewModel().isBusy(); }, limit);
    // Marked as seen only on success, so a timed-out wait leaves the finish pending for the next
    // call.
    if (done)
        m_startupsSeen = m_startupsFinished;
    // Runs even after a timeout, so the window is up to date when the test inspects the failure.
    settle();
    return done;
}

ClientViewModel& UiHarness::viewModel()
{
    // Requires start() first, because m_shell is dereferenced without a check.
    return m_shell->viewModel();
}

QQuickWindow* UiHarness::window() const
{
    return m_shell ? m_shell->window() : nullptr;
}

QQuickItem* UiHarness::item(const QString& objectName) const
{
    if (!window())
        return nullptr;
    // Breadth-first order means the shallowest visible match wins when several items share the
    // name.
    for (QQuickItem* candidate : allItems(window()->contentItem())) {
        // Popup drawing items are matched by their parent's name through nameOf(); an invisible
        // item is skipped, so a hidden page never hides a shown one of the same name.
        if (nameOf(candidate) == objectName && candidate->isVisible())
            return candidate;
    }
    return nullptr;
}

QObject* UiHarness::object(const QString& objectName) const
{
    if (!window())
        return nullptr;
    // Checks the window first, so the root QML object can be reached by its own objectName.
    if (window()->objectName() == objectName)
        return window();
    for (QQuickItem* candidate : allItems(window()->contentItem())) {
        // Compares the item's own objectName, not nameOf(), and ignores visibility, so hidden
        // items can be read.
        if (candidate->objectName() == objectName)
            return candidate;
    }
    // The fallback reaches objects that are not items in the visual tree, such as QObject children
    // of the window.
    return window()->findChild<QObject*>(objectName);
}

bool UiHarness::click(const QString& objectName)
{
    return click(item(objectName));
}

bool UiHarness::click(QQuickItem* target)
{
    // Returns true once the click has been sent, even if another item covering the centre receives
    // it.
    if (!target || !window())
        return false;
    // A frame first: items made since the last one get their final
    // geometry only when the window is polished for drawing.
    window()->grabWindow();
    // The centre in scene coordinates; toPoint() rounds, so for a button at scene x 10, y 20
    // measuring 101 by 40 the click lands at 61, 40.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    settle();
    return true;
}

void UiHarness::clickAt(QPoint windowPoint)
{
    if (!window())
        return;
    window()->grabWindow();
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, windowPoint);
    settle();
}

bool UiHarness::typeInto(const QString& objectName, const QString& text)
{
    QQuickItem* field = item(objectName);
    if (!field)
        return false;
    // Focusing directly, instead of clicking, sends the keys to the field without moving a caret
    // or starting a text selection.
    field->forceActiveFocus(Qt::MouseFocusReason);
    typeText(text);
    return true;
}

void UiHarness::typeText(const QString& text)
{
    if (!window())
        return;
    // One press and release per character, carrying its text, so that
    // Cyrillic and symbols arrive as typed.
    const QList<uint> codePoints = text.toUcs4();
    for (const uint codePoint : codePoints) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1);
        // Only ASCII letters and digits get a key code; 'a' (97) becomes 'A' (65), which equals
        // Qt::Key_A. Cyrillic letters, spaces and symbols send Qt::Key_unknown, and only their
        // text, so fields insert the character while key shortcuts do not fire.
        const int key = codePoint < 128 && QChar(codePoint).isLetterOrNumber() ? int(QChar(codePoint).toUpper().unicode())
                                                                              : int(Qt::Key_unknown);
        QTest::sendKeyEvent(QTest::Press, window(), Qt::Key(key), character, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window(), Qt::Key(key), character, Qt::NoModifier);
    }
    settle();
}

void UiHarness::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (!window())
        return;
    QTest::keyClick(window(), key, modifiers);
    settle();
}

QString UiHarness::text(const QString& objectName) const
{
    // Uses object(), so it also reads text from hidden items.
    return property(objectName, "text").toString();
}

QVariant UiHarness::property(const QString& objectName, const char* name) const
{
    const QObject* target = object(objectName);
    return target ? target->property(name) : QVariant();
}

QVariant UiHarness::rootProperty(const char* name) const
{
    return window() ? window()->property(name) : QVariant();
}

void UiHarness::setRootProperty(const char* name, const QVariant& value)
{
    if (window())
        window()->setProperty(name, value);
    settle();
}

QVariant UiHarness::callRoot(const char* function, const QVariantList& arguments)
{
    QVariant result;
    if (!window())
        return result;
    // Padded to three, so args[0..2] can be indexed safely in every branch. The switch below still
    // uses the real count, and any arguments beyond the third are dropped.
    QVariantList args = arguments;
    while (args.size() < 3)
        args.append(QVariant());
    switch (arguments.size()) {
    case 0:
        // The QVariant return and parameter types suit QML functions whose parameters are untyped.
        // An unknown function leaves result invalid.
        QMetaObject::invokeMethod(window(), function, Q_RETURN_ARG(QVariant, result));
        break;
    case 1:
        QMetaObject::invokeMethod(window(), function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args[0]));
        break;
    case 2:
        QMetaObject::invokeMethod(window(), function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args[0]),
                                  Q_ARG(QVariant, args[1]));
        break;
    default:
        QMetaObject::invokeMethod(window(), function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args[0]),
                                  Q_ARG(QVariant, args[1]), Q_ARG(QVariant, args[2]));
        break;
    }
    settle();
    return result;
}

void UiHarness::setWidth(double width)
{
    // Before start() there is no shell yet, so only the initial width from Options reaches the
    // layout.
    if (m_shell)
        m_shell->measures().setWidthOverride(width);
    settle();
}

void UiHarness::setLanguage(const QString& language)
{
    // Any language other than "ru" falls back to en-US.
    PreferredLanguages::setOverride(QStringList{language == QLatin1String("ru") ? QStringLiteral("ru-RU")
                                                                                 : QStringLiteral("en-US")});
}

void UiHarness::advance(std::chrono::milliseconds span)
{
    // The virtual clock jumps at once, and settle() then delivers the timers that became due.
    if (m_virtualClock) {
        m_virtualClock->advance(span);
        settle();
        return;
    }
    // The rig maps client time to real time; the loop then spins in 5 ms slices until that much
    // wall time has passed.
    const auto real = m_rig.realTime(span);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < real.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    settle();
}

bool UiHarness::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return EndToEndRig::waitUntil(condition, limit);
}

void UiHarness::settle()
{
    // Three rounds because handling events can post new ones. sendPostedEvents delivers
    // deleteLater requests, which processEvents alone does not run outside a running event loop.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void UiHarness::activate()
{
    callRoot("handleAppActivated");
}

void UiHarness::closeWindow()
{
    if (window())
        window()->close();
    settle();
}

bool UiHarness::reopenWindow()
{
    // Needs a shell, as after start(). The new window has its own banner, so the remembered
    // on-screen message is cleared and the watch is connected again.
    m_shell->showMainWindow();
    m_bannerOnScreen.clear();
    watchErrorBanner();
    return window() && QTest::qWaitForWindowExposed(window());
}

QImage UiHarness::grab()
{
    // Settles first, so pending layout and binding changes show up in the picture.
    settle();
    return window() ? window()->grabWindow() : QImage();
}

QString UiHarness::saveScreenshot(const QString& name)
{
    // The artifacts directory is a build-time macro. mkpath also creates any missing parents.
    const QString directory = QStringLiteral(KELO_ARTIFACTS_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(directory);
    const QString path = directory + QLatin1Char('/') + name + QStringLiteral(".png");
    // An empty path means the image could not be written, or the window was missing and grab()
    // returned a null image.
    return grab().save(path) ? path : QString();
}

QImage UiHarness::renderAlone(QQuickItem* target)
{
    // Items narrower or shorter than one pixel give a null image, which drawnShare() reads as 0.
    if (!target || !window() || target->width() < 1 || target->height() < 1)
        return {};
    const QSharedPointer<QQuickItemGrabResult> result = target->grabToImage();
    if (!result)
        return {};
    bool ready = false;
    // grabToImage renders asynchronously; the flag is set by the ready signal and polled through
    // the event loop for up to 5 seconds.
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
    waitUntil([&ready] { return ready; }, std::chrono::seconds(5));
    // Converted to ARGB32 so drawnShare() can read each pixel as a QRgb and test its alpha.
    return result->image().convertToFormat(QImage::Format_ARGB32);
}

double UiHarness::drawnShare(const QString& objectName)
{
    const QImage image = renderAlone(item(objectName));
    if (image.isNull())
        return 0;
    qint64 painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Any pixel with non-zero alpha counts as painted. A 100 by 40 image with 1000 such pixels
        // gives 1000 / 4000 = 0.25.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(line[x]) > 0 ? 1 : 0;
    }
    // The 64-bit product keeps width times height from overflowing int on very large images.
    return double(painted) / double(qint64(image.width()) * image.height());
}

QStringList UiHarness::partsOutside(QQuickItem* target) const
{
    QStringList outside;
    if (!target)
        return {QStringLiteral("no item")};
    // Half a pixel of slack on each side absorbs rounding. For a 100 by 40 target the bounds run
    // from -0.5 to 100.5 and -0.5 to 40.5, so a child ending at 100.3 still counts as inside.
    const QRectF bounds = QRectF(0, 0, target->width(), target->height()).adjusted(-0.5, -0.5, 0.5, 0.5);
    for (QQuickItem* part : allItems(target)) {
        // The target itself, hidden parts and zero-size parts are never reported.
        if (part == target || !part->isVisible() || part->width() <= 0 || part->height() <= 0)
            continue;
        // Maps through the item tree, so scale and rotation of the parts in between are taken into
        // account.
        const QRectF box = part->mapRectToItem(target, QRectF(0, 0, part->width(), part->height()));
        if (!bounds.contains(box))
            outside.append(describe(part) + QStringLiteral(" at %1,%2 %3x%4").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()));
    }
    return outside;
}

QString UiHarness::drawnProblem(const QString& objectName, double minimumShare)
{
    // Tested first, so an item that is absent gives this message rather than a share of 0.
    if (!isShown(objectName))
        return objectName + QStringLiteral(" is not shown");
    const double share = drawnShare(objectName);
    if (share < minimumShare)
        return QStringLiteral("%1 draws %2 of its area, less than %3").arg(objectName).arg(share).arg(minimumShare);
    return {};
}

QStringList UiHarness::takeWarnings()
{
    // Settles before taking, so warnings from events that are still pending are included.
    settle();
    QMutexLocker lock(&warningsMutex);
    // Swaps in an empty list under the lock, so each warning is returned by exactly one call.
    return std::exchange(collectedWarnings, {});
}

QStringList UiHarness::missingGlyphs() const
{
    QStringList missing;
    if (!window())
        return missing;
    for (QQuickItem* candidate : allItems(window()->contentItem())) {
        if (!candidate->isVisible() || !candidate->inherits("QQuickText"))
            continue;
        const QFont font = candidate->property("font").value<QFont>();
        // The icon font draws ligature names, so the letters of such a name are not glyphs that
        // need checking.
        if (font.family() == QLatin1String("Material Icons"))
            continue;
        const QFontMetricsF metrics(font);
        const QList<uint> codePoints = candidate->property("text").toString().toUcs4();
        for (const uint codePoint : codePoints) {
            // Whitespace and U+FE0F (the emoji presentation selector) draw no glyph of their own,
            // so they are skipped.
            if (QChar::isSpace(codePoint) || codePoint == 0xFE0F || metrics.inFontUcs4(codePoint))
                continue;
            // Formatted as lowercase hexadecimal padded to at least four digits, so code point
            // 0x41 prints as 0041.
            missing.append(describe(candidate) + QStringLiteral(": U+%1 not in %2")
                                                      .arg(codePoint, 4, 16, QLatin1Char('0'))
                                                      .arg(font.family()));
        }
    }
    return missing;
}

QStringList UiHarness::markupTextItems() const
{
    QStringList problems;
    if (!window())
        return problems;
    for (QQuickItem* candidate : allItems(window()->contentItem())) {
        if (!candidate->inherits("QQuickText") && !candidate->inherits("QQuickTextEdit"))
            continue;
        // A field's placeholder is one of the app's own texts, drawn by the
        // style's text item.
        if (candidate->inherits("QQuickPlaceholderText"))
            continue;
        // Qt::PlainText is 0. AutoText, RichText and the others would all interpret markup in
        // translated or server-supplied text.
        const int format = candidate->property("textFormat").toInt();
        if (format != Qt::PlainText)
            problems.append(describe(candidate) + QStringLiteral(": format %1").arg(format));
    }
    return problems;
}

QStringList UiHarness::accessibilityProblems() const
{
    QStringList problems;
    if (!window())
        return problems;
    for (QQuickItem* candidate : allItems(window()->contentItem())) {
        if (!candidate->isVisible() || !isInteractive(candidate))
            continue;
        // Text inputs inside controls (a spin box's editor) belong to them.
        if (candidate->parentItem() && isInteractive(candidate->parentItem()))
            continue;
        // The accessible name comes from Qt's accessibility bridge for the item. A name made only
        // of blanks counts as missing.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(candidate);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty())
            problems.append(describe(candidate) + QStringLiteral(" has no accessible name"));
        // Disabled controls are exempt from the Tab check only; they still need a name.
        if (candidate->isEnabled() && !reachableByTab(candidate))
            problems.append(describe(candidate) + QStringLiteral(" is not reachable with Tab"));
    }
    return problems;
}
