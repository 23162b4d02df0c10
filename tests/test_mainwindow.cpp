// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven as a user would: loading, selection, options,
// commands, search, edits and closing.

#include "platform/lineends.h"
#include "platform/qtdesktop.h"
#include "support/mainfixture.h"
#include "support/savefaults.h"

#include "helpfile.h"
#include "library/file/librarywatch.h"
#include "library/recovery/recoverykeeper.h"
#include "ui/main/unsavedwork.h"
#include "ui/dialogs/frmabout.h"
#include "ui/game/frmbreak.h"
#include "ui/main/snippetlabel.h"
#include "ui/main/snippetview.h"
#include "ui/main/titlelist.h"
#include "ui/placement/windowplacement.h"

#include <QAccessible>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QScrollBar>
#include <QKeySequence>
#include <QSet>
#include <QRegularExpression>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QScreen>

#include <cstdio>

using namespace snip;
using test::MainFixture;

namespace {

// Triples of title, keywords and code, read elsewhere as kFive[position][0], [1] and [2]. Many
// expectations rest on the exact contents: "list" is a keyword at positions 0 and 3 only, "sock"
// occurs only in the code at position 1, position 2 has neither keywords nor code, and position 0
// alone has CR LF line ends. Adding, reordering or rewording an entry changes what the search,
// delete, sort and copy tests must expect.
const QList<QStringList> kFive = {
    {"Alpha", "sort list", "int main()\r\n{\r\n}"},
    {"Beta", "net", "socket(&addr)"},
    {"Gamma", "", ""},
    {"Delta", "list", "vector<int>"},
    {"Epsilon", "misc", "x"},
};

// Reads the raw text, so comparisons see the snippet's own CR LF. The view's text() would give LF
// instead and could not be compared with kFive directly.
QString codeShown(const MainFixture &f) { return f.child<SnippetView>("lblCode")->rawText(); }
QString keyShown(const MainFixture &f) { return f.child<SnippetView>("lblKey")->rawText(); }

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test: it fills the table for the slot with the same name before the suffix, and that test
// then runs once per row. The pairing goes by name, so the two need not stand next to each other.
// The class has no data members, so what a test sets up lives in its own locals and ends with it.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test and before each row of a table. Without it, text copied
    // by an earlier run could still be on the clipboard and satisfy a later check.
    void init() { QGuiApplication::clipboard()->clear(); }

    // Loading and display
    void loadsWithoutLibraryFile();
    void loadsLibraryAndShowsFirstSnippet();
    void labelsShowTextLiterally();
    void selectionByKeyboardAndProgram();
    void selectedLineStaysSelected_data();
    void selectedLineStaysSelected();
    void codeAndKeywordsByKeyboardAndScreenReader();
    void rightButtonOpensPopupWithoutSelecting();
    void keyboardOpensPopup_data();
    void keyboardOpensPopup();
    void doubleClickOpensEditorOnTitle();
    void startupMessageForUnreadableLibrary();

    // Options
    void firstStartMarksAndWritesNothing();
    void optionsRestoredFromSettings_data();
    void optionsRestoredFromSettings();
    void placementRestored_data();
    void placementRestored();
    void optionCommandsWriteAtOnce();
    void popupMinimizeFlipsBothMarks();
    void searchLocationMarksOneItem();
    void alwaysOnTopFollowsTheMark();

    // Commands
    void titleModelFollowsTheLibrary();
    void copyPutsCodeOnClipboard_data();
    void clipboardLineEnds_data();
    void clipboardLineEnds();
    void copyPutsCodeOnClipboard();
    void shortcutsActInSearchBox();
    void helpContentStartsViewerWithOneArgument();
    void helpWindowsUseFilesBesideProgram();
    void helpListsTheMainWindowsShortcuts();
    void helpViewerThatFailsIsReported_data();
    void helpViewerThatFailsIsReported();
    void startedProgramReportsFailingStatus();

    // Search
    void searchStepsThroughMatches();
    void searchNotFoundLeavesSelection();
    void enterAndButtonSearchAlike();
    void searchBoxSelectsAllOnFocus();

    // Edits
    void deleteAsksWhenConfirmIsOn_data();
    void deleteAsksWhenConfirmIsOn();
    void deleteOnlySnippet();
    void sortRefillsAndSelectsFirst();
    void storeNewAndEdit();
    void propertiesWhileAnotherSaveComesIn_data();
    void propertiesWhileAnotherSaveComesIn();

    // Saving and closing
    void saveWritesLibrary();
    void saveWithUnencodableCharacters();
    void failedSaveKeepsChanges();
    void closing_data();
    void closing();
    void closingWhenSaveFails();
    void closingTakesOpenNewEditorAlong();
    void closingWithTypedNewSnippet_data();
    void closingWithTypedNewSnippet();
};

// Opens the window with no library written first. Opening leaves an empty file behind, and the
// window treats the empty library as clean, so nothing would be asked on closing.
void TestMainWindow::loadsWithoutLibraryFile()
{
    MainFixture f;
    frmMain &w = f.open();
    QCOMPARE(w.windowTitle(), QStringLiteral("Tolvane Snipwarden   Version: 1.8.31"));
    QVERIFY(QFile::exists(f.libraryPath()));
    QCOMPARE(f.libraryBytes(), QByteArray());
    // An empty library still shows one line, a blank one. That is why position 0 can be the
    // selection here although there is no snippet, and why the labels are empty.
    QCOMPARE(test::listLines(w), QStringList{QString()});
    QCOMPARE(w.selectedPosition(), 0);
    QCOMPARE(codeShown(f), QString());
    QCOMPARE(keyShown(f), QString());
    QVERIFY(!f.ctx->library.isDirty());
    QVERIFY(f.ctx->library.lastIndex().isEmpty());
}

// Writes the five snippets before opening, since the window reads the library when it opens. The
// list must keep the file's order, and both labels must already show position 0 without a
// selection having been made.
void TestMainWindow::loadsLibraryAndShowsFirstSnippet()
{
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.open();
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta", "Gamma", "Delta", "Epsilon"}));
    QCOMPARE(w.selectedPosition(), 0);
    QCOMPARE(codeShown(f), kFive[0][2]);
    QCOMPARE(keyShown(f), kFive[0][1]);
    QCOMPARE(f.child<SnippetLabel>("lblKeyCaption")->text(), QStringLiteral("Keywords:"));
    QVERIFY(!f.child<SnippetLabel>("lblKeyCaption")->font().bold());
}

void TestMainWindow::labelsShowTextLiterally()
{
    MainFixture f;
    // One snippet covers the cases that could be altered on display: single and double ampersands,
    // which an ordinary label would take as shortcut marks, a CR LF pair and a lone CR.
    f.writeLibrary({{"t", "a && b &c", "if (a & b)\r\n  x;\r\nlone\rcr"}});
    f.open();
    auto *code = f.child<SnippetView>("lblCode");
    // For display, a CR LF pair and a lone CR each become one LF, so "x;\r\nlone\rcr" shows as
    // three lines. The raw text keeps both forms, and that is what has to be used wherever the
    // snippet's own text is needed.
    QCOMPARE(code->text(), QStringLiteral("if (a & b)\n  x;\nlone\ncr"));
    QCOMPARE(code->rawText(), QStringLiteral("if (a & b)\r\n  x;\r\nlone\rcr"));
    QCOMPARE(f.child<SnippetView>("lblKey")->text(), QStringLiteral("a && b &c"));
}

// Moves the selection by arrow key, by selectPosition() and by mouse, and checks after the moves
// that the labels went along. Needs the shown window, because focus and clicks are involved.
void TestMainWindow::selectionByKeyboardAndProgram()
{
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.openShown();
    auto *list = f.child<TitleList>("lstTitles");
    QCOMPARE(QApplication::focusWidget(), list);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(w.selectedPosition(), 1);
    QCOMPARE(codeShown(f), kFive[1][2]);
    QTest::keyClick(list, Qt::Key_Down);
    // Position 2 has no keywords, so the label has to become empty. A label updated only for
    // snippets with keywords would still say "net" here, left over from position 1.
    QCOMPARE(keyShown(f), QString());
    w.selectPosition(3);
    QCOMPARE(codeShown(f), kFive[3][2]);
    QCOMPARE(keyShown(f), kFive[3][1]);
    // visualRect() gives viewport coordinates, so the click must go to the viewport and not to the
    // list widget itself, whose origin may differ by the frame.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(4, 0)).center());
    QCOMPARE(w.selectedPosition(), 4);
    QCOMPARE(codeShown(f), kFive[4][2]);
    // Gives the Tab sequence that follows a fixed starting point, whatever had the focus after the
    // click.
    list->setFocus();

    // Tab goes from the list to the button to the search box, then on to
    // the code and the keywords, and back to the list.
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.child<QWidget>("cmdSearch"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.child<QWidget>("txtSearch"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.child<QWidget>("lblCode"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.child<QWidget>("lblKey"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list);
}

// The code and the keywords are reached by the keyboard and read through
// their text interface; the keys move through long code and scroll it, and
// nothing typed there changes it. A click does not take the focus from the
// list, as on a label.
void TestMainWindow::codeAndKeywordsByKeyboardAndScreenReader()
{
    // 200 lines are meant to be far more than the view can show at once. The scrolling checks
    // below need that: with text that fits, the scroll value would stay 0.
    QStringList longCode;
    for (int i = 0; i < 200; ++i)
        longCode << QStringLiteral("line %1 of the code").arg(i);
    MainFixture f;
    f.writeLibrary({{"Long", "sort list", longCode.join(QLatin1String("\r\n"))}, {"Short", "k", "x"}});
    frmMain &w = f.openShown();
    auto *code = f.child<SnippetView>("lblCode");
    auto *keys = f.child<SnippetView>("lblKey");

    // The click lands on the code, but the focus has to stay with the title list, so the arrow
    // keys go on moving through the titles.
    QTest::mouseClick(code, Qt::LeftButton, {}, code->rect().center());
    QCOMPARE(QApplication::focusWidget(), f.child<QWidget>("lstTitles"));

    // Runs the same accessibility checks for both views. The expected code is joined with LF
    // although the library was written with CR LF, because the text interface hands out the
    // displayed text.
    for (auto [view, name, text] : {std::tuple{code, "Code", longCode.join(u'\n')},
                                    std::tuple{keys, "Keywords", QStringLiteral("sort list")}}) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(view);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), QLatin1String(name));
        QVERIFY(a->state().readOnly);
        QVERIFY(a->state().focusable);
        QVERIFY2(a->textInterface(), name);
        QCOMPARE(a->textInterface()->text(0, a->textInterface()->characterCount()), text);
    }

    // Sets the focus directly, since a click does not bring it here. The key presses below need
    // the view to have it, hence the wait for hasFocus().
    code->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(code->hasFocus());
    QScrollBar *bar = code->verticalScrollBar();
    QVERIFY(!bar->isVisible()); // no scroll bars, as designed
    QCOMPARE(bar->value(), 0);
    // The scroll bar is hidden but still holds the scroll position, so its value is how the test
    // sees that the keys moved through the text.
    QTest::keyClick(code, Qt::Key_PageDown);
    QTest::keyClick(code, Qt::Key_PageDown);
    QVERIFY(bar->value() > 0);
    QTest::keyClick(code, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    // Typing and Backspace must both leave the snippet as it was. The raw text is compared, so a
    // lost CR would be noticed as well.
    QTest::keyClicks(code, "typed");
    QTest::keyClick(code, Qt::Key_Backspace);
    QCOMPARE(code->rawText(), longCode.join(QLatin1String("\r\n")));

    // Another snippet shows from its start.
    w.selectPosition(1);
    QCOMPARE(code->text(), QStringLiteral("x"));
    QCOMPARE(bar->value(), 0);
}

// Shift+F10 and the Menu key open the window's pop-up menu over the list,
// the code and the keywords, at the focused control; the search box keeps
// its own menu.
void TestMainWindow::keyboardOpensPopup_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("menuKey"); // else Shift+F10
    // Two rows for each of four controls, eight in all. The keywords view is among them: it opens
    // the menu by keyboard, although a right click on it does not, as
    // rightButtonOpensPopupWithoutSelecting() checks.
    for (const char *name : {"lstTitles", "lblCode", "lblKey", "cmdSearch"}) {
        QTest::addRow("%s, Shift+F10", name) << QString::fromLatin1(name) << false;
        QTest::addRow("%s, Menu key", name) << QString::fromLatin1(name) << true;
    }
}

