#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

// Watches a window for taps away from the keyboard focus: a left press and
// release without a drag between, that neither gave the focus to an item
// (the tap that starts editing a field, or presses a button) nor landed in
// the item that has it (a tap that places the cursor). It only watches: the
// items under the tap get the press and the release as before. Scroll areas
// take the presses they see, so a handler on the window's content would
// miss the taps on them.
class WindowTaps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)

public:
    explicit WindowTaps(QObject* parent = nullptr);

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);

Q_SIGNALS:
    void windowChanged();
    // Sent when the release arrives, before the window delivers it.
    void tappedAway();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Press {
        QPointF scenePosition;
        QPointer<QQuickItem> focusBefore;
    };
    bool landsInFocus(QPointF scenePosition) const;

    QPointer<QQuickWindow> m_window;
    std::optional<Press> m_press;
};
