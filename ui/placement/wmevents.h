// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window manager's doings on a program's top-level window, as the
// window system reports them: reparenting the window into its frame, setting
// its frame extents, mapping and configuring (moving or sizing) it; and the
// few requests the placement makes of the X server and the window manager.
//
// Under X11 these come straight from the X events of the window, and the
// window's place can be asked of the X server itself; on other platforms
// (Qt's offscreen one in tests) only the window's own Show, Move and Resize
// events tell, and the requests do nothing.

#include <QMargins>
#include <QRect>

#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace snip {

enum class WindowEvent {
    Shown,      // the window's Show, Move, Resize or state change, as Qt has it
    Framed,     // the window manager reparented it or changed a property of it (the frame extents among them)
    Mapped,     // the window manager mapped it
    Configured, // the window manager moved or sized it, or answered a request by leaving it as it was
    RoundTrip,  // a round trip asked for with requestRoundTrip came back
};

// A round trip through the X server, told apart by the sequence number of
// the request that asked for it.
using RoundTrip = unsigned int;

// Calls `onEvent` on the user-interface thread, after Qt has handled each
// such event of `window`, for as long as `receiver` lives. For a RoundTrip
// it passes which one came back.
void watchWindowManager(QWidget *window, QObject *receiver, std::function<void(WindowEvent, RoundTrip)> onEvent);

// Asks the X server for an event on the window that comes after every event
// it has sent so far (a property of the window's own, appended with nothing,
// as ICCCM gets a timestamp). Once it comes back as WindowEvent::RoundTrip,
// Qt has handled every earlier event of the window: its own idea of the
// window's geometry has caught up with where the X server had it when this
// was asked. nullopt where there is no X server to ask, or the window has no
// native window yet.
std::optional<RoundTrip> requestRoundTrip(const QWidget *window);

// Where the window's client area is on the screen now, as the X server has
// it (not as the program last asked); nullopt where there is no X server to
// ask or the window has no native window yet.
std::optional<QRect> clientAreaOnScreen(const QWidget *window);

// The frame the window manager put round the window (_NET_FRAME_EXTENTS),
// as the X server has it now: null margins while the window is not framed
// (or where no window manager frames windows); nullopt where there is no X
// server to ask, or the window has no native window yet. (Qt keeps a copy of
// its own, which can be read at the wrong moment and then stays wrong.)
std::optional<QMargins> frameExtentsOnScreen(const QWidget *window);

// Asks the window manager, under X11, to put the window's client area at
// this place and size, framed by `frame` (_NET_MOVERESIZE_WINDOW with the
// frame's place), whatever Qt believes the window's geometry to be already:
// Qt sends nothing for a geometry it thinks the window has, and a window
// manager ignores a configure request for the place it last granted, even
// where it framed the window elsewhere. Does nothing elsewhere.
void requestClientArea(const QWidget *window, const QRect &client, const QMargins &frame);

} // namespace snip
