// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement/placementrules.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

namespace snip {

QRect placedOuter(const DesignedPlacement &design, const StoredPlacement &stored, const WindowFacts &window,
                  const ScreenLayout &layout)
{
    const QMargins &m = window.frame;
    QRect r;
    switch (design.kind) {
    case DesignedPlacement::Kind::Client:
        r = design.client.marginsAdded(m);
        break;
    case DesignedPlacement::Kind::Centred: {
        r = QRect(QPoint(), design.client.size().grownBy(m));
        const QRect area = availableAreaFor(r, layout, design.screenArea);
        if (!area.isEmpty())
            r = centredOn(r.size(), area);
        break;
    }
    case DesignedPlacement::Kind::None:
        r = window.standing;
        break;
    }
    const QRect px = stored.outer.toPixels();
    if (stored.parts & PlacementPart::Left)
        r.moveLeft(windowCoordinate(px.x()));
    if (stored.parts & PlacementPart::Top)
        r.moveTop(windowCoordinate(px.y()));
    const QSize least = window.leastClient.grownBy(m);
    if (stored.parts & PlacementPart::Width)
        r.setWidth(std::max(px.width(), least.width()));
    if (stored.parts & PlacementPart::Height)
        r.setHeight(std::max(px.height(), least.height()));
    r.setSize(r.size().boundedTo(largestOuterSize(layout)));
    if (!stored.parts && design.kind != DesignedPlacement::Kind::None) {
        // As designed: wholly on the screen, frame included.
        const QRect area = availableAreaFor(r, layout, design.screenArea);
        return area.isEmpty() ? r : whollyOn(r, area);
    }
    return storedOnScreen(r, layout);
}

QRect storedOnScreen(const QRect &frame, const ScreenLayout &layout)
{
    QList<QRect> areas;
    areas.reserve(layout.screens.size());
    for (const ScreenArea &s : layout.screens)
        areas.append(s.available);
    return keptOnScreen(frame, areas);
}

QRect keptOnScreen(const QRect &frame, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return frame;
    // Enough of the window must show to take hold of it: 16 pixels each
    // way, or all of it when it is smaller.
    const int needX = std::min(frame.width(), 16);
    const int needY = std::min(frame.height(), 16);
    const QRect *nearest = nullptr;
    long long best = -1;
    for (const QRect &a : areas) {
        const QRect seen = a.intersected(frame);
        if (seen.width() >= needX && seen.height() >= needY)
            return frame;
        const long long dx = std::max({0, a.left() - frame.right(), frame.left() - a.right()});
        const long long dy = std::max({0, a.top() - frame.bottom(), frame.top() - a.bottom()});
        const long long d = dx * dx + dy * dy;
        if (best < 0 || d < best) {
            best = d;
            nearest = &a;
        }
    }
    const QRect &a = *nearest;
    QRect r = frame;
    r.moveLeft(std::clamp(r.left(), a.left(), std::max(a.left(), a.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), a.top(), std::max(a.top(), a.bottom() - r.height() + 1)));
    return r;
}

QRect whollyOn(const QRect &frame, const QRect &area)
{
    QRect r(frame.topLeft(), frame.size().boundedTo(area.size()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    return r;
}

QRect centredOn(const QSize &size, const QRect &area)
{
    QRect r(QPoint(), size);
    r.moveCenter(area.center());
    return r;
}

QRect availableAreaFor(const QRect &r, const ScreenLayout &layout, const std::optional<QRect> &given)
{
    if (given)
        return *given;
    const QPoint middle = r.center();
    for (const ScreenArea &s : layout.screens) {
        if (s.geometry.contains(middle))
            return s.available;
    }
    return layout.ownArea;
}

QSize largestOuterSize(const ScreenLayout &layout)
{
    QSize most(kMaxWindowExtent, kMaxWindowExtent);
    if (layout.availableDesktop.isValid())
        most = most.boundedTo(layout.availableDesktop);
    return most.expandedTo(QSize(1, 1));
}

int windowCoordinate(int v) { return std::clamp(v, -kMaxWindowExtent, kMaxWindowExtent); }

QSize clientSizeWithin(const QRect &outer, const QMargins &frame)
{
    return {std::clamp(outer.width() - frame.left() - frame.right(), 1, kMaxWindowExtent),
            std::clamp(outer.height() - frame.top() - frame.bottom(), 1, kMaxWindowExtent)};
}

QSize usableMinimumClient(int captionWidth, int lineHeight, const std::optional<QSize> &menuBar)
{
    int width = captionWidth + 6 * lineHeight;
    int height = 2 * lineHeight;
    if (menuBar) {
        width = std::max(width, menuBar->width());
        height += menuBar->height();
    }
    return {width, height};
}

int placementSlack(qreal devicePixelRatio) { return devicePixelRatio > 1 ? 1 : 0; }

bool sizesMatch(const QSize &a, const QSize &b, int slack)
{
    return std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

bool standsAt(const QRect &now, const QRect &target, int slack)
{
    return sizesMatch(now.size(), target.size(), slack) && std::abs(now.x() - target.x()) <= slack
        && std::abs(now.y() - target.y()) <= slack;
}

int logicalFromNative(int native, qreal ratio) { return qRound(native / ratio); }

QRect logicalFromNative(const QRect &native, qreal ratio)
{
    return {logicalFromNative(native.x(), ratio), logicalFromNative(native.y(), ratio),
            logicalFromNative(native.width(), ratio), logicalFromNative(native.height(), ratio)};
}

int nativeFromLogical(int logical, qreal ratio) { return qRound(logical * ratio); }

} // namespace snip
