#pragma once

#include <QString>

#include <xcb/xcb.h>

// The top-level windows of the X display the test runs on ($DISPLAY), looked
// at and acted on from outside the app, as a window manager would: find a
// window by title, see whether it is on screen, ask it to close, minimise it.
class X11Windows {
public:
    X11Windows();
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool isConnected() const { return m_connection && !xcb_connection_has_error(m_connection); }

    // The first top-level application window with this title, or
    // XCB_WINDOW_NONE.
    xcb_window_t find(const QString& title) const;
    // Whether a window with this title is mapped and viewable.
    bool isShown(const QString& title) const;
    // The window's frame on the root window.
    bool geometry(xcb_window_t window, int* x, int* y, int* width, int* height) const;

    // The close button: WM_DELETE_WINDOW, as the window manager sends it.
    void requestClose(xcb_window_t window);
    // What a window manager does to minimise a window: marks it iconic and
    // takes it off screen.
    void minimise(xcb_window_t window);

private:
    xcb_atom_t atom(const char* name) const;
    QString title(xcb_window_t window) const;
    bool hasClass(xcb_window_t window) const;

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};
