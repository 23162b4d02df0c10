#pragma once
// A top-level window's placement as the settings keep it: the outer top
// edge, left edge, height and width, in twips, frame included.

#include "ui/common/twips.h"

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
// precision and applied at once. Afterwards a window that lies wholly
// outside every screen is brought back onto the nearest one.
void restorePlacement(QWidget *window, const SettingsStore &settings, const PlacementKeys &keys);

// Saving: top, left, height, width, in this order, whatever the window's state.
void savePlacement(const QWidget *window, SettingsStore &settings, const PlacementKeys &keys);

// Centres a window on a screen (the window's own when none is given).
void centreOnScreen(QWidget *window, QScreen *screen = nullptr);

// Moves a rectangle (pixels) that meets no screen onto the nearest screen.
QRect keptOnScreen(const QRect &frame);

} // namespace snip