void TestMainWindow::keyboardOpensPopup()
{
    QFETCH(QString, focus);
    QFETCH(bool, menuKey);
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.openShown();
    // A position other than the initial 0, so the check at the end can tell that opening the menu
    // neither moved the selection nor reset it.
    w.selectPosition(2);
    auto *popup = f.child<QMenu>("mnuListPopup");
    QWidget *target = f.child<QWidget>(qPrintable(focus));
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());
    if (menuKey) {
        // As the X11 platform sends it: at the mouse pointer, wherever it is.
        QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(-500, -500), target->mapToGlobal(QPoint(-500, -500)));
        // The event is sent straight to the control with a position 500 pixels up and left of it.
        // A menu placed at the event's position would open there, so this shows that the position
        // is ignored for keyboard requests.
        QCoreApplication::sendEvent(target, &e);
    } else {
        QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
    }
    QTRY_VERIFY(popup->isVisible());
    // At the focused control (the list: its selected line), not far away.
    const QRect at = QRect(target->mapToGlobal(QPoint()), target->size()).adjusted(-1, -1, 1, 1);
    // The control's rectangle was grown by one pixel on each side, so a menu that opens directly
    // below still counts. A control 20 pixels high covers rows 0 to 19; the grown one covers -1 to
    // 20, and a menu starting at row 20 passes.
    QVERIFY2(at.contains(popup->pos()), qPrintable(QStringLiteral("%1,%2").arg(popup->x()).arg(popup->y())));
    if (focus == u"lstTitles") {
        auto *list = f.child<TitleList>("lstTitles");
        const QRect line = list->visualRect(list->currentIndex());
        // For the list the check is stricter: the menu's top must be at the bottom of the selected
        // line. The line's rectangle is in viewport coordinates, so the viewport has to do the
        // mapping to the screen.
        QCOMPARE(popup->pos().y(), list->viewport()->mapToGlobal(line.bottomLeft()).y());
    }
    popup->hide();
    QCOMPARE(w.selectedPosition(), 2);
}

void TestMainWindow::selectedLineStaysSelected_data()
{
    QTest::addColumn<bool>("byClick"); // else Ctrl+Space
    QTest::newRow("ctrl+click") << true;
    QTest::newRow("ctrl+space") << false;
}

// Ctrl with a click or Space on the selected title would clear its selection
// while the labels go on showing that snippet; the line stays selected.
void TestMainWindow::selectedLineStaysSelected()
{
    QFETCH(bool, byClick);
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.openShown();
    auto *list = f.child<TitleList>("lstTitles");
    // Reads the highlighted rows from the selection model. This is separate from
    // selectedPosition(), and the test is about the two staying in agreement.
    auto selectedRows = [list] {
        QList<int> rows;
        for (const QModelIndex &i : list->selectionModel()->selectedIndexes())
            rows.append(i.row());
        return rows;
    };
    // Applies Ctrl to one row in the way the data row asks for. Space acts on the current line, so
    // the keyboard branch makes that row current first, while a click names its row by its
    // position.
    auto ctrlOn = [&](int row) {
        if (byClick) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              list->visualRect(list->model()->index(row, 0)).center());
        } else {
            list->setCurrentIndex(list->model()->index(row, 0));
            QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
        }
    };
    w.selectPosition(2);
    QCOMPARE(selectedRows(), QList<int>{2});

    // Two rounds, because a selection that toggles would be cleared by the first Ctrl action and
    // set again by the second. Checking after each round catches it in either state.
    for (int round = 0; round < 2; ++round) {
        ctrlOn(2);
        QCOMPARE(selectedRows(), QList<int>{2});
        QCOMPARE(w.selectedPosition(), 2);
    }
    QCOMPARE(codeShown(f), kFive[2][2]);

    // Another line still takes the selection.
    if (byClick) {
        // Done for the click alone: the keyboard branch of ctrlOn() would reach row 3 through
        // setCurrentIndex(), so Ctrl+Space itself would not be what moves the selection.
        ctrlOn(3);
        QCOMPARE(selectedRows(), QList<int>{3});
        QCOMPARE(w.selectedPosition(), 3);
        QCOMPARE(codeShown(f), kFive[3][2]);
    }

    // Delete acts on the line that is highlighted.
    const int highlighted = selectedRows().value(0, -1);
    // Deleting asks first, as confirmation is on without a stored setting. The answer has to be
    // queued before the key press, because the question is answered while the key is being
    // handled.
    f.prompter.answers.push_back(Prompter::AnswerOk);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(f.ctx->library.count(), 4);
    // After the click row the highlighted line is 3, so "Delta" must be gone; after the keyboard
    // row it is 2, so "Gamma" must be. Either way four snippets and one highlighted line remain.
    QVERIFY(!test::listLines(w).contains(kFive[highlighted][0]));
    QCOMPARE(selectedRows().size(), 1);
}

void TestMainWindow::rightButtonOpensPopupWithoutSelecting()
{
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.openShown();
    auto *list = f.child<TitleList>("lstTitles");
    auto *popup = f.child<QMenu>("mnuListPopup");
    const QRect third = list->visualRect(list->model()->index(2, 0));
    // Right-clicks the third line while the first is selected. The menu's commands act on the
    // selection, so the click must not change it, and the labels must go on showing position 0.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, third.center());
    QTRY_VERIFY(popup->isVisible());
    QCOMPARE(w.selectedPosition(), 0);
    QCOMPARE(codeShown(f), kFive[0][2]);
    popup->hide();

    // The code label and the window's background open it too.
    for (const char *name : {"lblCode", "frmMainClient"}) {
        QWidget *target = f.child<QWidget>(name);
        // A point two pixels in from the lower right corner: for a width of 300 that is x = 298,
        // inside the range 0 to 299.
        QPoint at(target->width() - 2, target->height() - 2);
        // Mouse events sent by the test go to exactly the widget named, without Qt looking for a
        // child under the point. The child is therefore looked up here and the point converted to
        // its coordinates, as a real click would reach it.
        if (QWidget *inside = target->childAt(at)) { // the code's viewport
            at = inside->mapFrom(target, at);
            target = inside;
        }
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        QTRY_VERIFY2(popup->isVisible(), name);
        popup->hide();
    }
    // The keywords label does not.
    QTest::mouseClick(f.child<QPlainTextEdit>("lblKey")->viewport(), Qt::RightButton);
    QCoreApplication::processEvents(); // a menu would pop up on the press itself
    QVERIFY(!popup->isVisible());

    const QStringList captions = [&] {
        QStringList c;
        for (QAction *a : popup->actions())
            c << a->text();
        return c;
    }();
    // The whole list is compared, so adding, renaming or moving an entry of the pop-up menu needs
    // a change here too. The next check keeps this menu out of the menu bar.
    QCOMPARE(captions, (QStringList{"New", "Copy", "Delete", "Edit", "Sort", "Minimize on Copy"}));
    QVERIFY(!w.menuBar()->actions().contains(popup->menuAction()));
}

