/*
 * Maps each AppStrings::Key to a fixed Russian and English text held in a compile-time table, and
 * picks a column by the system's first preferred language. The table is indexed directly by the
 * key's underlying value, so its row order must match the enum; a static_assert enforces that at
 * build time. text(Key) evaluates language() on every call and defers to text(Key, AppLanguage),
 * which selects the column and wraps the chosen literal in a QString. Nothing here holds mutable
 * state, so the functions need no call order.
 */
#include "AppStrings.h"

#include "PreferredLanguages.h"

#include <QStringView>
#include <array>
#include <cstddef>

namespace {

// One table row. The key is read only by the compile-time check, which compares it with the row's
// position; lookups never consult it.
struct Entry {
    AppStrings::Key key;
    // Both views point into the u"" literals in the table, and rowsFollowKeyOrder requires each of
    // them to be non-empty.
    QStringView ru;
    QStringView en;
};

using Key = AppStrings::Key;

// One row per key, in the declaration order of AppStrings::Key.
constexpr std::array kTexts = std::to_array<Entry>({
    {Key::home, u"Главная", u"Home"},
    {Key::settings, u"Настройки", u"Settings"},
    {Key::welcomeTitle, u"Добро пожаловать в KELO VPN", u"Welcome to KELO VPN"},
    {Key::welcomeSubtitle, u"Откройте нашего Telegram-бота, скопируйте API-ключ и вставьте его в приложение.", u"Open our Telegram bot, copy your API key, and paste it into the app."},
    {Key::pasteApiKey, u"Вставьте API-ключ", u"Paste API key"},
    {Key::getApiInTelegram, u"Получить API-ключ в Telegram", u"Get API key in Telegram"},
    {Key::continueAction, u"Продолжить", u"Continue"},
    {Key::authMethodApiKey, u"Вход по API-ключу", u"API key"},
    {Key::authMethodEmailLogin, u"Email вход", u"Email login"},
    {Key::authMethodEmailRegister, u"Email регистрация", u"Email register"},
    {Key::authMethodPasswordReset, u"Сброс пароля", u"Password reset"},
    {Key::emailField, u"Email", u"Email"},
    {Key::passwordField, u"Пароль", u"Password"},
    {Key::confirmPasswordField, u"Подтвердите пароль", u"Confirm password"},
    {Key::resetTokenField, u"Токен сброса", u"Reset token"},
    {Key::emailLoginAction, u"Войти по email", u"Sign in with email"},
    {Key::emailRegisterAction, u"Зарегистрироваться", u"Create account"},
    {Key::passwordForgotAction, u"Отправить ссылку", u"Send reset link"},
    {Key::passwordResetAction, u"Сменить пароль", u"Reset password"},
    {Key::passwordsDoNotMatch, u"Пароли не совпадают", u"Passwords do not match"},
    {Key::authEmailSuccess, u"Успешный вход по email", u"Signed in with email"},
    {Key::authResetSent, u"Если email существует, письмо для сброса отправлено.", u"If the email exists, a reset email was sent."},
    {Key::authResetDone, u"Пароль обновлен. Войдите с новым паролем.", u"Password updated. Sign in with your new password."},
    {Key::onboardingTitle, u"Как пользоваться KELO VPN", u"How KELO VPN works"},
    {Key::onboardingStepConnect, u"Выберите локацию и нажмите большую кнопку подключения.", u"Pick a location and tap the large connect button."},
    {Key::apiAccess, u"API доступ", u"API Access"},
    {Key::apiKeyField, u"API-ключ клиента", u"Client API key"},
    {Key::verify, u"Проверить", u"Verify"},
    {Key::saveKey, u"Сохранить ключ", u"Save key"},
    {Key::logout, u"Выйти", u"Log out"},
    {Key::openBot, u"Перейти в бота", u"Open bot"},
    {Key::devicesList, u"Список устройств", u"Devices"},
    {Key::thisDevice, u"Это устройство", u"This device"},
    {Key::otherDevice, u"Другое устройство", u"Other device"},
    {Key::freeKey, u"Ключ свободен", u"Key is free"},
    {Key::release, u"Освободить", u"Release"},
    {Key::rename, u"Изменить имя", u"Rename"},
    {Key::renameDeviceTitle, u"Изменить имя устройства", u"Rename device"},
    {Key::newDeviceName, u"Новое имя", u"New name"},
    {Key::save, u"Сохранить", u"Save"},
    {Key::cancel, u"Отмена", u"Cancel"},
    {Key::noDevices, u"Устройства не найдены", u"No devices found"},
    {Key::active, u"Активен", u"Active"},
    {Key::inactive, u"Ключ свободен для использования", u"Key is free to use"},
    {Key::loadCountries, u"Загрузить страны", u"Load countries"},
    {Key::countriesAutoLoad, u"Страны обновляются автоматически на главном экране, когда VPN отключен.", u"Countries refresh automatically on Home when VPN is disconnected."},
    {Key::automation, u"Автоматизация", u"Automation"},
    {Key::launchAtLogin, u"Запускать приложение при входе в систему", u"Launch app at login"},
    {Key::autoConnectLastLocation, u"Автоподключение к последней локации", u"Auto-connect to last location"},
    {Key::automationHint, u"Автоподключение работает только если сохранён API-ключ и доступна последняя локация.", u"Auto-connect works only when API key is saved and last location is available."},
    {Key::launchAtLoginStatusOn, u"Статус автозапуска: включен", u"Launch at login status: enabled"},
    {Key::launchAtLoginStatusOff, u"Статус автозапуска: выключен", u"Launch at login status: disabled"},
    {Key::launchAtLoginStatusError, u"Статус автозапуска: ошибка", u"Launch at login status: error"},
    {Key::subscriptionInfo, u"Подписка и устройство", u"Subscription & device"},
    {Key::plansAndPayment, u"Тарифы и оплата", u"Plans & payment"},
    {Key::loadPlans, u"Загрузить тарифы", u"Load plans"},
    {Key::buyNow, u"Купить", u"Buy"},
    {Key::noPlansYet, u"Тарифы пока не загружены.", u"Plans are not loaded yet."},
    {Key::subscriptionDays, u"Осталось дней", u"Days left"},
    {Key::balance, u"Баланс", u"Balance"},
    {Key::referralBalance, u"Баланс за рефералов", u"Referral balance"},
    {Key::referralNumber, u"Реферальный номер", u"Referral number"},
    {Key::referralCopied, u"Реферальный номер скопирован", u"Referral number copied"},
    {Key::devices, u"Использовано устройств", u"Used devices"},
    {Key::freeSlots, u"Свободно мест", u"Free slots"},
    {Key::currentPlan, u"Текущий тариф", u"Current plan"},
    {Key::releaseKey, u"Освободить ключ", u"Release key"},
    {Key::splitTunnel, u"Раздельный туннель", u"Split Tunnel"},
    {Key::enableSplitTunnel, u"Включить split tunnel", u"Enable split tunnel"},
    {Key::mode, u"Режим", u"Mode"},
    {Key::include, u"Включать", u"Include"},
    {Key::exclude, u"Исключать", u"Exclude"},
    {Key::splitHint, u"CIDR или хосты через запятую", u"CIDRs or hosts, comma separated"},
    {Key::splitSites, u"Сайты и сети", u"Sites and networks"},
    {Key::addSitePlaceholder, u"example.com или 1.1.1.0/24", u"example.com or 1.1.1.0/24"},
    {Key::add, u"Добавить", u"Add"},
    {Key::noSplitSites, u"Список пуст. Добавьте сайты или сети.", u"List is empty. Add sites or networks."},
    {Key::tapToRemove, u"Нажмите на карточку, чтобы удалить.", u"Tap a chip to remove it."},
    {Key::splitValidationError, u"Введите домен, IP или CIDR.", u"Enter a domain, IP or CIDR."},
    {Key::diagnostics, u"Диагностика", u"Diagnostics"},
    {Key::status, u"Статус", u"Status"},
    {Key::deviceCode, u"Код устройства", u"Device code"},
    {Key::vpnActive, u"VPN активен", u"VPN active"},
    {Key::externalIP, u"Внешний IP", u"External IP"},
    {Key::handshake, u"Handshake", u"Handshake"},
    {Key::yes, u"Да", u"Yes"},
    {Key::no, u"Нет", u"No"},
    {Key::lastError, u"Последняя ошибка", u"Last Error"},
    {Key::secureRoute, u"Защищенный канал", u"Secure Route"},
    {Key::trafficEncrypted, u"Трафик шифруется", u"Traffic encrypted"},
    {Key::protectionDisabled, u"Защита выключена", u"Protection disabled"},
    {Key::location, u"Локация", u"Location"},
    {Key::networkStats, u"Сетевая статистика", u"Network stats"},
    {Key::country, u"Страна", u"Country"},
    {Key::timelineApi, u"API", u"API"},
    {Key::timelineTunnel, u"Туннель", u"Tunnel"},
    {Key::timelineSecure, u"Защита", u"Secure"},
    {Key::connected, u"Подключено", u"Connected"},
    {Key::connect, u"Подключиться", u"Connect"},
    {Key::disconnect, u"Отключить", u"Disconnect"},
    {Key::reconnect, u"Переподключить", u"Reconnect"},
    {Key::ready, u"Готово", u"Ready"},
    {Key::optionsFailed, u"Ошибка загрузки стран", u"Options failed"},
    {Key::enterApiCredentials, u"Введите API URL и API-ключ", u"Enter API URL and API key"},
    {Key::apiKeyVerified, u"API-ключ подтвержден", u"API key verified"},
    {Key::apiVerifyFailed, u"Проверка API-ключа не удалась", u"API verification failed"},
    {Key::invalidApiKey, u"Неверный API-ключ", u"Invalid API key"},
    {Key::selectCountry, u"Выберите страну", u"Select a country"},
    {Key::connecting, u"Подключение", u"Connecting"},
    {Key::emptyConfig, u"Пустой конфиг", u"Empty config"},
    {Key::connectionFailed, u"Ошибка подключения", u"Connection failed"},
    {Key::disconnected, u"Отключено", u"Disconnected"},
    {Key::releaseKeyUnavailable, u"Не найдено устройство для освобождения", u"No device found to release"},
    {Key::keyReleased, u"Ключ освобожден", u"Key released"},
    {Key::invalidDeviceName, u"Имя: 1-15 символов, без пробелов, латиница/кириллица/цифры.", u"Name must be 1-15 chars, no spaces, letters/cyrillic/digits only."},
    {Key::onboardingContinue, u"Продолжить", u"Continue"},
    {Key::handshakeTimeout, u"Нет связи с сервером. Попробуйте переподключиться.", u"No server response. Try reconnecting."},
    {Key::termsOfUse, u"Условия использования", u"Terms of Use"},
    {Key::networkNoInternet, u"Нет доступа к интернету. Проверьте Wi-Fi или мобильный интернет.", u"No internet connection. Check Wi-Fi or mobile data."},
    {Key::networkMobileDataUnavailable, u"Мобильные данные недоступны. Проверьте баланс и передачу данных у оператора.", u"Mobile data is unavailable. Check your carrier plan and data access."},
    {Key::networkTimeout, u"Сервер не отвечает вовремя. Проверьте сеть и попробуйте снова.", u"The server did not respond in time. Check your connection and try again."},
    {Key::networkServerUnavailable, u"Сервер временно недоступен. Попробуйте позже.", u"Server is temporarily unavailable. Please try again later."},
    {Key::networkCannotReachHost, u"Не удается связаться с сервером VPN. Проверьте интернет и DNS.", u"Cannot reach VPN server. Check internet and DNS."},
    {Key::noFreeKeys, u"Нет свободных слотов устройств для этого ключа. Освободите устройство в списке устройств и попробуйте снова.", u"No free device slots for this key. Release a device in the devices list and try again."},
    {Key::connectionGeneric, u"Не удалось подключиться. Проверьте настройки и попробуйте снова.", u"Could not connect. Check your settings and try again."},
    {Key::trayShowApp, u"Показать KELO VPN", u"Show KELO VPN"},
    {Key::trayVisitWebsite, u"Посетить сайт KELO VPN", u"Visit KELO VPN website"},
    {Key::trayQuitApp, u"Закрыть KELO VPN", u"Quit KELO VPN"},
});

// Checks the table against the enum at compile time: row i must carry the key whose value is i,
// both texts must be non-empty, and the last row must be trayQuitApp. For example, dropping the
// settings row would put welcomeTitle at index 1, where static_cast<Key>(1) is settings, and the
// build stops.
constexpr bool rowsFollowKeyOrder()
{
    // The bound is the table's size, not the enum's count, so rows missing from the end pass this
    // loop and are caught only by the final comparison.
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        // Turning the index into a Key relies on the enumerators keeping their implicit values 0,
        // 1, 2 and onward, as the declaration gives them.
        if (kTexts[i].key != static_cast<Key>(i) || kTexts[i].ru.isEmpty() || kTexts[i].en.isEmpty())
            return false;
    }
    // Catches a table that ends early. With trayVisitWebsite as the last row every index still
    // matches, but this comparison fails.
    return kTexts.back().key == Key::trayQuitApp;
}
// Because kTexts and the check are constexpr, a misordered, missing or empty row stops compilation
// instead of showing up at run time.
static_assert(rowsFollowKeyOrder(), "every key needs exactly one row, in declaration order");

