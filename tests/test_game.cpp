// SPDX-License-Identifier: GPL-3.0-or-later
// The Take a Break game: its rules with fixed random numbers, and the window
// driven as the user drives it.

#include "platform/qtdesktop.h"
#include "platform/qtsoundplayer.h"
#include "support/fakes.h"
#include "ui/game/frmbreak.h"
#include "ui/game/gamelogic.h"
#include "ui/placement/twips.h"

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <memory>

using namespace snip;

// Tests the break game on two levels. The rule tests call the game's free functions with counters,
// rectangles and random numbers of their own, so every result is plain arithmetic in twips. The
// window tests open a frmBreak through openWindow, which stops its timer and plugs in a
// ScriptedRandom, then tick it by hand and drag its box with simulated mouse events. Both levels
// share one scale, 15 twips to a pixel, so the same positions turn up in both units. The metatype
// declarations let rectangles and counters stand as columns in the data tables.
Q_DECLARE_METATYPE(snip::TwipsRect)
Q_DECLARE_METATYPE(snip::GameCounters)

namespace {

// Hands out the given numbers in order and counts draws and reseeds.
struct ScriptedRandom
{
    // Taken from the front, one for each draw; tests that expect no draw, or want every draw to be
    // 0, leave it empty.
    std::deque<double> numbers;
    int draws = 0;
    int reseeds = 0;
    // Set when a draw finds no number left. The 0.0 returned then is also a valid draw, so without
    // this flag a script that is too short could pass unnoticed.
    bool ranDry = false;

    // Both functions capture this object by address, so it must stay in place and outlive whatever
    // holds the source. The tests therefore declare it before the window, which is then destroyed
    // first.
    RandomSource source()
    {
        return {[this] { ++reseeds; }, [this] {
                    ++draws;
                    if (numbers.empty()) {
                        ranDry = true;
                        return 0.0;
                    }
                    const double r = numbers.front();
                    numbers.pop_front();
                    return r;
                }};
    }
};

// Counters of a game already under way. The steps are passed x first, but GameCounters holds y
// before x, so the two swap places in the initializer; with equal steps a mix-up would not show.
GameCounters running(qint16 xStep, qint16 yStep, qint16 score = 0)
{
    // The final 2 is the value `started` has after the first tick, so gameTick keeps the steps
    // given here instead of setting its opening ones.
    return {score, 100, yStep, xStep, 2};
}

constexpr TwipsRect kBox = gamedesign::box; // 1080, 1200, 615 x 615

} // namespace

// Each private slot is run as a test, except that a slot ending in _data fills the table for the
// slot of the same name, which then runs once for each row.
class TestGame : public QObject
{
    Q_OBJECT

private slots:
    // The rules.
    void drawStep_data();
    void drawStep();
    void clockRandomStaysInRange();
    void firstTicks();
    void edgeTests_data();
    void edgeTests();
    void scoring_data();
    void scoring();
    void scoresOnEveryTickInside();
    void scoreStopsAtTheCounterLimit();
    void drop_data();
    void drop();
    void resize_data();
    void resize();

    // The window.
    void designedWindow();
    void drawing();
    void windowTicksAndBounces();
    void dragShowsOutlineAndScores();
    void dropInWindow_data();
    void dropInWindow();
    void resizeWindow_data();
    void resizeWindow();
    void newOpeningStartsFromDesign();
    void modalOpeningRunsTheTimer();
    void escapeCloses();
    void readByScreenReaders();
    void scoreIsReadAsItChanges();
    void unplayableSoundDoesNotStopTheGame();
    void soundFile();

private:
    struct Env
    {
        // Must be declared before soundFile, whose initializer uses it, since members are
        // initialized in order of declaration. The directory starts empty, so the path names a
        // file that does not exist until a test writes one.
        QTemporaryDir dir;
        test::FakeDesktop desktop;
        const QString soundFile = dir.filePath(QStringLiteral("score.wav"));
    };

    // A window with its timer stopped, so that only the test ticks it.
    static std::unique_ptr<frmBreak> openWindow(Desktop &desktop, const QString &soundFile, ScriptedRandom &rnd)
    {
        auto w = std::make_unique<frmBreak>(desktop.sound(), soundFile);
        // Stopped before any event loop runs. Tests that show the window process events while they
        // wait, and a live timer would add ticks of its own and shift every expected position.
        w->findChild<QTimer *>(QStringLiteral("Timer1"))->stop();
        w->setRandomSource(rnd.source());
        return w;
    }

    // Shown, the window has a frame, so its outer size differs from its
    // client size.
    static void showFramed(frmBreak &w)
    {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A failed check returns from this helper only, not from the test that called it, so
        // callers ask currentTestFailed() afterwards. The frame is required because the tests that
        // follow could not otherwise tell outer from client size.
        QVERIFY2(w.frameGeometry().size() != w.size(), "no frame to tell the outer size from the client's");
    }

    static void setOuterSize(frmBreak &w, QSize outer)
    {
        // resize() sets the client size, so the frame's share is taken off first. If the frame
        // added 4 x 30 px, an outer size of 256 x 195 would ask for a client area of 252 x 165.
        w.resize(outer - (w.frameGeometry().size() - w.size()));
    }

