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

// The screens as they are now; the window's own screen (else the primary
// one) for a rectangle that stands on none.
ScreenLayout currentScreens(const QWidget *window)
{
    ScreenLayout d;
    for (const QScreen *s : QGuiApplication::screens())
        d.screens.append({s->geometry(), s->availableGeometry()});
    QScreen *own = window ? window->screen() : nullptr;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!own)
        own = primary;
    if (own)
        d.ownArea = own->availableGeometry();
    if (primary)
        d.availableDesktop = primary->availableVirtualGeometry().size();
    return d;
}

// The placement a window was given, kept with it until the window manager
// has framed the window and moved it into place, and Qt has seen it there.
// It lives as a child of the window until then.
//
// Under X11 it goes through these states, each step on an event of the
// window manager (check):
//
//   WaitingForFrame --frame extents arrive, the window elsewhere--> Applied
//   WaitingForFrame, Applied --the window stands where it should--> Confirming
//   Applied --a ConfigureNotify leaves it elsewhere--> Applied (asked again)
//   Confirming --the round trip comes back--> Confirmed
//   Confirming --moved or framed anew before that--> decided again
//   any state --the safety deadline--> Confirmed
//
// A new placement from the program (setOuterPlacement and the like) goes
// back from Confirming to waiting for the window manager's answer.
//
// Elsewhere (Qt's offscreen platform) applying is all there is: the first
// event after the window shows confirms the placement.
class PlacementKeeper : public QObject
{
    Q_OBJECT
public:
    enum class State {
        // Applied with the frame the window manager is expected to add (or
        // none): the window is not shown yet, or the window manager has not
        // framed it, so the real frame is not known.
        WaitingForFrame,
        // Applied with the real frame: the window manager's answer (it moves
        // or sizes the window) is awaited.
        Applied,
        // The X server has the window where the placement ends; Qt may still
        // have older events of the window to handle, which would put its own
        // idea of the window back where the window once stood. A round trip
        // through the X server is on its way.
        Confirming,
        // Done: the keeper goes.
        Confirmed,
    };

    // The designed placement: the client area at a place, or centred on a
    // screen (the window's own when none is given); without one, the parts
    // not stored stay where the window stood.
    struct Design
    {
        DesignedPlacement::Kind kind = DesignedPlacement::Kind::None;
        QRect client;
        QPointer<QScreen> screen;
    };
    Design design;
    StoredPlacement stored;

    // The window's keeper while its placement is not done; one that is
    // done waits only to be deleted.
    static PlacementKeeper *of(const QWidget *w)
    {
        const QList<PlacementKeeper *> keepers = w->findChildren<PlacementKeeper *>(Qt::FindDirectChildrenOnly);
        for (PlacementKeeper *k : keepers) {
            if (k->m_state != State::Confirmed)
                return k;
        }
        return nullptr;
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
        DesignedPlacement d{design.kind, design.client, std::nullopt};
        if (design.screen)
            d.screenArea = design.screen->availableGeometry();
        const WindowFacts facts{m, usableMinimumClient(m_window), m_standing};
        return placedOuter(d, stored, facts, currentScreens(m_window));
    }

    // The frame the placement uses now: the real one once the window is
    // framed, else the best guess.
    QMargins margins() const { return expectedFrame(m_window); }

    // A placement given (or changed) by the program: applied at once, and
    // the window manager's answer awaited anew.
    void place()
    {
        if (m_state == State::Confirming)
            enter(m_framedWith ? State::Applied : State::WaitingForFrame);
        applyNow(margins());
    }

    // Applies the placement with this frame; a window not shown yet takes it
    // when it shows.
    void applyNow(const QMargins &m)
    {
        const QRect outer = resolve(m);
        const QSize client = clientSizeWithin(outer, m);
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
            // Not framed yet: the frame's place (Qt's move() is the frame's,
            // which Qt hands the window manager as north-west gravity), where
            // the window manager puts the frame as it frames the window.
            m_window->resize(client);
            m_window->move(outer.topLeft());
        }
        m_applying = false;
    }

    // The window system has told something about the window.
    void check(WindowEvent what, RoundTrip roundTrip)
    {
        if (m_state == State::Confirmed || m_applying || !m_window->isVisible())
            return;
        if (what == WindowEvent::RoundTrip) {
            if (!m_roundTrip || *m_roundTrip != roundTrip)
                return; // an older one, or another keeper's
            m_roundTrip.reset();
        }
        // The deadline runs from the window's first showing.
        if (!m_deadline.isActive())
            m_deadline.start();
        const QMargins m = frameMargins(m_window);
        if (m.isNull())
            return; // WaitingForFrame: the window manager has not framed the window yet
        lastFrameSeen() = m;
        // Where the window really is (under X11 Qt's own idea runs ahead of
        // the window manager, and behind it while Qt has events to handle).
        const QRect now = clientAreaOnScreen(m_window).value_or(m_window->geometry());
        const int slack = placementSlack(m_window->devicePixelRatio());
        if (m_state == State::Confirming && now == m_settledAt && m == m_settledFrame) {
            // Confirming -> Confirmed once the round trip is back: every
            // ConfigureNotify the X server sent before it has reached Qt, so
            // Qt's idea of the window's size is where the window stands.
            if (!m_roundTrip && sizesMatch(m_window->size(), now.size(), slack))
                confirm();
            return;
        }
        // Moved, sized or framed anew since it settled: decide once more.
        decide(what, m, now, slack);
    }

