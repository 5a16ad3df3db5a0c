// The screens' rules that need no window: byte counts, the banner's tone and
// title, the layout measures, country display names, the backdrop's and a
// card's pictures, and the service links.
#include "BackdropPicture.h"
#include "ByteFormat.h"
#include "CardGlass.h"
#include "CountryNames.h"
#include "LayoutMeasures.h"
#include "PlatformServices.h"
#include "PreferredLanguages.h"
#include "SceneGraphChoice.h"
#include "UiText.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Rgb = std::array<double, 3>;

// Gives the channels as doubles in 0..1 and drops alpha. The glow code applies alpha itself.
Rgb rgbOf(const QColor& colour)
{
    return {colour.redF(), colour.greenF(), colour.blueF()};
}

// The backdrop's colours, layer by layer, worked out for one pixel: the base
// gradient along the diagonal, each glow screened over it, the white veil
// laid over with the overlay blend. The ellipse of light is left out: the
// pixels asked for lie far from it.
struct BackdropModel {
    // Three gradient stops and two glows. A glow's alpha sets how strongly screen() tints the
    // base.
    QColor start, middle, end, topRightGlow, bottomLeftGlow;
    // Picture size in pixels. Both values must be set before pixel(), because they place the
    // gradient's diagonal and the glow centres.
    double width = 0;
    double height = 0;

    Rgb base(QPointF at) const
    {
        // Projects the point onto the diagonal from the top-left to the bottom-right: (x·w + y·h)
        // / (w² + h²), which is 0 at the top-left and 1 at the bottom-right. For 1280×720 and the
        // centre (1279.5, 0.5), this gives 1638120 / 2156800 ≈ 0.7595.
        const double t = std::clamp((at.x() * width + at.y() * height) / (width * width + height * height), 0.0, 1.0);
        // Below t = 0.5 the colour mixes start into middle, and above it middle into end. f is
        // rescaled to 0..1 within each half, so t = 0.7595 gives f ≈ 0.519 between middle and end.
        const Rgb from = rgbOf(t < 0.5 ? start : middle);
        const Rgb to = rgbOf(t < 0.5 ? middle : end);
        const double f = t < 0.5 ? t / 0.5 : (t - 0.5) / 0.5;
        Rgb mixed;
        for (int i = 0; i < 3; ++i)
            mixed[i] = from[i] + (to[i] - from[i]) * f;
        return mixed;
    }

    // A glow fades from its colour at the inner radius to clear at the outer.
    static void screen(Rgb& below, QPointF at, QPointF centre, double inner, double outer, const QColor& glow)
    {
        // t is the distance past the inner radius as a fraction of the ring's width. Points inside
        // the inner radius get the full glow, and points past the outer radius get none.
        const double t = std::clamp((std::hypot(at.x() - centre.x(), at.y() - centre.y()) - inner) / (outer - inner),
                                    0.0, 1.0);
        // Example: the centre of pixel (1279, 0) of a 1280×720 picture lies about 275.8 from the
        // top-right glow centre (1370, −260). That gives t ≈ 0.630, and with an alpha of 0.34 the
        // strength is about 0.126.
        const double alpha = glow.alphaF() * (1 - t);
        const Rgb colour = rgbOf(glow);
        for (int i = 0; i < 3; ++i)
            below[i] = below[i] + alpha * colour[i] - alpha * colour[i] * below[i];
    }

    // White at opacity a over an opaque colour: 2·a·d + d·(1 − a) below half,
    // a + d·(1 − a) above it.
    static void overlayWhite(Rgb& below, double a)
    {
        for (double& d : below)
            d = 2 * d <= 1 ? 2 * a * d + d * (1 - a) : a + d * (1 - a);
    }

