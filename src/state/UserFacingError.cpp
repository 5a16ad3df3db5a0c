/*
 * Turns errors and stored-file problems into short messages for the user, in Russian or English by
 * the app language. userFacingErrorMessage dispatches on the error's dynamic type: API client and
 * transport errors (direct or wrapped in an AppError) map to fixed strings. Anything else falls
 * back to its own description unless that looks like raw HTTP or credential text.
 * friendlyServerMessage matches lowercased server text against known codes and phrases in a fixed
 * order. The stored-file functions build sentences per file and join the files with newlines.
 */
#include "UserFacingError.h"

#include "APIClientError.h"
#include "AppError.h"
#include "AppStrings.h"
#include "HttpTransport.h"

#include <initializer_list>

namespace {

bool isRussian()
{
    return AppStrings::language() == AppLanguage::ru;
}

QString pick(const char* russian, const char* english)
{
    return isRussian() ? QString::fromUtf8(russian) : QString::fromUtf8(english);
}

QString text(AppStrings::Key key)
{
    return AppStrings::text(key);
}

bool containsAny(const QString& haystack, std::initializer_list<const char*> needles)
{
    for (const char* needle : needles) {
        if (haystack.contains(QLatin1String(needle)))
            return true;
    }
    return false;
}

// Network kinds fold into four messages; any kind not listed shows the error's own description.
QString transportMessage(const TransportError& error)
{
    switch (error.kind()) {
    case NetworkErrorKind::notConnectedToInternet:
        return text(AppStrings::Key::networkNoInternet);
    case NetworkErrorKind::timedOut:
        return text(AppStrings::Key::networkTimeout);
    case NetworkErrorKind::dataNotAllowed:
    case NetworkErrorKind::internationalRoamingOff:
    case NetworkErrorKind::callIsActive:
        return text(AppStrings::Key::networkMobileDataUnavailable);
    case NetworkErrorKind::cannotFindHost:
    case NetworkErrorKind::cannotConnectToHost:
    case NetworkErrorKind::dnsLookupFailed:
    case NetworkErrorKind::networkConnectionLost:
        return text(AppStrings::Key::networkCannotReachHost);
    default:
        return error.description();
    }
}

// An HTTP error with a non-empty body shows friendlyServerMessage's result, which for an unmatched
// body is the trimmed body itself. Only an empty or absent body falls to the status code: 500 and
// above gives server unavailable, anything lower (such as 404) the generic message.
QString apiClientMessage(const APIClientError& error)
{
    switch (error.errorCase()) {
    case APIClientError::Case::http:
        if (auto friendly = friendlyServerMessage(error.body()))
            return *friendly;
        return text(error.statusCode() >= 500 ? AppStrings::Key::networkServerUnavailable
                                              : AppStrings::Key::connectionGeneric);
    case APIClientError::Case::server:
        // A server error with no text falls back to the generic connection message.
        return friendlyServerMessage(error.message()).value_or(text(AppStrings::Key::connectionGeneric));
    case APIClientError::Case::invalidBaseURL:
    case APIClientError::Case::emptyResponse:
    case APIClientError::Case::invalidHeaderValue:
        break;
    }
    return text(AppStrings::Key::connectionGeneric);
}

// An AppError supplies its own description; any other exception gives what() decoded as UTF-8.
QString describe(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error))
        return appError->description();
    return QString::fromUtf8(error.what());
}

} // namespace