void TestMainWindow::doubleClickOpensEditorOnTitle()
{
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.openShown();
    auto *list = f.child<TitleList>("lstTitles");
    QString caption, title, code;
    bool modal = false;
    // The double click does not return until the modal editor has closed, so the work inside the
    // editor is queued beforehand and runs in the editor's event loop. The texts are copied out
    // before Cancel is clicked, since the editor may not outlast it.
    QTimer::singleShot(0, &w, [&] {
        QWidget *editor = QApplication::activeModalWidget();
        if (!editor)
            return;
        modal = true;
        caption = editor->windowTitle();
        title = editor->findChild<QLineEdit *>("txtTitle")->text();
        code = editor->findChild<QPlainTextEdit *>("txtCode")->toPlainText();
        editor->findChild<QPushButton *>("cmdCancel")->click();
    });
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    // Stays false if no modal window was up when the timer fired. The test then fails here instead
    // of comparing empty strings.
    QVERIFY(modal);
    QCOMPARE(caption, QStringLiteral("Edit"));
    QCOMPARE(title, QStringLiteral("Beta"));
    QCOMPARE(code, kFive[1][2]);
    // The mode set on opening remains after Cancel. Cancelling must also leave the library clean.
    QCOMPARE(f.ctx->editMode, EditMode::Edit);
    QCOMPARE(w.selectedPosition(), 1);
    QVERIFY(!f.ctx->library.isDirty());
}

void TestMainWindow::startupMessageForUnreadableLibrary()
{
    MainFixture f;
    {
        // The inner block closes the file before the window opens, so the bytes are on disk when
        // the library is read.
        QFile file(f.libraryPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("-04/25/99-") + QByteArray::fromHex("0900"));
    }
    f.open();
    // Waits, because the message may come only after open() has returned. It has to name the file
    // under which the unreadable library was kept, and that file must exist.
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY(f.prompter.asked[0].text.contains("snipward.dat.unreadable"));
    QVERIFY(QFile::exists(f.dir.filePath("snipward.dat.unreadable")));
}

// Without a settings file, on-top, minimize and confirm are marked, the search location is the
// first choice and the search starts at the current title. Reading these defaults must not create
// the file, which is checked after the marks.
void TestMainWindow::firstStartMarksAndWritesNothing()
{
    MainFixture f;
    frmMain &w = f.open();
    QVERIFY(f.action("mnuOptionsTop")->isChecked());
    QVERIFY(f.action("mnuOptionsMinimize")->isChecked());
    QVERIFY(f.action("mnuListPopUpMinimize")->isChecked());
    QVERIFY(f.action("mnuOptionsConfirm")->isChecked());
    QVERIFY(f.action("mnuOptionsSearchChoice_0")->isChecked());
    for (const char *n : {"mnuOptionsSearchChoice_1", "mnuOptionsSearchChoice_2", "mnuOptionsSearchChoice_3"})
        QVERIFY(!f.action(n)->isChecked());
    QVERIFY(f.action("mnuOptionsStartCurrent")->isChecked());
    QVERIFY(!f.action("mnuOptionsStartTop")->isChecked());
    // Opening applies the on-top state exactly once, to the main window.
    // alwaysOnTopFollowsTheMark() counts on this first call in its total.
    QCOMPARE(f.desktop.topCalls.size(), 1);
    QCOMPARE(f.desktop.topCalls[0].first, &w);
    QVERIFY(f.desktop.topCalls[0].second);
    QVERIFY(!QFile::exists(f.settingsPath()));

    // The menu tree: captions, shortcuts, places.
    QCOMPARE(f.action("mnuFileNew")->shortcut(), QKeySequence("Ctrl+N"));
    QCOMPARE(f.action("mnuFileSave")->shortcut(), QKeySequence("Ctrl+S"));
    QCOMPARE(f.action("mnuFilePrintCode_2")->shortcut(), QKeySequence("Ctrl+P"));
    QCOMPARE(f.action("mnuEditCopy")->shortcut(), QKeySequence("Ctrl+C"));
    QCOMPARE(f.action("mnuEditDelete")->shortcut(), QKeySequence(Qt::Key_Delete));
    QStringList top;
    for (QAction *a : w.menuBar()->actions())
        top << a->text();
    QCOMPARE(top, (QStringList{"&File", "&Edit", "&Options", "&Help"}));
    QStringList file;
    for (QAction *a : f.child<QMenu>("mnuFile")->actions())
        file << a->text();
    QCOMPARE(file, (QStringList{"&New Snippet", "&Save", "&Print", "E&xit"}));
    QStringList options;
    for (QAction *a : f.child<QMenu>("mnuOptions")->actions())
        options << a->text();
    QCOMPARE(options, (QStringList{"&Minimize on Copy", "&Confirm on delete", "&Always on Top", "&Search Location",
                                   "&Search Starting Point"}));
    // Covers every menu below the window, the pop-up menu included: no entry may be a separator or
    // start out disabled. A failure prints the name of the menu concerned.
    for (QMenu *m : w.findChildren<QMenu *>())
        for (QAction *a : m->actions())
            QVERIFY2(!a->isSeparator() && a->isEnabled(), qPrintable(m->objectName()));
}

void TestMainWindow::optionsRestoredFromSettings_data()
{
    // The first four columns are the stored texts and the last four are what the window must make
    // of them.
    QTest::addColumn<QString>("minimize");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("minimizeOn");
    QTest::addColumn<bool>("topOn");
    QTest::addColumn<int>("where");
    QTest::addColumn<bool>("fromTop");
    QTest::newRow("all off") << "FALSE" << "FALSE" << "3" << "Top" << false << false << 3 << true;
    // The texts are compared with their case: "true" does not count as "TRUE", nor "top" as "Top".
    // The options are therefore off, and the search starts at the current title.
    QTest::newRow("lower-case true is off") << "true" << "true" << "2" << "top" << false << false << 2 << false;
    // An empty text is not the same as a missing setting. On a first start minimize and on-top are
    // marked, but with empty texts stored they are off.
    QTest::newRow("empty texts") << "" << "" << "" << "" << false << false << 0 << false;
    // The four locations are numbered 0 to 3, so a stored 7 matches no item and falls back to 0.
    QTest::newRow("search beyond the items") << "TRUE" << "TRUE" << "7" << "Current" << true << true << 0 << false;
}

void TestMainWindow::optionsRestoredFromSettings()
{
    QFETCH(QString, minimize);
    QFETCH(QString, top);
    QFETCH(QString, search);
    QFETCH(QString, start);
    QFETCH(bool, minimizeOn);
    QFETCH(bool, topOn);
    QFETCH(int, where);
    QFETCH(bool, fromTop);
    MainFixture f;
    f.writeSetting("Minimize", minimize);
    f.writeSetting("Top", top);
    f.writeSetting("Search", search);
    f.writeSetting("StartSearch", start);
    f.open();
    QCOMPARE(f.action("mnuOptionsMinimize")->isChecked(), minimizeOn);
    QCOMPARE(f.action("mnuListPopUpMinimize")->isChecked(), minimizeOn);
    QCOMPARE(f.action("mnuOptionsTop")->isChecked(), topOn);
    // Looks at the last call, so what counts is the state the window ends up with.
    QCOMPARE(f.desktop.topCalls.last().second, topOn);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(f.action(qPrintable(QStringLiteral("mnuOptionsSearchChoice_%1").arg(i)))->isChecked(), i == where);
    QCOMPARE(f.action("mnuOptionsStartTop")->isChecked(), fromTop);
    QCOMPARE(f.action("mnuOptionsStartCurrent")->isChecked(), !fromTop);
}

void TestMainWindow::placementRestored_data()
{
    QTest::addColumn<QStringList>("texts"); // top, left, height, width
    QTest::addColumn<QRect>("expected");    // outer placement in pixels; empty: only on screen
    // The stored numbers are twips, 15 to a pixel here: top 1500 / 15 = 100, left 3000 / 15 = 200,
    // height 4500 / 15 = 300 and width 9000 / 15 = 600. The settings come in the order top, left,
    // height, width, while QRect takes left, top, width, height.
    QTest::newRow("stored placement") << QStringList{"1500", "3000", "4500", "9000"} << QRect(200, 100, 600, 300);
    // A text is read up to the point where its number ends, so "1500px" gives 1500. The fraction
    // in 9000.4 makes 600.03 pixels, which is 600 again.
    QTest::newRow("numbers with trailing letters") << QStringList{"1500px", "3000", "4500", "9000.4"}
                                                   << QRect(200, 100, 600, 300);
    // From here on the expected rectangle is null, which tells the test to check limits instead of
    // one exact placement: on some screen, no larger than the desktop and no smaller than the
    // usable minimum.
    QTest::newRow("wholly off the screen") << QStringList{"-90000", "-90000", "4500", "9000"} << QRect();
    QTest::newRow("absurd numbers") << QStringList{"1e300", "-1e300", "1e38", "99999999999"} << QRect();
    QTest::newRow("letters and empty texts") << QStringList{"abc", "", "x", "-"} << QRect();
    QTest::newRow("sizes of 0") << QStringList{"1500", "3000", "0", "0"} << QRect();
    QTest::newRow("sizes nan") << QStringList{"1500", "3000", "nan", "nan"} << QRect();
    QTest::newRow("negative sizes") << QStringList{"1500", "3000", "-4500", "-1"} << QRect();
}

void TestMainWindow::placementRestored()
{
    QFETCH(QStringList, texts);
    QFETCH(QRect, expected);
    MainFixture f;
    f.writeSetting("PositionTop", texts[0]);
    f.writeSetting("PositionLeft", texts[1]);
    f.writeSetting("PositionHeight", texts[2]);
    f.writeSetting("PositionWidth", texts[3]);
    frmMain &w = f.openShown();
    // Once the window has its frame, the frame counts in the placement.
    QTRY_VERIFY(!placementPending(&w));
    // The outer rectangle, frame included, is what the settings describe. It can be compared only
    // after the wait above, because the size of the frame is not known before the window has one.
    const QRect outer = w.frameGeometry();
    if (!expected.isNull()) {
        QCOMPARE(outer, expected);
        return;
    }
    // One screen that overlaps the window is enough. The window need not lie wholly inside it.
    bool onScreen = false;
    for (QScreen *s : QGuiApplication::screens())
        onScreen = onScreen || s->availableGeometry().intersects(outer);
    QVERIFY2(onScreen, qPrintable(QStringLiteral("%1,%2 %3x%4").arg(outer.x()).arg(outer.y()).arg(outer.width()).arg(outer.height())));
    // No larger than the desktop, however large the stored numbers, and no
    // smaller than a window whose title and menu bar can be read.
    const QSize desktop = QGuiApplication::primaryScreen()->availableVirtualGeometry().size();
    QVERIFY(outer.width() <= desktop.width() && outer.height() <= desktop.height());
    // The minimum applies to the client area, so it is compared with the window's own width and
    // height and not with the outer rectangle used for the upper limit.
    const QSize least = usableMinimumClient(&w);
    QVERIFY2(w.width() >= least.width() && w.height() >= least.height(),
             qPrintable(QStringLiteral("%1x%2").arg(w.width()).arg(w.height())));
}

