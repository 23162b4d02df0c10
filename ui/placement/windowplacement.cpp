#include "ui/placement/windowplacement.h"

#include "settings/encodings.h"
#include "settings/settingsstore.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace snip {
namespace {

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

// The largest outer size worth giving a window: the whole desktop.
QSize largestOuterSize()
{
    QSize most(kMaxExtent, kMaxExtent);
    if (QScreen *s = QGuiApplication::primaryScreen())
        most = most.boundedTo(s->availableVirtualGeometry().size());
    return most.expandedTo(QSize(1, 1));
}

// Applies the given parts of an outer placement; the others stay as they
// are. Returns the client size given to the window.
QSize applyNow(QWidget *w, const TwipsRect &outer, PlacementParts parts)
{
    const QMargins m = expectedFrame(w);
    QRect px = outer.toPixels();
    px.setSize(px.size().boundedTo(largestOuterSize()));
    const QRect frame = w->frameGeometry();
    const int width = parts.testFlag(PlacementPart::Width)
        ? std::clamp(px.width() - m.left() - m.right(), 1, kMaxExtent)
        : w->width();
    const int height = parts.testFlag(PlacementPart::Height)
        ? std::clamp(px.height() - m.top() - m.bottom(), 1, kMaxExtent)
        : w->height();
    const int x = parts.testFlag(PlacementPart::Left) ? std::clamp(px.x(), -kMaxExtent, kMaxExtent) : frame.x();
    const int y = parts.testFlag(PlacementPart::Top) ? std::clamp(px.y(), -kMaxExtent, kMaxExtent) : frame.y();
    w->resize(width, height);
    w->move(x, y);
    return {width, height};
}

// A placement given before the window manager framed the window: applied
// again once the frame is known, so that it is not counted twice. It lives
// as a child of the window until then.
class PendingPlacement : public QObject
{
public:
    TwipsRect outer;
    PlacementParts parts;
    QSize applied; // the client size the placement gave

    explicit PendingPlacement(QWidget *w) : QObject(w), m_window(w)
    {
        setObjectName(kName);
        w->installEventFilter(this);
    }

    // Found by its name: the class has no meta-object of its own to cast by.
    static PendingPlacement *of(const QWidget *w)
    {
        return static_cast<PendingPlacement *>(w->findChild<QObject *>(kName, Qt::FindDirectChildrenOnly));
    }

    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (obj == m_window && e->type() == QEvent::Show) {
            QTimer::singleShot(0, this, [this] { reapply(); });
            // Window managers frame a new window a moment after it maps.
            QTimer::singleShot(150, this, [this] { reapply(); });
        }
        return false;
    }

private:
    static inline const QString kName = QStringLiteral("snipPendingPlacement");

    void reapply()
    {
        // Resized by someone else since: that size stands.
        if (m_window->size() != applied) {
            delete this;
            return;
        }
        applied = applyNow(m_window, outer, parts);
        // With its frame the window may measure more than it did: keep
        // enough of it on a screen.
        const QRect frame = m_window->frameGeometry();
        const QRect kept = keptOnScreen(frame);
        if (kept.topLeft() != frame.topLeft())
            m_window->move(kept.topLeft());
        if (!frameMargins(m_window).isNull())
            delete this;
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
    if (const PendingPlacement *pending = PendingPlacement::of(window))
        return pending->outer;
    return TwipsRect::fromPixels(window->frameGeometry());
}

void setOuterPlacement(QWidget *window, const TwipsRect &outer, PlacementParts parts)
{
    const QSize applied = applyNow(window, outer, parts);
    PendingPlacement *pending = PendingPlacement::of(window);
    if (window->isVisible() && !frameMargins(window).isNull()) {
        delete pending;
        return;
    }
    // Remembered until the window manager has framed the window; parts given
    // earlier stay given.
    if (!pending)
        pending = new PendingPlacement(window);
    pending->outer = outer;
    pending->parts |= parts;
    pending->applied = applied;
}

namespace {
// Where a rectangle of this size stands centred on the screen (the window's
// own when none is given); nullopt without any screen.
std::optional<QPoint> centredTopLeft(const QWidget *window, const QSize &size, QScreen *screen)
{
    QScreen *s = screen ? screen : window->screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (!s)
        return std::nullopt;
    QRect r(QPoint(), size);
    r.moveCenter(s->availableGeometry().center());
    return r.topLeft();
}
} // namespace

void centreOnScreen(QWidget *window, QScreen *screen)
{
    if (const auto at = centredTopLeft(window, window->size(), screen))
        window->move(*at);
}

void placeCentred(QWidget *window, const QSize &client, QScreen *screen)
{
    window->resize(client);
    const QSize outer = client.grownBy(expectedFrame(window));
    const QPoint at = centredTopLeft(window, outer, screen).value_or(QPoint(0, 0));
    setOuterPlacement(window, TwipsRect::fromPixels(QRect(at, outer)));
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
    auto restore = [&](const QString &key, float &property, PlacementPart part) {
        if (!settings.contains(key))
            return;
        const float v = float(leadingNumber(settings.read(key, QString())));
        if (std::isfinite(v))
            property = v;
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