std::optional<QString> friendlyServerMessage(const std::optional<QString>& message)
{
    if (!message)
        return std::nullopt;
    const QString trimmed = message->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString lower = trimmed.toLower();

    // The checks run in order on substrings of the lowercased text, and the first match wins. "Too
    // Many Requests" matches here, and "http 429 unauthorized" is reported as rate limiting, not
    // as a bad key.
    if (containsAny(lower, {"rate_limited", "http 429", "too many requests"}))
        return pick("Слишком много попыток. Подождите минуту и попробуйте снова.",
                    "Too many attempts. Please wait a minute and try again.");
    if (containsAny(lower, {"weak_password"}))
        return pick("Слишком простой пароль. Минимум 8 символов.", "Password is too weak. Use at least 8 characters.");
    if (containsAny(lower, {"email_in_use"}))
        return pick("Этот email уже используется. Войдите или восстановите пароль.",
                    "This email is already in use. Sign in or reset password.");
    if (containsAny(lower, {"invalid_email"}))
        return pick("Неверный формат email. Проверьте адрес.", "Invalid email format. Check the address.");
    if (containsAny(lower, {"email_and_password_required"}))
        return pick("Введите email и пароль.", "Enter email and password.");
    if (containsAny(lower, {"token_and_password_required"}))
        return pick("Введите токен и новый пароль.", "Enter token and new password.");
    if (containsAny(lower, {"invalid_or_expired_token"}))
        return pick("Токен недействителен или истек. Запросите новый.", "Token is invalid or expired. Request a new one.");
    if (containsAny(lower, {"register_failed"}))
        return pick("Не удалось завершить регистрацию. Попробуйте позже.",
                    "Could not complete registration. Please try again later.");
    if (containsAny(lower, {"session_unavailable"}))
        return pick("Сервис временно недоступен. Повторите попытку позже.",
                    "Service is temporarily unavailable. Please try again later.");
    if (containsAny(lower, {"no free keys", "no_free_keys", "device limit", "limit reached", "no available device slots"}))
        return text(AppStrings::Key::noFreeKeys);
    if (containsAny(lower, {"invalid api key", "api key invalid", "unauthorized", "invalid_credentials", "http 401", "http 403"}))
        return text(AppStrings::Key::invalidApiKey);
    // Any message containing "not found" anywhere is shown as a host that cannot be reached.
    if (containsAny(lower, {"http 404", "not found"}))
        return text(AppStrings::Key::networkCannotReachHost);
    // These three codes must equal the whole text, unlike the substring checks above.
    if (lower == QLatin1String("config_failed") || lower == QLatin1String("start_failed")
        || lower == QLatin1String("options_failed"))
        return text(AppStrings::Key::connectionGeneric);
    // Unrecognized non-empty text is returned trimmed as the message itself.
    return trimmed;
}

QString userFacingErrorMessage(const std::exception& error)
{
    if (const auto* apiError = dynamic_cast<const APIClientError*>(&error))
        return apiClientMessage(*apiError);
    if (const auto* transportError = dynamic_cast<const TransportError*>(&error))
        return transportMessage(*transportError);
    // An AppError is unwrapped here only for an underlying TransportError; one wrapping anything
    // else falls through to its own description below.
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        if (const auto* underlying = dynamic_cast<const TransportError*>(appError->underlyingError()))
            return transportMessage(*underlying);
    }
    const QString description = describe(error).trimmed();
    if (description.isEmpty())
        return text(AppStrings::Key::connectionGeneric);
    const QString lower = description.toLower();
    // A description containing "http " or credential words is replaced by the generic message
    // instead of being shown.
    if (containsAny(lower, {"http ", "unauthorized", "invalid_credentials"}))
        return text(AppStrings::Key::connectionGeneric);
    return description;
}

QString userFacingErrorMessage(const std::exception_ptr& error)
{
    // Rethrowing an empty pointer is undefined; it carries no error to name.
    if (!error)
        return text(AppStrings::Key::connectionGeneric);
    // An exception not derived from std::exception has no description to use and gets the generic
    // message.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return userFacingErrorMessage(caught);
    } catch (...) {
        return text(AppStrings::Key::connectionGeneric);
    }
}

QString unsavedFileMessage(StoredFile file, const PrivateJsonFile::AccessProblem& problem)
{
    const QString message = file == StoredFile::settings
        ? pick("Не удалось сохранить настройки: %1 (%2). Изменения действуют только до выхода из приложения.",
               "Your settings could not be saved: %1 (%2). Changes last only until the app quits.")
        : pick("Не удалось сохранить запланированные напоминания: %1 (%2). Они придут, только пока приложение запущено.",
               "Scheduled reminders could not be saved: %1 (%2). They come only while the app runs.");
    // %1 takes the path and %2 the reason, in the order both texts place them.
    return message.arg(problem.path, problem.reason);
}

