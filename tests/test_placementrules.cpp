// SPDX-License-Identifier: GPL-3.0-or-later
// The placement rules on their own: designed and stored placements, kept on
// screen, wholly on screen, the usable minimum size and the high-density
// arithmetic, worked out on screens given as rectangles. No window system:
// the program needs no X server, no platform, not even an application object.

#include "ui/placement/placementrules.h"

#include <QTest>

using namespace snip;

Q_DECLARE_METATYPE(QMargins)

namespace {

// The screens of a row, by name: one screen of 1280 x 900 with a panel of
// 30 pixels at the bottom; a second one of 1024 x 768 to its right; the same
// 1280 x 900 screen with Qt scaling by 2 (640 x 450, no panel); a screen of
// 1024 x 768 with Qt scaling by 1.5 (683 x 512, no panel); a screen of
// 800 x 600 (vga, no panel); no screen.
ScreenLayout layoutNamed(const QString &name)
{
    ScreenLayout l;
    if (name == u"small") {
        l.screens.append({QRect(0, 0, 683, 512), QRect(0, 0, 683, 512)});
        l.ownArea = l.screens.first().available;
        l.availableDesktop = QSize(683, 512);
    }
    if (name == u"one" || name == u"two") {
        l.screens.append({QRect(0, 0, 1280, 900), QRect(0, 0, 1280, 870)});
        l.ownArea = l.screens.first().available;
        l.availableDesktop = QSize(1280, 870);
    }
    if (name == u"two") {
        l.screens.append({QRect(1280, 0, 1024, 768), QRect(1280, 0, 1024, 768)});
        l.availableDesktop = QSize(2304, 870);
    }
    if (name == u"vga") {
        l.screens.append({QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)});
        l.ownArea = l.screens.first().available;
        l.availableDesktop = QSize(800, 600);
    }
    if (name == u"dense") {
        l.screens.append({QRect(0, 0, 640, 450), QRect(0, 0, 640, 450)});
        l.ownArea = l.screens.first().available;
        l.availableDesktop = QSize(640, 450);
    }
    return l;
}

// The main window as the program designs it: the client area of 10215 x
// 1905 twips at 1020, 3780 below a menu bar of 19 pixels.
const QRect kMainClient(68, 233, 681, 146);
const QMargins kFrame(1, 20, 1, 5);      // openbox's frame
const QMargins kDenseFrame(1, 10, 1, 3); // the same frame at twice the pixels
const QSize kLeast(305, 47);             // the main window's usable minimum

} // namespace

class TestPlacementRules : public QObject
{
    Q_OBJECT
private slots:
    void placedOuter_data();
    void placedOuter();
    void keptOnScreen_data();
    void keptOnScreen();
    void whollyOn_data();
    void whollyOn();
    void availableArea_data();
    void availableArea();
    void largestOuterSize_data();
    void largestOuterSize();
    void clientSize_data();
    void clientSize();
    void usableMinimum_data();
    void usableMinimum();
    void standsAt_data();
    void standsAt();
    void nativePixels_data();
    void nativePixels();
    void nativeRoundTrip_data();
    void nativeRoundTrip();
};