void TestMainWindow::optionCommandsWriteAtOnce()
{
    MainFixture f;
    // Any text other than "TRUE" leaves the option off, so it starts unmarked and the first
    // trigger has to switch it on.
    f.writeSetting("Confirm", "yes");
    f.open();
    QVERIFY(!f.action("mnuOptionsConfirm")->isChecked());
    // Each trigger is followed at once by a look at the stored text, so an option kept back until
    // closing would fail here.
    f.action("mnuOptionsConfirm")->trigger();
    QCOMPARE(f.setting("Confirm"), QStringLiteral("TRUE"));
    f.action("mnuOptionsConfirm")->trigger();
    QCOMPARE(f.setting("Confirm"), QStringLiteral("FALSE"));
    f.action("mnuOptionsMinimize")->trigger();
    QCOMPARE(f.setting("Minimize"), QStringLiteral("FALSE"));
    QVERIFY(!f.action("mnuListPopUpMinimize")->isChecked());
    f.action("mnuOptionsStartTop")->trigger();
    QCOMPARE(f.setting("StartSearch"), QStringLiteral("Top"));
    QVERIFY(!f.action("mnuOptionsStartCurrent")->isChecked());
    f.action("mnuOptionsStartCurrent")->trigger();
    QCOMPARE(f.setting("StartSearch"), QStringLiteral("Current"));
    QVERIFY(!f.action("mnuOptionsStartTop")->isChecked());
    QVERIFY(f.action("mnuOptionsStartCurrent")->isChecked());
    // Choosing the marked item again keeps its mark.
    f.action("mnuOptionsStartCurrent")->trigger();
    QVERIFY(f.action("mnuOptionsStartCurrent")->isChecked());
}

void TestMainWindow::popupMinimizeFlipsBothMarks()
{
    MainFixture f;
    f.open();
    // The minimize option has two menu entries. Triggering the one in the pop-up menu must change
    // both marks and store one setting; optionCommandsWriteAtOnce() checks the same from the other
    // entry.
    f.action("mnuListPopUpMinimize")->trigger();
    QVERIFY(!f.action("mnuOptionsMinimize")->isChecked());
    QVERIFY(!f.action("mnuListPopUpMinimize")->isChecked());
    QCOMPARE(f.setting("Minimize"), QStringLiteral("FALSE"));
    f.action("mnuListPopUpMinimize")->trigger();
    QVERIFY(f.action("mnuOptionsMinimize")->isChecked());
    QVERIFY(f.action("mnuListPopUpMinimize")->isChecked());
    QCOMPARE(f.setting("Minimize"), QStringLiteral("TRUE"));
}

void TestMainWindow::searchLocationMarksOneItem()
{
    MainFixture f;
    f.open();
    // Chooses 2 twice, to see that choosing the marked item keeps its mark, then goes back to the
    // default 0 and on to 3. After each step exactly one of the four items is marked and its
    // number is stored.
    for (int k : {2, 2, 0, 3}) {
        f.action(qPrintable(QStringLiteral("mnuOptionsSearchChoice_%1").arg(k)))->trigger();
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.action(qPrintable(QStringLiteral("mnuOptionsSearchChoice_%1").arg(i)))->isChecked(), i == k);
        QCOMPARE(f.setting("Search"), QString::number(k));
    }
}

void TestMainWindow::alwaysOnTopFollowsTheMark()
{
    MainFixture f;
    frmMain &w = f.open();
    f.action("mnuOptionsTop")->trigger();
    QCOMPARE(f.setting("Top"), QStringLiteral("FALSE"));
    // The window is cast to QWidget so that the pair has the same type as the recorded calls.
    QCOMPARE(f.desktop.topCalls.last(), qMakePair(static_cast<QWidget *>(&w), false));
    f.action("mnuOptionsTop")->trigger();
    QCOMPARE(f.setting("Top"), QStringLiteral("TRUE"));
    QCOMPARE(f.desktop.topCalls.last(), qMakePair(static_cast<QWidget *>(&w), true));
    // One call from opening the window and one from each of the two triggers.
    QCOMPARE(f.desktop.topCalls.size(), 3);
}

// The title list's model, which answers index() itself, keeps the rules of
// Qt's item models through every kind of change the library makes.
void TestMainWindow::titleModelFollowsTheLibrary()
{
    auto lib = test::libraryOf({{"Gamma", "k", "c"}, {"alpha", "k", "c"}, {"Beta", "k", "c"}});
    TitleListModel model(*lib);
    // The tester listens to the model's signals and checks its rules after each change below. In
    // this mode a broken rule counts as a failure of the running test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(2).data(Qt::DisplayRole).toString(), QStringLiteral("Beta"));
    // The three indexes that must be invalid: a row past the end, a second column, and a child of
    // a title. A flat list has none of them.
    QVERIFY(!model.index(3).isValid());
    QVERIFY(!model.index(0, 1).isValid());
    QVERIFY(!model.index(0, 0, model.index(0)).isValid());

    lib->appendSnippet({"Delta", "k", "c"});
    QCOMPARE(model.rowCount(), 4);
    lib->replaceSnippet(0, {"Epsilon", "k", "c"});
    QCOMPARE(model.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Epsilon"));
    // The titles are now Epsilon, alpha, Beta, Delta, and removing position 1 leaves Epsilon,
    // Beta, Delta. Sorting these puts Beta first, as expected below.
    lib->deleteSnippet(1);
    QCOMPARE(model.rowCount(), 3);
    lib->sortByTitle();
    QCOMPARE(model.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Beta"));
    while (lib->count() > 1)
        lib->deleteSnippet(0);
    lib->deleteSnippet(0); // the only one: emptied, still one line
    // A library with no snippets still counts as one row, the blank line the list shows. Going
    // from one snippet to none therefore changes the text of a row and not the number of rows.
    QCOMPARE(model.rowCount(), 1);
    lib->markSaved(QStringLiteral("-04/25/99-"));
    QCOMPARE(model.rowCount(), 1);
}

void TestMainWindow::copyPutsCodeOnClipboard_data()
{
    QTest::addColumn<bool>("minimize");
    QTest::addColumn<int>("position");
    QTest::newRow("option off") << false << 1;
    QTest::newRow("option on") << true << 1;
    // Empty code still has to replace the clipboard's content, and the window still minimizes.
    QTest::newRow("empty code, option on") << true << 2;
    QTest::newRow("CR LF code, option off") << false << 0;
}

void TestMainWindow::copyPutsCodeOnClipboard()
{
    QFETCH(bool, minimize);
    QFETCH(int, position);
    MainFixture f;
    f.writeLibrary(kFive);
    f.writeSetting("Minimize", minimize ? "TRUE" : "FALSE");
    frmMain &w = f.openShown();
    // Puts foreign text on the clipboard, so a copy that does nothing cannot pass. This matters
    // most for the row with empty code, where an empty clipboard would look right.
    QGuiApplication::clipboard()->setText("something before");
    const QByteArray fileBefore = f.libraryBytes();
    w.selectPosition(position);
    f.action("mnuEditCopy")->trigger();
    // The desktop's line ends on the clipboard; the library and its file keep CR LF.
    QString expected = kFive[position][2];
    // For position 0 this gives "int main()\n{\n}". The other codes hold no CR LF and are expected
    // as they stand.
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QVERIFY(!QGuiApplication::clipboard()->text().contains(u'\r'));
    QCOMPARE(codeShown(f), kFive[position][2]);
    QCOMPARE(f.libraryBytes(), fileBefore);
    // Waits, because the window's state may follow the command with a delay. The expected state is
    // the option itself: minimized when it is on, not when it is off.
    QTRY_COMPARE(w.isMinimized(), minimize);
}

// The clipboard's text: each CR LF becomes the desktop's LF, and only that;
// a lone CR or LF stays where it is.
void TestMainWindow::clipboardLineEnds_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("copied");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a\nb");
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << QStringLiteral("a\rb");
    QTest::newRow("lone LF") << QStringLiteral("a\nb") << QStringLiteral("a\nb");
    // The first CR is alone and stays; the second forms a pair with the LF and becomes LF. The
    // result "a\r\nb" contains a pair again, which must not be converted a second time.
    QTest::newRow("CR CR LF") << QStringLiteral("a\r\r\nb") << QStringLiteral("a\r\nb");
    QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << QStringLiteral("a\n\rb");
    QTest::newRow("CR at the end") << QStringLiteral("a\r") << QStringLiteral("a\r");
}

void TestMainWindow::clipboardLineEnds()
{
    // Calls the conversion directly, without a window or clipboard, so odd line ends are checked
    // apart from anything the clipboard might do to them.
    QFETCH(QString, code);
    QFETCH(QString, copied);
    QCOMPARE(toPlatformLineEnds(code), copied);
}

void TestMainWindow::shortcutsActInSearchBox()
{
    MainFixture f;
    f.writeLibrary(kFive);
    // Both options are off so that the two key presses can follow each other: copying must not
    // minimize the window, and deleting must not stop to ask.
    f.writeSetting("Minimize", "FALSE");
    f.writeSetting("Confirm", "FALSE");
    frmMain &w = f.openShown();
    w.selectPosition(1);
    auto *search = f.child<QLineEdit>("txtSearch");
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    search->setText("typed words");
    // With all its text selected, the search box would itself act on Ctrl+C and Delete. The checks
    // below show that the window's commands get the keys instead: the code of "Beta" is copied,
    // "Beta" is deleted, and the typed words stay.
    search->selectAll();
    QTest::keyClick(search, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), kFive[1][2]);
    QTest::keyClick(search, Qt::Key_Delete);
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Gamma", "Delta", "Epsilon"}));
    QCOMPARE(search->text(), QStringLiteral("typed words"));
}

