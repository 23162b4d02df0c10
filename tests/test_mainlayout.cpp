// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's layout in twips, and how it lands on the widgets.

#include "support/mainfixture.h"
#include "ui/main/mainlayout.h"
#include "ui/placement/fittedfont.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListView>

using namespace snip;

// Checks the arithmetic that places the main window's controls, first on a bare MainControls value
// and then on real widgets of a shown window, where 15 twips make one pixel. The layout carries
// state: a size that would come out too small keeps its previous value, so the tests lay out the
// designed size or take a copy of the controls before they change anything. The last tests cover
// text in that window: the font fitted to a label's room, and titles with line breaks in the list.
class TestMainLayout : public QObject
{
    Q_OBJECT
private slots:
    void designedClientArea();
    void thresholds_data();
    void thresholds();
    void minimisedWindowIsLeftAlone();
    void widgetsFollowTheWindow();
    void fittedFontAtTheRoomsEdge_data();
    void fittedFontAtTheRoomsEdge();
    void titlesShowOnOneLine_data();
    void titlesShowOnOneLine();
};

void TestMainLayout::designedClientArea()
{
    // Sizes come from the client area less fixed margins: 10215 - 4250 = 5965 for the code's
    // width, 1905 - 50 = 1855 for its height, 1905 - 385 = 1520 for the list, and 1905 - 335 =
    // 1570 for the bottom row.
    MainControls c;
    layoutMainWindow(c, 10215, 1905);
    QCOMPARE(c.lblCode.width, 5965.0);
    QCOMPARE(c.lblCode.height, 1855.0);
    QCOMPARE(c.lblKey.top, 1570.0);
    QCOMPARE(c.lblKeyCaption.top, 1570.0);
    QCOMPARE(c.cmdSearch.top, 1570.0);
    QCOMPARE(c.txtSearch.top, 1570.0);
    QCOMPARE(c.lstTitles.height, 1520.0);
    // What never moves.
    QCOMPARE(c.lstTitles.width, 4095.0);
    QCOMPARE(c.lblCode.left, 4200.0);
    QCOMPARE(c.lblKey.width, 1335.0);
}

void TestMainLayout::thresholds_data()
{
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("codeWidth");
    QTest::addColumn<double>("codeHeight");
    QTest::addColumn<double>("listHeight");
    QTest::addColumn<double>("keyTop");
    // Starting from the designed layout of 10215 x 1905.
    QTest::newRow("wider and taller") << 12000.0 << 3000.0 << 7750.0 << 2950.0 << 2615.0 << 2665.0;
    // A size is taken only when it exceeds 200 twips: 4451 - 4250 = 201 passes, while 4450 - 4250
    // = 200 in the next row leaves the designed 5965.
    QTest::newRow("width 4451: code 201 wide") << 4451.0 << 1905.0 << 201.0 << 1855.0 << 1520.0 << 1570.0;
    QTest::newRow("width 4450: width kept") << 4450.0 << 1905.0 << 5965.0 << 1855.0 << 1520.0 << 1570.0;
    // The row positions have no such limit: 250 - 335 gives -85, above the client area, while the
    // code's 250 - 50 = 200 is refused.
    QTest::newRow("height 250: sizes kept, rows move") << 10215.0 << 250.0 << 5965.0 << 1855.0 << 1520.0 << -85.0;
    // Each size is judged by itself: the code shrinks to 585 - 50 = 535, though the list's 585 -
    // 385 = 200 is refused.
    QTest::newRow("height 585: list kept") << 10215.0 << 585.0 << 5965.0 << 535.0 << 1520.0 << 250.0;
    QTest::newRow("height 586: list 201") << 10215.0 << 586.0 << 5965.0 << 536.0 << 201.0 << 251.0;
}

void TestMainLayout::thresholds()
{
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(double, codeWidth);
    QFETCH(double, codeHeight);
    QFETCH(double, listHeight);
    QFETCH(double, keyTop);
    MainControls c;
    // This first pass sets the sizes that the "kept" rows expect to find after the second.
    layoutMainWindow(c, 10215, 1905);
    layoutMainWindow(c, w, h);
    QCOMPARE(c.lblCode.width, codeWidth);
    QCOMPARE(c.lblCode.height, codeHeight);
    QCOMPARE(c.lstTitles.height, listHeight);
    QCOMPARE(c.lblKey.top, keyTop);
    QCOMPARE(c.txtSearch.top, h - 285 - 50);
    QCOMPARE(c.cmdSearch.top, h - 285 - 50);
}

