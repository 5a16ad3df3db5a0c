/*
 * Checks, through data-driven Qt tests, how userFacingErrorMessage turns a captured exception into
 * the text shown to the user in Russian and English. It also checks that texts the client already
 * translated come back unchanged, that friendlyServerMessage gives nothing for blank input, and
 * how storedFilesMessage words its notice. Each row holds a std::exception_ptr and a language tag.
 * The test body sets PreferredLanguages' override to that tag before it calls the mapper, and
 * cleanup puts en-US back after each row. Expected texts come from AppStrings keys in both
 * languages, from literal pairs, or from one string used for both.
 */
#include "APIClientError.h"
#include "AppStrings.h"
#include "HttpTransport.h"
#include "NetworkExtensionTunnelManager.h"
#include "PreferredLanguages.h"
#include "UserFacingError.h"

#include <QTest>

#include <stdexcept>

// Lets QTest keep a std::exception_ptr in a data column; without it addColumn<std::exception_ptr>
// and QFETCH would not compile.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// An error of another layer that carries the error it was caused by.
class WrappingError final : public AppError {
public:
    WrappingError(QString description, std::shared_ptr<AppError> underlying)
        : m_description(std::move(description))
        , m_underlying(std::move(underlying))
    {
    }
    QString description() const override { return m_description; }
    // A raw pointer into m_underlying, valid only while this wrapper lives; the rows below expect
    // the mapper to look through it only when it is a transport error.
    const AppError* underlyingError() const override { return m_underlying.get(); }

private:
    QString m_description;
    // Held by shared_ptr, so copies of the wrapper, such as the one make_exception_ptr stores,
    // share one inner error.
    std::shared_ptr<AppError> m_underlying;
};

// An error that carries nothing but its description, used to test how plain AppError texts are
// trimmed or replaced.
class DescribedError final : public AppError {
public:
    explicit DescribedError(QString description)
        : m_description(std::move(description))
    {
    }
    QString description() const override { return m_description; }

private:
    QString m_description;
};

// The expected message for each language; addCase turns one Texts into an ru-RU row and an en-US
// row.
struct Texts {
    QString ru;
    QString en;
};

// Asks for each translation with an explicit language, so the expected value does not depend on
// the override that the test body sets.
Texts keyed(AppStrings::Key key)
{
    return {AppStrings::text(key, AppLanguage::ru), AppStrings::text(key, AppLanguage::en)};
}

// For texts the mapper passes through unchanged, whatever the language.
Texts same(const QString& text)
{
    return {text, text};
}

// Decoded as UTF-8 because the Russian literals are UTF-8 bytes; a Latin-1 decode would garble
// them.
Texts pair(const char* russian, const char* english)
{
    return {QString::fromUtf8(russian), QString::fromUtf8(english)};
}

// Shared by every rate-limit row: rule 1 texts, the rate_limited body and the ordering row all
// expect this pair.
const Texts tooManyAttempts = pair("Слишком много попыток. Подождите минуту и попробуйте снова.",
                                   "Too many attempts. Please wait a minute and try again.");

// Packs any value as a thrown exception without a throw site, so each row holds something the
// mapper can rethrow and inspect.
template<class E>
std::exception_ptr error(E value)
{
    return std::make_exception_ptr(std::move(value));
}

std::exception_ptr server(const QString& message)
{
    return error(APIClientError::server(message));
}

std::exception_ptr http(int status, std::optional<QString> body)
{
    return error(APIClientError::http(status, std::move(body)));
}

std::exception_ptr transport(NetworkErrorKind kind)
{
    return error(TransportError(kind));
}

// Adds two rows per case, named like "503 without body ru" and "... en", with the same
// exception_ptr in both. The order of the << values must match the addColumn order in
// mapsErrorToText_data.
void addCase(const char* name, std::exception_ptr failure, const Texts& expected)
{
    QTest::addRow("%s ru", name) << failure << QStringLiteral("ru-RU") << expected.ru;
    QTest::addRow("%s en", name) << failure << QStringLiteral("en-US") << expected.en;
}

} // namespace

class UserFacingErrorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each row, so a language set by one row never carries over into the next test
    // function.
    void cleanup() { PreferredLanguages::setOverride(QStringList{QStringLiteral("en-US")}); }

    void mapsErrorToText_data()
    {
        using Key = AppStrings::Key;
        // Column order here fixes the order in which addCase streams its three values.
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");

        // HTTP statuses: a non-blank body decides, else the status class.
        addCase("503 without body", http(503, std::nullopt), keyed(Key::networkServerUnavailable));
        // A body of only whitespace counts as absent, so status 500 falls back to the
        // server-unavailable text, just as 503 with no body does.
        addCase("500 with blank body", http(500, QStringLiteral(" \n\t \n")), keyed(Key::networkServerUnavailable));
        // 499 lies just below the 5xx class and gets the generic text; with the 500 row this pins
        // the boundary.
        addCase("499 without body", http(499, std::nullopt), keyed(Key::connectionGeneric));
        addCase("404 without body", http(404, std::nullopt), keyed(Key::connectionGeneric));
        // A non-blank body beats the status and is shown trimmed, even when it is an HTML page.
        addCase("502 with page", http(502, QStringLiteral("  <html>Bad Gateway</html>\n")),
                same(QStringLiteral("<html>Bad Gateway</html>")));
        // The JSON body is searched for known codes, so invalid_credentials in it gives the
        // API-key text rather than the status text.
        addCase("401 json credentials", http(401, QStringLiteral(R"({"ok":false,"error":"invalid_credentials"})")),
                keyed(Key::invalidApiKey));
        // A known code in the body outranks the 500 status.
        addCase("500 rate limited body", http(500, QStringLiteral("rate_limited")), tooManyAttempts);

        // Server texts through the thirteen rules.
        addCase("rule 1 http 429 capitals", server(QStringLiteral("HTTP 429")), tooManyAttempts);
        addCase("rule 1 too many requests", server(QStringLiteral("Too Many Requests")), tooManyAttempts);
        // Server text is trimmed and compared without regard to case before the rules run.
        addCase("rule 2 trimmed mixed case", server(QStringLiteral("  Weak_Password \n")),
                pair("Слишком простой пароль. Минимум 8 символов.", "Password is too weak. Use at least 8 characters."));
        // Codes are also found inside a larger text such as a JSON object.
        addCase("rule 2 inside json", server(QStringLiteral(R"({"error":"weak_password"})")),
                pair("Слишком простой пароль. Минимум 8 символов.", "Password is too weak. Use at least 8 characters."));
        addCase("rule 3", server(QStringLiteral("email_in_use")),
                pair("Этот email уже используется. Войдите или восстановите пароль.",
                     "This email is already in use. Sign in or reset password."));
        addCase("rule 4", server(QStringLiteral("invalid_email")),
                pair("Неверный формат email. Проверьте адрес.", "Invalid email format. Check the address."));
        addCase("rule 5", server(QStringLiteral("email_and_password_required")),
                pair("Введите email и пароль.", "Enter email and password."));
        addCase("rule 6", server(QStringLiteral("token_and_password_required")),
                pair("Введите токен и новый пароль.", "Enter token and new password."));
        addCase("rule 7", server(QStringLiteral("invalid_or_expired_token")),
                pair("Токен недействителен или истек. Запросите новый.",
                     "Token is invalid or expired. Request a new one."));
        addCase("rule 8", server(QStringLiteral("register_failed")),
                pair("Не удалось завершить регистрацию. Попробуйте позже.",
                     "Could not complete registration. Please try again later."));
        addCase("rule 9", server(QStringLiteral("session_unavailable")),
                pair("Сервис временно недоступен. Повторите попытку позже.",
                     "Service is temporarily unavailable. Please try again later."));
        // Rule 10 accepts several spellings: spaced or underscored words, "device limit", "limit
        // reached" and "device slots".
        addCase("rule 10 no free keys", server(QStringLiteral("No free keys")), keyed(Key::noFreeKeys));
        addCase("rule 10 no_free_keys", server(QStringLiteral("no_free_keys")), keyed(Key::noFreeKeys));
        addCase("rule 10 device limit", server(QStringLiteral("Device limit")), keyed(Key::noFreeKeys));
        addCase("rule 10 limit reached", server(QStringLiteral("key limit reached")), keyed(Key::noFreeKeys));
        addCase("rule 10 slots", server(QStringLiteral("No available device slots")), keyed(Key::noFreeKeys));
        addCase("rule 11 invalid api key", server(QStringLiteral("Invalid API key")), keyed(Key::invalidApiKey));
        addCase("rule 11 api key invalid", server(QStringLiteral("api key invalid")), keyed(Key::invalidApiKey));
        addCase("rule 11 unauthorized", server(QStringLiteral("Unauthorized")), keyed(Key::invalidApiKey));
        addCase("rule 11 credentials", server(QStringLiteral("invalid_credentials")), keyed(Key::invalidApiKey));
        addCase("rule 11 http 401", server(QStringLiteral("http 401")), keyed(Key::invalidApiKey));
        addCase("rule 11 http 403", server(QStringLiteral("HTTP 403")), keyed(Key::invalidApiKey));
        addCase("rule 12 http 404", server(QStringLiteral("HTTP 404")), keyed(Key::networkCannotReachHost));
        addCase("rule 12 not found", server(QStringLiteral("Device not found")), keyed(Key::networkCannotReachHost));
        addCase("rule 13 config_failed", server(QStringLiteral("Config_Failed\n")), keyed(Key::connectionGeneric));
        addCase("rule 13 start_failed", server(QStringLiteral("start_failed")), keyed(Key::connectionGeneric));
        addCase("rule 13 options_failed", server(QStringLiteral("options_failed")), keyed(Key::connectionGeneric));
        // Rule 13 needs the whole trimmed text to equal the code; with a suffix no rule matches,
        // so the trimmed original comes back.
        addCase("rule 13 needs equality", server(QStringLiteral("config_failed: busy")),
                same(QStringLiteral("config_failed: busy")));
        // Unmatched text keeps its original letter case; only surrounding blanks are removed.
        addCase("no rule keeps case", server(QStringLiteral("  Quota Exceeded  ")), same(QStringLiteral("Quota Exceeded")));
        // A null QString and a whitespace-only text both fall back to the generic text.
        addCase("empty server text", server(QString()), keyed(Key::connectionGeneric));
        addCase("blank server text", server(QStringLiteral(" \n ")), keyed(Key::connectionGeneric));

        // Where two rules match, the earlier one wins.
        addCase("order 10 before 11", server(QStringLiteral("unauthorized: device limit")), keyed(Key::noFreeKeys));
        // Both 401 and 404 appear; rule 11 comes before rule 12, whatever order the text uses.
        addCase("order 11 before 12", server(QStringLiteral("http 404 after http 401")), keyed(Key::invalidApiKey));
        // register_failed (rule 8) and rate_limited (rule 1) both match; rule 1 wins.
        addCase("order 1 before 8", server(QStringLiteral("register_failed: rate_limited")), tooManyAttempts);

        // Client-side API failures that carry no server text get the generic text.
        addCase("invalid base url", error(APIClientError::invalidBaseURL()), keyed(Key::connectionGeneric));
        addCase("empty response", error(APIClientError::emptyResponse()), keyed(Key::connectionGeneric));

        // Transport failures by kind; unlisted kinds keep their own text.
        addCase("no internet", transport(NetworkErrorKind::notConnectedToInternet), keyed(Key::networkNoInternet));
        addCase("timed out", transport(NetworkErrorKind::timedOut), keyed(Key::networkTimeout));
        addCase("data not allowed", transport(NetworkErrorKind::dataNotAllowed), keyed(Key::networkMobileDataUnavailable));
        addCase("roaming off", transport(NetworkErrorKind::internationalRoamingOff),
                keyed(Key::networkMobileDataUnavailable));
        addCase("call active", transport(NetworkErrorKind::callIsActive), keyed(Key::networkMobileDataUnavailable));
        addCase("cannot find host", transport(NetworkErrorKind::cannotFindHost), keyed(Key::networkCannotReachHost));
        addCase("cannot connect", transport(NetworkErrorKind::cannotConnectToHost), keyed(Key::networkCannotReachHost));
        addCase("dns failed", transport(NetworkErrorKind::dnsLookupFailed), keyed(Key::networkCannotReachHost));
        addCase("connection lost", transport(NetworkErrorKind::networkConnectionLost),
                keyed(Key::networkCannotReachHost));
        // Kinds without their own key keep TransportError's description, built here from the same
        // type so the test does not fix its wording.
        addCase("cancelled", transport(NetworkErrorKind::cancelled),
                same(TransportError(NetworkErrorKind::cancelled).description()));
        addCase("secure connection", transport(NetworkErrorKind::secureConnectionFailed),
                same(TransportError(NetworkErrorKind::secureConnectionFailed).description()));

        // A wrapped transport error is looked through; another wrapped error is not.
        addCase("wrapped no internet",
                error(WrappingError(QStringLiteral("Store failed"),
                                    std::make_shared<TransportError>(NetworkErrorKind::notConnectedToInternet))),
                keyed(Key::networkNoInternet));
        // Only a transport error underneath is looked through; any other inner error leaves the
        // wrapper's own description.
        addCase("wrapped other", error(WrappingError(QStringLiteral("Store failed"),
                                                     std::make_shared<DescribedError>(QStringLiteral("inner")))),
                same(QStringLiteral("Store failed")));

        // Other errors: their trimmed description, unless blank or marked.
        addCase("tunnel manager error", error(TunnelManagerError()), same(QStringLiteral("Tunnel session unavailable")));
        addCase("description trimmed", error(DescribedError(QStringLiteral("  Permission Denied\n"))),
                same(QStringLiteral("Permission Denied")));
        // A description holding "HTTP" followed by a blank is replaced by the generic text;
        // "HTTP/2" has no blank after HTTP and passes through.
        addCase("description with http", error(DescribedError(QStringLiteral("Request failed: HTTP 500"))),
                keyed(Key::connectionGeneric));
        addCase("description http without blank", error(DescribedError(QStringLiteral("HTTP/2 stream reset"))),
                same(QStringLiteral("HTTP/2 stream reset")));
        // Outside server errors, "Unauthorized" gets the generic text, not the API-key text the
        // server rules would give.
        addCase("description unauthorized", error(DescribedError(QStringLiteral("Unauthorized"))),
                keyed(Key::connectionGeneric));
        // The same replacement applies to invalid_credentials in any letter case.
        addCase("description credentials", error(DescribedError(QStringLiteral("INVALID_CREDENTIALS"))),
                keyed(Key::connectionGeneric));
        // A blank description falls back like a blank server text.
        addCase("blank description", error(DescribedError(QStringLiteral(" \n"))), keyed(Key::connectionGeneric));
        // A std::exception passes its what() text through.
        addCase("standard exception", error(std::runtime_error("disk full")), same(QStringLiteral("disk full")));
        // A thrown value that is not an exception at all gets the generic text.
        addCase("not an exception", std::make_exception_ptr(42), keyed(Key::connectionGeneric));
        // A null exception_ptr is accepted and also gets the generic text.
        addCase("no error at all", std::exception_ptr(), keyed(Key::connectionGeneric));
    }

    void mapsErrorToText()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // Must come before the call, since the row's language decides which translation is
        // expected.
        PreferredLanguages::setOverride(QStringList{language});
        QCOMPARE(userFacingErrorMessage(failure), expected);
    }

    // Texts the client translated itself travel as server errors and come
    // back unchanged, in either language.
    void translatedTextsPassThrough_data()
    {
        QTest::addColumn<AppStrings::Key>("key");
        QTest::addColumn<AppLanguage>("language");
        // Each key is paired with a readable name because addRow needs a printable row name.
        const std::pair<AppStrings::Key, const char*> keys[] = {{AppStrings::Key::emptyConfig, "emptyConfig"},
                                                                {AppStrings::Key::networkTimeout, "networkTimeout"},
                                                                {AppStrings::Key::connectionGeneric, "connectionGeneric"},
                                                                {AppStrings::Key::handshakeTimeout, "handshakeTimeout"}};
        for (const auto& [key, name] : keys) {
            QTest::addRow("%s ru", name) << key << AppLanguage::ru;
            QTest::addRow("%s en", name) << key << AppLanguage::en;
        }
    }

    void translatedTextsPassThrough()
    {
        QFETCH(AppStrings::Key, key);
        QFETCH(AppLanguage, language);
        // Turns the enum into a bare language tag; AppStrings::text(key) without a language then
        // follows this override, so text is in the row's language.
        PreferredLanguages::setOverride(QStringList{language == AppLanguage::ru ? QStringLiteral("ru") : QStringLiteral("en")});
        const QString text = AppStrings::text(key);
        // The translated text travels as a server message and must not be remapped by any rule,
        // even for connectionGeneric, whose text is itself a fallback.
        QCOMPARE(userFacingErrorMessage(APIClientError::server(text)), text);
    }

    // An absent optional, an empty string and whitespace including CR, LF and tab all yield no
    // message.
    void friendlyServerMessageIsAbsentForBlankInput()
    {
        QCOMPARE(friendlyServerMessage(std::nullopt), std::nullopt);
        QCOMPARE(friendlyServerMessage(QString()), std::nullopt);
        QCOMPARE(friendlyServerMessage(QStringLiteral(" \r\n\t")), std::nullopt);
    }

    // One folder that cannot be read holds both files: it is named once. A
    // file that can be read but not written says that changes do not last.
    void storedFilesNoticeNamesThePlaceOnce_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("bothUnreadable");
        QTest::addColumn<QString>("notice");
        QTest::newRow("en folder") << "en" << true
                                   << "Your settings and scheduled reminders could not be read: /c/kelo-vpn "
                                      "(Permission denied). Nothing there is changed while the app runs.";
        QTest::newRow("ru folder") << "ru" << true
                                   << "Не удалось прочитать настройки и запланированные напоминания: /c/kelo-vpn "
                                      "(Permission denied). Пока приложение запущено, там ничего не меняется.";
        QTest::newRow("en read-only") << "en" << false
                                      << "Your settings could not be saved: /c/kelo-vpn (Permission denied). "
                                         "Changes last only until the app quits.";
        QTest::newRow("ru read-only") << "ru" << false
                                      << "Не удалось сохранить настройки: /c/kelo-vpn (Permission denied). "
                                         "Изменения действуют только до выхода из приложения.";
    }

    void storedFilesNoticeNamesThePlaceOnce()
    {
        QFETCH(QString, language);
        QFETCH(bool, bothUnreadable);
        QFETCH(QString, notice);
        PreferredLanguages::setOverride(QStringList{language});
        // One AccessProblem stands for the folder; the unreadable case uses it for both files, so
        // the notice names the path once.
        const PrivateJsonFile::AccessProblem folder{QStringLiteral("/c/kelo-vpn"), QStringLiteral("Permission denied")};
        PrivateJsonFile::LoadProblem problem;
        // Set to text that neither expected notice contains, showing the notice is built from path
        // and reason, not from this description.
        problem.description = QStringLiteral("in English");
        if (bothUnreadable)
            problem.unreadable = folder;
        else
            problem.unwritable = folder;
        // The notifications file fails the same way only in the unreadable case; in the read-only
        // case it is absent, so the notice speaks of settings alone.
        const auto notifications = bothUnreadable ? std::optional(problem) : std::nullopt;
        QCOMPARE(storedFilesMessage(problem, notifications), std::optional(notice));
        // With neither file reporting a problem there is no notice at all.
        QCOMPARE(storedFilesMessage(std::nullopt, std::nullopt), std::nullopt);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(UserFacingErrorTest)
#include "tst_userfacingerror.moc"