void TestMainWindow::helpContentStartsViewerWithOneArgument()
{
    MainFixture f;
    f.open();
    f.action("mnuHelpContent")->trigger();
    QCOMPARE(f.desktop.starts.size(), 1);
    QCOMPARE(f.desktop.starts[0].program, QStringLiteral(SNIPWARD_HELP_VIEWER));
    // The path is passed as one argument in a list and not as part of a command line, so spaces in
    // it need no quoting. The help page is looked for beside the program.
    QCOMPARE(f.desktop.starts[0].arguments, QStringList{f.dir.filePath("snipwarden-help.html")});
    QVERIFY(f.prompter.asked.isEmpty());

    // Makes the next start report failure. The earlier check found no message after a start that
    // worked, so the one message counted below belongs to this attempt.
    f.desktop.startResult = false;
    f.action("mnuHelpContent")->trigger();
    QCOMPARE(f.prompter.asked.size(), 1);
    QVERIFY(f.prompter.asked[0].text.contains("could not be started"));
    // The message names the package that brings the viewer.
    if (QStringLiteral(SNIPWARD_HELP_VIEWER) == u"xdg-open")
        QCOMPARE(QStringLiteral(SNIPWARD_HELP_VIEWER_PACKAGE), QStringLiteral("xdg-utils"));
    if (!QStringLiteral(SNIPWARD_HELP_VIEWER_PACKAGE).isEmpty())
        QVERIFY(f.prompter.asked[0].text.contains(QStringLiteral("sudo apt install " SNIPWARD_HELP_VIEWER_PACKAGE)));
}

// About shows credits.txt beside the program; a point in the game plays
// score.wav from there.
void TestMainWindow::helpWindowsUseFilesBesideProgram()
{
    MainFixture f;
    {
        QFile credits(f.dir.filePath("credits.txt"));
        QVERIFY(credits.open(QIODevice::WriteOnly));
        credits.write("Thanks\r\nto all");
    }
    frmMain &w = f.open();

    // Keeps this text if the window is not found, so the comparison then fails with a message that
    // says why.
    QString creditsShown = QStringLiteral("<no About window>");
    // Queued before the command, because the trigger returns only when the window has closed
    // again. Closing it from here is what lets the test go on.
    QTimer::singleShot(0, &w, [&] {
        if (auto *about = w.findChild<frmAbout *>()) {
            creditsShown = about->findChild<QPlainTextEdit *>(QStringLiteral("txtCredits"))->toPlainText();
            about->close();
        }
    });
    f.action("mnuHelpAbout")->trigger();
    // The file has CR LF, but a plain text edit hands its lines back separated by LF.
    QCOMPARE(creditsShown, QStringLiteral("Thanks\nto all"));

    bool scored = false;
    QTimer::singleShot(0, &w, [&] {
        auto *game = w.findChild<frmBreak *>();
        if (!game)
            return;
        // With the game's own timer stopped, the ball moves only when the test calls for a tick.
        // Otherwise a tick between the steps could shift it and change the score.
        game->findChild<QTimer *>(QStringLiteral("Timer1"))->stop();
        // The box dropped around the ball, which then scores on one tick.
        auto *box = game->findChild<QLabel *>(QStringLiteral("Box"));
        // Mouse positions are relative to the box, so the target is the difference between the two
        // points: with the box at (10, 20) it would be (130, 110).
        const QPoint drop = QPoint(140, 130) - box->pos();
        QTest::mousePress(box, Qt::LeftButton, {}, {40, 40});
        QTest::mouseMove(box, drop);
        QTest::mouseRelease(box, Qt::LeftButton, {}, drop);
        game->Timer1_Timer();
        // The label is read before the game closes and the result kept outside. If no game window
        // was found, it stays false and the check after the command fails.
        scored = game->findChild<QLabel *>(QStringLiteral("lblScore"))->text() == u"Score: 1";
        game->close();
    });
    f.action("mnuHelpBreak")->trigger();
    QVERIFY(scored);
    // Exactly one sound, so the tick that scored played it once, and with the full path beside the
    // program.
    QCOMPARE(f.desktop.sounds, QStringList{f.dir.filePath("score.wav")});
}

// The help's table of keys names exactly the shortcuts the main window's
// commands have.
void TestMainWindow::helpListsTheMainWindowsShortcuts()
{
    QFile help(qEnvironmentVariable("SNIPWARD_SOURCE_DIR") + QStringLiteral("/resources/snipwarden-help.html"));
    QVERIFY(help.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(help.readAll());
    QSet<QString> listed;
    // Takes the rows of the page whose last cell says "main window" and captures the modifier and
    // the key. The pattern depends on the page's exact markup, so a change of the table's cells
    // has to be made here as well.
    static const QRegularExpression row(
        QStringLiteral("<tr><td><kbd>(Ctrl|Alt)</kbd>\\+<kbd>([^<]+)</kbd></td><td>main window</td>"));
    for (auto it = row.globalMatch(page); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Passes the captured text through QKeySequence, so that both sets are spelled in the same
        // way, such as "Ctrl+N".
        listed.insert(QKeySequence(m.captured(1) + u'+' + m.captured(2)).toString());
    }
    // If the pattern no longer fits the page, nothing is listed. This check reports that plainly,
    // before the two sets are compared.
    QVERIFY(!listed.isEmpty());

    MainFixture f;
    frmMain &w = f.open();
    QSet<QString> shortcuts;
    // Takes shortcuts whose modifier is exactly Ctrl, which leaves out the plain Delete key. The
    // test for an empty shortcut comes first, because reading the first key of an empty sequence
    // is not allowed.
    for (const QAction *a : w.findChildren<QAction *>())
        if (!a->shortcut().isEmpty() && a->shortcut()[0].keyboardModifiers() == Qt::ControlModifier)
            shortcuts.insert(a->shortcut().toString());
    QSet<QString> listedCtrl;
    for (const QString &k : listed)
        if (k.startsWith(u"Ctrl+"))
            listedCtrl.insert(k);
    // Comparing whole sets works in both directions: a command the page does not list fails, and
    // so does a listed key that no command has.
    QCOMPARE(listedCtrl, shortcuts);
}

// A viewer that starts but cannot show the page (xdg-open ends with status 3
// when no program opens web pages) is reported, naming what is missing.
void TestMainWindow::helpViewerThatFailsIsReported_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    if (QStringLiteral(SNIPWARD_HELP_VIEWER) == u"xdg-open")
        QTest::newRow("no browser") << 3 << QStringLiteral("no program on this computer opens web pages");
    QTest::newRow("other status") << 4 << QStringLiteral("it ended with status 4");
    // A viewer that crashed is passed on as -1, the same value
    // startedProgramReportsFailingStatus() sees for a program that was killed.
    QTest::newRow("crashed") << -1 << QStringLiteral("stopped unexpectedly");
}

void TestMainWindow::helpViewerThatFailsIsReported()
{
    QFETCH(int, status);
    QFETCH(QString, says);
    MainFixture f;
    f.open();
    f.action("mnuHelpContent")->trigger();
    QCOMPARE(f.desktop.starts.size(), 1);
    // The start itself worked, so nothing may be said yet. The message may come only when the
    // callback is given a failing status.
    QVERIFY(f.prompter.asked.isEmpty());
    QVERIFY(f.desktop.starts[0].failed);
    // Calls the callback that was handed over with the start, in place of a viewer that has really
    // ended with this status.
    f.desktop.starts[0].failed(status);
    QCOMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(says), qPrintable(f.prompter.asked[0].text));
    QVERIFY(f.prompter.asked[0].text.contains(QDir::toNativeSeparators(f.dir.filePath("snipwarden-help.html"))));
}

// The desktop's own start: the end status of a program that fails reaches
// the caller; one that cannot be started at all is said at once.
void TestMainWindow::startedProgramReportsFailingStatus()
{
    // Uses the real desktop class here, so actual processes are started.
    QtDesktop desktop;
    QList<int> ended;
    // The result says only that the program was started. Its status 3 comes later through the
    // callback, which is why the list is waited for.
    QVERIFY(desktop.startProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")},
                                 [&ended](int status) { ended.append(status); }));
    QTRY_COMPARE(ended, QList<int>{3});
    // In the shell, $$ is the shell's own process number, so it kills itself with a signal. There
    // is no exit status then, and -1 is reported. The list still holds the 3 from the first
    // program.
    QVERIFY(desktop.startProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -KILL $$")},
                                 [&ended](int status) { ended.append(status); }));
    QTRY_COMPARE(ended, (QList<int>{3, -1}));
    // A program that does not exist gives false from the call itself.
    QVERIFY(!desktop.startProgram(QStringLiteral("/nonexistent/viewer"), {}, [&ended](int s) { ended.append(s); }));
}

void TestMainWindow::searchStepsThroughMatches()
{
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.open();
    auto *search = f.child<QLineEdit>("txtSearch");
    auto *button = f.child<QPushButton>("cmdSearch");
    // Blanks around the text and its upper case must not matter: the search has to find the
    // keyword "list", which occurs at positions 0 and 3.
    search->setText("  LIST ");
    f.action("mnuOptionsSearchChoice_1")->trigger(); // Key
    w.selectPosition(0);
    // Starting from the current title means below it, so the match at position 0 is passed over
    // and 3 is found. The following click has only position 4 left to look at; it does not go
    // round to 0, and reports that nothing was found.
    button->click();
    QCOMPARE(w.selectedPosition(), 3);
    QCOMPARE(codeShown(f), kFive[3][2]);
    button->click(); // nothing below position 3
    QCOMPARE(w.selectedPosition(), 3);
    QCOMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].text, QStringLiteral("Search string not found!"));
    QCOMPARE(f.prompter.asked[0].caption, QStringLiteral("Search"));
    QCOMPARE(f.prompter.asked[0].buttons, Prompter::Ok);

    // From the last position a Current search starts again at the top.
    w.selectPosition(4);
    // Position 4 is the last, so nothing lies below it. In this one case the search begins at the
    // top and finds 0.
    button->click();
    QCOMPARE(w.selectedPosition(), 0);
    // Top always finds the first match.
    f.action("mnuOptionsStartTop")->trigger();
    w.selectPosition(3);
    // With the start set to the top, the search does not continue from position 3 but begins with
    // the first title again, which matches.
    button->click();
    QCOMPARE(w.selectedPosition(), 0);
    QVERIFY(!f.ctx->library.isDirty());
}

