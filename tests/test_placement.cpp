// SPDX-License-Identifier: GPL-3.0-or-later
// Window placement under a real X server with a window manager (openbox):
// where the main window and the editor come up, designed or stored, when
// the window manager frames them late (stopped for a second), with stored
// sizes that are no size at all, and on a high-density screen
// (QT_SCALE_FACTOR=2, the run ctest calls test_placement_dense); and the
// About and splash windows, centred. Every check waits for the placement to
// be done (the window manager's events), then asks the X server where the
// window really is.
//
// A window manager that is late matters most for the first window a
// program shows (nothing tells yet what frame it adds): those cases run the
// main window (--place-once SETTINGS) or the splash (--splash-once) in a
// fresh process of this program, which prints where it came up.

#include "settings/settingsstore.h"
#include "support/fakes.h"
#include "support/windows.h"
#include "ui/main/appcontext.h"
#include "ui/dialogs/editorcontroller.h"
#include "ui/dialogs/frmabout.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/main/frmmain.h"
#include "ui/placement/windowplacement.h"
#include "ui/placement/wmevents.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

using namespace snip;

namespace {

constexpr int kPlacedWithin = 20000; // ms: the longest wait for the window manager

// The window manager stopped (SIGSTOP) for a second from now: it frames
// and places windows late, as on a loaded machine. Continued at the latest
// when this goes. The continuing comes from a thread of its own: a window
// manager stopped while it holds the X server keeps this thread waiting for
// the X server's answers, so a timer of its event loop would never fire.
class LateWindowManager
{
public:
    LateWindowManager()
    {
        const pid_t pid = qEnvironmentVariableIntValue("SNIPWARD_WM_PID");
        if (pid <= 0 || ::kill(pid, SIGSTOP) != 0)
            return;
        m_stopped = true;
        m_continue = std::thread([this, pid] {
            std::unique_lock lock(m_mutex);
            m_ended.wait_for(lock, std::chrono::seconds(1), [this] { return m_ending; });
            ::kill(pid, SIGCONT);
        });
    }
    ~LateWindowManager()
    {
        if (!m_continue.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_ended.notify_all();
        m_continue.join();
    }
    bool stopped() const { return m_stopped; }

private:
    bool m_stopped = false;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_ending = false;
    std::thread m_continue;
};

struct Run
{
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath("s.conf")};
    test::FakeDesktop desktop;
    test::FakePrompter prompter;
    AppContext ctx{settings, desktop, test::unusedPrinter(), prompter, dir.path()};
    std::unique_ptr<frmMain> window;

    frmMain &open()
    {
        window = std::make_unique<frmMain>(ctx);
        window->show();
        return *window;
    }
};

bool framed(const QWidget *w)
{
    const std::optional<QMargins> m = frameExtentsOnScreen(w);
    return m && !m->isNull();
}

// The window's outer rectangle as the X server has it, once its placement
// is done and the window manager has framed it.
QRect placedFrame(QWidget *w)
{
    if (!QTest::qWaitFor([w] { return !placementPending(w) && framed(w); }, kPlacedWithin))
        return {};
    const std::optional<QRect> client = clientAreaOnScreen(w);
    if (!client)
        return {};
    const std::optional<QMargins> m = frameExtentsOnScreen(w);
    if (!m || m->isNull())
        return {}; // never framed
    return client->marginsAdded(*m);
}

QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Where a placed main window stands: its frame and its designed client
// area (below the menu bar), as the X server has them.
struct Placed
{
    QRect frame;
    QRect client;
};

Placed placedMain(frmMain &w)
{
    const QRect frame = placedFrame(&w);
    const QWidget *client = w.findChild<QWidget *>(QStringLiteral("frmMainClient"));
    if (frame.isNull() || !client)
        return {};
    return {frame, QRect(clientAreaOnScreen(&w)->topLeft() + client->pos(), client->size())};
}

// --place-once SETTINGS: the main window of a fresh process, as the program
// opens it; prints "frame X Y W H client X Y W H".
int placeOnce(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore settings(QString::fromLocal8Bit(argv[2]));
    test::FakeDesktop desktop;
    test::FakePrompter prompter;
    AppContext ctx(settings, desktop, test::unusedPrinter(), prompter, dir.path());
    frmMain w(ctx);
    w.show();
    const Placed p = placedMain(w);
    if (p.frame.isNull())
        return 1;
    printf("frame %d %d %d %d client %d %d %d %d\n", p.frame.x(), p.frame.y(), p.frame.width(), p.frame.height(),
           p.client.x(), p.client.y(), p.client.width(), p.client.height());
    return 0;
}

// --splash-once: the splash as the program's first window, in a fresh
// process; prints "frame X Y W H area X Y W H" (the available area of its
// screen).
int splashOnce(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("s.conf")));
    auto *splash = new frmSplash(settings, {});
    // Its tick would close it after 1.5 seconds, placed or not: only the
    // placement counts here.
    splash->findChild<QTimer *>(QStringLiteral("Timer1"))->stop();
    splash->load();
    const QRect frame = placedFrame(splash);
    if (frame.isNull())
        return 1;
    const QRect area = splash->screen()->availableGeometry();
    printf("frame %d %d %d %d area %d %d %d %d\n", frame.x(), frame.y(), frame.width(), frame.height(), area.x(),
           area.y(), area.width(), area.height());
    delete splash;
    return 0;
}

