// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement/windowplacement.h"

#include "settings/encodings.h"
#include "settings/settingsstore.h"
#include "ui/placement/wmevents.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace snip {
namespace {

constexpr int kMaxExtent = 32767; // what an X11 window can measure
// How often a placement is asked for again when the window manager puts
// the window elsewhere before it settles.
constexpr int kMostAttempts = 4;

// The frame the window manager adds around the client area, read anew
// from the window system: under X11 from the X server itself.
QMargins frameMargins(const QWidget *w)
{
    if (!w->isVisible())
        return {};
    if (const std::optional<QMargins> onScreen = frameExtentsOnScreen(w))
        return *onScreen;
    if (QWindow *h = w->windowHandle())
        return h->frameMargins();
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

// The largest outer size worth giving a window: the whole available desktop.
QSize largestOuterSize()
{
    QSize most(kMaxExtent, kMaxExtent);
    if (QScreen *s = QGuiApplication::primaryScreen())
        most = most.boundedTo(s->availableVirtualGeometry().size());
    return most.expandedTo(QSize(1, 1));
}

// The available area of the screen a rectangle stands on (its middle), or
// of the given screen, the window's own, the primary one.
QRect availableArea(const QRect &r, const QWidget *window, QScreen *given = nullptr)
{
    QScreen *s = given ? given : QGuiApplication::screenAt(r.center());
    if (!s && window)
        s = window->screen();
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

int coordinate(int v) { return std::clamp(v, -kMaxExtent, kMaxExtent); }

// The placement a window was given, kept with it until the window manager
// has framed the window and moved it into place. It lives as a child of the
// window until then.
class PlacementKeeper : public QObject
{
public:
    // The designed placement: the client area at a place, or centred on a
    // screen; without one, the parts not stored stay where the window stood.
    struct Design
    {
        enum Kind { None, Client, Centred } kind = None;
        QRect client;
        QPointer<QScreen> screen;
    };
    Design design;
    TwipsRect stored;
    PlacementParts storedParts;

    static PlacementKeeper *of(const QWidget *w)
    {
        // Found by its name: the class has no meta-object of its own to cast by.
        return static_cast<PlacementKeeper *>(w->findChild<QObject *>(kName, Qt::FindDirectChildrenOnly));
    }

    static PlacementKeeper *forWindow(QWidget *w)
    {
        if (PlacementKeeper *k = of(w))
            return k;
        return new PlacementKeeper(w);
    }

    // The outer rectangle (pixels) the placement gives with this frame.
    QRect resolve(const QMargins &m) const
    {
        QRect r;
        switch (design.kind) {
        case Design::Client:
            r = design.client.marginsAdded(m);
            break;
        case Design::Centred: {
            r = QRect(QPoint(), design.client.size().grownBy(m));
            const QRect area = availableArea(r, m_window, design.screen);
            if (!area.isEmpty())
                r.moveCenter(area.center());
            break;
        }
        case Design::None:
            r = m_standing;
            break;
        }
        const QRect px = stored.toPixels();
        if (storedParts & PlacementPart::Left)
            r.moveLeft(coordinate(px.x()));
        if (storedParts & PlacementPart::Top)
            r.moveTop(coordinate(px.y()));
        const QSize least = usableMinimumClient(m_window).grownBy(m);
        if (storedParts & PlacementPart::Width)
            r.setWidth(std::max(px.width(), least.width()));
        if (storedParts & PlacementPart::Height)
            r.setHeight(std::max(px.height(), least.height()));
        r.setSize(r.size().boundedTo(largestOuterSize()));
        if (!storedParts && design.kind != Design::None) {
            // As designed: wholly on the screen, frame included.
            const QRect area = availableArea(r, m_window, design.screen);
            return area.isEmpty() ? r : whollyOn(r, area);
        }
        return keptOnScreen(r);
    }

    // The frame the placement uses now: the real one once the window is
    // framed, else the best guess.
    QMargins margins() const { return expectedFrame(m_window); }

    // Applies the placement with this frame; a window not shown yet takes it
    // when it shows.
    void applyNow(const QMargins &m)
    {
        const QRect outer = resolve(m);
        const QSize client(std::clamp(outer.width() - m.left() - m.right(), 1, kMaxExtent),
                           std::clamp(outer.height() - m.top() - m.bottom(), 1, kMaxExtent));
        m_sizesGiven.append(client);
        // Qt turns the client area's place into the window manager's terms
        // with the frame it knows: make sure it knows the latest.
        if (QWindow *h = m_window->windowHandle())
            h->frameMargins();
        m_applying = true;
        if (m_framedWith && m_window->isVisible()) {
            // Framed: the client area's place, sent to the window manager
            // even where Qt believes the window is there already.
            const QRect area(outer.topLeft() + QPoint(m.left(), m.top()), client);
            m_window->setGeometry(area);
            requestClientArea(m_window, area, m);
        } else {
            // Not framed yet: the frame's place, which the window manager
            // takes as it frames the window (north-west gravity).
            m_window->resize(client);
            m_window->move(outer.topLeft());
        }
        m_applying = false;
    }

    // The window system has told something about the window.
    void check(WindowEvent what)
    {
        if (m_done || m_applying || !m_window->isVisible())
            return;
        if (!m_deadline.isActive())
            m_deadline.start();
        const QMargins m = frameMargins(m_window);
        if (m.isNull())
            return; // not framed yet
        lastFrameSeen() = m;
        const QRect target = resolve(m).marginsRemoved(m);
        // Where the window really is (under X11 Qt's own idea runs ahead of
        // the window manager).
        const QRect now = clientAreaOnScreen(m_window).value_or(m_window->geometry());
        // Where Qt scales the desktop, the X server's pixels round to Qt's
        // with a pixel to spare.
        const int slack = m_window->devicePixelRatio() > 1 ? 1 : 0;
        auto near = [slack](const QSize &a, const QSize &b) {
            return qAbs(a.width() - b.width()) <= slack && qAbs(a.height() - b.height()) <= slack;
        };
        if (std::none_of(m_sizesGiven.cbegin(), m_sizesGiven.cend(),
                         [&](const QSize &given) { return near(given, now.size()); })) {
            finish(); // resized by someone else since: that size stands
            return;
        }
        if (near(now.size(), target.size())
            && qAbs(now.x() - target.x()) <= slack && qAbs(now.y() - target.y()) <= slack) {
            finish();
            return;
        }
        if (!m_framedWith || *m_framedWith != m) {
            // The first frame extents (or new ones): apply with the real frame.
            m_framedWith = m;
            applyNow(m);
            if (!waitsForWindowManager())
                finish();
            return;
        }
        // A move once framed that left the window elsewhere: ask once more.
        if (what != WindowEvent::Configured)
            return;
        if (++m_attempts >= kMostAttempts) {
            finish();
            return;
        }
        applyNow(m);
    }

private:
    static inline const QString kName = QStringLiteral("snipPlacementKeeper");

    explicit PlacementKeeper(QWidget *w) : QObject(w), m_window(w), m_standing(w->frameGeometry())
    {
        setObjectName(kName);
        m_sizesGiven.append(w->size());
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(kPlacementDeadlineMs);
        connect(&m_deadline, &QTimer::timeout, this, [this] { finish(); });
        watchWindowManager(w, this, [this](WindowEvent what) { check(what); });
    }

    // Only under X11 does a window manager move the window after the
    // program asked; elsewhere the placement is done once applied.
    static bool waitsForWindowManager() { return QGuiApplication::platformName() == u"xcb"; }

    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        setObjectName(QString());
        m_deadline.stop();
        deleteLater();
    }

    QWidget *m_window;
    QRect m_standing; // where the window stood when the placement was given
    QTimer m_deadline;
    std::optional<QMargins> m_framedWith;
    QList<QSize> m_sizesGiven;
    int m_attempts = 0;
    bool m_applying = false;
    bool m_done = false;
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
    if (const PlacementKeeper *keeper = PlacementKeeper::of(window))
        return TwipsRect::fromPixels(keeper->resolve(keeper->margins()));
    // Under X11 from the X server, which knows the real frame.
    if (window->isVisible()) {
        const std::optional<QRect> client = clientAreaOnScreen(window);
        const std::optional<QMargins> frame = frameExtentsOnScreen(window);
        if (client && frame)
            return TwipsRect::fromPixels(client->marginsAdded(*frame));
    }
    return TwipsRect::fromPixels(window->frameGeometry());
}

void setOuterPlacement(QWidget *window, const TwipsRect &outer, PlacementParts parts)
{
    PlacementKeeper *keeper = PlacementKeeper::forWindow(window);
    if (parts & PlacementPart::Left)
        keeper->stored.left = outer.left;
    if (parts & PlacementPart::Top)
        keeper->stored.top = outer.top;
    if (parts & PlacementPart::Width)
        keeper->stored.width = outer.width;
    if (parts & PlacementPart::Height)
        keeper->stored.height = outer.height;
    keeper->storedParts |= parts;
    keeper->applyNow(keeper->margins());
}

void setDesignedPlacement(QWidget *window, const QRect &client)
{
    PlacementKeeper *keeper = PlacementKeeper::forWindow(window);
    keeper->design = {PlacementKeeper::Design::Client, client, nullptr};
    keeper->applyNow(keeper->margins());
}

void placeCentred(QWidget *window, const QSize &client, QScreen *screen)
{
    window->resize(client);
    PlacementKeeper *keeper = PlacementKeeper::forWindow(window);
    keeper->design = {PlacementKeeper::Design::Centred, QRect(QPoint(), client), screen};
    keeper->applyNow(keeper->margins());
}

bool placementPending(const QWidget *window)
{
    return PlacementKeeper::of(window) != nullptr;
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

QSize usableMinimumClient(const QWidget *window)
{
    const QFontMetrics fm = window->fontMetrics();
    // The title bar: the caption, the icon and the window manager's buttons.
    int width = fm.horizontalAdvance(window->windowTitle()) + 6 * fm.height();
    // A line of the window's inside.
    int height = 2 * fm.height();
    if (const auto *main = qobject_cast<const QMainWindow *>(window); main && main->menuWidget()) {
        // Every menu of the menu bar on one line.
        const QSize bar = main->menuWidget()->sizeHint();
        width = std::max(width, bar.width());
        height += bar.height();
    }
    return {width, height};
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

QRect whollyOn(const QRect &frame, const QRect &area)
{
    QRect r(frame.topLeft(), frame.size().boundedTo(area.size()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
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
        if (!std::isfinite(v))
            return;
        property = v;
        setOuterPlacement(window, r, part);
    };
    restore(k.top, r.top, PlacementPart::Top);
    restore(k.left, r.left, PlacementPart::Left);
    restore(k.height, r.height, PlacementPart::Height);
    restore(k.width, r.width, PlacementPart::Width);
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