    // Presses on the box at `grab` (box pixels), releases at `drop` (window
    // pixels); the box holds the mouse throughout, as it does on screen.
    static void dragBox(frmBreak &w, QPoint grab, QPoint drop)
    {
        auto *box = w.findChild<QLabel *>(QStringLiteral("Box"));
        // Mouse positions are sent relative to the box, so window pixels are converted by its
        // position, read once before the press. With the box at 72, 80 a drop at 120, 110 is sent
        // as 48, 30.
        const QPoint boxAt = box->pos();
        QTest::mousePress(box, Qt::LeftButton, {}, grab);
        QTest::mouseMove(box, drop - boxAt);
        QTest::mouseRelease(box, Qt::LeftButton, {}, drop - boxAt);
    }
};

// ---------------------------------------------------------------- rules

void TestGame::drawStep_data()
{
    // The rows fit 100 + floor(101 * r), which gives 101 equally wide slots from 100 to 200. So
    // 0.0099 * 101 = 0.9999 stays at 100, while 0.00991 * 101 = 1.00091 reaches 101.
    QTest::addColumn<double>("r");
    QTest::addColumn<int>("step");
    QTest::newRow("0") << 0.0 << 100;
    QTest::newRow("just below 1/101") << 0.0099 << 100;
    QTest::newRow("1/101 and a bit") << 0.00991 << 101;
    QTest::newRow("0.5") << 0.5 << 150;
    QTest::newRow("0.995") << 0.995 << 200;
    // The largest input must still come out below 1: a value of exactly 1 would give a step of
    // 201.
    QTest::newRow("largest 32-bit number") << unitFromBits(0xFFFFFFFFu) << 200;
    QTest::newRow("smallest 32-bit number") << unitFromBits(0) << 100;
}

void TestGame::drawStep()
{
    QFETCH(double, r);
    QFETCH(int, step);
    // The qualifier is needed: inside this class the plain name finds the test slot, not the
    // game's function.
    QCOMPARE(snip::drawStep(100, r), step);
}

void TestGame::clockRandomStaysInRange()
{
    RandomSource src = clockRandom();
    bool low = false, high = false;
    for (int i = 0; i < 2000; ++i) {
        // Also true at i = 0, so the generator is seeded before its first draw; 40 reseeds in all
        // check that seeding does not push a value out of range.
        if (i % 50 == 0)
            src.reseed();
        const double r = src.next();
        QVERIFY2(r >= 0.0 && r < 1.0, qPrintable(QString::number(r, 'g', 17)));
        low = low || r < 0.1;
        high = high || r > 0.9;
    }
    // A generator stuck on one value would pass the range check above; numbers from both ends of
    // the range show that it really varies.
    QVERIFY(low && high);
}

void TestGame::firstTicks()
{
    ScriptedRandom rnd;
    const RandomSource src = rnd.source();
    // With all counters at 0 the first tick sets the lowest speed 100 and both steps to 50, and
    // moves the ball in the same call: from 1680, 1560 to 1730, 1610.
    GameCounters c; // a new opening: everything 0
    TwipsRect ball = gamedesign::ball;

    TickResult r = gameTick(c, ball, kBox, 3840, 2925, src);
    QCOMPARE(c, (GameCounters{0, 100, 50, 50, 2}));
    QCOMPARE(r.ballLeft, 1730.0f);
    QCOMPARE(r.ballTop, 1610.0f);
    QVERIFY(!r.scored);

    // gameTick updates the counters in place but only returns the ball's new position, so the
    // caller has to carry it into the next tick.
    ball.left = r.ballLeft;
    ball.top = r.ballTop;
    r = gameTick(c, ball, kBox, 3840, 2925, src);
    QCOMPARE(r.ballLeft, 1780.0f);
    QCOMPARE(r.ballTop, 1660.0f);
    QCOMPARE(c, (GameCounters{0, 100, 50, 50, 2}));

    // The opening steps of 50 are fixed, not drawn; a random number is used up only when an edge
    // is crossed.
    QCOMPARE(rnd.draws, 0);
    QCOMPARE(rnd.reseeds, 2); // the generator is reseeded at every tick
}

