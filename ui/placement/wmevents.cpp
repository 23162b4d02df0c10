// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement/wmevents.h"

#include "ui/placement/placementrules.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace snip {
namespace {

struct Watch
{
    QPointer<QWidget> window;
    QPointer<QObject> receiver;
    std::function<void(WindowEvent, RoundTrip)> onEvent;
};

// Runs a watch once Qt has handled the event (the filters see events before
// Qt does).
void notifyLater(const Watch &w, WindowEvent what, RoundTrip roundTrip = 0)
{
    if (!w.receiver)
        return;
    QMetaObject::invokeMethod(
        w.receiver, [f = w.onEvent, what, roundTrip] { f(what, roundTrip); }, Qt::QueuedConnection);
}

// Qt's own view of the window: shown, moved, resized.
class WidgetEvents : public QObject
{
public:
    WidgetEvents(Watch watch) : QObject(watch.receiver), m_watch(std::move(watch))
    {
        m_watch.window->installEventFilter(this);
    }

    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (obj == m_watch.window) {
            switch (e->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
                notifyLater(m_watch, WindowEvent::Shown);
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    Watch m_watch;
};

// The X server's connection, under the X11 platform only (others may offer
// the interface without one).
xcb_connection_t *x11Connection()
{
    if (!qGuiApp || QGuiApplication::platformName() != u"xcb")
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Qt's pixels against the X server's: the window's device pixel ratio
// (QT_SCALE_FACTOR).
qreal nativeRatio(const QWidget *w)
{
    const QWindow *h = w->windowHandle();
    return h ? h->devicePixelRatio() : 1.0;
}

// An atom of the X server, asked for once per name (the names are the
// program's own constants).
xcb_atom_t internedAtom(xcb_connection_t *c, const char *name, xcb_atom_t &cache)
{
    if (cache != XCB_ATOM_NONE)
        return cache;
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, uint16_t(qstrlen(name)), name), nullptr);
    if (atom) {
        cache = atom->atom;
        free(atom);
    }
    return cache;
}

xcb_atom_t frameExtentsAtom(xcb_connection_t *c)
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    return internedAtom(c, "_NET_FRAME_EXTENTS", atom);
}

xcb_atom_t moveResizeAtom(xcb_connection_t *c)
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    return internedAtom(c, "_NET_MOVERESIZE_WINDOW", atom);
}

// The property the round trips append to: the program's own, on its own
// windows, never given a value.
xcb_atom_t roundTripAtom(xcb_connection_t *c)
{
    static xcb_atom_t atom = XCB_ATOM_NONE;
    return internedAtom(c, "_SNIPWARD_PLACEMENT_ROUND_TRIP", atom);
}

// The X events of the watched windows: the window manager reparents a
// window into its frame, sets _NET_FRAME_EXTENTS on it, maps it and sends it
// its position (real and synthetic ConfigureNotify); and the round trips'
// PropertyNotify.
class XcbEvents : public QAbstractNativeEventFilter
{
public:
    static XcbEvents &instance()
    {
        static XcbEvents *filter = [] {
            auto *f = new XcbEvents;
            QCoreApplication::instance()->installNativeEventFilter(f);
            return f;
        }();
        return *filter;
    }

    void add(Watch w)
    {
        // Known before any event is filtered: the filter asks the X server nothing.
        if (xcb_connection_t *c = x11Connection())
            m_roundTripAtom = roundTripAtom(c);
        m_watches.push_back(std::move(w));
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        xcb_window_t window = XCB_WINDOW_NONE;
        WindowEvent what = WindowEvent::Configured;
        switch (event->response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            window = notify->window;
            what = notify->atom == m_roundTripAtom && m_roundTripAtom != XCB_ATOM_NONE ? WindowEvent::RoundTrip
                                                                                      : WindowEvent::Framed;
            break;
        }
        case XCB_REPARENT_NOTIFY:
            window = reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window;
            what = WindowEvent::Framed;
            break;
        case XCB_CONFIGURE_NOTIFY:
            window = reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window;
            break;
        case XCB_MAP_NOTIFY:
            window = reinterpret_cast<const xcb_map_notify_event_t *>(event)->window;
            what = WindowEvent::Mapped;
            break;
        default:
            return false;
        }
        std::erase_if(m_watches, [](const Watch &w) { return !w.window || !w.receiver; });
        for (Watch &w : m_watches) {
            if (w.window->internalWinId() == WId(window))
                notifyLater(w, what, RoundTrip(event->full_sequence));
        }
        return false;
    }

