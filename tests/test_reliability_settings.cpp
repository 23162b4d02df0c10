// SPDX-License-Identifier: GPL-3.0-or-later
// A settings file edited by hand, with odd values, starts the main window
// without harm: the option marks are those the texts name, the window lies
// on the screen at a size the window system can take, and what the window
// writes back when it closes is read again as the same placement.

#include "support/mainfixture.h"
#include "ui/placement/twips.h"
#include "ui/placement/windowplacement.h"
#include "ui/dialogs/editorcontroller.h"
#include "ui/dialogs/frmedit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace snip;
using namespace snip::test;

namespace {

// What the menus must show after a start. The minimize mark is compared with two menu entries, and
// fromTop picks between two entries that must be opposite, so false means mnuOptionsStartCurrent
// is checked.
struct Marks
{
    bool minimize, top, confirm;
    // Index from 0 to 3 of the one mnuOptionsSearchChoice_ entry that must be checked.
    int where;
    bool fromTop;
};

// Overlap with one screen's available area is enough, so a window partly over an edge still
// passes.
bool onSomeScreen(const QRect &r)
{
    for (QScreen *s : QGuiApplication::screens())
        if (s->availableGeometry().intersects(r))
            return true;
    return false;
}

QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Writes the bytes as they are, so malformed text reaches the program unchanged. A failed QVERIFY
// here leaves only this helper: the test is marked failed, but its caller runs on.
void writeRaw(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Whether the window's placement is one the window system can show.
bool sane(const QRect &outer)
{
    return onSomeScreen(outer) && outer.width() > 0 && outer.width() <= 32767 && outer.height() > 0
        && outer.height() <= 32767;
}

} // namespace

// Lets the test table store Marks in a column and fetch it again. It has to stand at global scope,
// after the full definition.
Q_DECLARE_METATYPE(Marks)

class TestReliabilitySettings : public QObject
{
    Q_OBJECT
private slots:
    void handEditedFile_data();
    void handEditedFile();
    void editorWithOddPlacement();
};

void TestReliabilitySettings::handEditedFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Marks>("marks");
    QTest::addColumn<bool>("designedPlace"); // the window opens where it opens without settings

    // What a missing key gives. A key that is present but empty differs: "Minimize=" turns the
    // mark off, while no Minimize line leaves it on.
    const Marks defaults{true, true, true, 0, false};
    QTest::newRow("empty texts") << QByteArray("[Options]\nMinimize=\nTop=\nConfirm=\nSearch=\nStartSearch=\n"
                                               "PositionTop=\nPositionLeft=\nPositionHeight=\nPositionWidth=\n")
                                 << Marks{false, false, false, 0, false} << false;
    // The words must match exactly, case included: "True" does not count as TRUE, nor "top" as
    // Top. Search text without a leading number selects choice 0.
    QTest::newRow("letters") << QByteArray("[Options]\nMinimize=yes\nTop=on\nConfirm=True\nSearch=Title\n"
                                           "StartSearch=top\nPositionTop=abc\nPositionLeft=x1\n"
                                           "PositionHeight=-\nPositionWidth=e5\n")
                             << Marks{false, false, false, 0, false} << false;
    QTest::newRow("huge numbers")
        << QByteArray("[Options]\nSearch=1e300\nPositionTop=1e300\nPositionLeft=99999999999\n"
                      "PositionHeight=4500\nPositionWidth=1e300\n")
        << defaults << false;
    QTest::newRow("huge negative numbers")
        << QByteArray("[Options]\nSearch=-99999999999\nPositionTop=-1e300\nPositionLeft=-99999999999\n"
                      "PositionHeight=-1e38\nPositionWidth=-99999999999\n")
        << defaults << false;
    QTest::newRow("huge left, no width")
        << QByteArray("[Options]\nPositionLeft=99999999999\nPositionWidth=-5\nPositionHeight=abc\n")
        << defaults << false;
    // A list is not equal to the word it starts with, so "TRUE, TRUE" leaves the mark off, yet "2,
    // 3" still gives 2 as its leading number.
    QTest::newRow("lists") << QByteArray("[Options]\nMinimize=a, b\nTop=TRUE, TRUE\nSearch=2, 3\n"
                                         "StartSearch=Top, Current\nPositionTop=1500, 200\n"
                                         "PositionLeft=a, b\n")
                           << Marks{false, false, true, 2, false} << false;
    // Blanks inside quotes belong to the value and spoil a word, while unquoted blanks around TRUE
    // are dropped. A number may follow a blank, so " 3" selects choice 3.
    QTest::newRow("quoted blanks") << QByteArray("[Options]\nMinimize=\" TRUE\"\nTop=\"TRUE \"\nConfirm= TRUE \n"
                                                 "Search=\" 3\"\nStartSearch=\"Top\"\n")
                                   << Marks{false, false, true, 3, true} << true;
    // 2.5 gives 2, where rounding halves up would give 3. In the next row 3.5 becomes 4, past the
    // last choice, so it falls back to 0.
    QTest::newRow("search halves go to even")
        << QByteArray("[Options]\nSearch=2.5\n") << Marks{true, true, true, 2, false} << true;
    QTest::newRow("search rounds beyond the items")
        << QByteArray("[Options]\nSearch=3.5\n") << defaults << true;
    // Keys above the first group header or in another group must have no effect; if they were
    // read, the marks would go off and the window would move.
    QTest::newRow("no Options group")
        << QByteArray("Minimize=FALSE\nTop=FALSE\nConfirm=FALSE\nSearch=3\nPositionTop=-90000\n"
                      "[Other]\nStartSearch=Top\nPositionLeft=-90000\n")
        << defaults << true;
    QTest::newRow("keys in another case")
        << QByteArray("[options]\nminimize=FALSE\nTOP=FALSE\nsearch=2\npositiontop=-90000\n")
        << defaults << true;
    // The text begins with a zero byte, so its length is passed explicitly, less the terminator.
    // Built from the pointer alone, the array would be empty.
    static const char garbage[] = "\x00\xff\xfe garbage\n=\n[\n]]]\n==FALSE\nTop\n";
    QTest::newRow("not a settings file at all")
        << QByteArray(garbage, sizeof garbage - 1) << defaults << true;
    // These numbers are well within range, but the place they name is not on a screen, so the
    // window has to be brought back.
    QTest::newRow("wholly off the screen")
        << QByteArray("[Options]\nPositionTop=-400000\nPositionLeft=900000\nPositionHeight=4500\n"
                      "PositionWidth=9000\n")
        << defaults << false;
}