void TestGame::edgeTests_data()
{
    // `ball` is its place before the tick. An edge counts only when passed, not when touched: 2670
    // + 255 = 2925 equals the outer height and changes nothing, 2671 + 255 = 2926 turns the ball.
    QTest::addColumn<TwipsRect>("ball");
    QTest::addColumn<float>("outerW");
    QTest::addColumn<float>("outerH");
    QTest::addColumn<GameCounters>("before");
    QTest::addColumn<QList<double>>("numbers");
    QTest::addColumn<int>("xStep");
    QTest::addColumn<int>("yStep");
    QTest::addColumn<int>("draws");

    const float W = 3840, H = 2925;
    // clang-format off
    QTest::newRow("top 0 keeps going up")     << TwipsRect{500, 0, 255, 255}  << W << H << running(60, -120) << QList<double>{}      << 60 << -120 << 0;
    QTest::newRow("top -1 turns down")        << TwipsRect{500, -1, 255, 255} << W << H << running(60, -120) << QList<double>{0.5}   << 60 << 150  << 1;
    // The ball is already moving down here, and still a new step is drawn, because the test looks
    // at the position alone and not at the direction.
    QTest::newRow("beyond top, step anew")    << TwipsRect{500, -90, 255, 255}<< W << H << running(60, 180)  << QList<double>{0.0}   << 60 << 100  << 1;
    QTest::newRow("bottom on outer height")   << TwipsRect{500, 2670, 255, 255} << W << H << running(60, 130) << QList<double>{}      << 60 << 130  << 0;
    QTest::newRow("bottom beyond outer height") << TwipsRect{500, 2671, 255, 255} << W << H << running(60, 130) << QList<double>{0.0} << 60 << -100 << 1;
    QTest::newRow("left 0 keeps going left")  << TwipsRect{0, 500, 255, 255}  << W << H << running(-140, 70) << QList<double>{}      << -140 << 70 << 0;
    QTest::newRow("left -1 turns right")      << TwipsRect{-1, 500, 255, 255} << W << H << running(-140, 70) << QList<double>{0.995} << 200  << 70 << 1;
    QTest::newRow("right on outer width")     << TwipsRect{3585, 500, 255, 255} << W << H << running(110, 70) << QList<double>{}     << 110  << 70 << 0;
    // The right side is at 3586 + 255 = 3841, past 3840. The draw 0.5 gives 100 + 50 = 150, and
    // the far edge makes it negative.
    QTest::newRow("right beyond outer width") << TwipsRect{3586, 500, 255, 255} << W << H << running(110, 70) << QList<double>{0.5}  << -150 << 70 << 1;
    // A window smaller than the ball: both tests of the axis hold, the later wins.
    QTest::newRow("both of the vertical axis")   << TwipsRect{500, -1, 255, 255}  << W << 200.0f << running(60, -120) << QList<double>{0.0, 0.5} << 60 << -150 << 2;
    // The left test draws 0.0 and sets +100, then the right test draws 0.995 and overwrites it
    // with -200. Both numbers are used up even though only the second counts.
    QTest::newRow("both of the horizontal axis") << TwipsRect{-1, 500, 255, 255}  << 200.0f << H << running(-60, 50) << QList<double>{0.0, 0.995} << -200 << 50 << 2;
    // All four: drawn in the order top, bottom, left, right.
    QTest::newRow("all four") << TwipsRect{-1, -1, 255, 255} << 100.0f << 100.0f << running(50, 50) << QList<double>{0.1, 0.2, 0.3, 0.4} << -140 << -120 << 4;
    // clang-format on
}

void TestGame::edgeTests()
{
    QFETCH(TwipsRect, ball);
    QFETCH(float, outerW);
    QFETCH(float, outerH);
    QFETCH(GameCounters, before);
    QFETCH(QList<double>, numbers);
    QFETCH(int, xStep);
    QFETCH(int, yStep);
    QFETCH(int, draws);

    ScriptedRandom rnd;
    // The order of the numbers checks the order of the tests. In the row "all four" 0.1 and 0.3
    // give 110 and 130 for top and left, then 0.2 and 0.4 overwrite them with -120 for bottom and
    // -140 for right.
    rnd.numbers.assign(numbers.begin(), numbers.end());
    GameCounters c = before;
    // A box without size can't hold the ball, so scoring stays out of these rows.
    const TickResult r = gameTick(c, ball, {0, 0, 0, 0}, outerW, outerH, rnd.source());

    QCOMPARE(c.xStep, xStep);
    QCOMPARE(c.yStep, yStep);
    QCOMPARE(rnd.draws, draws);
    // The draw count includes draws made after the script ran out, so this check is what shows
    // that each row supplied enough numbers.
    QVERIFY(!rnd.ranDry);
    // The ball moves by the new step in the very tick that changed it: from -1 with a new step of
    // 200 it lands on 199.
    QCOMPARE(r.ballLeft, ball.left + xStep);
    QCOMPARE(r.ballTop, ball.top + yStep);
    QCOMPARE(c.started, 2);
    QCOMPARE(c.minSpeed, 100);
}

void TestGame::scoring_data()
{
    // Where the ball stands after the move; the box is 1080..1695 both ways
    // round 1200..1815, the ball 255 wide and high.
    QTest::addColumn<float>("left");
    // A point needs the ball strictly inside on all four sides. On the right, 1440 + 255 = 1695
    // touches the edge and fails, while 1439 + 255 = 1694 scores; below, 1560 + 255 = 1815 fails
    // in the same way.
    QTest::addColumn<float>("top");
    QTest::addColumn<bool>("scores");
    QTest::newRow("on the left edge") << 1080.0f << 1300.0f << false;
    QTest::newRow("one twip right of it") << 1081.0f << 1300.0f << true;
    QTest::newRow("on the top edge") << 1300.0f << 1200.0f << false;
    QTest::newRow("one twip below it") << 1300.0f << 1201.0f << true;
    QTest::newRow("on the right edge") << 1440.0f << 1300.0f << false;
    QTest::newRow("one twip left of it") << 1439.0f << 1300.0f << true;
    QTest::newRow("on the bottom edge") << 1300.0f << 1560.0f << false;
    QTest::newRow("one twip above it") << 1300.0f << 1559.0f << true;
    QTest::newRow("half outside") << 1600.0f << 1300.0f << false;
    QTest::newRow("far away") << 100.0f << 100.0f << false;
}