private:
    explicit PlacementKeeper(QWidget *w) : QObject(w), m_window(w), m_standing(w->frameGeometry())
    {
        m_sizesGiven.append(w->size());
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(kPlacementDeadlineMs);
        // Any state -> Confirmed: a window manager that never frames the
        // window, or never moves it, is waited for no longer.
        connect(&m_deadline, &QTimer::timeout, this, [this] { confirm(); });
        watchWindowManager(w, this, [this](WindowEvent what, RoundTrip rt) { check(what, rt); });
    }

    // Only under X11 does a window manager move the window after the
    // program asked; elsewhere the placement is done once applied.
    static bool waitsForWindowManager() { return QGuiApplication::platformName() == u"xcb"; }

    void decide(WindowEvent what, const QMargins &m, const QRect &now, int slack)
    {
        const QRect target = resolve(m).marginsRemoved(m);
        if (std::none_of(m_sizesGiven.cbegin(), m_sizesGiven.cend(),
                         [&](const QSize &given) { return sizesMatch(given, now.size(), slack); })) {
            settle(m, now); // resized by someone else since: that size stands
            return;
        }
        if (standsAt(now, target, slack)) {
            // -> Confirming: the window manager framed the window where it
            // was asked to (the guessed frame was right) or moved it there.
            settle(m, now);
            return;
        }
        if (m_state == State::WaitingForFrame || !m_framedWith || *m_framedWith != m) {
            // WaitingForFrame -> Applied: the frame extents arrived (or
            // changed, as when the window manager redecorates the window),
            // and the window stands elsewhere: apply with the real frame.
            m_framedWith = m;
            enter(State::Applied);
            applyNow(m);
            if (!waitsForWindowManager())
                confirm();
            return;
        }
        // Applied -> Applied: a ConfigureNotify once framed that left the
        // window elsewhere. Other events (a property, the mapping) answer
        // nothing.
        if (what != WindowEvent::Configured)
            return;
        if (++m_attempts >= kMostAttempts) {
            settle(m, now); // where the window manager keeps putting it stands
            return;
        }
        enter(State::Applied);
        applyNow(m);
    }

    // -> Confirming: the window stands where the placement ends, as the X
    // server has it now; Qt is to see it there too.
    void settle(const QMargins &m, const QRect &now)
    {
        enter(State::Confirming);
        m_settledAt = now;
        m_settledFrame = m;
        m_roundTrip = requestRoundTrip(m_window);
        if (!m_roundTrip)
            confirm(); // no X server: Qt's idea is all there is
    }

    void enter(State s)
    {
        if (s != State::Confirming)
            m_roundTrip.reset();
        m_state = s;
    }

    void confirm()
    {
        if (m_state == State::Confirmed)
            return;
        m_state = State::Confirmed;
        m_deadline.stop();
        deleteLater();
    }

    QWidget *m_window;
    QRect m_standing; // where the window stood when the placement was given
    State m_state = State::WaitingForFrame;
    QTimer m_deadline;
    std::optional<QMargins> m_framedWith;
    QList<QSize> m_sizesGiven;
    int m_attempts = 0;
    bool m_applying = false;
    // Confirming: where the X server had the window, and the round trip
    // asked for then.
    QRect m_settledAt;
    QMargins m_settledFrame;
    std::optional<RoundTrip> m_roundTrip;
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
    TwipsRect &kept = keeper->stored.outer;
    if (parts & PlacementPart::Left)
        kept.left = outer.left;
    if (parts & PlacementPart::Top)
        kept.top = outer.top;
    if (parts & PlacementPart::Width)
        kept.width = outer.width;
    if (parts & PlacementPart::Height)
        kept.height = outer.height;
    keeper->stored.parts |= parts;
    keeper->place();
}

void setDesignedPlacement(QWidget *window, const QRect &client)
{
    PlacementKeeper *keeper = PlacementKeeper::forWindow(window);
    keeper->design = {DesignedPlacement::Kind::Client, client, nullptr};
    keeper->place();
}

void placeCentred(QWidget *window, const QSize &client, QScreen *screen)
{
    window->resize(client);
    PlacementKeeper *keeper = PlacementKeeper::forWindow(window);
    keeper->design = {DesignedPlacement::Kind::Centred, QRect(QPoint(), client), screen};
    keeper->place();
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
    placeCentred(window, window->size(), s);
}

QSize usableMinimumClient(const QWidget *window)
{
    const QFontMetrics fm = window->fontMetrics();
    std::optional<QSize> bar;
    if (const auto *main = qobject_cast<const QMainWindow *>(window); main && main->menuWidget())
        bar = main->menuWidget()->sizeHint();
    // A window that tells the least its inside needs to show every control
    // (its minimum size hint: the editor's labels, boxes and buttons) opens
    // no smaller than that either.
    return usableMinimumClient(fm.horizontalAdvance(window->windowTitle()), fm.height(), bar)
        .expandedTo(window->minimumSizeHint());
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

#include "windowplacement.moc"
