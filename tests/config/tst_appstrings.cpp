/*
 * Checks how AppStrings picks a language and the text for each Key. The language comes from the
 * first entry of PreferredLanguages, set here through setOverride, and it is read again on every
 * call, so changing the override changes the next text. text(key) follows that language, while
 * text(key, language) uses the language it is given. cleanup clears the override after each test
 * so that no list carries into the next one.
 */
#include "AppStrings.h"
#include "PreferredLanguages.h"

#include <QMetaEnum>
#include <QTest>

using Key = AppStrings::Key;

class AppStringsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void language_data();
    void language();
    void followsEveryChangeOfTheFirstLanguage();
    void everyKeyHasCleanTextsInBothLanguages();
    void texts_data();
    void texts();
};

void AppStringsTest::cleanup()
{
    // std::nullopt removes the override, so the next test starts without the list this one set.
    PreferredLanguages::setOverride(std::nullopt);
}

// Russian is chosen when the first entry begins with ru in any case, so ru-RU, RU-ru, ru_RU and
// even rue count. The region does not count (en-RU is English), and uk, be and kk stay English. An
// entry after the first is ignored, and an empty list, an empty first entry or a leading blank
// gives English.
void AppStringsTest::language_data()
{
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<bool>("russian");

    QTest::newRow("ru-RU") << QStringList{"ru-RU"} << true;
    QTest::newRow("ru") << QStringList{"ru"} << true;
    QTest::newRow("RU-ru upper case") << QStringList{"RU-ru"} << true;
    QTest::newRow("ru_RU underscore") << QStringList{"ru_RU"} << true;
    QTest::newRow("rue merely begins with ru") << QStringList{"rue"} << true;
    QTest::newRow("ru first, others after") << QStringList{"ru-RU", "en-US"} << true;
    QTest::newRow("en-RU: region does not count") << QStringList{"en-RU"} << false;
    QTest::newRow("uk-UA") << QStringList{"uk-UA"} << false;
    QTest::newRow("be-BY") << QStringList{"be-BY"} << false;
    QTest::newRow("kk-KZ") << QStringList{"kk-KZ"} << false;
    QTest::newRow("only the first entry counts") << QStringList{"de-DE", "ru-RU"} << false;
    QTest::newRow("empty list") << QStringList{} << false;
    QTest::newRow("empty first entry") << QStringList{"", "ru"} << false;
    QTest::newRow("blank before ru") << QStringList{" ru"} << false;
}

void AppStringsTest::language()
{
    QFETCH(QStringList, preferred);
    QFETCH(bool, russian);
    PreferredLanguages::setOverride(preferred);

    // Both the language and a sample text are checked, so text must follow the same choice that
    // language reports.
    QCOMPARE(AppStrings::language(), russian ? AppLanguage::ru : AppLanguage::en);
    QCOMPARE(AppStrings::text(Key::home), russian ? QStringLiteral("Главная") : QStringLiteral("Home"));
}

// Switches the first entry from ru to en and back, reading after each change. The middle step
// keeps ru-RU second to show that only the first entry counts, and the last step shows that an
// earlier read does not fix the choice.
void AppStringsTest::followsEveryChangeOfTheFirstLanguage()
{
    PreferredLanguages::setOverride(QStringList{"ru-RU"});
    QCOMPARE(AppStrings::text(Key::settings), QStringLiteral("Настройки"));
    PreferredLanguages::setOverride(QStringList{"en-GB", "ru-RU"});
    QCOMPARE(AppStrings::text(Key::settings), QStringLiteral("Settings"));
    QCOMPARE(AppStrings::language(), AppLanguage::en);
    PreferredLanguages::setOverride(QStringList{"ru"});
    QCOMPARE(AppStrings::language(), AppLanguage::ru);
    QCOMPARE(AppStrings::text(Key::settings), QStringLiteral("Настройки"));
}