void TestGame::scoring()
{
    QFETCH(float, left);
    QFETCH(float, top);
    QFETCH(bool, scores);

    ScriptedRandom rnd;
    // Starting from 4 shows that a point adds to the score instead of setting it.
    GameCounters c = running(50, 50, 4);
    // The test looks at the position after the move.
    const TwipsRect ball{left - 50, top - 50, 255, 255};
    const TickResult r = gameTick(c, ball, kBox, 3840, 2925, rnd.source());

    QCOMPARE(r.ballLeft, left);
    QCOMPARE(r.ballTop, top);
    QCOMPARE(r.scored, scores);
    QCOMPARE(c.score, scores ? 5 : 4);
    // The caption is filled only on a tick that scores, so a caller must look at `scored` before
    // showing it.
    QCOMPARE(r.caption, scores ? QStringLiteral("Score: 5") : QString());
}

void TestGame::scoresOnEveryTickInside()
{
    ScriptedRandom rnd;
    const RandomSource src = rnd.source();
    GameCounters c;
    TwipsRect ball = gamedesign::ball;
    const TwipsRect box{1500, 1350, 615, 615};

    QStringList captions;
    // Points are given for each tick spent inside, not for each entry into the box, so one pass of
    // the ball can score several times.
    for (int i = 0; i < 4; ++i) {
        const TickResult r = gameTick(c, ball, box, 3840, 2925, src);
        ball.left = r.ballLeft;
        ball.top = r.ballTop;
        captions << (r.scored ? r.caption : QStringLiteral("-"));
    }
    // 1730,1610 and 1780,1660 lie inside; at 1830,1710 the ball's bottom
    // sits on the box's bottom edge, and then it is out.
    QCOMPARE(captions, (QStringList{"Score: 1", "Score: 2", "-", "-"}));
    QCOMPARE(c.score, 2);
}

void TestGame::scoreStopsAtTheCounterLimit()
{
    ScriptedRandom rnd;
    // One below the largest 16-bit value. The first tick reaches 32767; the second still reports a
    // point and a caption, but the counter holds, since one more would not fit. The ball is passed
    // in afresh each time and so stays in the box.
    GameCounters c = running(0, 0, 32766);
    const TwipsRect ball{1300, 1300, 255, 255};
    for (const char *expected : {"Score: 32767", "Score: 32767"}) {
        const TickResult r = gameTick(c, ball, kBox, 3840, 2925, rnd.source());
        QVERIFY(r.scored);
        QCOMPARE(r.caption, QString::fromLatin1(expected));
        QCOMPARE(c.score, 32767);
    }
}

void TestGame::drop_data()
{
    // x and y are the pointer at the drop. On the window surface the box's corner becomes the
    // pointer minus the shift: 2400 - 300 = 2100 and 600 - 150 = 450. Over the box, over the label
    // or outside the client area the box stays.
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<TwipsRect>("box");
    // xShift, yShift 300, 150; client area 3840 x 2925.
    QTest::newRow("window surface") << 2400.0f << 600.0f << TwipsRect{2100, 450, 615, 615};
    QTest::newRow("over the box") << 1500.0f << 1500.0f << kBox;
    QTest::newRow("box's top-left corner") << 1080.0f << 1200.0f << kBox;
    // Left and top edges belong to a control, right and bottom edges do not: x = 1080 is still
    // over the box, but x = 1080 + 615 = 1695 is already the window surface.
    QTest::newRow("just past its right edge") << 1695.0f << 1500.0f << TwipsRect{1395, 1350, 615, 615};
    QTest::newRow("over the score label") << 1500.0f << 100.0f << kBox;
    QTest::newRow("just past the label's bottom") << 1500.0f << 255.0f << TwipsRect{1200, 105, 615, 615};
    // The result is not clamped, so a drop near the corner leaves the box partly outside, at 15 -
    // 300 = -285 and 15 - 135 - 15 = -135.
    QTest::newRow("near the top-left corner") << 15.0f << 15.0f << TwipsRect{-285, -135, 615, 615};
    QTest::newRow("outside the client area") << 3840.0f << 600.0f << kBox;
    QTest::newRow("left of the client area") << -15.0f << 600.0f << kBox;
}

void TestGame::drop()
{
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(TwipsRect, box);
    // Two steps: first what lies under the pointer is decided, then droppedBox either moves the
    // box or returns it unchanged.
    const DropTarget t = dropTargetAt(x, y, kBox, gamedesign::scoreLabel, 3840, 2925);
    QCOMPARE(droppedBox(kBox, t, x, y, 300, 150), box);
}