    // Samples at the pixel's centre and applies the layers in a fixed order: base, top-right glow,
    // bottom-left glow, veil. Both glow centres lie outside the picture: the top-right one at
    // (width + 90, −260) with radii 30 to 420, and the bottom-left one at (−130, height + 260)
    // with radii 30 to 500.
    QColor pixel(QPoint at) const
    {
        const QPointF centre(at.x() + 0.5, at.y() + 0.5);
        Rgb colour = base(centre);
        screen(colour, centre, QPointF(width + 90, -260), 30, 420, topRightGlow);
        screen(colour, centre, QPointF(-130, height + 260), 30, 500, bottomLeftGlow);
        overlayWhite(colour, 0.02);
        // No alpha is passed, so the model's colour is always opaque.
        return QColor::fromRgbF(float(colour[0]), float(colour[1]), float(colour[2]));
    }
};

} // namespace

// Checks rules that need no window. The language-dependent ones switch language through the
// PreferredLanguages override.
class UiRulesTest : public QObject {
    Q_OBJECT

private:
    // A one-entry list, so the given tag, such as "en-US" or "ru", is the only preference.
    static void useLanguage(const QString& language)
    {
        PreferredLanguages::setOverride(QStringList{language});
    }

private Q_SLOTS:
    // Runs after every test function. Clearing the override stops one test's language from leaking
    // into the next.
    void cleanup() { PreferredLanguages::setOverride(std::nullopt); }