void TestPlacementRules::placedOuter_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("kind");          // DesignedPlacement::Kind
    QTest::addColumn<QRect>("design");      // the client area (Centred: its size)
    QTest::addColumn<QRect>("designScreen"); // the design's screen (available area); null: none
    QTest::addColumn<QRectF>("stored");     // twips: left, top, width, height
    QTest::addColumn<int>("parts");         // PlacementParts
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("standing");
    QTest::addColumn<QRect>("expected");    // the outer rectangle, pixels

    const int client = int(DesignedPlacement::Kind::Client);
    const int centred = int(DesignedPlacement::Kind::Centred);
    const int none = int(DesignedPlacement::Kind::None);
    const int whole = kWholePlacement.toInt();
    const int size = (PlacementPart::Width | PlacementPart::Height).toInt();
    const QRect noScreen;
    const QRectF nothing;
    const QRect standing(10, 10, 400, 300);

    // As designed: the frame goes round the client area.
    QTest::newRow("designed") << "one" << client << kMainClient << noScreen << nothing << 0 << kFrame << standing
                              << QRect(67, 213, 683, 171);
    // Too wide for the screen: no wider than the available area, and moved
    // onto it whole.
    QTest::newRow("designed, dense screen") << "dense" << client << kMainClient << noScreen << nothing << 0
                                            << kDenseFrame << standing << QRect(0, 223, 640, 159);
    // Reaching below the panel: moved up until all of it shows.
    QTest::newRow("designed, below the available area")
        << "one" << client << QRect(68, 800, 681, 146) << noScreen << nothing << 0 << kFrame << standing
        << QRect(67, 699, 683, 171);
    QTest::newRow("designed, no screen") << "none" << client << kMainClient << noScreen << nothing << 0 << kFrame
                                         << standing << QRect(67, 213, 683, 171);
    // Centred, frame included, on the screen given.
    QTest::newRow("centred") << "one" << centred << QRect(0, 0, 389, 181) << QRect(0, 0, 1280, 870) << nothing << 0
                             << kFrame << standing << QRect(444, 332, 391, 206);
    QTest::newRow("centred on the second screen")
        << "two" << centred << QRect(0, 0, 389, 181) << QRect(1280, 0, 1024, 768) << nothing << 0 << kFrame
        << standing << QRect(1596, 281, 391, 206);
    // No screen given: the screen its middle stands on.
    QTest::newRow("centred, own screen") << "two" << centred << QRect(0, 0, 389, 181) << noScreen << nothing << 0
                                         << kFrame << standing << QRect(444, 332, 391, 206);
    QTest::newRow("centred, no screen") << "none" << centred << QRect(0, 0, 389, 181) << noScreen << nothing << 0
                                        << kFrame << standing << QRect(0, 0, 391, 206);

    // Stored: back where it was, frame included.
    QTest::newRow("stored") << "one" << client << kMainClient << noScreen << QRectF(3000, 1500, 9000, 4500) << whole
                            << kFrame << standing << QRect(200, 100, 600, 300);
    // The stored parts replace the designed ones; the rest stays designed.
    QTest::newRow("stored size only") << "one" << client << kMainClient << noScreen
                                      << QRectF(0, 0, 9000, 4500) << size << kFrame << standing
                                      << QRect(67, 213, 600, 300);
    // Without a design the parts not stored stay where the window stood.
    QTest::newRow("stored place, no design")
        << "one" << none << QRect() << noScreen << QRectF(1500, 750, 0, 0)
        << (PlacementPart::Left | PlacementPart::Top).toInt() << kFrame << standing << QRect(100, 50, 400, 300);
    // No size at all (0, nan and negative numbers all read as such): the
    // usable minimum, frame included.
    QTest::newRow("stored size of 0") << "one" << client << kMainClient << noScreen << QRectF(0, 0, 0, 0) << size
                                      << kFrame << standing << QRect(67, 213, 307, 72);
    QTest::newRow("stored size negative") << "one" << client << kMainClient << noScreen
                                          << QRectF(0, 0, -15, -4500) << size << kFrame << standing
                                          << QRect(67, 213, 307, 72);
    // Larger than the desktop: no larger than its available area, and then
    // wholly on it, title bar and all.
    QTest::newRow("stored larger than the desktop")
        << "one" << client << kMainClient << noScreen << QRectF(-900, -600, 999999, 999999) << whole << kFrame
        << standing << QRect(0, 0, 1280, 870);
    QTest::newRow("stored larger than the dense desktop")
        << "dense" << client << kMainClient << noScreen << QRectF(-900, -600, 999999, 999999) << whole
        << kDenseFrame << standing << QRect(0, 0, 640, 450);
    QTest::newRow("stored larger than an 800 x 600 screen")
        << "vga" << client << kMainClient << noScreen << QRectF(1500, 1500, 25500, 15000) << whole << kFrame
        << standing << QRect(0, 0, 800, 600);
    QTest::newRow("stored larger than an 800 x 600 screen, above and left of it")
        << "vga" << client << kMainClient << noScreen << QRectF(-6000, -3000, 24000, 15000) << whole << kFrame
        << standing << QRect(0, 0, 800, 600);
    // Stored at scale 1 (683 pixels wide), opened at scale 2 (640 wide):
    // made no wider than the screen, and moved onto it whole.
    QTest::newRow("stored at scale 1, opened at scale 2")
        << "dense" << client << kMainClient << noScreen << QRectF(1005, 3195, 10245, 2565) << whole
        << kDenseFrame << standing << QRect(0, 213, 640, 171);
    // Far off the right edge, no width: on the screen, at the usable minimum.
    QTest::newRow("stored far right, no width")
        << "one" << client << kMainClient << noScreen << QRectF(99999999999.0, 0, -5, 0)
        << (PlacementPart::Left | PlacementPart::Width).toInt() << kFrame << standing << QRect(973, 213, 307, 171);
    // A stored placement that fits the available area, partly off it: slid
    // until all of it, frame included, is on it.
    QTest::newRow("stored partly off the screen")
        << "one" << client << kMainClient << noScreen << QRectF(18000, 12000, 9000, 4500) << whole << kFrame
        << standing << QRect(680, 570, 600, 300);
    // Stored at a scale of 1.5 on a 1280 x 900 screen (853 x 600), opened at
    // 1.5 on a 1024 x 768 one: its right 100 pixels, with the title bar's
    // buttons, would be past the edge.
    QTest::newRow("stored on a larger screen, opened on a smaller")
        << "small" << client << kMainClient << noScreen << QRectF(4500, 3000, 7245, 3000) << whole << kFrame
        << standing << QRect(200, 200, 483, 200);
    // Its title bar above the screen.
    QTest::newRow("stored partly above the screen")
        << "one" << client << kMainClient << noScreen << QRectF(3000, -1500, 9000, 4500) << whole << kFrame
        << standing << QRect(200, 0, 600, 300);
    // Wholly on the screens together: as stored.
    QTest::newRow("stored across both screens")
        << "two" << client << kMainClient << noScreen << QRectF(18000, 1500, 6000, 4500) << whole << kFrame
        << standing << QRect(1200, 100, 400, 300);
    // Across both, partly below the smaller one: wholly onto the screen that
    // shows most of it.
    QTest::newRow("stored mostly on the second screen, partly below it")
        << "two" << client << kMainClient << noScreen << QRectF(18000, 9000, 6000, 3750) << whole << kFrame
        << standing << QRect(1280, 518, 400, 250);
    // One that does not fit the screen it stands on stays as stored while
    // all of its title bar shows, across both screens.
    QTest::newRow("stored wider than either screen, its title bar on them")
        << "two" << client << kMainClient << noScreen << QRectF(7500, 7500, 22500, 4500) << whole << kFrame
        << standing << QRect(500, 500, 1500, 300);
    // Its title bar's buttons past the second screen: slid until they show.
    QTest::newRow("stored wider than its screen, partly off it")
        << "two" << client << kMainClient << noScreen << QRectF(22500, 1500, 16500, 4500) << whole << kFrame
        << standing << QRect(1204, 100, 1100, 300);
    // Exactly as wide as the screen that shows most of it, on a desktop
    // wider than that: it fits, so it is slid onto that screen.
    QTest::newRow("stored as wide as its screen, partly off it")
        << "two" << client << kMainClient << noScreen << QRectF(20700, 2250, 15360, 4500) << whole << kFrame
        << standing << QRect(1280, 150, 1024, 300);
    QTest::newRow("stored as tall as its screen, partly off it")
        << "two" << client << kMainClient << noScreen << QRectF(22500, 1500, 6000, 11520) << whole << kFrame
        << standing << QRect(1500, 0, 400, 768);
    QTest::newRow("stored off every screen")
        << "one" << client << kMainClient << noScreen << QRectF(-450000, 15000, 6000, 4500) << whole << kFrame
        << standing << QRect(0, 570, 400, 300);
    // Above both screens, as much on each: slid onto the first.
    QTest::newRow("stored above both screens, equal parts on each")
        << "two" << client << kMainClient << noScreen << QRectF(16200, -1500, 6000, 4500) << whole << kFrame
        << standing << QRect(880, 0, 400, 300);
    QTest::newRow("stored on the second screen")
        << "two" << client << kMainClient << noScreen << QRectF(22500, 2250, 6000, 4500) << whole << kFrame
        << standing << QRect(1500, 150, 400, 300);
    // Without a screen, coordinates are held to what an X11 window takes.
    QTest::newRow("stored, no screen, far right")
        << "none" << client << kMainClient << noScreen << QRectF(1e9, 0, 0, 0) << int(PlacementPart::Left)
        << kFrame << standing << QRect(32767, 213, 683, 171);
}