void TestMainWindow::searchNotFoundLeavesSelection()
{
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.open();
    w.selectPosition(2);
    // The search looks at positions 3 and 4 and finds nothing. The selection must stay at 2, with
    // one message.
    f.child<QLineEdit>("txtSearch")->setText("alpha"); // only at position 0, before the start
    f.child<QPushButton>("cmdSearch")->click();
    QCOMPARE(w.selectedPosition(), 2);
    QCOMPARE(f.prompter.asked.size(), 1);
}

void TestMainWindow::enterAndButtonSearchAlike()
{
    // Two separate windows, one searched by button and one by the Enter key. They start from the
    // same library and text, so any difference comes from the way the search was started.
    MainFixture byButton, byEnter;
    for (MainFixture *f : {&byButton, &byEnter}) {
        f->writeLibrary(kFive);
        f->openShown();
        f->child<QLineEdit>("txtSearch")->setText("sock");
    }
    byButton.child<QPushButton>("cmdSearch")->click();
    QTest::keyClick(byEnter.child<QLineEdit>("txtSearch"), Qt::Key_Return);
    // "sock" occurs only in the code at position 1, so with no search location stored, the search
    // must look at the code too.
    QCOMPARE(byEnter.window->selectedPosition(), 1);
    QCOMPARE(byButton.window->selectedPosition(), 1);
    QCOMPARE(byEnter.prompter.asked.size(), byButton.prompter.asked.size());
}

void TestMainWindow::searchBoxSelectsAllOnFocus()
{
    MainFixture f;
    f.openShown();
    auto *search = f.child<QLineEdit>("txtSearch");
    QCOMPARE(search->text(), QStringLiteral("SearchText"));
    // Clicks near the left edge. An ordinary click would place the cursor there and select
    // nothing, so the selected text shows that gaining the focus selects all. The wait allows for
    // the selection being made after the click.
    QTest::mouseClick(search, Qt::LeftButton, {}, QPoint(5, search->height() / 2));
    QTRY_COMPARE(search->selectedText(), QStringLiteral("SearchText"));
    QTest::keyClicks(search, "new");
    QCOMPARE(search->text(), QStringLiteral("new"));
}

