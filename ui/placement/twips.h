// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Positions and sizes are kept in twips: 1/1440 inch, 15 to a logical pixel.
// Rectangles hold single-precision twips, as window properties do.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <cmath>
#include <limits>

namespace snip {

inline constexpr double kTwipsPerPixel = 15.0;

// Pixels for a twips value; non-finite or absurd values are held to a range
// the window system can take.
inline int toPixels(double twips)
{
    if (std::isnan(twips))
        return 0;
    const double px = std::round(twips / kTwipsPerPixel);
    constexpr double limit = 1 << 24;
    if (px > limit)
        return int(limit);
    if (px < -limit)
        return -int(limit);
    return int(px);
}

inline double toTwips(int pixels) { return pixels * kTwipsPerPixel; }

struct TwipsRect
{
    float left = 0, top = 0, width = 0, height = 0;

    QRect toPixels() const
    {
        return {snip::toPixels(left), snip::toPixels(top), snip::toPixels(width), snip::toPixels(height)};
    }
    static TwipsRect fromPixels(const QRect &r)
    {
        return {float(toTwips(r.x())), float(toTwips(r.y())), float(toTwips(r.width())), float(toTwips(r.height()))};
    }
    bool operator==(const TwipsRect &) const = default;
};

} // namespace snip
