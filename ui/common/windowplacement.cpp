#include "ui/common/windowplacement.h"

#include "settings/encodings.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace snip {
namespace {

const char kPendingProperty[] = "snipPendingOuter";
constexpr int kMaxExtent = 32767; // what an X11 window can measure

// The frame the window manager adds around the client area.
QMargins frameMargins(const QWidget *w)
{
    const QRect f = w->frameGeometry();
    const QRect g = w->geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

// The frame of the last framed window seen: the best guess for a window
// that the window manager has not framed yet.
QMargins &lastFrameSeen()
{
    static QMargins margins;
    return margins;
}

QMargins expectedFrame(const QWidget *w)
{
    const QMargins m = frameMargins(w);
    if (!m.isNull()) {
        lastFrameSeen() = m;
        return m;
    }
    // Not framed yet: other windows of the program show what frame the
    // window manager adds.
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == w || !other->isVisible())
            continue;
        const QMargins seen = frameMargins(other);
        if (!seen.isNull()) {
            lastFrameSeen() = seen;
            break;
        }
    }
    return lastFrameSeen();
}

const char kPendingMaskProperty[] = "snipPendingMask";
const char kAppliedSizeProperty[] = "snipAppliedSize";

// The largest outer size worth giving a window: the whole desktop.
QSize largestOuterSize()
{
    QSize most(kMaxExtent, kMaxExtent);
    if (QScreen *s = QGuiApplication::primaryScreen())
        most = most.boundedTo(s->availableVirtualGeometry().size());
    return most.expandedTo(QSize(1, 1));
}

// Applies the given parts of an outer placement; the others stay as they are.
void applyNow(QWidget *w, const TwipsRect &outer, PlacementParts parts)
{
    const QMargins m = expectedFrame(w);
    QRect px = outer.toPixels();
    px.setSize(px.size().boundedTo(largestOuterSize()));
    const QRect frame = w->frameGeometry();
    const int width = parts.testFlag(PlacementPart::Width)
        ? std::clamp(std::min(px.width(), kMaxExtent) - m.left() - m.right(), 1, kMaxExtent)
        : w->width();
    const int height = parts.testFlag(PlacementPart::Height)
        ? std::clamp(std::min(px.height(), kMaxExtent) - m.top() - m.bottom(), 1, kMaxExtent)
        : w->height();
    const int x = parts.testFlag(PlacementPart::Left) ? std::clamp(px.x(), -kMaxExtent, kMaxExtent) : frame.x();
    const int y = parts.testFlag(PlacementPart::Top) ? std::clamp(px.y(), -kMaxExtent, kMaxExtent) : frame.y();
    w->resize(width, height);
    w->move(x, y);
    w->setProperty(kAppliedSizeProperty, QSize(width, height));
}

// Applies a pending placement again once the window has its frame.
class PendingPlacement : public QObject
{
public:
    explicit PendingPlacement(QWidget *w) : QObject(w), m_window(w) { w->installEventFilter(this); }

    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (obj == m_window && e->type() == QEvent::Show) {
            QPointer<QWidget> w = m_window;
            QTimer::singleShot(0, this, [this, w] { reapply(w); });
            // Window managers frame a new window a moment after it maps.
            QTimer::singleShot(150, this, [this, w] { reapply(w); });
        }
        return false;
    }

private:
    void reapply(QWidget *w)
    {
        if (!w)
            return;
        const QVariant v = w->property(kPendingProperty);
        if (!v.isValid())
            return;
        // Resized by someone else since: that size stands.
        if (w->size() != w->property(kAppliedSizeProperty).toSize()) {
            w->setProperty(kPendingProperty, QVariant());
            w->setProperty(kPendingMaskProperty, QVariant());
            deleteLater();
            return;
        }
        const QRectF r = v.toRectF();
        const auto parts = PlacementParts::fromInt(w->property(kPendingMaskProperty).toInt());
        applyNow(w, {r.x(), r.y(), r.width(), r.height()}, parts);
        // With its frame the window may measure more than it did: keep
        // enough of it on a screen.
        const QRect frame = w->frameGeometry();
        const QRect kept = keptOnScreen(frame);
        if (kept.topLeft() != frame.topLeft())
            w->move(kept.topLeft());
        if (!frameMargins(w).isNull()) {
            w->setProperty(kPendingProperty, QVariant());
            w->setProperty(kPendingMaskProperty, QVariant());
            deleteLater();
        }
    }
    QWidget *m_window;
};

} // namespace

