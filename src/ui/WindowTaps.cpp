/*
 * Watches one window's left-button presses through an event filter and, at the matching release,
 * sends tappedAway when the pointer moved less than the platform drag distance, the focus item
 * stayed the same and the release lies outside the focused item. setWindow moves the filter from
 * the old window to the new one and drops any pending press. The filter returns false for every
 * event, so delivery to the items is unchanged.
 */
#include "WindowTaps.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>

#include <utility>

WindowTaps::WindowTaps(QObject* parent)
    : QObject(parent)
{
}

void WindowTaps::setWindow(QQuickWindow* window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    // A press recorded on the old window must not pair with a release on the new one.
    m_press.reset();
    if (m_window)
        m_window->installEventFilter(this);
    Q_EMIT windowChanged();
}

// The filter sees each event before the window delivers it: the press
// before any item could take the focus with it, the release before the
// items act on it.
bool WindowTaps::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease))
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        m_press = Press{mouse->scenePosition(), m_window->activeFocusItem()};
        return false;
    }
    // A release with no recorded press, such as one whose press came before setWindow, is ignored.
    if (!m_press)
        return false;
    // Taking the press out of the slot means each press is answered by one release at most.
    const Press press = *std::exchange(m_press, std::nullopt);
    // Manhattan distance: a move of (3, 4) scene units counts as 7 against the style's drag
    // distance.
    const bool dragged = (mouse->scenePosition() - press.scenePosition).manhattanLength()
                         >= QGuiApplication::styleHints()->startDragDistance();
    const bool focusMoved = m_window->activeFocusItem() != press.focusBefore;
    if (!dragged && !focusMoved && !landsInFocus(mouse->scenePosition()))
        Q_EMIT tappedAway();
    return false;
}

bool WindowTaps::landsInFocus(QPointF scenePosition) const
{
    const QQuickItem* focused = m_window->activeFocusItem();
    // Focus resting on the content item is not treated as a focused item.
    return focused && focused != m_window->contentItem() && focused->contains(focused->mapFromScene(scenePosition));
}
