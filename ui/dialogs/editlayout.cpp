// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/editlayout.h"

namespace snip {

namespace {
// The code box's designed left and top edges; the layout never moves them.
constexpr double kCodeLeft = 1200;
constexpr double kCodeTop = 840;
constexpr double kMargin = 50;
constexpr double kSmallest = 200;
} // namespace

void layoutEditWindow(EditControls &c, double w, double h)
{
    const double width = w - kCodeLeft - kMargin;
    if (width > kSmallest) {
        c.txtCode.width = width;
        c.txtKey.width = c.txtCode.width;
        c.txtTitle.width = c.txtCode.width;
    }
    const double height = h - kCodeTop - kMargin;
    if (height > kSmallest)
        c.txtCode.height = height;
}

} // namespace snip