void TestMainWindow::deleteAsksWhenConfirmIsOn_data()
{
    QTest::addColumn<bool>("confirm");
    // An answer of -1 means that none is queued, for the row in which no question may come.
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("selected");
    const QStringList all{"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
    // In the three rows that delete, the title before the deleted one is selected next, and the
    // first stays first: deleting 0 selects 0, deleting 2 selects 1, deleting 4 selects 3.
    QTest::newRow("confirmed, first") << true << int(Prompter::AnswerOk) << 0
                                      << QStringList{"Beta", "Gamma", "Delta", "Epsilon"} << 0;
    QTest::newRow("confirmed, middle") << true << int(Prompter::AnswerOk) << 2
                                       << QStringList{"Alpha", "Beta", "Delta", "Epsilon"} << 1;
    QTest::newRow("not asked, last") << false << -1 << 4 << QStringList{"Alpha", "Beta", "Gamma", "Delta"} << 3;
    QTest::newRow("cancelled") << true << int(Prompter::AnswerCancel) << 2 << all << 2;
}

void TestMainWindow::deleteAsksWhenConfirmIsOn()
{
    QFETCH(bool, confirm);
    QFETCH(int, answer);
    QFETCH(int, position);
    QFETCH(QStringList, lines);
    QFETCH(int, selected);
    MainFixture f;
    f.writeLibrary(kFive);
    f.writeSetting("Confirm", confirm ? "TRUE" : "FALSE");
    frmMain &w = f.open();
    if (answer >= 0)
        f.prompter.answers.push_back(Prompter::Answer(answer));
    w.selectPosition(position);
    f.action("mnuListPopUpDelete")->trigger();
    QCOMPARE(f.prompter.asked.size(), confirm ? 1 : 0);
    if (confirm) {
        QCOMPARE(f.prompter.asked[0].text, QStringLiteral("Are you sure?"));
        QCOMPARE(f.prompter.asked[0].caption, QStringLiteral("Delete Code"));
        QCOMPARE(f.prompter.asked[0].buttons, Prompter::OkCancel);
    }
    QCOMPARE(test::listLines(w), lines);
    QCOMPARE(w.selectedPosition(), selected);
    // The -1 of the unasked row differs from Cancel and so counts as deleted, which is right: with
    // confirmation off the snippet goes at once.
    const bool deleted = answer != int(Prompter::AnswerCancel);
    QCOMPARE(f.ctx->library.isDirty(), deleted);
    // Compared with the library at the new position, so the label must have followed the deletion,
    // even in the first row where the selected number stays 0.
    QCOMPARE(codeShown(f), f.ctx->library.snippet(selected).Code);
    QCOMPARE(f.ctx->library.count(), lines.size());
}

void TestMainWindow::deleteOnlySnippet()
{
    MainFixture f;
    f.writeLibrary({{"only", "k", "c"}});
    f.writeSetting("Confirm", "FALSE");
    frmMain &w = f.open();
    f.action("mnuEditDelete")->trigger();
    // Deleting the last remaining snippet gives the same display as a library that was empty from
    // the start: one blank line, position 0 and empty labels. Here, though, the library has an
    // unsaved change.
    QCOMPARE(test::listLines(w), QStringList{QString()});
    QCOMPARE(w.selectedPosition(), 0);
    QCOMPARE(codeShown(f), QString());
    QCOMPARE(keyShown(f), QString());
    QVERIFY(f.ctx->library.isDirty());
}

void TestMainWindow::sortRefillsAndSelectsFirst()
{
    MainFixture f;
    f.writeLibrary({{"Beta", "1", "b"}, {"alpha", "2", "a"}, {"Alpha", "3", "A"}});
    frmMain &w = f.open();
    w.selectPosition(2);
    f.action("mnuEditSort")->trigger();
    // Capitals sort before small letters: "A" is 65, "B" is 66 and "a" is 97, so "alpha" comes
    // after "Beta". A sort that ignored case would put the two alphas together.
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta", "alpha"}));
    QCOMPARE(w.selectedPosition(), 0);
    QCOMPARE(codeShown(f), QStringLiteral("A"));
    // Sorting changes the order shown but does not count as an unsaved change. The closing test
    // relies on the same rule when it expects no question after a sort.
    QVERIFY(!f.ctx->library.isDirty());
    f.action("mnuListPopUpSort")->trigger();
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta", "alpha"}));
}

void TestMainWindow::storeNewAndEdit()
{
    MainFixture f;
    QList<QStringList> ten;
    // The titles run from T9 down to T0, so the sort that follows has to turn the whole order
    // round before anything is stored.
    for (int i = 0; i < 10; ++i)
        ten.append({QStringLiteral("T%1").arg(9 - i), QString::number(i), QStringLiteral("c%1").arg(i)});
    f.writeLibrary(ten);
    frmMain &w = f.open();
    f.action("mnuEditSort")->trigger();

    // A new snippet goes last, whatever the order.
    f.ctx->editMode = EditMode::New;
    w.storeFromEditor("A first?", "kw", "line1\r\nline2");
    QCOMPARE(test::listLines(w).size(), 11);
    QCOMPARE(test::listLines(w).last(), QStringLiteral("A first?"));
    QCOMPARE(w.selectedPosition(), 10);
    // Positions count from 0, so the eleventh snippet is number 10, and the library's last index
    // has moved on to it.
    QCOMPARE(f.ctx->library.lastIndex(), TaggedIndex::of(10));
    QCOMPARE(codeShown(f), QStringLiteral("line1\r\nline2"));
    QVERIFY(f.ctx->library.isDirty());

    // The edit mode Edit replaces the selected snippet.
    QVERIFY(WriteLibraryFile(f.ctx->library, f.dir.path()).ok());
    const auto before = test::contentOf(f.ctx->library).snippets;
    f.ctx->editMode = EditMode::Edit;
    w.selectPosition(3);
    // Stores exactly what the window shows for position 3. The snippets must come out identical,
    // which would fail if the texts had been changed on their way through the window.
    w.storeFromEditor(w.selectedTitle(), w.keywordsShown(), w.codeShown());
    QVERIFY(f.ctx->library.isDirty()); // even with unchanged texts
    QCOMPARE(test::contentOf(f.ctx->library).snippets, before);
    w.storeFromEditor("changed", "", "");
    QCOMPARE(w.selectedPosition(), 3);
    QCOMPARE(test::listLines(w)[3], QStringLiteral("changed"));
    // Compares the other ten snippets with the copy taken before, so a replacement that reached a
    // neighbour or shifted the order would be seen.
    for (int i = 0; i < 11; ++i)
        if (i != 3)
            QCOMPARE(f.ctx->library.snippet(i), before[size_t(i)]);
    QCOMPARE(f.ctx->library.snippet(3), (SnippetRecord{"changed", "", ""}));
}

// Snippet Properties open on Beta while another copy's save comes in (read
// again with nothing unsaved here, merged in with a snippet added here):
// the editor keeps its text and follows Beta to where it now is; the
// recovery file holds the text at that position, or as a new snippet's
// when that copy changed or deleted Beta, and Save then stores the
// editor's version as a snippet of its own (both kept) and says so.
void TestMainWindow::propertiesWhileAnotherSaveComesIn_data()
{
    QTest::addColumn<bool>("unsaved");
    QTest::addColumn<QStringList>("theirs"); // titles, code as the title's lower case unless "Title:code"
    QTest::addColumn<int>("position");       // of the editor's text in the recovery file
    QTest::addColumn<QStringList>("saved");  // the library after Save, "mine" the snippet added here
    QTest::addColumn<QString>("told");
    // Three cases, each with and without a snippet of this window's own that is not saved yet: six
    // rows.
    for (const bool unsaved : {false, true}) {
        const QString here = unsaved ? QStringLiteral(", work unsaved here") : QString();
        // Builds the order expected after a merge: the other copy's snippets first, then "mine",
        // then a snippet stored by the editor. For the deleted case with unsaved work that gives
        // Alpha, Gamma, mine, Beta.
        auto with = [&](QStringList titles, const QStringList &tail) {
            if (unsaved)
                titles << QStringLiteral("mine");
            return titles + tail;
        };
        // A new snippet in front moves "Beta" from position 1 to 2 with its code unchanged. The
        // editor can therefore still replace it in place, and there is nothing to tell.
        QTest::addRow("moved there%s", qPrintable(here))
            << unsaved << QStringList{"X", "Alpha", "Beta", "Gamma"} << 2
            << with({"X", "Alpha", "Beta:typed", "Gamma"}, {}) << QString();
        // The other copy gave "Beta" different code, so the text in the editor no longer belongs
        // to a position, shown by -1. Saving adds it at the end and leaves the other version
        // alone.
        QTest::addRow("changed there%s", qPrintable(here))
            << unsaved << QStringList{"Alpha", "Beta:theirs", "Gamma"} << -1
            << with({"Alpha", "Beta:theirs", "Gamma"}, {"Beta:typed"}) << QStringLiteral("Both versions are kept");
        QTest::addRow("deleted there%s", qPrintable(here))
            << unsaved << QStringList{"Alpha", "Gamma"} << -1 << with({"Alpha", "Gamma"}, {"Beta:typed"})
            << QStringLiteral("Your version is stored again");
    }
}

void TestMainWindow::propertiesWhileAnotherSaveComesIn()
{
    QFETCH(bool, unsaved);
    QFETCH(QStringList, theirs);
    QFETCH(int, position);
    QFETCH(QStringList, saved);
    QFETCH(QString, told);
    // Turns the short form into triples with empty keywords. "Beta:typed" gives the title Beta
    // with the code typed; a plain "Beta" gets its title in lower case, beta, as code.
    auto library = [](const QStringList &titles) {
        QList<QStringList> triples;
        for (const QString &t : titles)
            triples << QStringList{t.section(u':', 0, 0), {}, t.contains(u':') ? t.section(u':', 1) : t.toLower()};
        return triples;
    };
    MainFixture f;
    f.writeLibrary(library({"Alpha", "Beta", "Gamma"}));
    frmMain &w = f.openShown();
    // The watch may be set up after the window has opened. Replacing the file before it exists
    // could go unnoticed, so the test waits for it.
    QTRY_VERIFY(w.findChild<LibraryWatch *>());
    if (unsaved) {
        f.ctx->editMode = EditMode::New;
        QVERIFY(w.storeFromEditor(QStringLiteral("mine"), {}, QStringLiteral("mine")));
    }
    w.selectPosition(1);
    const QString journal = w.unsavedWork().path();
    // A check that fails inside the timer's function leaves only that function. This mark, set at
    // its very end, lets the outer test notice that the steps were not completed.
    bool done = false;
    QTimer::singleShot(0, &w, [&] {
        // The pointer clears itself when the editor is destroyed, so the guard below does not
        // touch an editor that Save has already closed.
        QPointer<frmEdit> e = test::openEditor(w);
        QVERIFY(e);
        const auto closeIt = qScopeGuard([&] {
            if (e)
                e->close(); // also when a check failed: the modal wait ends
        });
        auto *code = e->findChild<QPlainTextEdit *>(QStringLiteral("txtCode"));
        code->setFocus();
        // With the old code selected, typing replaces it. The text must be exactly "typed" for the
        // comparisons further down.
        code->selectAll();
        QTest::keyClicks(code, "typed");
        e->findChild<QLineEdit *>(QStringLiteral("txtTitle"))->setFocus(); // the text goes into the journal

        // What a sync tool does: a new file renamed over the library.
        QList<QStringList> other = library(theirs);
        // The temporary file lies in the same directory as the library, so the rename replaces the
        // library in one step and a reader never sees half a file.
        const QString tmp = f.libraryPath() + QStringLiteral(".tmp");
        QFile file(tmp);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(test::serializeLibrary(test::contentFromTriples(other)));
        file.close();
        // Uses the C function because QFile::rename() refuses to overwrite an existing file.
        QCOMPARE(std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(f.libraryPath()).constData()), 0);
        // Unsaved work survives the other copy's save: "mine" is expected after the snippets just
        // read in.
        if (unsaved)
            other << QStringList{"mine", {}, "mine"};
        // Waits until the window has taken in the new file. The checks after this line look at the
        // editor, the recovery file and the selection, and mean something only once that has
        // happened.
        QTRY_COMPARE(test::contentOf(f.ctx->library).snippets, test::contentFromTriples(other).snippets);
        QCOMPARE(e->textsToStore(), (QStringList{"Beta", "", "typed"}));
        RecoveredWork work;
        QVERIFY(readRecoveryJournal(journal, work).ok());
        QVERIFY(work.editorText);
        QCOMPARE(work.editorPosition, position);
        QCOMPARE(work.editorText->Code, QStringLiteral("typed"));
        // When "Beta" still has a position, the main window's selection has to follow it there,
        // since that is the snippet Save will replace.
        if (position >= 0)
            QCOMPARE(w.selectedPosition(), position);
        e->cmdSave_Click();
        done = true;
    });
    // Does not return until the editor has closed, so the steps queued above run during this call.
    w.mnuEditProperties_Click();
    QVERIFY(done);
    QCOMPARE(test::contentOf(f.ctx->library).snippets, test::contentFromTriples(library(saved)).snippets);
    // Whether the text replaced "Beta" or became a snippet of its own, the window ends up showing
    // the stored version.
    QCOMPARE(w.selectedTitle(), QStringLiteral("Beta"));
    QCOMPARE(codeShown(f), QStringLiteral("typed"));
    if (told.isEmpty()) {
        QCoreApplication::processEvents(); // what the store would have said once the editor closed
        QVERIFY(f.prompter.asked.isEmpty());
    } else {
        QTRY_COMPARE(f.prompter.asked.size(), 1); // once the editor has closed
        QVERIFY2(f.prompter.asked[0].text.contains(told) && f.prompter.asked[0].text.contains(u"\"Beta\""),
                 qPrintable(f.prompter.asked[0].text));
    }
    // The store and the end of the editor's text are one entry: the
    // recovery file puts back exactly the library shown.
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journal, work).ok());
    QVERIFY(!work.editorText);
    // Rebuilds the library as the next start would: the other copy's file is the base and the
    // recorded changes are replayed on it. The result must equal the library in memory, snippet by
    // snippet and in the same order.
    SnippetLibrary replayed;
    test::loadContent(replayed, test::contentFromTriples(library(theirs)));
    replayOnto(work, replayed);
    QCOMPARE(test::contentOf(replayed).snippets, test::contentOf(f.ctx->library).snippets);
}

// Deletes a snippet and saves with the keyboard shortcut, then reads the file back. The parsed
// file, and not only the window's clean state, has to show four snippets.
void TestMainWindow::saveWritesLibrary()
{
    MainFixture f;
    f.writeLibrary(kFive);
    const QByteArray before = f.libraryBytes();
    frmMain &w = f.openShown();
    f.writeSetting("Confirm", "FALSE");
    f.action("mnuOptionsConfirm")->trigger(); // marks it again: ask
    f.prompter.answers.push_back(Prompter::AnswerOk);
    w.selectPosition(4);
    f.action("mnuEditDelete")->trigger();
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!f.ctx->library.isDirty());
    test::LibraryContent back;
    QVERIFY(parseLibrary(f.libraryBytes(), back).readable());
    QCOMPARE(back.snippets.size(), 4u);
    // The first snippet's code has two CR LF pairs, so this also checks that line ends survive the
    // save.
    QCOMPARE(back.snippets[0].Code, kFive[0][2]);
    QVERIFY(f.libraryBytes().size() < before.size());
}

void TestMainWindow::saveWithUnencodableCharacters()
{
    MainFixture f;
    f.writeLibrary(kFive);
    const QByteArray before = f.libraryBytes();
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::Edit;
    w.selectPosition(1);
    // A Greek letter in the title and another in the code, neither of which the library file can
    // hold.
    w.storeFromEditor(QString::fromUtf16(u"Beta \u03b2"), "net", QString::fromUtf16(u"\u03a9 = 1"));

    f.prompter.answers.push_back(Prompter::AnswerCancel);
    // Cancel stops the save before the file is touched: the call reports failure, the bytes are
    // the same as before, and the change remains unsaved. The message names the title concerned.
    QVERIFY(!w.mnuFileSave_Click());
    QVERIFY(f.prompter.asked[0].text.contains(QString::fromUtf16(u"Beta \u03b2")));
    QCOMPARE(f.libraryBytes(), before);
    QVERIFY(f.ctx->library.isDirty());

    f.prompter.answers.push_back(Prompter::AnswerOk);
    // After OK the characters are written as question marks. The library in memory takes over the
    // same text, so the window does not show something the file no longer holds.
    QVERIFY(w.mnuFileSave_Click());
    QVERIFY(f.libraryBytes().contains("Beta ?"));
    QVERIFY(!f.ctx->library.isDirty());
    // The window shows what was saved, and so does the next start.
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta ?", "Gamma", "Delta", "Epsilon"}));
    QCOMPARE(w.selectedPosition(), 1);
    QCOMPARE(codeShown(f), QStringLiteral("? = 1"));
    QCOMPARE(f.ctx->library.title(1), QStringLiteral("Beta ?"));
}