void TestPlacementRules::placedOuter()
{
    QFETCH(QString, layout);
    QFETCH(int, kind);
    QFETCH(QRect, design);
    QFETCH(QRect, designScreen);
    QFETCH(QRectF, stored);
    QFETCH(int, parts);
    QFETCH(QMargins, frame);
    QFETCH(QRect, standing);
    QFETCH(QRect, expected);

    DesignedPlacement d{DesignedPlacement::Kind(kind), design, std::nullopt};
    if (!designScreen.isNull())
        d.screenArea = designScreen;
    const StoredPlacement s{{float(stored.x()), float(stored.y()), float(stored.width()), float(stored.height())},
                            PlacementParts::fromInt(parts)};
    QCOMPARE(snip::placedOuter(d, s, {frame, kLeast, standing}, layoutNamed(layout)), expected);
}

void TestPlacementRules::keptOnScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("areas");
    QTest::addColumn<int>("titleBar");
    QTest::addColumn<QRect>("expected");

    const QList<QRect> one{QRect(0, 0, 1280, 870)};
    const QList<QRect> two{QRect(0, 0, 1280, 870), QRect(1280, 0, 1024, 768)};
    QTest::newRow("on the screen") << QRect(100, 100, 600, 300) << one << 20 << QRect(100, 100, 600, 300);
    // All of the title bar shows: enough to take hold of it.
    QTest::newRow("title bar on the screen, the rest below it")
        << QRect(100, 850, 600, 300) << one << 20 << QRect(100, 850, 600, 300);
    QTest::newRow("title bar a pixel below the screen")
        << QRect(100, 851, 600, 300) << one << 20 << QRect(100, 570, 600, 300);
    QTest::newRow("title bar's buttons past the right edge")
        << QRect(1000, 100, 600, 300) << one << 20 << QRect(680, 100, 600, 300);
    QTest::newRow("title bar above the top") << QRect(100, -5, 600, 300) << one << 20 << QRect(100, 0, 600, 300);
    // No frame known yet: its top row.
    QTest::newRow("no frame, top row on the screen")
        << QRect(100, 869, 600, 300) << one << 0 << QRect(100, 869, 600, 300);
    // Larger than the screen and off it: its top-left corner on the screen.
    QTest::newRow("large, off the screen") << QRect(5000, 0, 2000, 300) << one << 20 << QRect(0, 0, 2000, 300);
    QTest::newRow("across both screens") << QRect(1000, 100, 600, 300) << two << 20 << QRect(1000, 100, 600, 300);
    QTest::newRow("wider than either screen, past the second")
        << QRect(1500, 100, 1100, 300) << two << 20 << QRect(1204, 100, 1100, 300);
    QTest::newRow("right of the second screen")
        << QRect(3000, 100, 400, 300) << two << 20 << QRect(1904, 100, 400, 300);
    QTest::newRow("title bar below the second screen")
        << QRect(1400, 800, 400, 300) << two << 20 << QRect(1400, 570, 400, 300);
    QTest::newRow("no screen") << QRect(99999, 0, 400, 300) << QList<QRect>() << 20 << QRect(99999, 0, 400, 300);
}