// Runs this program once more with these arguments and gives the words it
// printed.
void runChild(const QStringList &args, QStringList &words)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 2 * kPlacedWithin);
    QCOMPARE(child.exitCode(), 0);
    words = QString::fromLocal8Bit(child.readAllStandardOutput()).split(u' ', Qt::SkipEmptyParts);
}

// The frame in the middle of the area, within a pixel, and all of it on it.
void checkCentred(const QRect &frame, const QRect &area)
{
    QVERIFY2(!frame.isNull(), "the placement did not finish");
    QVERIFY2(area.contains(frame), qPrintable(describe(frame)));
    QVERIFY2(qAbs(frame.center().x() - area.center().x()) <= 1
                 && qAbs(frame.center().y() - area.center().y()) <= 1,
             qPrintable(QStringLiteral("frame %1, its middle %2,%3; the area's middle %4,%5")
                            .arg(describe(frame))
                            .arg(frame.center().x())
                            .arg(frame.center().y())
                            .arg(area.center().x())
                            .arg(area.center().y())));
}

bool dense() { return QGuiApplication::primaryScreen()->devicePixelRatio() > 1.5; }

} // namespace

class TestPlacement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X server");
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == u"2")
            QVERIFY2(dense(), "QT_SCALE_FACTOR=2 gives no high-density screen");
    }

    void placement_data();
    void placement();
    void lateWindowManager_data();
    void lateWindowManager();
    void noSizeStored_data();
    void noSizeStored();
    void storedWhollyUsable_data();
    void storedWhollyUsable();
    void editorDesigned();
    void aboutCentred();
    void splashCentred_data();
    void splashCentred();
};

namespace {

// The stored keys of a row: top, left, height, width; empty: not stored.
void writePlacement(SettingsStore &settings, const QStringList &texts)
{
    const char *keys[] = {"PositionTop", "PositionLeft", "PositionHeight", "PositionWidth"};
    for (int i = 0; i < 4; ++i) {
        if (!texts.value(i).isEmpty())
            settings.write(QString::fromLatin1(keys[i]), texts[i]);
    }
}

void placementCases()
{
    QTest::addColumn<QStringList>("texts"); // top, left, height, width; none: as designed
    QTest::addColumn<QRect>("expected");    // outer placement; empty: see checkPlaced
    QTest::newRow("as designed") << QStringList() << QRect();
    QTest::newRow("stored") << QStringList{"1500", "3000", "4500", "9000"} << QRect(200, 100, 600, 300);
    // Far off the right edge with no width: back on the screen.
    QTest::newRow("off the right edge, no width") << QStringList{"", "99999999999", "", "-5"} << QRect();
    QTest::newRow("larger than the desktop") << QStringList{"-600", "-900", "999999", "999999"} << QRect();
    // Partly off the right edge, 200 pixels of it showing: slid until all of
    // it shows, frame included.
    const QRect area = available();
    const QRect partlyOff(area.right() + 1 - 200, area.top() + 100, 400, 200);
    auto twips = [](int px) { return QString::number(toTwips(px)); };
    QTest::newRow("partly off the right edge")
        << QStringList{twips(partlyOff.y()), twips(partlyOff.x()), twips(partlyOff.height()),
                       twips(partlyOff.width())}
        << partlyOff.translated(-200, 0);
}

// Nothing stored: the client area of 10215 x 1905 twips at 1020, 3780, as
// designed; on a screen too small for it, all of the window shows. Stored:
// back where it was when all of it shows, slid until it does when it fits
// the available area, never larger than the available area, never off the
// screen.
void checkPlaced(const Placed &p, const QStringList &texts, const QRect &expected)
{
    QVERIFY2(!p.frame.isNull(), "the placement did not finish");
    const QRect area = available();
    if (texts.isEmpty()) {
        QVERIFY2(area.contains(p.frame), qPrintable(describe(p.frame)));
        if (!dense()) {
            QCOMPARE(p.client, QRect(68, 252, 681, 127));
        } else {
            // 681 logical pixels do not fit a 640-pixel screen: the window is
            // made no wider than the available area and moved onto it whole.
            QCOMPARE(p.frame.width(), area.width());
            QCOMPARE(p.client.y(), 252); // it fits from top to bottom
        }
        return;
    }
    if (!expected.isNull() && area.contains(expected)) {
        QCOMPARE(p.frame, expected);
        return;
    }
    QVERIFY2(p.frame.width() <= area.width() && p.frame.height() <= area.height(), qPrintable(describe(p.frame)));
    const QRect seen = p.frame.intersected(area);
    QVERIFY2(seen.width() >= 16 && seen.height() >= 16, qPrintable(describe(p.frame)));
}

} // namespace