QString unsavedVpnConfigurationMessage(const QString& description)
{
    return pick("Не удалось сохранить конфигурацию VPN: %1 Запущенный туннель по-прежнему виден и отключается; "
                "сохранить её снова попробует следующий запуск.",
                "The VPN configuration could not be saved: %1 A running tunnel still shows and can be ended; "
                "the next start tries to save it again.")
        .arg(description);
}

namespace {

// Words chosen so that the banner reads them as a plain error: a settings
// problem is neither a sign-in nor a network problem.
QString unreadableMessage(const char* russianWhat, const char* englishWhat,
                          const PrivateJsonFile::AccessProblem& problem)
{
    return pick("Не удалось прочитать %1: %2 (%3). Пока приложение запущено, там ничего не меняется.",
                "%1 could not be read: %2 (%3). Nothing there is changed while the app runs.")
        .arg(pick(russianWhat, englishWhat), problem.path, problem.reason);
}

QString storedFileMessage(StoredFile file, const PrivateJsonFile::LoadProblem& problem)
{
    const bool settings = file == StoredFile::settings;
    // An unreadable file returns its own message at once; the other fields are then ignored.
    if (problem.unreadable) {
        return settings ? unreadableMessage("настройки", "Your settings", *problem.unreadable)
                        : unreadableMessage("запланированные напоминания", "Scheduled reminders", *problem.unreadable);
    }
    // The file counts as reset when a copy was kept aside, the folder was refused, or there was no
    // write problem at all. A write failure alone gives just the unsaved-file sentence. keptAt
    // plus unwritable gives three sentences: reset, kept copy, unsaved.
    const bool reset = problem.keptAt || problem.refusedFolder || !problem.unwritable;
    QStringList sentences;
    if (reset) {
        sentences << (settings ? pick("Не удалось прочитать настройки, они сброшены.",
                                      "Your settings could not be read and were reset.")
                               : pick("Не удалось прочитать запланированные напоминания, они сброшены.",
                                      "Scheduled reminders could not be read and were reset."));
    }
    // keptAt takes precedence over refusedFolder, so at most one of those two sentences is added.
    if (problem.keptAt) {
        sentences << pick("Нечитаемая копия сохранена: %1", "The unreadable copy was kept at %1").arg(*problem.keptAt);
    } else if (problem.refusedFolder) {
        sentences << pick("Папка %1 доступна другим пользователям или принадлежит не вам, поэтому она не используется.",
                          "The folder %1 is open to other users or not yours, so it is not used.")
                         .arg(*problem.refusedFolder);
    }
    if (problem.unwritable)
        sentences << unsavedFileMessage(file, *problem.unwritable);
    return sentences.join(QLatin1Char(' '));
}

} // namespace

std::optional<QString> storedFilesMessage(const std::optional<PrivateJsonFile::LoadProblem>& settings,
                                          const std::optional<PrivateJsonFile::LoadProblem>& notifications)
{
    // When both files are unreadable with the same problem, one combined sentence replaces two
    // identical ones.
    if (settings && notifications && settings->unreadable && settings->unreadable == notifications->unreadable)
        return unreadableMessage("настройки и запланированные напоминания", "Your settings and scheduled reminders",
                                 *settings->unreadable);
    QStringList notices;
    if (settings)
        notices << storedFileMessage(StoredFile::settings, *settings);
    if (notifications)
        notices << storedFileMessage(StoredFile::notifications, *notifications);
    // No problem with either file yields no message at all.
    if (notices.isEmpty())
        return std::nullopt;
    // Files are separated by a newline, and sentences within one file by a space.
    return notices.join(QLatin1Char('\n'));
}
