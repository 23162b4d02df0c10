// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement/placementrules.h"

#include <QRegion>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>

namespace snip {
namespace {

// How far apart the rectangles are (squared), 0 where they touch or overlap.
long long distanceSquared(const QRect &a, const QRect &b)
{
    const long long dx = std::max({0, a.left() - b.right(), b.left() - a.right()});
    const long long dy = std::max({0, a.top() - b.bottom(), b.top() - a.bottom()});
    return dx * dx + dy * dy;
}

// Every pixel of the rectangle lies on one of the areas (on the screens
// together, where it stands across two of them).
bool whollyShown(const QRect &frame, const QList<QRect> &areas)
{
    QRegion unseen(frame);
    for (const QRect &a : areas)
        unseen = unseen.subtracted(QRegion(a));
    return unseen.isEmpty();
}

// The window's title bar: the top of its frame, its whole width.
QRect titleBarOf(const QRect &frame, int titleBar)
{
    return {frame.left(), frame.top(), frame.width(), std::clamp(titleBar, 1, std::max(frame.height(), 1))};
}

// The area that shows most of the rectangle; where none shows any of it,
// the nearest one. The first of equals. There is at least one area.
const QRect &homeArea(const QRect &frame, const QList<QRect> &areas)
{
    const QRect *home = nullptr;
    long long most = 0;
    for (const QRect &a : areas) {
        const QRect seen = a.intersected(frame);
        const long long shown = seen.isEmpty() ? 0 : static_cast<long long>(seen.width()) * seen.height();
        if (shown > most) {
            most = shown;
            home = &a;
        }
    }
    if (home)
        return *home;
    long long best = -1;
    for (const QRect &a : areas) {
        const long long d = distanceSquared(a, frame);
        if (best < 0 || d < best) {
            best = d;
            home = &a;
        }
    }
    return *home;
}

} // namespace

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
    return storedOnScreen(r, layout, m.top());
}

QRect storedOnScreen(const QRect &frame, const ScreenLayout &layout, int titleBar)
{
    QList<QRect> areas;
    areas.reserve(layout.screens.size());
    for (const ScreenArea &s : layout.screens)
        areas.append(s.available);
    if (areas.isEmpty() || whollyShown(frame, areas))
        return frame;
    // A window made no larger than the available area (one stored larger
    // than the desktop, say) fits it, and is slid onto it whole too.
    const QRect &home = homeArea(frame, areas);
    if (frame.width() <= home.width() && frame.height() <= home.height())
        return whollyOn(frame, home);
    return keptOnScreen(frame, areas, titleBar);
}

QRect keptOnScreen(const QRect &frame, const QList<QRect> &areas, int titleBar)
{
    if (areas.isEmpty())
        return frame;
    // Enough of the window must show to take hold of it: all of its title
    // bar, the caption and the window manager's buttons.
    auto canBeTaken = [&](const QRect &r) { return whollyShown(titleBarOf(r, titleBar), areas); };
    if (canBeTaken(frame))
        return frame;
    // Screens side by side take it whole where the desktop as a whole does.
    QRect desktop;
    for (const QRect &a : areas)
        desktop |= a;
    const QRect onDesktop = whollyOn(frame, desktop);
    if (onDesktop.size() == frame.size() && canBeTaken(onDesktop))
        return onDesktop;
    // Else its top-left corner onto the nearest screen, and as much of its
    // title bar as that screen holds.
    const QRect *nearest = nullptr;
    long long best = -1;
    for (const QRect &a : areas) {
        const long long d = distanceSquared(a, frame);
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
