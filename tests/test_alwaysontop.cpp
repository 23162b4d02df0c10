// SPDX-License-Identifier: GPL-3.0-or-later
// Always on Top under a real X server with a window manager: the window
// manager keeps the window above others, and switching it neither moves,
// resizes nor hides the window. Each step waits for the window manager's
// answer (the window placed, its _NET_WM_STATE changed), then asks the X
// server where the window is.

#include "settings/settingsstore.h"
#include "support/fakes.h"
#include "ui/main/appcontext.h"
#include "platform/qtdesktop.h"
#include "ui/main/frmmain.h"
#include "ui/placement/windowplacement.h"
#include "ui/placement/wmevents.h"

#include <QAction>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace snip;

namespace {

// The window manager's state atoms of the frame's client window.
QString netWmState(QWidget *w)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(w->winId()), "_NET_WM_STATE"});
    xprop.waitForFinished(5000);
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

} // namespace

class TestAlwaysOnTop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X server");
    }

    void switchesWithoutMovingOrHiding()
    {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath("s.conf"));
        QtDesktop desktop;
        test::FakePrompter prompter;
        AppContext ctx(settings, desktop, test::unusedPrinter(), prompter, dir.path());
        frmMain w(ctx); // first start: on top by default
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(netWmState(&w).contains("_NET_WM_STATE_ABOVE"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!placementPending(&w), 20000); // framed and in place
        const QRect before = w.frameGeometry();
        const std::optional<QRect> onScreen = clientAreaOnScreen(&w);
        QVERIFY(onScreen);

        QAction *top = w.findChild<QAction *>("mnuOptionsTop");
        top->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!netWmState(&w).contains("_NET_WM_STATE_ABOVE"), 5000);
        QVERIFY(w.isVisible());
        QCOMPARE(clientAreaOnScreen(&w), onScreen);
        QCOMPARE(w.frameGeometry(), before);
        QCOMPARE(settings.read("Top", QString()), QStringLiteral("FALSE"));

        top->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(netWmState(&w).contains("_NET_WM_STATE_ABOVE"), 5000);
        QVERIFY(w.isVisible());
        QCOMPARE(clientAreaOnScreen(&w), onScreen);
        QCOMPARE(w.frameGeometry(), before);
    }
};

QTEST_MAIN(TestAlwaysOnTop)
#include "test_alwaysontop.moc"