void TestPlacement::placement_data() { placementCases(); }

void TestPlacement::placement()
{
    QFETCH(QStringList, texts);
    QFETCH(QRect, expected);
    Run run;
    writePlacement(run.settings, texts);
    const Placed p = placedMain(run.open());
    checkPlaced(p, texts, expected);
}

void TestPlacement::lateWindowManager_data() { placementCases(); }

// The same with the window manager stopped for a second while the program
// starts: the placement waits for it to frame the window.
void TestPlacement::lateWindowManager()
{
    QFETCH(QStringList, texts);
    QFETCH(QRect, expected);
    QTemporaryDir dir;
    const QString settingsPath = dir.filePath(QStringLiteral("s.conf"));
    {
        SettingsStore settings(settingsPath);
        writePlacement(settings, texts);
    }
    LateWindowManager wm;
    if (!wm.stopped())
        QSKIP("SNIPWARD_WM_PID names no window manager to stop (tests/run-in-x11.sh sets it)");
    QStringList f;
    runChild({QStringLiteral("--place-once"), settingsPath}, f);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f.size(), 10);
    const Placed p{QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()),
                   QRect(f[6].toInt(), f[7].toInt(), f[8].toInt(), f[9].toInt())};
    checkPlaced(p, texts, expected);
}

void TestPlacement::noSizeStored_data()
{
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("width");
    QTest::newRow("0 and 0") << "0" << "0";
    QTest::newRow("nan and nan") << "nan" << "nan";
    QTest::newRow("negative") << "-300" << "-1";
}

// A stored size of no size opens a usable window (title bar and menu bar
// readable), and closing stores that usable size, so that the next start is
// no sliver either.
void TestPlacement::noSizeStored()
{
    QFETCH(QString, height);
    QFETCH(QString, width);
    Run run;
    run.settings.write(QStringLiteral("PositionHeight"), height);
    run.settings.write(QStringLiteral("PositionWidth"), width);
    frmMain &w = run.open();
    const QRect frame = placedFrame(&w);
    QVERIFY2(!frame.isNull(), "the placement did not finish");
    const QSize least = usableMinimumClient(&w);
    QVERIFY2(w.width() >= least.width() && w.height() >= least.height(),
             qPrintable(QStringLiteral("%1x%2").arg(w.width()).arg(w.height())));
    QVERIFY(least.width() >= w.menuBar()->sizeHint().width());
    QVERIFY(least.height() > w.menuBar()->sizeHint().height());
    // Every menu of the menu bar shows.
    const QList<QAction *> menus = w.menuBar()->actions();
    QVERIFY(w.menuBar()->actionGeometry(menus.last()).right() < w.menuBar()->width());

    w.close();
    const float storedWidth = run.settings.read(QStringLiteral("PositionWidth"), QString()).toFloat();
    const float storedHeight = run.settings.read(QStringLiteral("PositionHeight"), QString()).toFloat();
    QVERIFY(storedWidth >= float(toTwips(least.width())));
    QVERIFY(storedHeight >= float(toTwips(least.height())));
}

void TestPlacement::storedWhollyUsable_data()
{
    QTest::addColumn<bool>("editor");
    QTest::addColumn<QStringList>("texts"); // top, left, height, width, twips
    // Where the main window stood at scale 1: at scale 2 (640 pixels across)
    // it is wider than the screen.
    QTest::newRow("stored at scale 1") << false << QStringList{"3195", "1005", "2565", "10245"};
    // 3000 x 2000 pixels, larger than the screen, at 100, 100 and at -400, -200.
    QTest::newRow("larger than the desktop, at 100, 100") << false << QStringList{"1500", "1500", "30000", "45000"};
    QTest::newRow("larger than the desktop, at -400, -200")
        << false << QStringList{"-3000", "-6000", "30000", "45000"};
    QTest::newRow("the editor at size 0") << true << QStringList{"", "", "0", "0"};
}

