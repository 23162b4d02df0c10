// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/mainlayout.h"

namespace snip {

// Keeps the lower row 50 twips above the bottom edge while the code box and the title list stretch
// with the window.
void layoutMainWindow(MainControls &c, double w, double h)
{
    if (w - c.lblCode.left - 50 > 200)
        c.lblCode.width = w - c.lblCode.left - 50;
    if (h - c.lblCode.top - 50 > 200)
        c.lblCode.height = h - c.lblCode.top - 50;
    c.lblKey.top = h - c.lblKey.height - 50;
    c.lblKeyCaption.top = c.lblKey.top;
    // At h 1905 with a key 285 high, the list becomes 1520 high.
    if (h - c.lblKey.height - 100 > 200)
        c.lstTitles.height = h - c.lblKey.height - 100;
    c.cmdSearch.top = h - c.cmdSearch.height - 50;
    c.txtSearch.top = h - c.txtSearch.height - 50;
}

} // namespace snip
