/*
 * Looks up screen texts by key name, chooses between Russian and English by the current app
 * language, and classifies error messages for the banner. bannerTone chooses a tone from the words
 * a message contains, bannerTitle turns that tone into a title, and bannerMessage prepares the
 * text shown beneath it.
 */
#include "UiText.h"

#include "AppStrings.h"

#include <QMetaEnum>
#include <QVariant>

#include <array>
#include <utility>

QString UiText::text(const QString& key) const
{
    const QMetaEnum keys = QMetaEnum::fromType<AppStrings::Key>();
    bool known = false;
    // The name is matched against the enum's case names. An unknown name leaves known false, and
    // the result is then an empty string.
    const int value = keys.keyToValue(key.toLatin1().constData(), &known);
    return known ? AppStrings::text(AppStrings::Key(value)) : QString();
}

bool UiText::isRussian() const
{
    return AppStrings::language() == AppLanguage::ru;
}

QString UiText::pick(const QString& russian, const QString& english) const
{
    return isRussian() ? russian : english;
}

QString UiText::bannerTone(const QString& message)
{
    // Every authorization word is tested before any network word, so a
    // message holding both reads as an authorization problem.
    static const std::array<std::pair<const char16_t*, const char*>, 16> kRules{{
        {u"unauthorized", "authorization"},
        {u"invalid_credentials", "authorization"},
        {u"invalid api key", "authorization"},
        {u"weak_password", "authorization"},
        {u"email_in_use", "authorization"},
        {u"invalid_email", "authorization"},
        {u"invalid_or_expired_token", "authorization"},
        {u"api key", "authorization"},
        {u"доступ запрещен", "authorization"},
        {u"timeout", "network"},
        {u"timed out", "network"},
        {u"dns", "network"},
        {u"server", "network"},
        {u"сеть", "network"},
        {u"интернет", "network"},
        {u"не удалось подключиться", "network"},
    }};
    // Lower-casing covers Cyrillic too, so a capitalised Russian word still matches its rule. E.g.
    // "Server: Unauthorized" matches "unauthorized" first and is classed as authorization, not
    // network.
    const QString lowered = message.toLower();
    for (const auto& [word, tone] : kRules) {
        if (lowered.contains(QString::fromUtf16(word)))
            return QString::fromLatin1(tone);
    }
    return QStringLiteral("generic");
}

QString UiText::bannerTitle(const QString& tone) const
{
    if (tone == QLatin1String("authorization"))
        return pick(QStringLiteral("Ошибка авторизации"), QStringLiteral("Authorization error"));
    if (tone == QLatin1String("network"))
        return pick(QStringLiteral("Проблема сети"), QStringLiteral("Network issue"));
    // Any other tone, including an empty one, gets the generic title.
    return pick(QStringLiteral("Ошибка"), QStringLiteral("Error"));
}

QString UiText::bannerMessage(const QVariant& lastError)
{
    // No error, or a value that cannot become text, gives an empty string. An error made only of
    // whitespace trims to empty as well.
    if (lastError.isNull() || !lastError.canConvert<QString>())
        return {};
    return lastError.toString().trimmed();
}
