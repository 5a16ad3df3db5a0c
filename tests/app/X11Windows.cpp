/*
 * Looks at and acts on the top-level windows of the X display that $DISPLAY names, through one xcb
 * connection opened at construction and closed at destruction. The constructor finds the root
 * window of the display's screen, and find() searches that root's direct children by _NET_WM_NAME
 * title, keeping only those with a WM_CLASS. isShown() and the other window calls work on what
 * find() returns. Every query is a blocking round trip whose reply is freed by owned().
 */
#include "X11Windows.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb hands back replies allocated with malloc that the caller must free; a null reply means the
// request failed.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// The ICCCM IconicState value that WM_STATE carries.
constexpr uint32_t kIconicState = 3;

} // namespace

X11Windows::X11Windows()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // xcb_connect sets screenNumber to the screen of $DISPLAY (":0.1" gives 1), so the iterator is
    // stepped that many times to reach that screen's root.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
}

X11Windows::~X11Windows()
{
    xcb_disconnect(m_connection);
}

xcb_atom_t X11Windows::atom(const char* name) const
{
    // Passing false for only_if_exists interns the atom even if no one has yet; on error the
    // result is XCB_ATOM_NONE.
    auto reply = owned(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, false, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QString X11Windows::title(xcb_window_t window) const
{
    // The length is counted in 32-bit units, so at most 4096 bytes are read; a window without the
    // property yields an empty title.
    auto reply = owned(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, false, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 1024),
        nullptr));
    if (!reply)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

bool X11Windows::hasClass(xcb_window_t window) const
{
    auto reply = owned(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, false, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr));
    return reply && xcb_get_property_value_length(reply.get()) > 0;
}

xcb_window_t X11Windows::find(const QString& wanted) const
{
    if (!isConnected())
        return XCB_WINDOW_NONE;
    // Children come in stacking order, bottom first, so the lowest match wins.
    auto tree = owned(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // Qt's client leader window carries the app's name too, but no class.
        if (title(children[i]) == wanted && hasClass(children[i]))
            return children[i];
    }
    return XCB_WINDOW_NONE;
}

bool X11Windows::isShown(const QString& wanted) const
{
    const xcb_window_t window = find(wanted);
    if (window == XCB_WINDOW_NONE)
        return false;
    auto attributes = owned(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11Windows::geometry(xcb_window_t window, int* x, int* y, int* width, int* height) const
{
    auto reply = owned(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!reply)
        return false;
    *x = reply->x;
    *y = reply->y;
    *width = reply->width;
    *height = reply->height;
    return true;
}

void X11Windows::requestClose(xcb_window_t window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // An empty event mask delivers the message to the client that created the window, and the
    // flush sends it now, since nothing else does.
    xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(m_connection);
}

void X11Windows::minimise(xcb_window_t window)
{
    const xcb_atom_t wmState = atom("WM_STATE");
    const uint32_t state[] = {kIconicState, XCB_WINDOW_NONE};
    // WM_STATE holds two 32-bit values, the state and an icon window.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, state);
    xcb_unmap_window(m_connection, window);
    xcb_flush(m_connection);
}
