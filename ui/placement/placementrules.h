// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules of window placement, apart from any window system: where a
// window's outer rectangle goes for its designed and its stored placement,
// how it is kept on the screens, the smallest client area a window opens
// with, and how pixels compare and convert on a high-density screen. Plain
// rectangle arithmetic (QRect, QRegion) in Qt's logical pixels (twips where
// stored); the window's frame and the screens' areas come in as values.

#include "ui/placement/twips.h"

#include <QFlags>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>

namespace snip {

// What an X11 window can measure, each way.
inline constexpr int kMaxWindowExtent = 32767;

enum class PlacementPart { Top = 1, Left = 2, Height = 4, Width = 8 };
Q_DECLARE_FLAGS(PlacementParts, PlacementPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(PlacementParts)
inline constexpr PlacementParts kWholePlacement = PlacementParts::fromInt(15);

// A screen as the placement sees it: all of it, and the part of it that
// windows may take (without panels and docks).
struct ScreenArea
{
    QRect geometry;
    QRect available;
};

// The screens a placement is worked out on.
struct ScreenLayout
{
    QList<ScreenArea> screens;
    // The available area of the window's own screen (the primary one's when
    // it has none), for a rectangle whose middle stands on no screen; empty
    // without any screen.
    QRect ownArea;
    // The size of the whole available desktop (every screen together);
    // invalid without a primary screen.
    QSize availableDesktop;
};

// The placement a window is designed with, given by its client area.
struct DesignedPlacement
{
    enum class Kind {
        None,    // no design: the window stays where it stood
        Client,  // the client area at this place and size
        Centred, // the client area of this size, the whole window centred
    };
    Kind kind = Kind::None;
    QRect client;
    // The available area of the screen it is designed for (Centred on that
    // screen, and kept wholly on it); none: the screen it stands on.
    std::optional<QRect> screenArea;
};

// The parts of a stored placement given so far: outer edges and extents,
// frame included, in twips.
struct StoredPlacement
{
    TwipsRect outer;
    PlacementParts parts;
};

// What the rules need to know of the window itself.
struct WindowFacts
{
    QMargins frame;    // the frame the window manager adds (or will add)
    QSize leastClient; // the usable minimum of its client area
    QRect standing;    // its outer rectangle when the placement was given
};

// The window's outer rectangle (pixels) for its placement. The stored parts
// replace the designed ones. As designed, with nothing stored, the window is
// made no larger than the available area and moved until all of it shows
// (frame included). Stored, it opens no smaller than the usable minimum, no
// larger than the available desktop, and wholly on the screens where it
// fits them, else with its title bar on them (storedOnScreen).
QRect placedOuter(const DesignedPlacement &design, const StoredPlacement &stored, const WindowFacts &window,
                  const ScreenLayout &layout);

// Where a window with a stored placement stands on the screens: the one
// rule that turns a stored rectangle into one the user can reach. Wholly on
// the screens' available areas (across two of them, too), it stays as it
// is. Otherwise, where it fits the available area of the screen that shows
// most of it (the nearest screen, when none shows any), it is slid until
// all of it, frame included, is on that area: so is one made no larger
// than the available area. One larger than any one screen stays where it
// is as long as its title bar (the top titleBar pixels of the frame) shows
// (keptOnScreen).
QRect storedOnScreen(const QRect &frame, const ScreenLayout &layout, int titleBar);

// A rectangle (pixels) whose title bar (its top titleBar pixels, at least
// one) does not lie wholly on the areas, moved until it does: slid onto
// the areas' bounding rectangle where the title bar shows there, else its
// top-left corner onto the nearest area. Unchanged when there is no area
// at all.
QRect keptOnScreen(const QRect &frame, const QList<QRect> &areas, int titleBar);

// A rectangle made no larger than the area and moved until all of it lies
// on the area.
QRect whollyOn(const QRect &frame, const QRect &area);

// A rectangle of this size in the middle of the area.
QRect centredOn(const QSize &size, const QRect &area);

// The available area a rectangle is placed on: the given screen's, else the
// one of the screen its middle stands on, else the window's own.
QRect availableAreaFor(const QRect &r, const ScreenLayout &layout, const std::optional<QRect> &given = std::nullopt);

// The largest outer size worth giving a window: the whole available desktop,
// within what an X11 window can measure.
QSize largestOuterSize(const ScreenLayout &layout);

// A coordinate held to what an X11 window can take.
int windowCoordinate(int v);

// The client area's size inside this outer rectangle with this frame, at
// least one pixel and at most what an X11 window can measure.
QSize clientSizeWithin(const QRect &outer, const QMargins &frame);

// The smallest client area a window opens with: its title bar shows the
// caption (this wide) beside the icon and the window manager's buttons (six
// line heights across), a line of its inside shows (two line heights), and
// its menu bar, when it has one, shows every menu on one line above that.
QSize usableMinimumClient(int captionWidth, int lineHeight, const std::optional<QSize> &menuBar);

// High density: where Qt scales the desktop (a device pixel ratio above 1),
// the X server's pixels round to Qt's with a pixel to spare each way.
int placementSlack(qreal devicePixelRatio);
bool sizesMatch(const QSize &a, const QSize &b, int slack);
// The window stands at the target: its size and its top-left corner.
bool standsAt(const QRect &now, const QRect &target, int slack);

// Qt's logical pixels from the window system's and back, with Qt scaling
// the whole desktop by the ratio from the screen's origin.
int logicalFromNative(int native, qreal ratio);
QRect logicalFromNative(const QRect &native, qreal ratio);
int nativeFromLogical(int logical, qreal ratio);

} // namespace snip