void TestPlacementRules::keptOnScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, areas);
    QFETCH(int, titleBar);
    QFETCH(QRect, expected);
    QCOMPARE(snip::keptOnScreen(frame, areas, titleBar), expected);
}

void TestPlacementRules::whollyOn_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("expected");
    const QRect area(0, 0, 1280, 870);
    QTest::newRow("on it") << QRect(67, 213, 683, 171) << area << QRect(67, 213, 683, 171);
    QTest::newRow("past the right edge") << QRect(1000, 213, 683, 171) << area << QRect(597, 213, 683, 171);
    QTest::newRow("past the bottom") << QRect(67, 800, 683, 171) << area << QRect(67, 699, 683, 171);
    QTest::newRow("above and left") << QRect(-5, -5, 683, 171) << area << QRect(0, 0, 683, 171);
    QTest::newRow("wider") << QRect(67, 213, 1400, 171) << area << QRect(0, 213, 1280, 171);
    QTest::newRow("larger both ways") << QRect(-60, -40, 3000, 2000) << area << QRect(0, 0, 1280, 870);
    QTest::newRow("area not at the origin")
        << QRect(0, 0, 391, 206) << QRect(1280, 0, 1024, 768) << QRect(1280, 0, 391, 206);
}

void TestPlacementRules::whollyOn()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, area);
    QFETCH(QRect, expected);
    const QRect r = snip::whollyOn(frame, area);
    QCOMPARE(r, expected);
    QVERIFY(area.contains(r));
}