private:
    std::vector<Watch> m_watches;
    xcb_atom_t m_roundTripAtom = XCB_ATOM_NONE;
};

} // namespace

void watchWindowManager(QWidget *window, QObject *receiver, std::function<void(WindowEvent, RoundTrip)> onEvent)
{
    Watch w{window, receiver, std::move(onEvent)};
    if (QCoreApplication::instance())
        XcbEvents::instance().add(w);
    new WidgetEvents(std::move(w));
}

std::optional<RoundTrip> requestRoundTrip(const QWidget *window)
{
    xcb_connection_t *c = x11Connection();
    const WId id = window->internalWinId();
    if (!c || !id)
        return std::nullopt;
    const xcb_atom_t atom = roundTripAtom(c);
    if (atom == XCB_ATOM_NONE)
        return std::nullopt;
    // Appending nothing changes nothing, yet the X server reports the change
    // (PropertyNotify) after every event it sent before.
    const xcb_void_cookie_t cookie =
        xcb_change_property(c, XCB_PROP_MODE_APPEND, xcb_window_t(id), atom, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    xcb_flush(c);
    return RoundTrip(cookie.sequence);
}

std::optional<QRect> clientAreaOnScreen(const QWidget *window)
{
    xcb_connection_t *c = x11Connection();
    const WId id = window->internalWinId();
    if (!c || !id)
        return std::nullopt;
    const auto win = xcb_window_t(id);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
    if (!geometry)
        return std::nullopt;
    const xcb_window_t root = geometry->root;
    const QSize size(geometry->width, geometry->height);
    free(geometry);
    xcb_translate_coordinates_reply_t *at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, root, 0, 0), nullptr);
    if (!at)
        return std::nullopt;
    const QPoint topLeft(at->dst_x, at->dst_y);
    free(at);
    return logicalFromNative(QRect(topLeft, size), nativeRatio(window));
}

std::optional<QMargins> frameExtentsOnScreen(const QWidget *window)
{
    xcb_connection_t *c = x11Connection();
    const WId id = window->internalWinId();
    if (!c || !id)
        return std::nullopt;
    const xcb_atom_t extents = frameExtentsAtom(c);
    if (extents == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, false, xcb_window_t(id), extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (!reply)
        return std::nullopt;
    QMargins m;
    if (reply->format == 32 && xcb_get_property_value_length(reply) == 4 * int(sizeof(uint32_t))) {
        // left, right, top, bottom
        const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        const qreal ratio = nativeRatio(window);
        auto logical = [ratio](uint32_t px) { return logicalFromNative(int(px), ratio); };
        m = QMargins(logical(v[0]), logical(v[2]), logical(v[1]), logical(v[3]));
    }
    free(reply);
    return m;
}

void requestClientArea(const QWidget *window, const QRect &client, const QMargins &frame)
{
    xcb_connection_t *c = x11Connection();
    const WId id = window->internalWinId();
    if (!c || !id)
        return;
    const xcb_atom_t moveResize = moveResizeAtom(c);
    if (moveResize == XCB_ATOM_NONE)
        return;
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_window_t(id)), nullptr);
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;
    free(geometry);
    // _NET_MOVERESIZE_WINDOW from an application (source 1, bit 12), with x,
    // y, width and height all given (bits 8 to 11), in north-west gravity:
    // x and y are where the frame's top-left corner goes, that is the client
    // area's place less the frame's left and top edges; width and height are
    // the client area's own.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(id);
    message.type = moveResize;
    const qreal ratio = nativeRatio(window);
    auto native = [ratio](int v) { return uint32_t(int32_t(nativeFromLogical(v, ratio))); };
    message.data.data32[0] = XCB_GRAVITY_NORTH_WEST | (0xFu << 8) | (1u << 12);
    message.data.data32[1] = native(client.x() - frame.left());
    message.data.data32[2] = native(client.y() - frame.top());
    message.data.data32[3] = native(client.width());
    message.data.data32[4] = native(client.height());
    xcb_send_event(c, false, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(c);
}

} // namespace snip