const PlacementKeys &mainPlacementKeys()
{
    static const PlacementKeys k{keys::PositionTop, keys::PositionLeft, keys::PositionHeight, keys::PositionWidth};
    return k;
}

const PlacementKeys &editPlacementKeys()
{
    static const PlacementKeys k{keys::EditPositionTop, keys::EditPositionLeft, keys::EditPositionHeight,
                                 keys::EditPositionWidth};
    return k;
}

TwipsRect outerPlacement(const QWidget *window)
{
    const QVariant pending = window->property(kPendingProperty);
    if (pending.isValid()) {
        const QRectF r = pending.toRectF();
        return {r.x(), r.y(), r.width(), r.height()};
    }
    return TwipsRect::fromPixels(window->frameGeometry());
}

void setOuterPlacement(QWidget *window, const TwipsRect &outer, PlacementParts parts)
{
    applyNow(window, outer, parts);
    const bool framed = window->isVisible() && !frameMargins(window).isNull();
    if (framed) {
        window->setProperty(kPendingProperty, QVariant());
        window->setProperty(kPendingMaskProperty, QVariant());
        return;
    }
    // Remembered until the window manager has framed the window; parts given
    // earlier stay given.
    if (!window->property(kPendingProperty).isValid())
        new PendingPlacement(window);
    parts |= PlacementParts::fromInt(window->property(kPendingMaskProperty).toInt());
    window->setProperty(kPendingProperty, QRectF(outer.left, outer.top, outer.width, outer.height));
    window->setProperty(kPendingMaskProperty, int(parts.toInt()));
}

void centreOnScreen(QWidget *window, QScreen *screen)
{
    QScreen *s = screen ? screen : window->screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect r(QPoint(), window->size());
    r.moveCenter(s->availableGeometry().center());
    window->move(r.topLeft());
}

QRect keptOnScreen(const QRect &frame)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return frame;
    // Enough of the window must show to take hold of it: 16 pixels each
    // way, or all of it when it is smaller.
    const int needX = std::min(frame.width(), 16);
    const int needY = std::min(frame.height(), 16);
    QScreen *nearest = nullptr;
    long long best = -1;
    for (QScreen *s : screens) {
        const QRect a = s->availableGeometry();
        const QRect seen = a.intersected(frame);
        if (seen.width() >= needX && seen.height() >= needY)
            return frame;
        const long long dx = std::max({0, a.left() - frame.right(), frame.left() - a.right()});
        const long long dy = std::max({0, a.top() - frame.bottom(), frame.top() - a.bottom()});
        const long long d = dx * dx + dy * dy;
        if (best < 0 || d < best) {
            best = d;
            nearest = s;
        }
    }
    const QRect a = nearest->availableGeometry();
    QRect r = frame;
    r.moveLeft(std::clamp(r.left(), a.left(), std::max(a.left(), a.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), a.top(), std::max(a.top(), a.bottom() - r.height() + 1)));
    return r;
}

void restorePlacement(QWidget *window, const SettingsStore &settings, const PlacementKeys &k)
{
    // A missing key reads as the window's current value, which leaves that
    // edge or extent where it is.
    TwipsRect r = outerPlacement(window);
    auto restore = [&](const QString &key, double &property, PlacementPart part) {
        if (!settings.contains(key))
            return;
        const float v = float(leadingNumber(settings.read(key, property)));
        if (std::isfinite(v))
            property = double(v);
        setOuterPlacement(window, r, part);
    };
    restore(k.top, r.top, PlacementPart::Top);
    restore(k.left, r.left, PlacementPart::Left);
    restore(k.height, r.height, PlacementPart::Height);
    restore(k.width, r.width, PlacementPart::Width);

    // The window as it now stands: at least one pixel wide and high.
    const QRect px(r.toPixels().topLeft(), window->frameGeometry().size().expandedTo(QSize(1, 1)));
    const QRect kept = keptOnScreen(px);
    if (kept.topLeft() != px.topLeft()) {
        r.left = toTwips(kept.x());
        r.top = toTwips(kept.y());
        setOuterPlacement(window, r, PlacementPart::Left | PlacementPart::Top);
    }
}

void savePlacement(const QWidget *window, SettingsStore &settings, const PlacementKeys &k)
{
    const TwipsRect r = outerPlacement(window);
    settings.write(k.top, numberText(float(r.top)));
    settings.write(k.left, numberText(float(r.left)));
    settings.write(k.height, numberText(float(r.height)));
    settings.write(k.width, numberText(float(r.width)));
}

} // namespace snip