// A minimised window keeps its layout whatever size its client area takes
// meanwhile; restored, it is laid out again.
void TestMainLayout::minimisedWindowIsLeftAlone()
{
    test::MainFixture f;
    f.writeSetting("Top", "FALSE");
    frmMain &w = f.openShown();
    auto *client = f.child<QWidget>("frmMainClient");
    const MainControls before = w.controls();
    w.showMinimized();
    QTRY_VERIFY(w.isMinimized());
    w.resize(w.width() - 300, w.height() - 60);
    // Waits until the resize has reached the client area, 681 - 300 = 381 pixels; compared
    // earlier, the controls would match even if the layout did run. A layout at this width would
    // make the code 381 * 15 - 4250 = 1465 twips wide.
    QTRY_COMPARE(client->width(), 381);
    QCOMPARE(w.controls().lblCode, before.lblCode);
    QCOMPARE(w.controls().lstTitles, before.lstTitles);
    QCOMPARE(w.controls().txtSearch, before.txtSearch);

    w.showNormal();
    QTRY_VERIFY(!w.isMinimized());
    // The width is read from the client, so the check holds for whatever size the window is
    // restored to.
    QTRY_COMPARE(w.controls().lblCode.width, client->width() * 15.0 - 4250);
}

void TestMainLayout::widgetsFollowTheWindow()
{
    test::MainFixture f;
    f.writeSetting("Top", "FALSE");
    frmMain &w = f.openShown();
    auto *client = f.child<QWidget>("frmMainClient");
    QCOMPARE(client->size(), QSize(681, 127)); // 10215 x 1905 twips
    // Twips are rounded to the nearest pixel: 5965 / 15 = 397.67 becomes 398, and the list's 1520
    // / 15 = 101.33 becomes 101.
    QCOMPARE(f.child<QWidget>("lblCode")->geometry(), QRect(280, 0, 398, 124));
    QCOMPARE(f.child<QListView>("lstTitles")->geometry(), QRect(0, 0, 273, 101));
    QCOMPARE(f.child<QWidget>("txtSearch")->geometry(), QRect(208, 105, 65, 19));

    w.resize(w.width() + 100, w.height() + 60);
    QTRY_COMPARE(client->size(), QSize(781, 187));
    QCOMPARE(w.controls().lblCode.width, 781 * 15.0 - 4250);
    QCOMPARE(f.child<QWidget>("txtSearch")->y(), toPixels(187 * 15.0 - 335));

    const MainControls before = w.controls();
    w.showMinimized();
    QTRY_VERIFY(w.isMinimized());
    QCOMPARE(w.controls().lblCode, before.lblCode);
    QCOMPARE(w.controls().lstTitles, before.lstTitles);
}

void TestMainLayout::fittedFontAtTheRoomsEdge_data()
{
    QTest::addColumn<int>("spare"); // pixels of room beside the text
    QTest::addColumn<bool>("kept");
    QTest::newRow("a pixel to spare") << 1 << true;
    QTest::newRow("exactly as wide as its room") << 0 << true;
    QTest::newRow("a pixel too wide") << -1 << false;
}

// A text keeps the window's font as long as it fits its room, to the pixel.
void TestMainLayout::fittedFontAtTheRoomsEdge()
{
    QFETCH(int, spare);
    QFETCH(bool, kept);
    QLabel label;
    QFont font = label.font();
    font.setPixelSize(13);
    label.setFont(font);
    const QString text = QStringLiteral("Key Words:");
    const QFontMetrics fm(font);
    // The room is measured from the text itself, so the edge stays exact whichever font the
    // machine supplies.
    label.resize(fm.horizontalAdvance(text) + spare, fm.height() + 4);
    QCOMPARE(textRoom(&label).width(), fm.horizontalAdvance(text) + spare);
    const QFont fitted = fittedFont(font, {{&label, text}});
    QCOMPARE(QFontInfo(fitted).pixelSize() == 13, kept);
    // Holds for every row: where 13 pixels is too wide, the replacement font must really fit.
    QVERIFY(QFontMetrics(fitted).horizontalAdvance(text) <= textRoom(&label).width());
}

void TestMainLayout::titlesShowOnOneLine_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "a b" << "a b";
    QTest::newRow("lone CR") << "a\rb" << "a b";
    QTest::newRow("lone LF") << "a\nb" << "a b";
    // Each break character becomes its own space, so the pair shows as two.
    QTest::newRow("CR LF") << "a\r\nb" << "a  b";
}

// A line break inside a title shows as a space in the title list, whose
// rows are then all one line high; the title itself stays as stored.
void TestMainLayout::titlesShowOnOneLine()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    test::MainFixture f;
    f.writeLibrary({{title, "k", "code"}, {"second", "k", "code"}});
    f.open();
    auto *list = f.child<QListView>("lstTitles");
    QCOMPARE(list->model()->index(0, 0).data(Qt::DisplayRole).toString(), shown);
    // The replacement is made for display only; if it reached the library, a later save could
    // write the changed title.
    QCOMPARE(f.ctx->library.title(0), title);
}

// The tests create widgets, which need the full application object that this macro sets up.
QTEST_MAIN(TestMainLayout)
#include "test_mainlayout.moc"
