/*
 * Derives layout sizes from the primary screen's available width, or from a width pinned by tests.
 * It emits changed when the primary screen switches, when that screen's available area changes, or
 * when the pinned width is set or cleared.
 */
#include "LayoutMeasures.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

LayoutMeasures::LayoutMeasures(QObject* parent)
    : QObject(parent)
{
    followScreen(QGuiApplication::primaryScreen());
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
        followScreen(screen);
        Q_EMIT changed();
    });
}

void LayoutMeasures::followScreen(QScreen* screen)
{
    // UniqueConnection stops a screen that becomes primary again from being connected twice, which
    // would emit changed twice per change.
    if (screen)
        connect(screen, &QScreen::availableGeometryChanged, this, &LayoutMeasures::changed, Qt::UniqueConnection);
}

std::optional<double> LayoutMeasures::screenWidth() const
{
    // A negative pinned width reports no screen, so width() falls back to 1280 and scaled() to its
    // fallback. Any other pinned width wins over the real screen.
    if (m_override)
        return *m_override < 0 ? std::nullopt : m_override;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return double(screen->availableGeometry().width());
    return std::nullopt;
}

double LayoutMeasures::scaled(double factor, double lower, double upper, double fallback) const
{
    const auto w = screenWidth();
    return w ? std::min(std::max(factor * *w, lower), upper) : fallback;
}

double LayoutMeasures::sideMargin() const { return scaled(0.06, 14, 28, 28); }
double LayoutMeasures::cardPadding() const { return scaled(0.04, 12, 20, 20); }
double LayoutMeasures::pageVerticalPadding() const { return scaled(0.035, 10, 20, 20); }

double LayoutMeasures::contentMaxWidth() const
{
    const auto w = screenWidth();
    // Without a screen the 760 cap applies. For w = 800, the side margin is min(max(48, 14), 28) =
    // 28, so this gives min(800 - 56, 520) = 520.
    const double cap = !w || *w >= 900 ? 760 : 520;
    return std::min(width() - 2 * sideMargin(), cap);
}

void LayoutMeasures::setWidthOverride(double width)
{
    m_override = width;
    Q_EMIT changed();
}

void LayoutMeasures::clearWidthOverride()
{
    m_override.reset();
    Q_EMIT changed();
}