void TestGame::resize_data()
{
    QTest::addColumn<TwipsRect>("box");
    QTest::addColumn<float>("outerW");
    QTest::addColumn<float>("outerH");
    QTest::addColumn<TwipsRect>("after");
    const TwipsRect b{2000, 1500, 615, 615};
    QTest::newRow("box within") << b << 3840.0f << 2925.0f << b;
    // Only the axis that is passed goes back to 0: 1500 > 1499 resets the top, and the left stays
    // at 2000. A top equal to the height is not beyond it and stays.
    QTest::newRow("top beyond height") << b << 3840.0f << 1499.0f << TwipsRect{2000, 0, 615, 615};
    QTest::newRow("top on height") << b << 3840.0f << 1500.0f << b;
    QTest::newRow("left beyond width") << b << 1999.0f << 2925.0f << TwipsRect{0, 1500, 615, 615};
    QTest::newRow("left on width") << b << 2000.0f << 2925.0f << b;
    QTest::newRow("both") << b << 100.0f << 100.0f << TwipsRect{0, 0, 615, 615};
    // Only positions past the right or bottom limit are reset, so a box dropped partly outside at
    // the top left keeps its place.
    QTest::newRow("negative stays") << TwipsRect{-300, -200, 615, 615} << 100.0f << 100.0f
                                    << TwipsRect{-300, -200, 615, 615};
}

void TestGame::resize()
{
    QFETCH(TwipsRect, box);
    QFETCH(float, outerW);
    QFETCH(float, outerH);
    QFETCH(TwipsRect, after);
    QCOMPARE(resizedBox(box, outerW, outerH), after);
}

// ---------------------------------------------------------------- window

