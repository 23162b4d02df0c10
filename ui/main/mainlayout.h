// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the main window's controls stand, in twips from the top-left corner
// of its client area, and how they follow the window's size.

#include "ui/placement/twips.h"

namespace snip {

struct MainControls
{
    TwipsRect lstTitles{0, 0, 4095, 1425};
    TwipsRect lblCode{4200, 0, 5745, 1695};
    TwipsRect lblKeyCaption{0, 1515, 735, 255};
    TwipsRect lblKey{840, 1515, 1335, 285};
    TwipsRect cmdSearch{2280, 1520, 735, 285};
    TwipsRect txtSearch{3120, 1500, 975, 285};
};

// The designed client area: 10215 x 1905 twips at 1020, 3780 on the screen.
inline constexpr TwipsRect kMainDesignedClient{1020, 3780, 10215, 1905};

// Lays the controls out for a client area of w x h twips. Sizes that would
// not exceed 200 twips keep whatever size they had.
void layoutMainWindow(MainControls &c, double w, double h);

} // namespace snip