void TestPlacementRules::availableArea_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("given"); // null: none
    QTest::addColumn<QRect>("expected");
    const QRect first(0, 0, 1280, 870);
    const QRect second(1280, 0, 1024, 768);
    QTest::newRow("middle on the first") << QRect(1000, 100, 400, 300) << QRect() << first;
    QTest::newRow("middle on the second") << QRect(1200, 100, 400, 300) << QRect() << second;
    // On the first screen's panel: still that screen.
    QTest::newRow("middle on the panel") << QRect(100, 880, 40, 10) << QRect() << first;
    QTest::newRow("middle on no screen: the window's own") << QRect(5000, 5000, 40, 10) << QRect() << first;
    QTest::newRow("given") << QRect(100, 100, 400, 300) << second << second;
}

void TestPlacementRules::availableArea()
{
    QFETCH(QRect, rect);
    QFETCH(QRect, given);
    QFETCH(QRect, expected);
    const std::optional<QRect> g = given.isNull() ? std::nullopt : std::optional<QRect>(given);
    QCOMPARE(availableAreaFor(rect, layoutNamed(QStringLiteral("two")), g), expected);
}

void TestPlacementRules::largestOuterSize_data()
{
    QTest::addColumn<QSize>("desktop"); // invalid: no primary screen
    QTest::addColumn<QSize>("expected");
    QTest::newRow("the available desktop") << QSize(2304, 870) << QSize(2304, 870);
    QTest::newRow("no screen") << QSize() << QSize(32767, 32767);
    QTest::newRow("an empty desktop") << QSize(0, 0) << QSize(1, 1);
    QTest::newRow("beyond X11's reach") << QSize(40000, 900) << QSize(32767, 900);
}

void TestPlacementRules::largestOuterSize()
{
    QFETCH(QSize, desktop);
    QFETCH(QSize, expected);
    ScreenLayout l;
    l.availableDesktop = desktop;
    QCOMPARE(snip::largestOuterSize(l), expected);
}

void TestPlacementRules::clientSize_data()
{
    QTest::addColumn<QRect>("outer");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("framed") << QRect(67, 213, 683, 171) << QSize(681, 146);
    QTest::newRow("no larger than the frame") << QRect(0, 0, 2, 25) << QSize(1, 1);
    QTest::newRow("beyond X11's reach") << QRect(0, 0, 40000, 171) << QSize(32767, 146);
}

void TestPlacementRules::clientSize()
{
    QFETCH(QRect, outer);
    QFETCH(QSize, expected);
    QCOMPARE(clientSizeWithin(outer, kFrame), expected);
}

void TestPlacementRules::usableMinimum_data()
{
    QTest::addColumn<int>("captionWidth");
    QTest::addColumn<int>("lineHeight");
    QTest::addColumn<QSize>("menuBar"); // invalid: none
    QTest::addColumn<QSize>("expected");
    QTest::newRow("no menu bar") << 120 << 14 << QSize() << QSize(204, 28);
    // The main window: its caption is wider than its menus.
    QTest::newRow("menu bar narrower than the title") << 221 << 14 << QSize(176, 19) << QSize(305, 47);
    QTest::newRow("menu bar wider than the title") << 50 << 14 << QSize(400, 19) << QSize(400, 47);
    QTest::newRow("dense font") << 221 << 28 << QSize(176, 38) << QSize(389, 94);
}