void TestGame::designedWindow()
{
    Env env;
    // Built directly and not through openWindow, because that stops the timer and this test must
    // find it running as soon as the window is constructed.
    frmBreak w(env.desktop.sound(), env.soundFile);
    QCOMPARE(w.objectName(), QStringLiteral("frmBreak"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Tolvane \"Take a Break\""));
    QCOMPARE(w.geometry(), QRect(268, 168, 256, 195));
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(w.minimumSize() != w.maximumSize()); // sizable

    auto *timer = w.findChild<QTimer *>(QStringLiteral("Timer1"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 25);
    QVERIFY(timer->isActive());

    auto *box = w.findChild<QLabel *>(QStringLiteral("Box"));
    auto *score = w.findChild<QLabel *>(QStringLiteral("lblScore"));
    auto *ball = w.findChild<QWidget *>(QStringLiteral("Ball"));
    QVERIFY(box && score && ball);
    QCOMPARE(box->geometry(), QRect(72, 80, 41, 41));
    QVERIFY(box->text().isEmpty());
    QCOMPARE(score->geometry(), QRect(80, 0, 81, 17));
    QCOMPARE(score->text(), QStringLiteral("Score  0"));
    QVERIFY(score->alignment() & Qt::AlignHCenter);
    QCOMPARE(ball->geometry(), QRect(112, 104, 17, 17));
    // Mouse events pass through the ball to what lies beneath, so it can't get in the way of
    // grabbing the box or of a drop.
    QVERIFY(ball->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The ball stands in front of the box and the label.
    const QObjectList kids = w.children();
    // Sibling widgets are painted in the order of the child list, so a later child lies in front.
    QVERIFY(kids.indexOf(ball) > kids.indexOf(box));
    QVERIFY(kids.indexOf(ball) > kids.indexOf(score));

    QCOMPARE(w.ballRect(), gamedesign::ball);
    QCOMPARE(w.boxRect(), gamedesign::box);
}

void TestGame::drawing()
{
    Env env;
    ScriptedRandom rnd;
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    // Bring the box under the ball: grabbed at its centre, dropped so that
    // it stands at 1500, 1350 (100, 90 px).
    dragBox(*w, {20, 20}, {120, 110});
    QCOMPARE(w->boxRect(), (TwipsRect{1500, 1350, 615, 615}));

    // No tick has run, so the ball still covers 112 to 128 by 104 to 120 px, and the samples are
    // placed around that. The pixel positions hold at a device pixel ratio of 1.
    const QImage img = w->grab().toImage();
    QCOMPARE(QColor(img.pixel(10, 150)), QColor(192, 192, 192)); // window
    QCOMPARE(QColor(img.pixel(105, 125)), QColor(0, 255, 255));  // box
    QCOMPARE(QColor(img.pixel(100, 90)), QColor(Qt::black));     // box border
    QCOMPARE(QColor(img.pixel(120, 112)), QColor(255, 0, 0));    // ball, over the box
    QCOMPARE(QColor(img.pixel(112, 104)), QColor(0, 255, 255));  // box, outside the circle
    QCOMPARE(QColor(img.pixel(85, 8)), QColor(192, 192, 192));   // label: transparent
    QCOMPARE(QColor(img.pixel(80, 8)), QColor(Qt::black));       // label border
}

void TestGame::windowTicksAndBounces()
{
    // The window's outer size, frame included, bounds the ball: it runs
    // past the client area before it turns. With every draw 0 a bounce
    // step is 100.
    Env env;
    // Left without numbers on purpose: each draw then returns 0.0, which is what gives the bounce
    // step of 100.
    ScriptedRandom rnd;
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    auto *ball = w->findChild<QWidget *>(QStringLiteral("Ball"));
    showFramed(*w);
    // The checks in showFramed end only that helper; without this the test would go on with a
    // window that lacks the frame it depends on.
    if (QTest::currentTestFailed())
        return;
    setOuterSize(*w, {256, 195});
    QCOMPARE(w->outerWidth(), 3840.0f);
    QCOMPARE(w->outerHeight(), 2925.0f);
    QVERIFY(w->height() * 15 < 2965); // where the ball's bottom is before it turns

    const auto tick = [&](int n) {
        for (int i = 0; i < n; ++i)
            w->Timer1_Timer();
    };
    tick(1);
    QCOMPARE(w->ballRect(), (TwipsRect{1730, 1610, 255, 255}));
    QCOMPARE(ball->pos(), QPoint(115, 107)); // 1730/15, 1610/15 rounded
    // 23 ticks of 50 in all: 1680 + 1150 = 2830 and 1560 + 1150 = 2710. The edges are tested
    // before the move, so the bottom at 2965 counts only at the next tick.
    tick(22);
    QCOMPARE(w->ballRect(), (TwipsRect{2830, 2710, 255, 255})); // bottom 2965: beyond, not yet tested
    QCOMPARE(rnd.draws, 0);
    // The bottom edge turns only the vertical step: x goes on to 2880, y goes back by 100 to 2610.
    tick(1);
    QCOMPARE(w->ballRect(), (TwipsRect{2880, 2610, 255, 255}));
    QCOMPARE(rnd.draws, 1);
    // 2880 + 15 * 50 = 3630 and 2610 - 15 * 100 = 1110. The next tick turns x as well, to 3630 -
    // 100 = 3530.
    tick(15);
    QCOMPARE(w->ballRect(), (TwipsRect{3630, 1110, 255, 255})); // right 3885: beyond
    tick(1);
    QCOMPARE(w->ballRect(), (TwipsRect{3530, 1010, 255, 255}));
    QCOMPARE(rnd.draws, 2);
    QCOMPARE(ball->pos(), QPoint(235, 67));
    QCOMPARE(w->counters().score, 0);
    QVERIFY(env.desktop.sounds.isEmpty());
}

void TestGame::dragShowsOutlineAndScores()
{
    Env env;
    ScriptedRandom rnd;
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    auto *box = w->findChild<QLabel *>(QStringLiteral("Box"));
    auto *score = w->findChild<QLabel *>(QStringLiteral("lblScore"));
    auto *outline = w->findChild<QWidget *>(QStringLiteral("BoxDragOutline"));
    QVERIFY(outline);
    QVERIFY(outline->isHidden());

    // Grabbed 40, 40 px (600, 600 twips) into the box.
    QTest::mousePress(box, Qt::RightButton, {}, {40, 40});
    QVERIFY(!outline->isHidden());
    // The box has not moved yet, so its position is still 72, 80 and the pointer is sent as 68,
    // 50. The outline keeps the grab offset: 140 - 40 = 100 and 130 - 40 = 90.
    QTest::mouseMove(box, QPoint(140, 130) - box->pos());
    QCOMPARE(outline->geometry(), QRect(100, 90, 41, 41)); // under the pointer
    QCOMPARE(box->geometry(), QRect(72, 80, 41, 41));      // the box waits for the drop
    QCOMPARE(w->boxRect(), gamedesign::box);
    QTest::mouseRelease(box, Qt::RightButton, {}, QPoint(140, 130) - box->pos());
    QVERIFY(outline->isHidden());
    QCOMPARE(w->boxRect(), (TwipsRect{1500, 1350, 615, 615}));
    QCOMPARE(box->geometry(), QRect(100, 90, 41, 41));

    // The tick moves the ball to 1730, 1610, inside the box now reaching from 1500, 1350 to 2115,
    // 1965, so this first tick already scores.
    w->Timer1_Timer();
    QCOMPARE(score->text(), QStringLiteral("Score: 1"));
    const QString wav = env.soundFile;
    QCOMPARE(env.desktop.sounds, QStringList{wav});
    w->Timer1_Timer();
    QCOMPARE(score->text(), QStringLiteral("Score: 2"));
    QCOMPARE(env.desktop.sounds, (QStringList{wav, wav})); // a new point starts it again
    w->Timer1_Timer(); // bottom on the box's bottom edge
    QCOMPARE(score->text(), QStringLiteral("Score: 2"));
    QCOMPARE(env.desktop.sounds.size(), 2);
}

void TestGame::dropInWindow_data()
{
    // Grabbed at 10, 20 px; the box stands at 72, 80 px, 41 x 41; the label
    // at 80, 0, 81 x 17; the ball at 112, 104, 17 x 17.
    QTest::addColumn<QPoint>("drop");
    QTest::addColumn<QPoint>("boxAt"); // px
    const QPoint stays(72, 80);
    QTest::newRow("window surface") << QPoint(200, 150) << QPoint(190, 130);
    QTest::newRow("short drag, still over the box") << QPoint(90, 110) << stays;
    QTest::newRow("over the score label") << QPoint(100, 5) << stays;
    // The box ends at 72 + 41 = 113 px. At x = 120 only the ball lies over the window surface, so
    // the drop counts as one on the window; at x = 112 the box is beneath the ball and the drop
    // leaves it in place.
    QTest::newRow("over the ball beside the box") << QPoint(120, 110) << QPoint(110, 90);
    QTest::newRow("over the ball where it covers the box") << QPoint(112, 110) << stays;
    // 2 - 10 = -8 and 3 - 20 = -17: the pointer is still inside the window, so the drop counts
    // although the box sticks out.
    QTest::newRow("near the corner: partly outside") << QPoint(2, 3) << QPoint(-8, -17);
    QTest::newRow("beyond the window") << QPoint(300, 100) << stays;
}

void TestGame::dropInWindow()
{
    QFETCH(QPoint, drop);
    QFETCH(QPoint, boxAt);
    Env env;
    ScriptedRandom rnd;
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    dragBox(*w, {10, 20}, drop);
    QCOMPARE(w->boxRect(), (TwipsRect{float(boxAt.x() * 15), float(boxAt.y() * 15), 615, 615}));
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("Box"))->pos(), boxAt);
}