// Runs one row through a whole cycle: start on the edited file, compare marks and place, close,
// then start again on what was written.
void TestReliabilitySettings::handEditedFile()
{
    QFETCH(QByteArray, file);
    QFETCH(Marks, marks);
    QFETCH(bool, designedPlace);
    MainFixture f;
    writeRaw(f.settingsPath(), file);
    frmMain &w = f.openShown();

    QCOMPARE(f.action("mnuOptionsMinimize")->isChecked(), marks.minimize);
    QCOMPARE(f.action("mnuListPopUpMinimize")->isChecked(), marks.minimize);
    QCOMPARE(f.action("mnuOptionsTop")->isChecked(), marks.top);
    // Checked first because last() must not be called on an empty list.
    QVERIFY(!f.desktop.topCalls.isEmpty());
    QCOMPARE(f.desktop.topCalls.last().second, marks.top);
    QCOMPARE(f.action("mnuOptionsConfirm")->isChecked(), marks.confirm);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(f.action(qPrintable(QStringLiteral("mnuOptionsSearchChoice_%1").arg(i)))->isChecked(),
                 i == marks.where);
    QCOMPARE(f.action("mnuOptionsStartTop")->isChecked(), marks.fromTop);
    QCOMPARE(f.action("mnuOptionsStartCurrent")->isChecked(), !marks.fromTop);

    // The placement settles while events are processed, so the geometry is only read once nothing
    // is pending.
    QTRY_VERIFY(!placementPending(&w));
    const QRect outer = w.frameGeometry();
    QVERIFY2(sane(outer), qPrintable(describe(outer)));
    if (designedPlace) {
        // A second fixture without an edited file measures the default place on the present
        // screen, so no coordinates are fixed here.
        MainFixture plain;
        frmMain &designed = plain.openShown();
        QTRY_VERIFY(!placementPending(&designed));
        QCOMPARE(outer, designed.frameGeometry());
    }
    QCOMPARE(test::listLines(w), QStringList{QString()});

    // Closing writes the placement as plain decimal numbers, and the next
    // start puts the window in the same place.
    w.close();
    QVERIFY(!w.isVisible());
    // toLong rejects texts such as "1e300", "a, b" or an empty value, so none of the odd texts can
    // survive the close.
    for (const char *key : {"PositionTop", "PositionLeft", "PositionHeight", "PositionWidth"}) {
        const QString text = f.setting(key);
        bool ok = false;
        text.toLong(&ok);
        QVERIFY2(ok, qPrintable(QStringLiteral("%1=%2").arg(key, text)));
    }
    // The first window is destroyed before the second opens, so the new one has just the settings
    // file to go by.
    f.window.reset();
    frmMain &again = f.openShown();
    QTRY_VERIFY(!placementPending(&again));
    // An exact comparison: a placement that drifts by a single pixel between writing and reading
    // fails.
    QCOMPARE(again.frameGeometry(), outer);
}

// The editor's placement keys are read the same way.
void TestReliabilitySettings::editorWithOddPlacement()
{
    MainFixture f;
    // Each key is odd in its own way: too large, too far negative, a list, and a large whole
    // number.
    writeRaw(f.settingsPath(), "[Options]\nEditPositionTop=1e300\nEditPositionLeft=-99999999999\n"
                               "EditPositionHeight=a, b\nEditPositionWidth=99999999999\n");
    frmMain &w = f.openShown();
    w.mnuFileNew_Click();
    frmEdit *editor = test::openEditor(w);
    // Leaves the test on null, before the pointer is used below.
    QVERIFY(editor);
    QVERIFY(editor->isVisible());
    QCOMPARE(editor->windowTitle(), QStringLiteral("New Code Snippet"));
    QTRY_VERIFY(!placementPending(editor));
    QVERIFY2(sane(editor->frameGeometry()), qPrintable(describe(editor->frameGeometry())));
}

// Real windows and screens are needed, so this runs with a full application object, not the
// guiless main.
QTEST_MAIN(TestReliabilitySettings)
#include "test_reliability_settings.moc"
