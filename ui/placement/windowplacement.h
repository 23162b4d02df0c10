// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A top-level window's placement as the settings keep it: the outer top
// edge, left edge, height and width, in twips, frame included; and the
// placement a window is designed with, given by its client area.
//
// The window manager frames a window some time after it maps, and only then
// is the frame known. A placement given before that is kept with the window
// and realised on the window manager's events: when the frame extents first
// arrive the placement is applied with the real frame, and the first move
// the window manager makes once the window is framed confirms it (or is
// answered once more), as soon as Qt's own idea of the window has caught up
// with the X server's. A long safety deadline ends the wait for a window
// manager that never frames the window.
//
// The rules themselves (where the window goes) are placementrules.h; the X
// events and requests are wmevents.h.

#include "ui/placement/placementrules.h"
#include "ui/placement/twips.h"

#include <QRect>
#include <QString>

class QScreen;
class QWidget;

namespace snip {

class SettingsStore;

struct PlacementKeys
{
    QString top, left, height, width;
};
const PlacementKeys &mainPlacementKeys();
const PlacementKeys &editPlacementKeys();

// How long a placement waits at most for the window manager to frame the
// window and move it into place.
inline constexpr int kPlacementDeadlineMs = 30000;

// The window's outer placement now (or the one it will take once framed).
TwipsRect outerPlacement(const QWidget *window);

// Places the window by its outer edges (stored placements). It opens no
// smaller than a usable minimum (usableMinimumClient) and no larger than
// the available area of the desktop, and comes back wholly on the screens
// where it fits them, else with its title bar on them (see storedOnScreen).
void setOuterPlacement(QWidget *window, const TwipsRect &outer, PlacementParts parts = kWholePlacement);

// The designed placement: the window's client area (pixels, its whole
// inside: a menu bar included) at this place and size. Where the window does
// not fit there, frame included, it is made no larger than the screen's
// available area and moved until all of it shows. Parts given later by
// setOuterPlacement replace the designed ones.
void setDesignedPlacement(QWidget *window, const QRect &client);

// The same with the client area of this size and the whole window, frame
// included, in the middle of the screen's available area (the window's own
// screen when none is given).
void placeCentred(QWidget *window, const QSize &client, QScreen *screen = nullptr);

// True while a placement given to the window still waits for the window
// manager (to frame the window, or to move it into place).
bool placementPending(const QWidget *window);

// Restoring: top, left, height, width, in this order; each read with the
// window's current value as default, read as a number, narrowed to single
// precision and applied at once; a missing key leaves that part alone, and
// so does a number too large for single precision.
void restorePlacement(QWidget *window, const SettingsStore &settings, const PlacementKeys &keys);

// Saving: top, left, height, width, in this order, whatever the window's state.
void savePlacement(const QWidget *window, SettingsStore &settings, const PlacementKeys &keys);

// Centres a window of its present (client) size on a screen (the window's
// own when none is given), the whole window, frame included, in the middle
// of the screen's available area (as placeCentred): for the small fixed
// windows.
void centreOnScreen(QWidget *window, QScreen *screen = nullptr);

// The smallest client area a window opens with: its title bar can show a
// caption and its buttons, its menu bar (if it has one) shows every menu,
// and a line of its inside shows below it (measured with the window's font,
// caption and menu bar; the rule is placementrules.h's); and no smaller
// than the window's minimum size hint, where it gives one (the least
// client area that shows each of its controls).
QSize usableMinimumClient(const QWidget *window);

} // namespace snip