void TestGame::resizeWindow_data()
{
    // The box stands at 72, 80 px (1080, 1200 twips).
    QTest::addColumn<QSize>("outer"); // px, frame included
    QTest::addColumn<QPoint>("boxAt"); // px
    QTest::newRow("larger") << QSize(400, 300) << QPoint(72, 80);
    // 79 px are 1185 twips, less than the box's top at 1200, so the top goes to 0; 80 px are
    // exactly 1200 and leave it.
    QTest::newRow("top beyond the height") << QSize(256, 79) << QPoint(72, 0);
    QTest::newRow("top on the height") << QSize(256, 80) << QPoint(72, 80);
    QTest::newRow("left beyond the width") << QSize(71, 195) << QPoint(0, 80);
    QTest::newRow("left on the width") << QSize(72, 195) << QPoint(72, 80);
    QTest::newRow("both") << QSize(50, 50) << QPoint(0, 0);
}

void TestGame::resizeWindow()
{
    QFETCH(QSize, outer);
    QFETCH(QPoint, boxAt);
    Env env;
    ScriptedRandom rnd;
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    showFramed(*w);
    if (QTest::currentTestFailed())
        return;
    setOuterSize(*w, outer);
    // Checked first, so that a platform refusing so small a window shows up here and not as a
    // wrong box position.
    QCOMPARE(w->frameGeometry().size(), outer);
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("Box"))->pos(), boxAt);
    QCOMPARE(w->boxRect(), (TwipsRect{float(boxAt.x() * 15), float(boxAt.y() * 15), 615, 615}));
    QCOMPARE(w->ballRect(), gamedesign::ball); // the ball is left to the ticks
}

void TestGame::newOpeningStartsFromDesign()
{
    Env env;
    ScriptedRandom rnd;
    {
        // The inner block destroys the first window before the second opens. Its moved box and
        // score of 2 must leave no trace, which would fail if the game kept state outside the
        // window.
        auto w = openWindow(env.desktop, env.soundFile, rnd);
        dragBox(*w, {40, 40}, {140, 130});
        w->Timer1_Timer();
        w->Timer1_Timer();
        QCOMPARE(w->counters().score, 2);
    }
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    QCOMPARE(w->boxRect(), gamedesign::box);
    QCOMPARE(w->ballRect(), gamedesign::ball);
    QCOMPARE(w->counters(), GameCounters{});
    QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lblScore"))->text(), QStringLiteral("Score  0"));
    w->Timer1_Timer();
    QCOMPARE(w->ballRect(), (TwipsRect{1730, 1610, 255, 255}));
    QCOMPARE(w->counters(), (GameCounters{0, 100, 50, 50, 2}));
}

void TestGame::modalOpeningRunsTheTimer()
{
    Env env;
    frmBreak w(env.desktop.sound(), env.soundFile);
    auto *timer = w.findChild<QTimer *>(QStringLiteral("Timer1"));
    bool modal = false, ticking = false;
    // exec() blocks until the window closes, so the checks are queued beforehand and run inside
    // its event loop. Without the close() at the end the test would never return.
    QTimer::singleShot(0, &w, [&] {
        modal = w.isModal() && w.isVisible();
        ticking = timer->isActive();
        w.close();
    });
    w.exec();
    QVERIFY(modal);
    QVERIFY(ticking);
    QVERIFY(!timer->isActive()); // closing ends the game
}

// Escape closes the game window, as its close box does, and ends the game.
void TestGame::escapeCloses()
{
    Env env;
    frmBreak w(env.desktop.sound(), env.soundFile);
    auto *timer = w.findChild<QTimer *>(QStringLiteral("Timer1"));
    bool ticking = false;
    QTimer::singleShot(0, &w, [&] {
        ticking = w.isVisible() && timer->isActive();
        // The key press must come from inside the running exec(), whose result then shows that the
        // dialog was rejected, not accepted.
        QTest::keyClick(&w, Qt::Key_Escape);
    });
    QCOMPARE(w.exec(), int(QDialog::Rejected));
    QVERIFY(ticking);
    QVERIFY(!w.isVisible());
    QVERIFY(!timer->isActive());
}