    // Units step by 1024, with one decimal that is dropped when it is zero; Russian uses a comma.
    // Rounding carries over into the next unit: 1048575 B is 1023.999 KB, which rounds to 1 MB.
    // 1.25 GiB rounds its half up to 1.3. EB is the top unit: 10²¹ / 1024⁶ ≈ 867.36, shown as
    // 867.4.
    void byteCounts_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::newRow("zero") << 0.0 << "0 B" << "0 Б";
        QTest::newRow("just under a KB") << 1023.0 << "1023 B" << "1023 Б";
        QTest::newRow("one KB") << 1024.0 << "1 KB" << "1 КБ";
        QTest::newRow("one and a half KB") << 1536.0 << "1.5 KB" << "1,5 КБ";
        QTest::newRow("rounds up into MB") << 1048575.0 << "1 MB" << "1 МБ";
        QTest::newRow("GB with a decimal") << 1.25 * 1024 * 1024 * 1024 << "1.3 GB" << "1,3 ГБ";
        QTest::newRow("2^62 bytes") << 4611686018427387904.0 << "4 EB" << "4 ЭБ";
        QTest::newRow("beyond EB stays EB") << 1.0e21 << "867.4 EB" << "867,4 ЭБ";
    }
    void byteCounts()
    {
        QFETCH(double, bytes);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QCOMPARE(formatByteCount(bytes, AppLanguage::en), english);
        QCOMPARE(formatByteCount(bytes, AppLanguage::ru), russian);
    }

    // Matching ignores letter case, including Cyrillic capitals, and finds words inside other
    // words, as in "xdnsy" and "observers". A message with both an authorization word and a
    // network word is classed as authorization. A message with neither is generic.
    void bannerTone_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("tone");
        QTest::newRow("timed out") << "The request timed out." << "network";
        QTest::newRow("both kinds: authorization first") << "Invalid API key from server" << "authorization";
        QTest::newRow("any letter case") << "UNAUTHORIZED request" << "authorization";
        QTest::newRow("dns inside a word") << "xdnsy" << "network";
        QTest::newRow("server inside a word") << "observers" << "network";
        QTest::newRow("Cyrillic capitals") << "НЕТ ДОСТУПА В ИНТЕРНЕТ" << "network";
        QTest::newRow("access denied") << "Доступ запрещен" << "authorization";
        QTest::newRow("token") << "invalid_or_expired_token" << "authorization";
        QTest::newRow("anything else") << "Select a country" << "generic";
    }
    void bannerTone()
    {
        QFETCH(QString, message);
        QFETCH(QString, tone);
        QCOMPARE(UiText::bannerTone(message), tone);
    }

    // One UiText object answers in the new language right after the override changes, so a title
    // is not fixed when the object is made.
    void bannerTitles()
    {
        UiText text;
        useLanguage(QStringLiteral("en-US"));
        QCOMPARE(text.bannerTitle(QStringLiteral("authorization")), QStringLiteral("Authorization error"));
        QCOMPARE(text.bannerTitle(QStringLiteral("network")), QStringLiteral("Network issue"));
        QCOMPARE(text.bannerTitle(QStringLiteral("generic")), QStringLiteral("Error"));
        useLanguage(QStringLiteral("ru-RU"));
        QCOMPARE(text.bannerTitle(QStringLiteral("authorization")), QStringLiteral("Ошибка авторизации"));
        QCOMPARE(text.bannerTitle(QStringLiteral("network")), QStringLiteral("Проблема сети"));
        QCOMPARE(text.bannerTitle(QStringLiteral("generic")), QStringLiteral("Ошибка"));
    }

    // A null QVariant and text made only of blanks and line breaks both give an empty string.
    // Other text is trimmed at both ends.
    void bannerMessage_data()
    {
        QTest::addColumn<QVariant>("lastError");
        QTest::addColumn<QString>("shown");
        QTest::newRow("absent") << QVariant::fromValue(nullptr) << "";
        QTest::newRow("blanks and line breaks") << QVariant(QStringLiteral(" \n\t ")) << "";
        QTest::newRow("trimmed") << QVariant(QStringLiteral("  Boom \n")) << "Boom";
    }
    void bannerMessage()
    {
        QFETCH(QVariant, lastError);
        QFETCH(QString, shown);
        QCOMPARE(UiText::bannerMessage(lastError), shown);
    }

    // An unknown key gives an empty string. isRussian follows the override. With Russian on, pick
    // returns its first argument.
    void textsByKeyName()
    {
        UiText text;
        useLanguage(QStringLiteral("en-US"));
        QCOMPARE(text.text(QStringLiteral("home")), QStringLiteral("Home"));
        QCOMPARE(text.text(QStringLiteral("noSuchKey")), QString());
        QVERIFY(!text.isRussian());
        useLanguage(QStringLiteral("ru"));
        QVERIFY(text.isRussian());
        QCOMPARE(text.pick(QStringLiteral("да"), QStringLiteral("yes")), QStringLiteral("да"));
    }

    // A width of 900 or more caps the content at 760, and 899 and 600 cap it at 520. Below that,
    // the width loses two side margins: 400 → 352 is 24 a side, and 200 → 172 is 14 a side. A
    // width of −1 means no screen and gives the widest value, 760.
    void contentMaxWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("expected");
        QTest::newRow("1440") << 1440.0 << 760.0;
        QTest::newRow("900") << 900.0 << 760.0;
        QTest::newRow("899") << 899.0 << 520.0;
        QTest::newRow("600") << 600.0 << 520.0;
        QTest::newRow("400") << 400.0 << 352.0;
        QTest::newRow("200: margins never below 14") << 200.0 << 172.0;
        QTest::newRow("no screen") << -1.0 << 760.0;
    }
    void contentMaxWidth()
    {
        QFETCH(double, width);
        QFETCH(double, expected);
        LayoutMeasures measures;
        measures.setWidthOverride(width);
        QCOMPARE(measures.contentMaxWidth(), expected);
    }

    // With no screen, the measures take their wide values of 28, 20 and 20. A width of 300 shrinks
    // each one, to 18, 12 and 10.5.
    void measuresWithoutScreen()
    {
        LayoutMeasures measures;
        measures.setWidthOverride(-1);
        QVERIFY(!measures.hasScreen());
        QCOMPARE(measures.sideMargin(), 28.0);
        QCOMPARE(measures.cardPadding(), 20.0);
        QCOMPARE(measures.pageVerticalPadding(), 20.0);
        measures.setWidthOverride(300);
        QCOMPARE(measures.sideMargin(), 18.0);
        QCOMPARE(measures.cardPadding(), 12.0);
        QCOMPARE(measures.pageVerticalPadding(), 10.5);
    }

    // A leading two-letter code followed by a name is dropped in either letter case, and extra
    // blanks are trimmed. A letter followed by a digit is not a code and stays. A bare code is
    // named in the current language. A known Russian name is shown in English under English. An
    // unknown name is only trimmed, and blanks give an empty string.
    void displayCountryName_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("shown");
        QTest::newRow("blanks") << "en" << "   " << "";
        QTest::newRow("code and name") << "en" << "DE Germany" << "Germany";
        QTest::newRow("code, blanks, name") << "en" << "  NL  Netherlands " << "Netherlands";
        QTest::newRow("lower-case code") << "en" << "nl Holland" << "Holland";
        QTest::newRow("letter and digit is no code") << "en" << "D1 Foo" << "D1 Foo";
        QTest::newRow("bare code, English") << "en" << "DE" << "Germany";
        QTest::newRow("bare code, Russian") << "ru" << "DE" << "Германия";
        QTest::newRow("Russian name") << "en" << "россия" << "Russia";
        QTest::newRow("unknown") << "en" << " Atlantis " << "Atlantis";
    }
    void displayCountryName()
    {
        QFETCH(QString, language);
        QFETCH(QString, country);
        QFETCH(QString, shown);
        useLanguage(language);
        QCOMPARE(CountryNames::display(country), shown);
    }

    // Any of the three software rasterizer names counts wherever it appears in the renderer
    // string. "LLVM" inside a hardware driver's string does not count, and an empty string is not
    // software.
    void softwareRasterizers_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("swrast") << QByteArray("Mesa DRI swrast") << true;
        QTest::newRow("intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("amd") << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)") << false;
        QTest::newRow("none") << QByteArray() << false;
    }
    void softwareRasterizers()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(SceneGraphChoice::isSoftwareRasterizer(renderer), software);
    }

    // The renderer skips what lies beneath an opaque item, so every pixel
    // of the backdrop must be opaque, whatever colours it is given; the
    // glows tint their corners.
    void backdropPicture_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::newRow("opaque base") << QColor::fromRgbF(0.03f, 0.09f, 0.20f);
        // The base's alpha of 0.3 must not show through: the picture has to stay fully opaque even
        // so.
        QTest::newRow("translucent base") << QColor::fromRgbF(0.03f, 0.09f, 0.20f, 0.3f);
    }
    void backdropPicture()
    {
        QFETCH(QColor, base);
        BackdropPicture backdrop;
        backdrop.setSize(QSizeF(640, 480));
        backdrop.setStartColor(base);
        backdrop.setMiddleColor(base);
        backdrop.setEndColor(base);
        backdrop.setTopRightGlow(QColor::fromRgbF(0.06f, 0.92f, 0.98f, 0.34f));
        backdrop.setBottomLeftGlow(QColor::fromRgbF(0.26f, 0.42f, 1.0f, 0.32f));
        QVERIFY(backdrop.opaquePainting());

        // The image starts transparent, so any pixel the backdrop leaves unpainted or translucent
        // keeps an alpha below 255, and the loop below catches it.
        QImage picture(640, 480, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        backdrop.paint(&painter);
        painter.end();

        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                QCOMPARE(qAlpha(picture.pixel(x, y)), 255);
        }
        // The cyan top-right glow lifts green at its corner over the top-left one. The blue
        // bottom-left glow lifts blue over the bottom-right. Each must win by more than 10 out of
        // 255.
        QVERIFY(qGreen(picture.pixel(639, 0)) > qGreen(picture.pixel(0, 0)) + 10);
        QVERIFY(qBlue(picture.pixel(0, 479)) > qBlue(picture.pixel(639, 479)) + 10);
    }

    // Twelve rows: two colour sets, two formats and three corners. The top-left corner is about
    // 1394 from the top-right glow centre and about 989 from the bottom-left one, both past the
    // outer radii, so it checks the base and the veil alone.
    void backdropBlends_data()
    {
        QTest::addColumn<bool>("designColours");
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QPoint>("corner");
        // The app's colours are dark, where the veil's overlay shows most;
        // on a lighter base a glow screened differs most from one laid over.
        for (const bool design : {true, false}) {
            for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
                // Gives row names such as "design, opaque top right" or "light, top left".
                const QString name = QLatin1String(design ? "design" : "light")
                                     + QLatin1String(format == QImage::Format_RGB32 ? ", opaque " : ", ");
                QTest::newRow(qPrintable(name + QLatin1String("top right"))) << design << format << QPoint(1279, 0);
                QTest::newRow(qPrintable(name + QLatin1String("bottom left"))) << design << format << QPoint(0, 719);
                QTest::newRow(qPrintable(name + QLatin1String("top left"))) << design << format << QPoint(0, 0);
            }
        }
    }
    // The glows are screened over the base and the white veil is overlaid:
    // a corner pixel of the picture is what those blends give, in an opaque
    // picture as in one with alpha.
    void backdropBlends()
    {
        QFETCH(bool, designColours);
        QFETCH(QImage::Format, format);
        QFETCH(QPoint, corner);
        BackdropModel model;
        model.width = 1280;
        model.height = 720;
        if (designColours) {
            model.start = QColor::fromRgbF(0.01f, 0.04f, 0.10f);
            model.middle = QColor::fromRgbF(0.03f, 0.09f, 0.20f);
            model.end = QColor::fromRgbF(0.02f, 0.08f, 0.17f);
            model.topRightGlow = QColor::fromRgbF(0.06f, 0.92f, 0.98f, 0.34f);
            model.bottomLeftGlow = QColor::fromRgbF(0.26f, 0.42f, 1.0f, 0.32f);
        } else {
            model.start = model.middle = model.end = QColor::fromRgbF(0.4f, 0.4f, 0.4f);
            model.topRightGlow = QColor::fromRgbF(1, 0, 0, 0.9f);
            model.bottomLeftGlow = QColor::fromRgbF(0, 0, 1, 0.9f);
        }
        // The picture gets the same colours as the model. Only the picture gets ellipse colours,
        // since the model leaves the ellipse out.
        BackdropPicture backdrop;
        backdrop.setSize(QSizeF(model.width, model.height));
        backdrop.setStartColor(model.start);
        backdrop.setMiddleColor(model.middle);
        backdrop.setEndColor(model.end);
        backdrop.setTopRightGlow(model.topRightGlow);
        backdrop.setBottomLeftGlow(model.bottomLeftGlow);
        backdrop.setEllipseCentre(QColor::fromRgbF(0.08f, 0.92f, 0.96f, 0.28f));
        backdrop.setEllipseRim(QColor::fromRgbF(0.10f, 0.55f, 1.0f, 0.10f));

        // Format_RGB32 stores no alpha, while the premultiplied format does. The comparison below
        // must hold in both.
        QImage picture(backdrop.size().toSize(), format);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        backdrop.paint(&painter);
        painter.end();

        const QColor actual = picture.pixelColor(corner);
        const QColor expected = model.pixel(corner);
        const QString figures = QStringLiteral("%1 expected, %2 painted").arg(expected.name(), actual.name());
        // Only red, green and blue are compared, each within 2 of 255. On failure the message
        // gives both colours as hex names.
        QVERIFY2(qAbs(actual.red() - expected.red()) <= 2 && qAbs(actual.green() - expected.green()) <= 2
                     && qAbs(actual.blue() - expected.blue()) <= 2,
                 qPrintable(figures));
    }

    // The backdrop's base and a card's wash run from the top-left corner to
    // the bottom-right one. On a square backdrop the other two corners lie
    // halfway and show the same colour; on a wide card the wash's accent
    // has faded out at the top-right corner but not yet at the bottom-left.
    void picturesRunFromTopLeft()
    {
        // Paints the item straight into an image through paint(), with no window or scene graph
        // involved.
        const auto paintedImage = [](QQuickPaintedItem& item) {
            QImage picture(item.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            QPainter painter(&picture);
            item.paint(&painter);
            return picture;
        };

        // Large enough that the glows and the ellipse of light leave the
        // corners alone.
        BackdropPicture backdrop;
        backdrop.setSize(QSizeF(1200, 1200));
        backdrop.setStartColor(QColor::fromRgbF(0.01f, 0.04f, 0.10f));
        backdrop.setMiddleColor(QColor::fromRgbF(0.03f, 0.09f, 0.20f));
        backdrop.setEndColor(QColor::fromRgbF(0.02f, 0.08f, 0.17f));
        const QImage base = paintedImage(backdrop);
        const QColor topRight = base.pixelColor(1195, 4);
        const QColor bottomLeft = base.pixelColor(4, 1195);
        // The x + y sum is 1199 at both points, so on a square they sit at the same place along
        // the gradient, at about its middle. Their blue and green must then agree within 2.
        QVERIFY2(qAbs(topRight.blue() - bottomLeft.blue()) <= 2 && qAbs(topRight.green() - bottomLeft.green()) <= 2,
                 qPrintable(topRight.name() + QLatin1String(" vs ") + bottomLeft.name()));
        // The start's blue is 0.10 and the middle's 0.20, about 25 apart on the 0..255 scale, so
        // the top-left corner is clearly darker. The end's blue is 0.17, about 8 below the middle,
        // hence the smaller margin of 4 at the bottom-right.
        QVERIFY(base.pixelColor(4, 4).blue() + 15 < topRight.blue());
        QVERIFY(base.pixelColor(1195, 1195).blue() + 4 < topRight.blue());

        // A wide 400×100 card with a pure red accent. The red channel alone then shows how far the
        // accent's wash reaches.
        CardGlass glass;
        glass.setSize(QSizeF(400, 100));
        glass.setAccent(Qt::red);
        glass.setRadius(20);
        const QImage card = paintedImage(glass);
        // Both points lie on the band below the top, which is even.
        const auto accentAt = [&](int x, int y) { return qRed(card.pixel(x, y)); };
        // The bottom-left point must carry at least 20 more red than the top-right point.
        QVERIFY2(accentAt(30, 85) > accentAt(370, 15) + 20,
                 qPrintable(QStringLiteral("%1 vs %2").arg(accentAt(30, 85)).arg(accentAt(370, 15))));
    }

    // The deep link resolves the bot's name as its domain, and the web link joins the web host and
    // the bot's name. The terms page takes its path from the language flag, with true giving the
    // Russian page. A website URL with no host gives an empty terms URL.
    void serviceLinks()
    {
        ServiceLinks links{QUrl(QStringLiteral("https://example.net/")), QStringLiteral("some_bot"),
                           QStringLiteral("t.example")};
        QCOMPARE(links.botDeepLink().toString(), QStringLiteral("tg://resolve?domain=some_bot"));
        QCOMPARE(links.botWebLink().toString(), QStringLiteral("https://t.example/some_bot"));
        QCOMPARE(links.termsPage(true).toString(), QStringLiteral("https://example.net/ru/terms-ru"));
        QCOMPARE(links.termsPage(false).toString(), QStringLiteral("https://example.net/en/terms-en"));
        links.website = QUrl(QStringLiteral("no host"));
        QVERIFY(links.termsPage(false).isEmpty());
    }
};

QTEST_MAIN(UiRulesTest)
#include "tst_uirules.moc"