// A stored placement that the screen cannot hold as it is opens a window
// that lies wholly on the available area, frame and title bar included,
// with every one of its controls whole inside it.
void TestPlacement::storedWhollyUsable()
{
    QFETCH(bool, editor);
    QFETCH(QStringList, texts);
    Run run;
    if (editor) {
        const char *keys[] = {"EditPositionTop", "EditPositionLeft", "EditPositionHeight", "EditPositionWidth"};
        for (int i = 0; i < 4; ++i) {
            if (!texts.value(i).isEmpty())
                run.settings.write(QString::fromLatin1(keys[i]), texts[i]);
        }
    } else {
        writePlacement(run.settings, texts);
    }
    frmMain &w = run.open();
    QWidget *window = &w;
    QWidget *inside = w.findChild<QWidget *>(QStringLiteral("frmMainClient"));
    QStringList controls{"lstTitles", "lblCode", "lblKeyCaption", "lblKey", "cmdSearch", "txtSearch"};
    if (editor) {
        QVERIFY(!placedFrame(&w).isNull());
        w.mnuFileNew_Click();
        window = inside = test::openEditor(w);
        QVERIFY(window);
        controls = {"Label1", "txtTitle", "Label2", "txtKey", "Label3", "txtCode", "cmdSave", "cmdCancel"};
    }
    const QRect frame = placedFrame(window);
    QVERIFY2(!frame.isNull(), "the placement did not finish");
    QVERIFY2(available().contains(frame), qPrintable(describe(frame)));
    QVERIFY(inside);
    for (const QString &name : std::as_const(controls)) {
        const QWidget *c = inside->findChild<QWidget *>(name);
        QVERIFY2(c && c->isVisible(), qPrintable(name));
        QVERIFY2(inside->rect().contains(c->geometry()),
                 qPrintable(QStringLiteral("%1 at %2 in %3").arg(name, describe(c->geometry()), describe(inside->rect()))));
    }
    if (!editor) {
        const QList<QAction *> menus = w.menuBar()->actions();
        QVERIFY(w.menuBar()->actionGeometry(menus.last()).right() < w.menuBar()->width());
    }
}

// The editor opens centred, all of it on the screen, frame included.
void TestPlacement::editorDesigned()
{
    Run run;
    frmMain &w = run.open();
    QVERIFY(!placedFrame(&w).isNull());
    LateWindowManager wm;
    w.mnuFileNew_Click();
    frmEdit *e = test::openEditor(w);
    QVERIFY(e);
    const QRect frame = placedFrame(e);
    QVERIFY2(!frame.isNull(), "the placement did not finish");
    QCOMPARE(e->size(), QSize(389, 181)); // 5835 x 2715 twips
    const QRect area = e->screen()->availableGeometry();
    QVERIFY2(area.contains(frame), qPrintable(describe(frame)));
    QVERIFY(qAbs(frame.center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(frame.center().y() - area.center().y()) <= 1);
    e->close();
}

// About opens centred on the screen by its frame, as the editor does, also
// when the window manager frames it late.
void TestPlacement::aboutCentred()
{
    Run run;
    frmMain &w = run.open();
    QVERIFY(!placedFrame(&w).isNull());
    LateWindowManager wm;
    QRect frame;
    QRect area;
    bool opened = false;
    // About runs modal: looked at from inside its own event loop.
    QTimer::singleShot(0, &w, [&] {
        auto *about = w.findChild<frmAbout *>();
        if (!about)
            return;
        opened = true;
        frame = placedFrame(about);
        area = about->screen()->availableGeometry();
        about->close();
    });
    w.mnuHelpAbout_Click();
    QVERIFY2(opened, "no About window");
    checkCentred(frame, area);
}

void TestPlacement::splashCentred_data()
{
    QTest::addColumn<bool>("late");
    QTest::newRow("window manager on time") << false;
    QTest::newRow("window manager late") << true;
}

// The splash, the first window the program shows (no frame seen yet),
// opens centred on the screen by its frame.
void TestPlacement::splashCentred()
{
    QFETCH(bool, late);
    std::optional<LateWindowManager> wm;
    if (late) {
        wm.emplace();
        if (!wm->stopped())
            QSKIP("SNIPWARD_WM_PID names no window manager to stop (tests/run-in-x11.sh sets it)");
    }
    QStringList f;
    runChild({QStringLiteral("--splash-once")}, f);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(f.size(), 10);
    checkCentred(QRect(f[1].toInt(), f[2].toInt(), f[3].toInt(), f[4].toInt()),
                 QRect(f[6].toInt(), f[7].toInt(), f[8].toInt(), f[9].toInt()));
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--place-once") == 0)
        return placeOnce(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--splash-once") == 0)
        return splashOnce(argc, argv);
    QApplication app(argc, argv);
    TestPlacement test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_placement.moc"
