#pragma once
// A top-level window's placement as the settings keep it: the outer top
// edge, left edge, height and width, in twips, frame included.

#include "ui/placement/twips.h"

#include <QFlags>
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

enum class PlacementPart { Top = 1, Left = 2, Height = 4, Width = 8 };
Q_DECLARE_FLAGS(PlacementParts, PlacementPart)
Q_DECLARE_OPERATORS_FOR_FLAGS(PlacementParts)
inline constexpr PlacementParts kWholePlacement = PlacementParts::fromInt(15);

// The window's outer placement now (or the one it will take when shown).
TwipsRect outerPlacement(const QWidget *window);

// Places the window by its outer edges. A window not yet shown takes the
// placement again once the window manager has framed it, so that the frame
// is not counted twice.
void setOuterPlacement(QWidget *window, const TwipsRect &outer, PlacementParts parts = kWholePlacement);

// Restoring: top, left, height, width, in this order; each read with the
// window's current value as default, read as a number, narrowed to single
// precision and applied at once; a missing key leaves that part alone.
// Afterwards a window of which too little would show is brought back onto
// the nearest screen (see keptOnScreen).
void restorePlacement(QWidget *window, const SettingsStore &settings, const PlacementKeys &keys);

// Saving: top, left, height, width, in this order, whatever the window's state.
void savePlacement(const QWidget *window, SettingsStore &settings, const PlacementKeys &keys);

// Centres a window on a screen (the window's own when none is given).
void centreOnScreen(QWidget *window, QScreen *screen = nullptr);

// Gives a window this client size and places it, frame included, in the
// middle of the screen (the window's own when none is given).
void placeCentred(QWidget *window, const QSize &client, QScreen *screen = nullptr);

// A rectangle (pixels) of which less than 16 pixels each way (or less than
// all of it, when smaller) shows on any screen, moved onto the nearest one.
QRect keptOnScreen(const QRect &frame);

} // namespace snip