void TestMainWindow::failedSaveKeepsChanges()
{
    MainFixture f;
    f.writeLibrary(kFive);
    const QByteArray before = f.libraryBytes();
    frmMain &w = f.open();
    test::markChanged(f.ctx->library);
    // Replaces the function that saves by one whose writing breaks off partway. The library file
    // must still have its old bytes afterwards, so a save that wrote straight into it would be
    // caught here.
    f.ctx->saveFile = test::faultySaves(test::writeFailsAfter(10));
    const bool saved = w.mnuFileSave_Click();
    QVERIFY(!saved);
    QCOMPARE(f.prompter.asked.size(), 1);
    QVERIFY(f.prompter.asked[0].text.contains("could not be saved"));
    QVERIFY(f.ctx->library.isDirty());
    QCOMPARE(f.libraryBytes(), before);
}

void TestMainWindow::closing_data()
{
    QTest::addColumn<QString>("change"); // made before closing: "add", "sort" or none
    QTest::addColumn<bool>("dirty");
    // -1 stands for no queued answer, in the rows where closing must not ask.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("written");
    QTest::newRow("nothing to save") << "" << false << -1 << true << false;
    QTest::newRow("yes saves") << "add" << true << int(Prompter::AnswerYes) << true << true;
    // Dropping the change closes the window without writing. The library in memory stays marked as
    // changed, which the test checks as dirty and not written.
    QTest::newRow("no drops") << "add" << true << int(Prompter::AnswerNo) << true << false;
    QTest::newRow("cancel stays") << "add" << true << int(Prompter::AnswerCancel) << false << false;
    // A sort alone is no unsaved change: closing does not ask, and the
    // file keeps its order.
    QTest::newRow("a sort alone is not asked about") << "sort" << false << -1 << true << false;
}

void TestMainWindow::closing()
{
    QFETCH(QString, change);
    QFETCH(bool, dirty);
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(bool, written);
    MainFixture f;
    f.writeLibrary(kFive);
    const QByteArray before = f.libraryBytes();
    frmMain &w = f.openShown();
    if (change == u"add") {
        f.ctx->editMode = EditMode::New;
        w.storeFromEditor("added", "", "");
    } else if (change == u"sort") {
        f.action("mnuEditSort")->trigger();
        QCOMPARE(f.ctx->library.title(2), QStringLiteral("Delta")); // sorted: Gamma was third
    }
    // The answer has to be waiting before Exit is triggered, because the question is asked and
    // answered within that call.
    if (answer >= 0)
        f.prompter.answers.push_back(Prompter::Answer(answer));
    f.action("mnuFileExit")->trigger();
    QCOMPARE(f.prompter.asked.size(), dirty ? 1 : 0);
    if (dirty) {
        QCOMPARE(f.prompter.asked[0].text, QStringLiteral("Save changes?"));
        QCOMPARE(f.prompter.asked[0].caption, QStringLiteral("Exit"));
        QCOMPARE(f.prompter.asked[0].buttons, Prompter::YesNoCancel);
        QCOMPARE(f.prompter.asked[0].defaultAnswer, Prompter::AnswerYes);
    }
    QCOMPARE(!w.isVisible(), closed);
    // Only Yes may change the file. In the sort row this also shows that the new order was not
    // written.
    QCOMPARE(f.libraryBytes() != before, written);
    QCOMPARE(f.ctx->library.isDirty(), dirty && !written);
    // The placement is written in every case, Cancel included.
    const TwipsRect outer = TwipsRect::fromPixels(w.frameGeometry());
    // The stored numbers are the outer rectangle in twips, the form that placementRestored() reads
    // back.
    QCOMPARE(f.setting("PositionTop").toDouble(), outer.top);
    QCOMPARE(f.setting("PositionLeft").toDouble(), outer.left);
    QCOMPARE(f.setting("PositionHeight").toDouble(), outer.height);
    QCOMPARE(f.setting("PositionWidth").toDouble(), outer.width);
}

void TestMainWindow::closingWhenSaveFails()
{
    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.openShown();
    test::markChanged(f.ctx->library);
    f.prompter.answers.push_back(Prompter::AnswerYes);
    // Saving fails from the very first write. After Yes to the question, the failure message is
    // the second thing asked, and the window has to stay open, since closing it would lose the
    // change.
    f.ctx->saveFile = test::faultySaves(test::writeFailsAfter(0));
    w.close();
    QVERIFY(w.isVisible());
    QCOMPARE(f.prompter.asked.size(), 2);
    QVERIFY(f.prompter.asked[1].text.contains("could not be saved"));
    QVERIFY(f.ctx->library.isDirty());
}

void TestMainWindow::closingTakesOpenNewEditorAlong()
{
    MainFixture f;
    f.writeLibrary(kFive);
    const QByteArray before = f.libraryBytes();
    frmMain &w = f.openShown();
    // The editor for a new snippet is not modal, so this call returns while it is open and no
    // timer is needed. The editor for an existing snippet holds its caller until it closes.
    w.mnuFileNew_Click();
    // The pointer becomes null if the editor is destroyed, so the later checks accept both a
    // hidden editor and one that no longer exists.
    QPointer<QWidget> editor = w.findChild<QWidget *>("frmEdit");
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(editor->windowTitle(), QStringLiteral("New Code Snippet"));
    QVERIFY(!editor->isModal());

    // Cancel keeps both open; No closes both and stores nothing.
    test::markChanged(f.ctx->library);
    // One answer for each of the two attempts to close. Nothing was typed into the editor, so each
    // attempt asks only about the changed library.
    f.prompter.answers = {Prompter::AnswerCancel, Prompter::AnswerNo};
    w.close();
    QVERIFY(w.isVisible());
    QVERIFY(editor && editor->isVisible());
    w.close();
    QVERIFY(!w.isVisible());
    QTRY_VERIFY(!editor || !editor->isVisible());
    QCOMPARE(f.ctx->library.count(), 5);
    QCOMPARE(f.libraryBytes(), before);
    QVERIFY(f.setting("EditPositionTop") != QStringLiteral("<missing>")); // the editor wrote its placement
}

void TestMainWindow::closingWithTypedNewSnippet_data()
{
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("closed");
    // Counts what is in the file, which can differ from the library in memory when the close is
    // cancelled.
    QTest::addColumn<int>("snippetsInFile");

    using P = Prompter;
    QTest::newRow("nothing typed closes unasked") << false << QList<int>{} << 0 << true << 5;
    QTest::newRow("store, then save") << true << QList<int>{P::AnswerYes, P::AnswerYes} << 2 << true << 6;
    // The first answer puts the new snippet into the library and the second stops the close before
    // saving. The library then has six snippets while the file still has five.
    QTest::newRow("store, then cancel the close") << true << QList<int>{P::AnswerYes, P::AnswerCancel} << 2 << false << 5;
    // One question only: with the typed text dropped, the library has no change left to ask about.
    QTest::newRow("discard") << true << QList<int>{P::AnswerNo} << 1 << true << 5;
    QTest::newRow("stay") << true << QList<int>{P::AnswerCancel} << 1 << false << 5;
}

// Closing the main window while the New Snippet editor holds typed text
// asks first: store it, discard it, or stay.
void TestMainWindow::closingWithTypedNewSnippet()
{
    QFETCH(bool, typed);
    QFETCH(QList<int>, answers);
    QFETCH(int, questions);
    QFETCH(bool, closed);
    QFETCH(int, snippetsInFile);

    MainFixture f;
    f.writeLibrary(kFive);
    frmMain &w = f.openShown();
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
    QPointer<QWidget> editor = w.findChild<QWidget *>("frmEdit");
    QVERIFY(editor && editor->isVisible());
    // Key presses need the editor to be the active window with the focus in its title, so both are
    // waited for before anything is typed.
    QTRY_COMPARE(QApplication::activeWindow(), editor.data());
    auto *title = editor->findChild<QLineEdit *>("txtTitle");
    QTRY_VERIFY(title->hasFocus());
    if (typed)
        QTest::keyClicks(title, QStringLiteral("Half done"));
    for (int a : answers)
        f.prompter.answers.push_back(Prompter::Answer(a));

    f.action("mnuFileExit")->trigger();

    QCOMPARE(f.prompter.asked.size(), questions);
    if (typed) {
        const auto &q = f.prompter.asked[0];
        QVERIFY2(q.text.contains(QStringLiteral("\"Half done\"")), qPrintable(q.text));
        QCOMPARE(q.caption, QStringLiteral("Exit"));
        QCOMPARE(q.buttons, Prompter::YesNoCancel);
        QCOMPARE(q.defaultAnswer, Prompter::AnswerYes); // storing loses nothing
    }
    if (questions == 2)
        QCOMPARE(f.prompter.asked[1].text, QStringLiteral("Save changes?"));
    QCOMPARE(!w.isVisible(), closed);
    // Whether the snippet was stored depends on the first answer alone. The second decides only
    // about saving and closing.
    const bool stored = !answers.isEmpty() && answers[0] == Prompter::AnswerYes;
    QCOMPARE(f.ctx->library.count(), stored ? 6 : 5);
    if (stored)
        QCOMPARE(f.ctx->library.title(5), QStringLiteral("Half done"));
    test::LibraryContent file;
    QVERIFY(parseLibrary(f.libraryBytes(), file).readable());
    QCOMPARE(int(file.snippets.size()), snippetsInFile);

    // Staying keeps the editor open with what was typed; every other
    // answer leaves no editor behind.
    const bool stays = typed && answers[0] == Prompter::AnswerCancel;
    // Only Cancel to the first question keeps the editor. When the text was stored and the close
    // cancelled afterwards, the main window stays but the editor is gone.
    if (stays) {
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(title->text(), QStringLiteral("Half done"));
    } else {
        QTRY_VERIFY(!editor || !editor->isVisible());
    }
    // The placement is written whatever the answer.
    QVERIFY(f.setting("PositionTop") != QStringLiteral("<missing>"));
}

// Provides main() with an application object and runs the tests. The class is declared in a source
// file, so its generated meta-object code has to be included after it.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
