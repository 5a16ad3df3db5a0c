#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QScreen;

// Sizes that follow the width of the screen the app runs on (its available
// area), each of the form min(max(factor × w, lower), upper), with a fixed
// fallback when there is no screen. Tests pin the width or take the screen
// away; otherwise the primary screen's width is used and followed.
class LayoutMeasures : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(LayoutMeasures)
    QML_UNCREATABLE("the app provides one as `measures`")
    Q_PROPERTY(bool hasScreen READ hasScreen NOTIFY changed)
    Q_PROPERTY(double w READ width NOTIFY changed)
    Q_PROPERTY(double sideMargin READ sideMargin NOTIFY changed)
    Q_PROPERTY(double cardPadding READ cardPadding NOTIFY changed)
    Q_PROPERTY(double pageVerticalPadding READ pageVerticalPadding NOTIFY changed)
    Q_PROPERTY(double contentMaxWidth READ contentMaxWidth NOTIFY changed)

public:
    explicit LayoutMeasures(QObject* parent = nullptr);

    bool hasScreen() const { return screenWidth().has_value(); }
    // The width the measures are computed from (1280 without a screen).
    double width() const { return screenWidth().value_or(1280.0); }
    double sideMargin() const;
    double cardPadding() const;
    double pageVerticalPadding() const;
    double contentMaxWidth() const;

    // min(max(factor × w, lower), upper), or `fallback` without a screen.
    Q_INVOKABLE double scaled(double factor, double lower, double upper, double fallback) const;

    // Tests: a fixed width instead of the screen's; a negative one means no
    // screen at all. clearWidthOverride() returns to the screen.
    void setWidthOverride(double width);
    void clearWidthOverride();

Q_SIGNALS:
    void changed();

private:
    std::optional<double> screenWidth() const;
    void followScreen(QScreen* screen);

    std::optional<double> m_override;
};