// Screen readers name the box and the ball, and read the score as it goes.
void TestGame::readByScreenReaders()
{
    Env env;
    ScriptedRandom rnd;
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    // A missing widget or interface yields an empty name, so the comparison fails with a message
    // instead of the test crashing.
    auto name = [&](const char *object) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w->findChild<QWidget *>(QLatin1String(object)));
        return a ? a->text(QAccessible::Name) : QString();
    };
    QCOMPARE(name("Box"), QStringLiteral("Playing field"));
    QCOMPARE(name("Ball"), QStringLiteral("Ball"));
    QCOMPARE(name("lblScore"), QStringLiteral("Score  0"));
    dragBox(*w, {40, 40}, {140, 130});
    w->Timer1_Timer();
    QCOMPARE(name("lblScore"), QStringLiteral("Score: 1"));
}

// A screen reader walks the window's parts from the window down: the score
// is one of them, a text named by what it shows as it changes, and no part
// goes unnamed.
void TestGame::scoreIsReadAsItChanges()
{
    Env env;
    ScriptedRandom rnd;
    auto w = openWindow(env.desktop, env.soundFile, rnd);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(w.get());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Dialog);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Tolvane \"Take a Break\""));
    // Searches the window's children anew at each call, as a screen reader would. The prefix
    // "Score" matches both the opening text "Score  0" and later ones such as "Score: 1".
    auto score = [&]() -> QAccessibleInterface * {
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface *child = window->child(i);
            if (child && child->role() == QAccessible::StaticText
                && child->text(QAccessible::Name).startsWith(QLatin1String("Score")))
                return child;
        }
        return nullptr;
    };
    QStringList parts;
    for (int i = 0; i < window->childCount(); ++i)
        parts.append(window->child(i)->text(QAccessible::Name));
    // An empty name equals QString(), so any unnamed part is caught, and the joined list shows in
    // the message which one it is.
    QVERIFY2(!parts.contains(QString()), qPrintable(parts.join(u'|')));
    QVERIFY2(score(), qPrintable(parts.join(u'|')));
    QCOMPARE(score()->text(QAccessible::Name), QStringLiteral("Score  0"));

    dragBox(*w, {40, 40}, {140, 130});
    w->Timer1_Timer();
    QCOMPARE(score()->text(QAccessible::Name), QStringLiteral("Score: 1"));
}

void TestGame::unplayableSoundDoesNotStopTheGame()
{
    // The real desktop layer, first with no score.wav, then with one that
    // is no sound at all.
    Env env;
    // Declared before the window, so that the desktop and the player handed to it are still there
    // when the window is destroyed.
    QtDesktop desktop(std::make_unique<QtSoundPlayer>());
    ScriptedRandom rnd;
    auto w = openWindow(desktop, env.soundFile, rnd);
    auto *score = w->findChild<QLabel *>(QStringLiteral("lblScore"));
    dragBox(*w, {40, 40}, {140, 130});
    w->Timer1_Timer();
    QCOMPARE(score->text(), QStringLiteral("Score: 1"));

    // Written to the path the window was given at its opening, so the next point meets an existing
    // file with unusable content.
    QFile f(env.soundFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("RIFF, but nothing of a sound");
    f.close();
    w->Timer1_Timer();
    QCOMPARE(score->text(), QStringLiteral("Score: 2"));
    // A third tick shows the ball still moving after both failed sounds: 1680 + 3 * 50 = 1830 and
    // 1560 + 3 * 50 = 1710.
    w->Timer1_Timer();
    QCOMPARE(w->ballRect(), (TwipsRect{1830, 1710, 255, 255}));
}

void TestGame::soundFile()
{
    // The sound shipped beside the program: a short mono 16-bit PCM WAV.
    QFile f(qEnvironmentVariable("SNIPWARD_SOURCE_DIR") + QStringLiteral("/resources/score.wav"));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const QByteArray d = f.readAll();
    // 44 bytes is the length of a plain PCM WAV header, so more than that means there are samples,
    // and it keeps the fixed offsets read below within the data.
    QVERIFY(d.size() > 44 && d.size() < 20 * 1024);
    QCOMPARE(d.left(4), QByteArray("RIFF"));
    QCOMPARE(d.mid(8, 8), QByteArray("WAVEfmt "));
    // WAV numbers are stored low byte first: the bytes 0x10, 0x00 read as 16. The cast to quint8
    // keeps a byte above 127 from turning negative where char is signed.
    const auto u16 = [&](int at) { return quint8(d[at]) | quint8(d[at + 1]) << 8; };
    QCOMPARE(u16(20), 1);  // PCM
    QCOMPARE(u16(22), 1);  // mono
    QCOMPARE(u16(34), 16); // bits per sample
    // The data chunk at offset 36 means the format chunk has its plain 16-byte length and no other
    // chunk stands between them.
    QCOMPARE(d.mid(36, 4), QByteArray("data"));
}

QTEST_MAIN(TestGame)
#include "test_game.moc"
