// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the editor's controls stand, in twips from the top-left corner of
// its client area, and how the text boxes follow the window's size.

#include "ui/placement/twips.h"

namespace snip {

struct EditControls
{
    TwipsRect Label1{120, 120, 495, 255};
    TwipsRect txtTitle{1200, 120, 4575, 285};
    TwipsRect Label2{120, 480, 975, 255};
    TwipsRect txtKey{1200, 480, 4575, 285};
    TwipsRect Label3{120, 960, 615, 255};
    TwipsRect txtCode{1200, 840, 4575, 1815};
    TwipsRect cmdSave{240, 1440, 735, 375};
    TwipsRect cmdCancel{240, 2040, 735, 375};
};

// The designed client area of the editor.
inline constexpr double kEditDesignedClientWidth = 5835;
inline constexpr double kEditDesignedClientHeight = 2715;

// The least client area that shows every control whole (a window stored at
// no size opens with it): the labels and buttons where they stand, the
// boxes as wide as the buttons at least, and the code box reaching below the
// Cancel button, with the 120 twips the controls keep from the top edge
// below it.
inline constexpr double kEditLeastClientWidth = 1200 + 735 + 50;
inline constexpr double kEditLeastClientHeight = 2040 + 375 + 120;

// Lays the text boxes out for a client area of w x h twips: their right
// edges and the code box's bottom edge keep 50 twips from the client area's
// edges. A width or height that would not exceed 200 twips keeps the size
// it had; width and height are decided independently. Nothing else moves.
void layoutEditWindow(EditControls &c, double w, double h);

} // namespace snip