QString constantText(QStringView text)
{
    // The rows live in static storage for the life of the process, so the
    // returned string can refer to them without copying.
    return QString::fromRawData(text.data(), text.size());
}

} // namespace

// Reads the whole list from PreferredLanguages on each call, but only its first entry decides.
AppLanguage AppStrings::language()
{
    const QStringList preferred = PreferredLanguages::list();
    // An empty list is handled by substituting "en". Lower-casing lets "RU" or "Ru-ru" match as
    // well as "ru-RU".
    const QString first = preferred.isEmpty() ? QStringLiteral("en") : preferred.constFirst().toLower();
    // A prefix test: "ru", "ru-RU" and "ru_RU" all give Russian. "uk-UA" and "en-RU" give English,
    // because only the first two letters are compared.
    return first.startsWith(QLatin1String("ru")) ? AppLanguage::ru : AppLanguage::en;
}

QString AppStrings::text(Key key)
{
    // Because language() is evaluated anew here, two texts fetched one after another can come out
    // in different languages if the system list changes between them. Taking language() once and
    // passing it to the two-argument overload keeps a set of texts consistent.
    return text(key, language());
}

// Any value other than AppLanguage::ru selects the English column.
QString AppStrings::text(Key key, AppLanguage language)
{
    // The key's underlying value is its row index, which the static_assert ties to the table. For
    // example, Key::settings is 1 and reads kTexts[1].
    const auto row = static_cast<std::size_t>(key);
    // Only a Key outside the declared enumerators, such as one cast from an arbitrary integer, can
    // fail this. Q_ASSERT checks only in builds without QT_NO_DEBUG.
    Q_ASSERT(row < kTexts.size());
    const Entry& entry = kTexts[row];
    // For example, text(Key::yes, AppLanguage::ru) gives "Да", and with AppLanguage::en it gives
    // "Yes".
    return constantText(language == AppLanguage::ru ? entry.ru : entry.en);
}