void AppStringsTest::everyKeyHasCleanTextsInBothLanguages()
{
    // Walks every Key through QMetaEnum, so a key added later is checked too. In each language a
    // text must be non-empty, have no leading or trailing blanks, fit on one line, and contain no
    // %, { or backslash.
    const QMetaEnum keys = QMetaEnum::fromType<Key>();
    QVERIFY(keys.keyCount() > 0);
    for (int i = 0; i < keys.keyCount(); ++i) {
        // Keys are declared without explicit values, so they run 0..n-1.
        QCOMPARE(keys.value(i), i);
        // The cast is valid only because the check above makes value(i) equal to i.
        const auto key = static_cast<Key>(keys.value(i));
        for (const AppLanguage language : {AppLanguage::ru, AppLanguage::en}) {
            const QString text = AppStrings::text(key, language);
            const QByteArray where = QByteArray(keys.key(i)) + (language == AppLanguage::ru ? " (ru)" : " (en)");
            QVERIFY2(!text.isEmpty(), where);
            QVERIFY2(text == text.trimmed(), where);
            QVERIFY2(!text.contains(u'\n') && !text.contains(u'\r'), where);
            QVERIFY2(!text.contains(u'%') && !text.contains(u'{') && !text.contains(u'\\'), where);
        }
    }
}

void AppStringsTest::texts_data()
{
    QTest::addColumn<Key>("key");
    QTest::addColumn<QString>("ru");
    QTest::addColumn<QString>("en");

    // Rows include two keys that share their texts, a Russian text holding English words, a text
    // that is the same in both languages, a text ending in a full stop, and the last key.
    QTest::newRow("home") << Key::home << QStringLiteral("Главная") << QStringLiteral("Home");
    QTest::newRow("continueAction") << Key::continueAction << QStringLiteral("Продолжить") << QStringLiteral("Continue");
    QTest::newRow("onboardingContinue") << Key::onboardingContinue << QStringLiteral("Продолжить") << QStringLiteral("Continue");
    QTest::newRow("inactive") << Key::inactive << QStringLiteral("Ключ свободен для использования") << QStringLiteral("Key is free to use");
    QTest::newRow("devicesList") << Key::devicesList << QStringLiteral("Список устройств") << QStringLiteral("Devices");
    QTest::newRow("devices") << Key::devices << QStringLiteral("Использовано устройств") << QStringLiteral("Used devices");
    QTest::newRow("mixed-language Russian") << Key::enableSplitTunnel << QStringLiteral("Включить split tunnel") << QStringLiteral("Enable split tunnel");
    QTest::newRow("same in both") << Key::handshake << QStringLiteral("Handshake") << QStringLiteral("Handshake");
    QTest::newRow("final full stop") << Key::authResetDone << QStringLiteral("Пароль обновлен. Войдите с новым паролем.")
                                     << QStringLiteral("Password updated. Sign in with your new password.");
    QTest::newRow("longest") << Key::noFreeKeys
                             << QStringLiteral("Нет свободных слотов устройств для этого ключа. Освободите устройство в списке устройств и попробуйте снова.")
                             << QStringLiteral("No free device slots for this key. Release a device in the devices list and try again.");
    QTest::newRow("placeholder sample") << Key::addSitePlaceholder << QStringLiteral("example.com или 1.1.1.0/24")
                                        << QStringLiteral("example.com or 1.1.1.0/24");
    QTest::newRow("last key") << Key::trayQuitApp << QStringLiteral("Закрыть KELO VPN") << QStringLiteral("Quit KELO VPN");
}

void AppStringsTest::texts()
{
    QFETCH(Key, key);
    QFETCH(QString, ru);
    QFETCH(QString, en);

    // After the override becomes en-US, the two-argument form still returns the Russian text, so
    // it ignores the preferred list.
    PreferredLanguages::setOverride(QStringList{"ru-RU"});
    QCOMPARE(AppStrings::text(key), ru);
    PreferredLanguages::setOverride(QStringList{"en-US"});
    QCOMPARE(AppStrings::text(key), en);
    QCOMPARE(AppStrings::text(key, AppLanguage::ru), ru);
    QCOMPARE(AppStrings::text(key, AppLanguage::en), en);
}

QTEST_GUILESS_MAIN(AppStringsTest)
#include "tst_appstrings.moc"