void TestPlacementRules::usableMinimum()
{
    QFETCH(int, captionWidth);
    QFETCH(int, lineHeight);
    QFETCH(QSize, menuBar);
    QFETCH(QSize, expected);
    const std::optional<QSize> bar = menuBar.isValid() ? std::optional<QSize>(menuBar) : std::nullopt;
    QCOMPARE(usableMinimumClient(captionWidth, lineHeight, bar), expected);
}

void TestPlacementRules::standsAt_data()
{
    QTest::addColumn<QRect>("now");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("stands");
    const QRect target(68, 233, 681, 146);
    QTest::newRow("there") << target << 1.0 << true;
    QTest::newRow("a pixel left") << target.translated(-1, 0) << 1.0 << false;
    QTest::newRow("a pixel short") << target.adjusted(0, 0, 0, -1) << 1.0 << false;
    // Scaled: the X server's pixels round to Qt's with a pixel to spare.
    QTest::newRow("scaled, there") << target << 2.0 << true;
    QTest::newRow("scaled, a pixel left") << target.translated(-1, 0) << 2.0 << true;
    QTest::newRow("scaled, a pixel up and wider") << target.translated(0, -1).adjusted(0, 0, 1, 0) << 2.0 << true;
    QTest::newRow("scaled, two pixels down") << target.translated(0, 2) << 2.0 << false;
    QTest::newRow("scaled, two pixels narrower") << target.adjusted(0, 0, -2, 0) << 2.0 << false;
    QTest::newRow("scaled by a quarter, a pixel left") << target.translated(-1, 0) << 1.25 << true;
}

void TestPlacementRules::standsAt()
{
    QFETCH(QRect, now);
    QFETCH(qreal, ratio);
    QFETCH(bool, stands);
    const QRect target(68, 233, 681, 146);
    const int slack = placementSlack(ratio);
    QCOMPARE(snip::standsAt(now, target, slack), stands);
    if (now.topLeft() == target.topLeft())
        QCOMPARE(sizesMatch(now.size(), target.size(), slack), stands);
}

void TestPlacementRules::nativePixels_data()
{
    QTest::addColumn<QRect>("native");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QRect>("logical");
    QTest::newRow("unscaled") << QRect(69, 253, 681, 146) << 1.0 << QRect(69, 253, 681, 146);
    QTest::newRow("scaled by 2") << QRect(136, 466, 1362, 292) << 2.0 << QRect(68, 233, 681, 146);
    // Halves round away from zero, each value on its own.
    QTest::newRow("scaled by 2, odd") << QRect(137, 467, 1363, 291) << 2.0 << QRect(69, 234, 682, 146);
    QTest::newRow("scaled by 2, negative") << QRect(-119, -41, 2, 3) << 2.0 << QRect(-60, -21, 1, 2);
    QTest::newRow("scaled by 1.5") << QRect(100, 350, 1022, 219) << 1.5 << QRect(67, 233, 681, 146);
}

void TestPlacementRules::nativePixels()
{
    QFETCH(QRect, native);
    QFETCH(qreal, ratio);
    QFETCH(QRect, logical);
    QCOMPARE(logicalFromNative(native, ratio), logical);
    QCOMPARE(logicalFromNative(native.x(), ratio), logical.x());
}

void TestPlacementRules::nativeRoundTrip_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1") << 1.0;
    QTest::newRow("1.25") << 1.25;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("2") << 2.0;
    QTest::newRow("3") << 3.0;
}

// What the program asks for in Qt's pixels comes back as asked once the X
// server has it in its own: a placement at the target is found there.
void TestPlacementRules::nativeRoundTrip()
{
    QFETCH(qreal, ratio);
    for (int v = -2000; v <= 2000; ++v) {
        const int native = nativeFromLogical(v, ratio);
        if (logicalFromNative(native, ratio) != v)
            QFAIL(qPrintable(QStringLiteral("%1 -> %2 -> %3").arg(v).arg(native).arg(logicalFromNative(native, ratio))));
    }
    QCOMPARE(nativeFromLogical(67, 1.5), 101); // 100.5, away from zero
    QCOMPARE(nativeFromLogical(-67, 1.5), -101);
}

QTEST_APPLESS_MAIN(TestPlacementRules)
#include "test_placementrules.moc"
