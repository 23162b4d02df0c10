// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement/placementrules.h"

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
    // What is not yet found on an area, in pieces: each area cuts the
    // pieces it overlaps into the (up to four) parts around it.
    QList<QRect> unseen;
    if (!frame.isEmpty())
        unseen.append(frame);
    for (const QRect &a : areas) {
        QList<QRect> rest;
        for (const QRect &piece : std::as_const(unseen)) {
            const QRect cut = piece.intersected(a);
            if (cut.isEmpty()) {
                rest.append(piece);
                continue;
            }
            if (cut.top() > piece.top())
                rest.append(QRect(QPoint(piece.left(), piece.top()), QPoint(piece.right(), cut.top() - 1)));
            if (cut.bottom() < piece.bottom())
                rest.append(QRect(QPoint(piece.left(), cut.bottom() + 1), QPoint(piece.right(), piece.bottom())));
            if (cut.left() > piece.left())
                rest.append(QRect(QPoint(piece.left(), cut.top()), QPoint(cut.left() - 1, cut.bottom())));
            if (cut.right() < piece.right())
                rest.append(QRect(QPoint(cut.right() + 1, cut.top()), QPoint(piece.right(), cut.bottom())));
        }
        unseen = rest;
    }
    return unseen.isEmpty();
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
    const QSize asked = r.size();
    r.setSize(r.size().boundedTo(largestOuterSize(layout)));
    if (!stored.parts && design.kind != DesignedPlacement::Kind::None) {
        // As designed: wholly on the screen, frame included.
        const QRect area = availableAreaFor(r, layout, design.screenArea);
        return area.isEmpty() ? r : whollyOn(r, area);
    }
    return storedOnScreen(r, layout, r.size() != asked);
}

QRect storedOnScreen(const QRect &frame, const ScreenLayout &layout, bool madeSmaller)
{
    QList<QRect> areas;
    areas.reserve(layout.screens.size());
    for (const ScreenArea &s : layout.screens)
        areas.append(s.available);
    if (areas.isEmpty() || whollyShown(frame, areas))
        return frame;
    if (!madeSmaller) {
        const QRect &home = homeArea(frame, areas);
        if (frame.width() <= home.width() && frame.height() <= home.height())
            return whollyOn(frame, home);
    }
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
