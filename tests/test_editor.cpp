// SPDX-License-Identifier: GPL-3.0-or-later
// The snippet editor: how New Snippet and Snippet Properties open it, its
// keys and focus, what Save, Cancel and the close box hand to the main
// window, its placement in the settings and its resize layout.

#include "library/model/snippetlibrary.h"
#include "library/recovery/recoverykeeper.h"
#include "settings/settingsstore.h"
#include "support/windows.h"
#include "ui/dialogs/editorhost.h"
#include "ui/placement/windowplacement.h"
#include "ui/dialogs/editlayout.h"
#include "ui/dialogs/editorcontroller.h"
#include "ui/dialogs/frmedit.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTextCursor>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace snip;

namespace {

// Drives the snippet editor through its controller and compares what reaches the main window and
// the settings with what was typed. Most tests build their own Fixture: a temporary settings file,
// a shown main window and a FakeHost that records each accepted save as a Stored entry. New
// Snippet returns at once, so its editor is driven from the test body; Snippet Properties waits,
// so its checks run from a timer inside that wait. The edit mode is one shared variable: the
// commands set it and FakeHost copies it at the moment of a save. Closed editors are deleted
// later, so tests flush the pending deletes before they expect a null pointer.
struct Stored
{
    QString title, keywords, code;
    EditMode editMode;
};

// The main window as the editor sees it.
class FakeHost : public EditorHost
{
public:
    // Keeps a reference, not a copy: the mode stored with a snippet is the one in force when Save
    // is pressed, not the one at construction. The variable passed in must outlive the host.
    explicit FakeHost(const EditMode &editMode) : m_editMode(editMode) {}
    QString title = QStringLiteral("Selected title");
    QString keywords = QStringLiteral("sel keys");
    QString code = QStringLiteral("Dim a\r\nDim b");
    QList<Stored> stored;

    QString selectedTitle() const override { return title; }
    QString keywordsShown() const override { return keywords; }
    QString codeShown() const override { return code; }
    bool accepts = true;
    bool storeFromEditor(const QString &t, const QString &k, const QString &c) override
    {
        // A refusal records nothing, so a test can tell a refused save from an accepted one by the
        // list as well as by the editor staying open.
        if (!accepts)
            return false;
        stored.append({t, k, c, m_editMode});
        return true;
    }

private:
    const EditMode &m_editMode;
};

// The window is the program's active one. (QWindow counts a transient
// window as active while its parent is, so qWaitForWindowActive won't do.)
bool becameActive(QWidget *w)
{
    // Processes events while it waits and returns false if the window has not become active when
    // the wait times out, so callers wrap it in QVERIFY.
    return QTest::qWaitFor([w] { return QApplication::activeWindow() == w; });
}

// Member order matters here. The settings path needs the directory, and the host binds to
// editMode, so both come after what they use. Destruction runs backwards, so the main window goes
// before the host, settings and mode that the controller was given.
struct Fixture
{
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.ini"))};
    EditMode editMode = EditMode::Edit; // the main window's, which the commands set
    FakeHost host{editMode};
    std::unique_ptr<QWidget> mainWindow = std::make_unique<QWidget>();
    EditorController *controller = nullptr;

    Fixture()
    {
        mainWindow->setObjectName(QStringLiteral("frmMain"));
        mainWindow->resize(600, 200);
        mainWindow->show();
        if (!QTest::qWaitForWindowExposed(mainWindow.get()))
            qWarning("the main window was not exposed");
        // Created last, after the main window has been shown, because it takes references to
        // members that must already be built.
        controller = new EditorController(editMode, settings, host, mainWindow.get());
    }

    // The tests expect null from this as soon as an editor has closed, even before flushDeletes()
    // has run.
    frmEdit *openEditor() const { return test::openEditor(*mainWindow); }

    // Null if the name is missing or the widget is not a T. The names are the object names set in
    // the editor, such as "txtCode"; the default T suits checks on focus and geometry, which need
    // no particular widget class.
    template<class T = QWidget>
    static T *child(frmEdit *e, const char *name)
    {
        return e->findChild<T *>(QLatin1String(name));
    }

    // Runs the check inside Snippet Properties' modal wait, then returns.
    // The editor is closed afterwards if the check left it open, so that a
    // failed check cannot keep the wait running.
    void whileModal(const std::function<void(frmEdit *)> &check)
    {
        bool ran = false;
        // Queued before the command starts, because snippetProperties() does not return until the
        // editor closes. The timer fires inside that wait, when the editor is already open.
        QTimer::singleShot(0, controller, [&] {
            ran = true;
            // A QPointer, since the check may close the editor and it may be gone by the time it
            // is looked at again below.
            QPointer<frmEdit> e = openEditor();
            QVERIFY(e);
            if (becameActive(e))
                check(e);
            else
                QTest::qFail("the modal editor did not become active", __FILE__, __LINE__);
            // A QVERIFY that fails inside the check returns from the check alone, so control still
            // gets here and the wait can end.
            if (e && e->isVisible())
                e->close();
        });
        controller->snippetProperties();
        // Fails if the command came back without waiting: the timer then had no chance to run, and
        // none of the checks would have been made.
        QVERIFY(ran);
    }

    // True needs all four keys; one missing key is enough for false.
    bool hasEditKeys() const
    {
        for (const QString &k : {keys::EditPositionTop, keys::EditPositionLeft, keys::EditPositionHeight,
                                 keys::EditPositionWidth})
            if (!settings.contains(k))
                return false;
        return true;
    }
};

// A test body runs outside the event loop that would normally carry out deleteLater(). This
// delivers the pending deletes of all objects at once, so that a null QPointer afterwards proves
// the editor was destroyed rather than merely hidden.
void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Empty when no widget has the focus, so a comparison with a box name fails cleanly instead of
// dereferencing null.
QString focusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

// Takes a QLineEdit or a QPlainTextEdit and nothing else: the second cast is used without a null
// check. In the code box, Qt gives line breaks in a selection as U+2029, not as a newline.
QString selected(QWidget *w)
{
    if (auto *le = qobject_cast<QLineEdit *>(w))
        return le->selectedText();
    return qobject_cast<QPlainTextEdit *>(w)->textCursor().selectedText();
}

QString shown(QWidget *w)
{
    if (auto *le = qobject_cast<QLineEdit *>(w))
        return le->text();
    // The raw text keeps U+2029 between lines and leaves no-break spaces alone, which matches what
    // selected() returns. With toPlainText() a two-line code such as "Dim a", "Dim b" would
    // compare unequal even when wholly selected.
    return qobject_cast<QPlainTextEdit *>(w)->document()->toRawText();
}

// The box has the focus and its whole text is selected.
bool wholeSelected(QWidget *w) { return w->hasFocus() && !shown(w).isEmpty() && selected(w) == shown(w); }

// A disk on which each fdatasync takes 200 ms (a USB stick): notes how many
// ran on the user-interface thread, and how many keys the editor took
// while one was under way.
class SlowSync : public JournalWriter
{
public:
    // Atomic because sync() may run on another thread while the test reads these from the
    // user-interface thread.
    std::atomic<int> syncs{0};
    std::atomic<int> onUiThread{0};
    std::atomic<bool> syncing{false};

    int sync(int fd) override
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++onUiThread;
        // The flag covers just the 200 ms delay, not the real sync after it. A key handled while
        // it is set shows that the user interface was not waiting for the disk.
        syncing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        syncing = false;
        ++syncs;
        return JournalWriter::sync(fd);
    }
};

} // namespace

// A slot whose name ends in _data supplies the rows for the slot without that ending, which then
// runs once for each row.
class TestEditor : public QObject
{
    Q_OBJECT

private slots:
    void resizeLayout_data();
    void resizeLayout();
    void resizeAppliedInPixels();

    void newSnippetOpensModeless();
    void newSnippetAgainRaisesSameWindow();
    void propertiesOpensModalOnSelection();
    void propertiesWhileNewEditorOpen();
    void designIsFreshOnEveryOpening();

    void enterAndTabOrder();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void focusSelectsWholeText();
    void activationFocusesTitle();
    void contextMenuActsOnSelectedWord_data();
    void contextMenuActsOnSelectedWord();

    void closing_data();
    void closing();
    void closeForExitStoresNothing();
    void refusedStoreKeepsEditorOpen();

    void untouchedTextsKeepEveryCharacter_data();
    void untouchedTextsKeepEveryCharacter();
    void typedLineBreaksAreCrLf();
    void steadyTypingIsRecordedAsItGoes();

    void placementRestoredAndWritten();
    void firstOpeningIsCentredAndDesigned();
};

// Widths and heights start from the design and may follow an earlier size.
void TestEditor::resizeLayout_data()
{
    QTest::addColumn<double>("prevW"); // 0: no earlier layout
    QTest::addColumn<double>("prevH");
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("boxWidth");
    QTest::addColumn<double>("codeHeight");

    // Sizes are in twips. The boxes get the window width less 1250 and the code box the height
    // less 890: 5835 - 1250 = 4585 and 2715 - 890 = 1825.
    QTest::newRow("designed size") << 0.0 << 0.0 << 5835.0 << 2715.0 << 4585.0 << 1825.0;
    // The controls start out 4575 wide and 1815 high, 10 less than a layout at the designed size
    // gives. A result of 4575 therefore shows that the width was left untouched, not computed
    // again.
    QTest::newRow("1450 wide keeps widths") << 0.0 << 0.0 << 1450.0 << 2715.0 << 4575.0 << 1825.0;
    // The first width that counts: 1451 - 1250 = 201. Up to 1450 the boxes keep their width, so
    // the subtraction never gets near zero or below.
    QTest::newRow("1451 wide") << 0.0 << 0.0 << 1451.0 << 2715.0 << 201.0 << 1825.0;
    QTest::newRow("1090 high keeps height") << 0.0 << 0.0 << 5835.0 << 1090.0 << 4585.0 << 1815.0;
    // The matching limit for heights: 1091 - 890 = 201, while 1090 changes nothing.
    QTest::newRow("1091 high") << 0.0 << 0.0 << 5835.0 << 1091.0 << 4585.0 << 201.0;
    QTest::newRow("both too small") << 0.0 << 0.0 << 1000.0 << 600.0 << 4575.0 << 1815.0;
    // The first layout gives 3000 - 1250 = 1750 and 2000 - 890 = 1110. The second is too small
    // both ways, so those values stay; it does not fall back to the designed ones.
    QTest::newRow("too small keeps last size") << 3000.0 << 2000.0 << 1450.0 << 1090.0 << 1750.0 << 1110.0;
    // The two directions are judged apart: 900 is too narrow, so 1750 stays, while the height
    // still follows with 4000 - 890 = 3110.
    QTest::newRow("narrow, height follows") << 3000.0 << 2000.0 << 900.0 << 4000.0 << 1750.0 << 3110.0;
    QTest::newRow("low, widths follow") << 3000.0 << 2000.0 << 9000.0 << 500.0 << 7750.0 << 1110.0;
}

void TestEditor::resizeLayout()
{
    QFETCH(double, prevW);
    QFETCH(double, prevH);
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(double, boxWidth);
    QFETCH(double, codeHeight);

    EditControls c;
    // Laying out the same controls twice is what makes an earlier size visible; with prevW at 0
    // the second call starts from the design.
    if (prevW > 0)
        layoutEditWindow(c, prevW, prevH);
    layoutEditWindow(c, w, h);

    QCOMPARE(c.txtTitle, (TwipsRect{1200, 120, float(boxWidth), 285}));
    QCOMPARE(c.txtKey, (TwipsRect{1200, 480, float(boxWidth), 285}));
    QCOMPARE(c.txtCode, (TwipsRect{1200, 840, float(boxWidth), float(codeHeight)}));
    // A fresh set of controls holds the designed positions. Labels and buttons must equal it after
    // any resize, since just the three boxes stretch.
    const EditControls design;
    QCOMPARE(c.Label1, design.Label1);
    QCOMPARE(c.Label2, design.Label2);
    QCOMPARE(c.Label3, design.Label3);
    QCOMPARE(c.cmdSave, design.cmdSave);
    QCOMPARE(c.cmdCancel, design.cmdCancel);
}

void TestEditor::resizeAppliedInPixels()
{
    Fixture f;
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(QTest::qWaitForWindowExposed(e));
    auto *code = Fixture::child(e, "txtCode");
    auto *title = Fixture::child(e, "txtTitle");
    // At 15 twips to the pixel, 5835 x 2715 twips make 389 x 181 pixels.
    QCOMPARE(e->size(), QSize(389, 181));
    QCOMPARE(code->geometry(), QRect(80, 56, 306, 122)); // 4585 x 1825 twips
    QCOMPARE(Fixture::child(e, "cmdCancel")->geometry(), QRect(16, 136, 49, 25));
    QCOMPARE(Fixture::child(e, "Label2")->geometry(), QRect(8, 32, 65, 17));

    e->resize(500, 300); // 7500 x 4500 twips
    // 7500 - 1250 = 6250 twips, or 416.67 pixels, rounded to 417; 4500 - 890 = 3610 twips, or
    // 240.67, rounded to 241. Cutting off the fraction would give 416 and 240.
    QCOMPARE(code->geometry(), QRect(80, 56, 417, 241));
    QCOMPARE(title->geometry(), QRect(80, 8, 417, 19));
    e->resize(96, 70); // 1440 x 1050 twips: nothing follows
    QCOMPARE(code->geometry(), QRect(80, 56, 417, 241));
    QCOMPARE(title->width(), 417);
}

void TestEditor::newSnippetOpensModeless()
{
    Fixture f;
    // Set to the other mode first, so that the later check for New shows that the command changed
    // it.
    f.editMode = EditMode::Edit;
    f.controller->newSnippet(); // returns at once: the main window stays usable
    frmEdit *e = f.openEditor();
    QVERIFY(e);
    QVERIFY(e->isVisible());
    QVERIFY(e->isWindow());
    QCOMPARE(e->parentWidget(), f.mainWindow.get());
    QCOMPARE(e->windowModality(), Qt::NonModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(f.editMode, EditMode::New);
    QCOMPARE(e->windowTitle(), QStringLiteral("New Code Snippet"));
    QCOMPARE(Fixture::child<QLineEdit>(e, "txtTitle")->text(), QStringLiteral("New Snippet"));
    QCOMPARE(Fixture::child<QLineEdit>(e, "txtKey")->text(), QStringLiteral("empty"));
    QCOMPARE(Fixture::child<QPlainTextEdit>(e, "txtCode")->toPlainText(), QStringLiteral("'New snippet"));
    QCOMPARE(Fixture::child<QLabel>(e, "Label1")->text(), QStringLiteral("Title:"));
    QCOMPARE(Fixture::child<QLabel>(e, "Label2")->text(), QStringLiteral("Key Words:"));
    QCOMPARE(Fixture::child<QLabel>(e, "Label3")->text(), QStringLiteral("Code:"));
    QCOMPARE(Fixture::child<QPushButton>(e, "cmdSave")->text(), QStringLiteral("&Save"));
    QCOMPARE(Fixture::child<QPushButton>(e, "cmdCancel")->text(), QStringLiteral("&Cancel"));
    QVERIFY(e->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(e->windowFlags() & Qt::WindowMaximizeButtonHint);
    auto *code = Fixture::child<QPlainTextEdit>(e, "txtCode");
    QCOMPARE(code->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(code->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QVERIFY(becameActive(e));
    QVERIFY(wholeSelected(Fixture::child(e, "txtTitle")));
    QVERIFY(f.host.stored.isEmpty());
}

void TestEditor::newSnippetAgainRaisesSameWindow()
{
    Fixture f;
    f.controller->newSnippet();
    QPointer<frmEdit> e = f.openEditor();
    QVERIFY(becameActive(e));
    auto *title = Fixture::child<QLineEdit>(e, "txtTitle");
    // Becoming active selected the whole title, so the typing replaces "New Snippet" instead of
    // adding to it.
    QTest::keyClicks(title, QStringLiteral("Typed so far"));
    // The caption and the mode are both disturbed here, so that the second command has to set them
    // again. The typed title is left as it is, to show that the texts are not loaded anew.
    e->setWindowTitle(QStringLiteral("changed"));
    f.editMode = EditMode::Edit;
    f.mainWindow->activateWindow();
    QVERIFY(becameActive(f.mainWindow.get()));

    f.controller->newSnippet();
    QCOMPARE(f.openEditor(), e.data());
    QCOMPARE(f.editMode, EditMode::New);
    QCOMPARE(e->windowTitle(), QStringLiteral("New Code Snippet"));
    QCOMPARE(title->text(), QStringLiteral("Typed so far"));
    QCOMPARE(Fixture::child<QLineEdit>(e, "txtKey")->text(), QStringLiteral("empty"));
    QVERIFY(becameActive(e));
    QCOMPARE(QApplication::activeWindow(), e.data());
    // Counts the child windows themselves, so a second editor hidden behind the first would be
    // noticed too.
    QCOMPARE(f.mainWindow->findChildren<frmEdit *>().size(), 1);
}

void TestEditor::propertiesOpensModalOnSelection()
{
    Fixture f;
    f.editMode = EditMode::New;
    QPointer<frmEdit> seen;
    // Everything in this block runs while snippetProperties() is still waiting; the click on
    // Cancel at its end is what lets the command return.
    f.whileModal([&](frmEdit *e) {
        QVERIFY(e);
        seen = e;
        QCOMPARE(f.editMode, EditMode::Edit);
        QCOMPARE(e->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), e);
        QVERIFY(e->isVisible());
        QCOMPARE(e->windowTitle(), QStringLiteral("Edit"));
        QCOMPARE(Fixture::child<QLineEdit>(e, "txtTitle")->text(), f.host.title);
        QCOMPARE(Fixture::child<QLineEdit>(e, "txtKey")->text(), f.host.keywords);
        // The host's code has CR LF, but the box holds it as separate lines and reports one line
        // feed for each break.
        QCOMPARE(Fixture::child<QPlainTextEdit>(e, "txtCode")->toPlainText(), QStringLiteral("Dim a\nDim b"));
        QVERIFY(becameActive(e));
        QVERIFY(wholeSelected(Fixture::child(e, "txtTitle")));
        QVERIFY(f.host.stored.isEmpty()); // still waiting
        Fixture::child<QPushButton>(e, "cmdCancel")->click();
    });
    // The command returned only after the editor closed.
    QVERIFY(seen.isNull() || !seen->isVisible());
    QCOMPARE(f.openEditor(), nullptr);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The editor is already closed at this point, but it may still exist until its pending delete
    // is carried out.
    flushDeletes();
    QVERIFY(seen.isNull());
}

void TestEditor::propertiesWhileNewEditorOpen()
{
    Fixture f;
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(becameActive(e));
    QTest::keyClicks(Fixture::child(e, "txtTitle"), QStringLiteral("kept"));
    bool modalSeen = false;
    // A guard against hanging: if the command did open a modal window, it would not return, and
    // this timer would close that window so the test could fail instead.
    QTimer::singleShot(0, f.controller, [&] {
        if (QWidget *m = QApplication::activeModalWidget()) {
            modalSeen = true;
            m->close();
        }
    });
    f.controller->snippetProperties(); // returns at once, nothing modal
    // Gives the timer its turn while the variables it captured still exist.
    QCoreApplication::processEvents();
    QVERIFY(!modalSeen);
    QCOMPARE(f.openEditor(), e);
    QCOMPARE(e->windowModality(), Qt::NonModal);
    QCOMPARE(f.editMode, EditMode::New);
    QCOMPARE(Fixture::child<QLineEdit>(e, "txtTitle")->text(), QStringLiteral("kept"));
    QCOMPARE(e->windowTitle(), QStringLiteral("New Code Snippet"));
    Fixture::child<QPushButton>(e, "cmdSave")->click();
    QCOMPARE(f.host.stored.size(), 1);
    // The mode must still be New when Save is pressed; had the ignored command switched it to
    // Edit, this snippet would be stored as a change to the selected one.
    QCOMPARE(f.host.stored[0].editMode, EditMode::New);
}

void TestEditor::designIsFreshOnEveryOpening()
{
    Fixture f;
    f.controller->newSnippet();
    QPointer<frmEdit> first = f.openEditor();
    QTest::keyClicks(Fixture::child(first, "txtTitle"), QStringLiteral("typed"));
    Fixture::child<QPushButton>(first, "cmdCancel")->click();
    QCOMPARE(f.openEditor(), nullptr);
    flushDeletes();
    // The first editor is really gone, so the default title seen next comes from a new window and
    // not from one that was cleared and shown again.
    QVERIFY(first.isNull());

    f.controller->newSnippet();
    frmEdit *second = f.openEditor();
    QCOMPARE(Fixture::child<QLineEdit>(second, "txtTitle")->text(), QStringLiteral("New Snippet"));
    // Must close before whileModal(): with a New Snippet editor open, snippetProperties() returns
    // at once and the check would never run.
    second->close();

    f.whileModal([&](frmEdit *e) {
        QCOMPARE(e->windowTitle(), QStringLiteral("Edit"));
        QCOMPARE(Fixture::child<QLineEdit>(e, "txtTitle")->text(), f.host.title);
        e->close();
    });
    QVERIFY(f.host.stored.isEmpty());
}

void TestEditor::enterAndTabOrder()
{
    Fixture f;
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(becameActive(e));
    QCOMPARE(focusName(), QStringLiteral("txtTitle"));

    // Enter moves on from the single-line boxes, whole text selected.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(focusName(), QStringLiteral("txtKey"));
    QVERIFY(wholeSelected(Fixture::child(e, "txtKey")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(focusName(), QStringLiteral("txtCode"));
    QVERIFY(wholeSelected(Fixture::child(e, "txtCode")));

    // Enter in the code box starts a new line.
    auto *code = Fixture::child<QPlainTextEdit>(e, "txtCode");
    // Moves to the end and drops the selection. The box was entered with its whole text selected,
    // and Return would otherwise replace that text.
    QTest::keyClick(code, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(code, Qt::Key_Return);
    QCOMPARE(focusName(), QStringLiteral("txtCode"));
    QCOMPARE(code->toPlainText(), QStringLiteral("'New snippet\n"));

    // Tab walks title, keywords, code, Save, Cancel and round again.
    Fixture::child(e, "txtTitle")->setFocus();
    QStringList order{focusName()};
    // Five Tabs give six names with the starting one, enough to see the walk come back to the
    // title.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << focusName();
    }
    QCOMPARE(order, (QStringList{"txtTitle", "txtKey", "txtCode", "cmdSave", "cmdCancel", "txtTitle"}));
    QCOMPARE(code->toPlainText(), QStringLiteral("'New snippet\n")); // Tab typed nothing

    // Neither button answers Enter or Escape from a box.
    auto *save = Fixture::child<QPushButton>(e, "cmdSave");
    auto *cancel = Fixture::child<QPushButton>(e, "cmdCancel");
    QVERIFY(!save->isDefault());
    QVERIFY(!cancel->isDefault());
    // Each box gets Escape and then Return. Return may move the focus on, but neither key may
    // close the editor or store anything.
    for (const char *box : {"txtTitle", "txtKey"}) {
        Fixture::child(e, box)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    QCOMPARE(f.openEditor(), e);
    QVERIFY(e->isVisible());
    QVERIFY(f.host.stored.isEmpty());
}

void TestEditor::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("stores");
    QTest::newRow("Save, Return") << "cmdSave" << int(Qt::Key_Return) << true;
    QTest::newRow("Save, keypad Enter") << "cmdSave" << int(Qt::Key_Enter) << true;
    QTest::newRow("Cancel, Return") << "cmdCancel" << int(Qt::Key_Return) << false;
    QTest::newRow("Cancel, keypad Enter") << "cmdCancel" << int(Qt::Key_Enter) << false;
}

// Enter presses the button that has the focus, as Space does.
void TestEditor::enterPressesFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(bool, stores);
    Fixture f;
    f.controller->newSnippet();
    QPointer<frmEdit> e = f.openEditor();
    QVERIFY(becameActive(e));
    auto *b = Fixture::child<QPushButton>(e, qPrintable(button));
    b->setFocus(Qt::TabFocusReason);
    QCOMPARE(focusName(), button);
    // The keypad key carries its own modifier, as it does from a real keyboard, so the test covers
    // a handler that looks at modifiers.
    QTest::keyClick(b, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(f.host.stored.size(), stores ? 1 : 0);
    QTRY_VERIFY(!e); // closed, as a click closes it
}

void TestEditor::focusSelectsWholeText()
{
    Fixture f;
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(becameActive(e));
    auto *key = Fixture::child<QLineEdit>(e, "txtKey");
    auto *code = Fixture::child<QPlainTextEdit>(e, "txtCode");

    // A click into a box selects all of it, not just places the cursor.
    QTest::mouseClick(key, Qt::LeftButton, {}, QPoint(5, key->height() / 2));
    QCOMPARE(focusName(), QStringLiteral("txtKey"));
    QVERIFY(wholeSelected(key));
    // Mouse events for a QPlainTextEdit go to its viewport; the edit itself is just the frame
    // around it.
    QTest::mouseClick(code->viewport(), Qt::LeftButton, {}, QPoint(10, 8));
    QCOMPARE(focusName(), QStringLiteral("txtCode"));
    QVERIFY(wholeSelected(code));
    // A further click in the focused box places the cursor as usual.
    QTest::mouseClick(code->viewport(), Qt::LeftButton, {}, QPoint(10, 8));
    QVERIFY(!code->textCursor().hasSelection());

    // Focus given by the program and by Shift+Tab select all as well.
    key->setFocus(Qt::OtherFocusReason);
    QVERIFY(wholeSelected(key));
    QTest::keyClick(key, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(wholeSelected(Fixture::child(e, "txtTitle")));
}

void TestEditor::activationFocusesTitle()
{
    Fixture f;
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(becameActive(e));
    auto *code = Fixture::child(e, "txtCode");
    code->setFocus();
    QCOMPARE(focusName(), QStringLiteral("txtCode"));

    // Back from the main window: the title box again, all selected.
    f.mainWindow->activateWindow();
    QVERIFY(becameActive(f.mainWindow.get()));
    e->activateWindow();
    QVERIFY(becameActive(e));
    QCOMPARE(focusName(), QStringLiteral("txtTitle"));
    QVERIFY(wholeSelected(Fixture::child(e, "txtTitle")));

    // Also when the title box had the focus, with part of it selected.
    auto *title = Fixture::child<QLineEdit>(e, "txtTitle");
    // Selects "Ne" of "New Snippet". The focus widget is the same before and after the switch, so
    // selecting the whole text here cannot depend on the focus moving from one box to another.
    title->setSelection(0, 2);
    f.mainWindow->activateWindow();
    QVERIFY(becameActive(f.mainWindow.get()));
    e->activateWindow();
    QVERIFY(becameActive(e));
    QVERIFY(wholeSelected(title));
}

void TestEditor::contextMenuActsOnSelectedWord_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("command"); // the menu item's caption
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QString>("clipboardAfter");

    for (const char *box : {"txtTitle", "txtKey", "txtCode"}) {
        // Cutting "beta" leaves the spaces on both sides of it, hence two in a row. Cut and Copy
        // replace the clipboard's "delta" with "beta"; Paste leaves it there.
        QTest::addRow("%s, Cut", box) << box << "Cut" << "alpha  gamma" << "beta";
        QTest::addRow("%s, Copy", box) << box << "Copy" << "alpha beta gamma" << "beta";
        QTest::addRow("%s, Paste", box) << box << "Paste" << "alpha delta gamma" << "delta";
    }
}

// The box's own context menu acts on the word selected in it: the focus
// coming back from that menu does not select the whole text.
void TestEditor::contextMenuActsOnSelectedWord()
{
    QFETCH(QString, box);
    QFETCH(QString, command);
    QFETCH(QString, textAfter);
    QFETCH(QString, clipboardAfter);

    Fixture f;
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(becameActive(e));
    QWidget *w = Fixture::child(e, box.toLatin1().constData());
    auto *line = qobject_cast<QLineEdit *>(w);
    auto *code = qobject_cast<QPlainTextEdit *>(w);
    QWidget *surface = code ? code->viewport() : w;

    // Into the box by a click (which selects all), then select "beta".
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(5, 8));
    QTRY_COMPARE(focusName(), box);
    if (line) {
        line->setText(QStringLiteral("alpha beta gamma"));
        // Start and length: from position 6, four characters. The code box below needs the two
        // ends instead, 6 and 10.
        line->setSelection(6, 4);
    } else {
        code->setPlainText(QStringLiteral("alpha beta gamma"));
        QTextCursor c = code->textCursor();
        c.setPosition(6);
        c.setPosition(10, QTextCursor::KeepAnchor);
        code->setTextCursor(c);
    }
    QCOMPARE(selected(w), QStringLiteral("beta"));
    QGuiApplication::clipboard()->setText(QStringLiteral("delta"));

    // The right button over the box, as the window system delivers it.
    QWindow *window = e->windowHandle();
    QVERIFY(window);
    // The press goes to the native window, so the point has to be in that window's coordinates. Qt
    // makes the context menu event at window level; a press sent straight to the widget would open
    // no menu.
    const QPoint at = surface->mapTo(e, QPoint(8, 8));
    QTest::mousePress(window, Qt::RightButton, {}, at);
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) && menu->isVisible());
    QTest::mouseRelease(window, Qt::RightButton, {}, at);
    // Followed through a QPointer, since the menu may be deleted once it closes.
    QPointer<QMenu> open = menu;
    QAction *item = nullptr;
    for (QAction *a : menu->actions()) {
        // Menu captions can hold a shortcut after a tab and an ampersand for the access key. With
        // both removed, "Cu&t" followed by a tab and "Ctrl+X" compares as "Cut".
        if (a->text().section(u'\t', 0, 0).remove(u'&') == command)
            item = a;
    }
    QVERIFY2(item && item->isEnabled(), qPrintable(command));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(item).center());
    QTRY_VERIFY(!open || !open->isVisible());
    QTRY_COMPARE(focusName(), box);

    QCOMPARE(shown(w), textAfter);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboardAfter);
    // Copy leaves "beta" selected; Cut and Paste leave no selection. If the focus returning from
    // the menu selected the whole text, each of the three would fail here.
    if (command == u"Copy")
        QCOMPARE(selected(w), QStringLiteral("beta"));
    else
        QCOMPARE(selected(w), QString());
}

void TestEditor::closing_data()
{
    QTest::addColumn<bool>("modal"); // Snippet Properties, else New Snippet
    QTest::addColumn<QString>("how"); // "save", "cancel" or "closebox"
    QTest::addColumn<int>("stores");

    QTest::newRow("new, Save") << false << "save" << 1;
    QTest::newRow("new, Cancel") << false << "cancel" << 0;
    QTest::newRow("new, close box") << false << "closebox" << 0;
    QTest::newRow("edit, Save") << true << "save" << 1;
    QTest::newRow("edit, Cancel") << true << "cancel" << 0;
    QTest::newRow("edit, close box") << true << "closebox" << 0;
}

void TestEditor::closing()
{
    QFETCH(bool, modal);
    QFETCH(QString, how);
    QFETCH(int, stores);

    Fixture f;
    QPointer<frmEdit> editor;
    // Shared by both ways of opening: called directly for New Snippet, and inside the modal wait
    // for Snippet Properties.
    auto act = [&](frmEdit *e) {
        editor = e;
        QTest::keyClicks(Fixture::child(e, "txtTitle"), QStringLiteral("Typed"));
        // The order is left, top, width, height, so 1500 must come back under the Left key and
        // 1200 under Top. Four different numbers make a mix-up show.
        setOuterPlacement(e, {1500, 1200, 7200, 3600});
        if (how == u"save")
            Fixture::child<QPushButton>(e, "cmdSave")->click();
        else if (how == u"cancel")
            Fixture::child<QPushButton>(e, "cmdCancel")->click();
        else
            e->close(); // what the close box does
        QVERIFY(!e->isVisible());
    };
    if (modal) {
        f.whileModal(act);
    } else {
        f.controller->newSnippet();
        QVERIFY(becameActive(f.openEditor()));
        act(f.openEditor());
    }

    QCOMPARE(f.openEditor(), nullptr);
    QCOMPARE(int(f.host.stored.size()), stores);
    if (stores) {
        const Stored &s = f.host.stored[0];
        QCOMPARE(s.title, QStringLiteral("Typed"));
        QCOMPARE(s.editMode, modal ? EditMode::Edit : EditMode::New);
        // Just the title was typed into, so the other two texts must be those the editor opened
        // with: the host's own for Snippet Properties, the defaults for New Snippet.
        QCOMPARE(s.keywords, modal ? f.host.keywords : QStringLiteral("empty"));
        QCOMPARE(s.code, modal ? f.host.code : QStringLiteral("'New snippet"));
    }
    // Every close stores the placement.
    QCOMPARE(f.settings.read(keys::EditPositionTop, QString()), QStringLiteral("1200"));
    QCOMPARE(f.settings.read(keys::EditPositionLeft, QString()), QStringLiteral("1500"));
    QCOMPARE(f.settings.read(keys::EditPositionHeight, QString()), QStringLiteral("3600"));
    QCOMPARE(f.settings.read(keys::EditPositionWidth, QString()), QStringLiteral("7200"));
    flushDeletes();
    QVERIFY(editor.isNull());
}

void TestEditor::closeForExitStoresNothing()
{
    Fixture f;
    f.controller->closeForExit(); // nothing open: nothing happens
    QVERIFY(!f.hasEditKeys());

    f.controller->newSnippet();
    QPointer<frmEdit> e = f.openEditor();
    QTest::keyClicks(Fixture::child(e, "txtTitle"), QStringLiteral("never stored"));
    // Unlike Save, this hands no text to the host, yet it still writes the placement, as the keys
    // checked below show.
    f.controller->closeForExit();
    QVERIFY(f.host.stored.isEmpty());
    QCOMPARE(f.openEditor(), nullptr);
    QVERIFY(f.hasEditKeys());
    flushDeletes();
    QVERIFY(e.isNull());

    // An editor still open goes with the main window.
    f.controller->newSnippet();
    e = f.openEditor();
    // The editor is a child of the main window, so destroying the parent deletes it immediately
    // and no pending delete has to be flushed.
    f.mainWindow.reset();
    QVERIFY(e.isNull());
}

void TestEditor::refusedStoreKeepsEditorOpen()
{
    Fixture f;
    f.host.accepts = false; // e.g. the library is full
    f.controller->newSnippet();
    QPointer<frmEdit> e = f.openEditor();
    auto *title = qobject_cast<QLineEdit *>(Fixture::child(e, "txtTitle"));
    QTest::keyClicks(title, QStringLiteral("typed"));
    const QString typed = title->text();
    // The test does not wait for the window to become active, so the typing may replace the
    // default title or be added to it. It relies just on the ending.
    QVERIFY(typed.endsWith(QStringLiteral("typed")));
    QTest::mouseClick(Fixture::child(e, "cmdSave"), Qt::LeftButton);
    // The text must still be there after a refusal, or the user would lose what was typed with
    // nowhere else to find it.
    QVERIFY(e && e->isVisible());
    QCOMPARE(f.openEditor(), e.data());
    QCOMPARE(title->text(), typed);
}

void TestEditor::untouchedTextsKeepEveryCharacter_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("code");

    QTest::newRow("CR LF code") << "t" << "k" << "a\r\nb\r\n";
    QTest::newRow("lone LF code") << "t" << "k" << "a\nb\n\nc";
    QTest::newRow("lone CR code") << "t" << "k" << "a\rb\r";
    // A text box cannot give this back by itself: it shows CR LF, LF and CR all as the same line
    // break, and toPlainText() turns the no-break space into an ordinary one.
    QTest::newRow("mixed breaks, NBSP") << "t" << "k" << QStringLiteral("x\r\n\ny\r\u00a0z\t");
    QTest::newRow("breaks in title and keywords") << "one\r\ntwo" << "a\rb\nc" << "c";
    QTest::newRow("empty texts") << "" << "" << "";
    // 32767 is the default length limit of a QLineEdit, which cuts off longer text. A
    // 40000-character title survives an untouched save only if that limit or the box's copy is not
    // relied on.
    QTest::newRow("title longer than 32767") << QString(40000, 'T') << "k" << "c";
}

void TestEditor::untouchedTextsKeepEveryCharacter()
{
    QFETCH(QString, title);
    QFETCH(QString, keywords);
    QFETCH(QString, code);

    Fixture f;
    f.host.title = title;
    f.host.keywords = keywords;
    f.host.code = code;
    f.whileModal([&](frmEdit *e) {
        // Focus and selection alone change nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Two Tabs pass from title to keywords to code, so all three boxes have had the focus and
        // a selection by the time Save is clicked.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Fixture::child<QPushButton>(e, "cmdSave")->click();
    });
    QCOMPARE(f.host.stored.size(), 1);
    QCOMPARE(f.host.stored[0].title, title);
    QCOMPARE(f.host.stored[0].keywords, keywords);
    // Compared character for character with what the host supplied, not with what the boxes
    // display.
    QCOMPARE(f.host.stored[0].code, code);
}

void TestEditor::typedLineBreaksAreCrLf()
{
    Fixture f;
    f.host.title = QStringLiteral("a\r\nb");
    // One LF and one CR, both already in the text. Once the code is edited, these become CR LF
    // too, not just the breaks that were typed.
    f.host.code = QStringLiteral("one\ntwo\rthree");
    f.whileModal([&](frmEdit *e) {
        auto *code = Fixture::child<QPlainTextEdit>(e, "txtCode");
        code->setFocus();
        QTest::keyClick(code, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(code, Qt::Key_Return);
        QTest::keyClicks(code, QStringLiteral("four"));
        // Shift+Return puts a line separator inside the paragraph rather than starting a new one.
        // It looks like a line break, so it must be stored as CR LF as well.
        QTest::keyClick(code, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(code, QStringLiteral("five\u00a0"));
        auto *title = Fixture::child<QLineEdit>(e, "txtTitle");
        title->setFocus();
        // Clears the selection made by the focus, so the "!" is appended and the CR LF inside the
        // title stays in place.
        QTest::keyClick(title, Qt::Key_End);
        QTest::keyClicks(title, QStringLiteral("!"));
        Fixture::child<QPushButton>(e, "cmdSave")->click();
    });
    QCOMPARE(f.host.stored.size(), 1);
    // A changed code has CR LF for every line break it shows.
    QCOMPARE(f.host.stored[0].code, QStringLiteral("one\r\ntwo\r\nthree\r\nfour\r\nfive\u00a0"));
    // A single-line box keeps the characters it holds.
    QCOMPARE(f.host.stored[0].title, QStringLiteral("a\r\nb!"));
    QCOMPARE(f.host.stored[0].keywords, f.host.keywords);
}

void TestEditor::placementRestoredAndWritten()
{
    Fixture f;
    f.settings.write(keys::EditPositionTop, QStringLiteral("1800"));
    // The trailing letters are there on purpose: the leading number is what counts, and the window
    // is expected at 2400.
    f.settings.write(keys::EditPositionLeft, QStringLiteral("2400abc"));
    f.settings.write(keys::EditPositionHeight, QStringLiteral("4500"));
    f.settings.write(keys::EditPositionWidth, QStringLiteral("7500"));

    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(QTest::qWaitForWindowExposed(e));
    QCOMPARE(outerPlacement(e), (TwipsRect{2400, 1800, 7500, 4500}));
    // The boxes follow the restored size.
    const QSize client = e->size();
    QCOMPARE(Fixture::child(e, "txtCode")->width(), toPixels(toTwips(client.width()) - 1250));
    QCOMPARE(Fixture::child(e, "txtCode")->height(), toPixels(toTwips(client.height()) - 890));

    // Moved and resized before closing, so that what is written must be the current placement and
    // not the one read at opening.
    setOuterPlacement(e, {3000, 900, 6600, 3900});
    e->close();
    QCOMPARE(f.settings.read(keys::EditPositionTop, QString()), QStringLiteral("900"));
    QCOMPARE(f.settings.read(keys::EditPositionLeft, QString()), QStringLiteral("3000"));
    QCOMPARE(f.settings.read(keys::EditPositionHeight, QString()), QStringLiteral("3900"));
    QCOMPARE(f.settings.read(keys::EditPositionWidth, QString()), QStringLiteral("6600"));

    // The next opening comes up where the last one closed.
    f.whileModal([&](frmEdit *e2) {
        QVERIFY(QTest::qWaitForWindowExposed(e2));
        QCOMPARE(outerPlacement(e2), (TwipsRect{3000, 900, 6600, 3900}));
        e2->close();
    });
}

void TestEditor::firstOpeningIsCentredAndDesigned()
{
    Fixture f;
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(QTest::qWaitForWindowExposed(e));
    // (On X11 the frame is settled a moment after the window is mapped.)
    QTRY_COMPARE(e->size(), QSize(389, 181)); // 5835 x 2715 twips
    const QRect area = e->screen()->availableGeometry();
    const QRect frame = e->frameGeometry();
    // One pixel of tolerance, because halving an odd difference between screen and frame has to
    // round one way or the other.
    QVERIFY(qAbs(frame.center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(frame.center().y() - area.center().y()) <= 1);
    QVERIFY(!f.hasEditKeys()); // reading wrote nothing
}

// Typing without a pause into a code of 64 KiB, on a disk whose every sync
// takes 200 ms: the text reaches the recovery file while the typing goes
// on, and the keys keep being handled while a sync is under way (none runs
// on the user-interface thread); once the typing stops, the file holds the
// text as typed.
void TestEditor::steadyTypingIsRecordedAsItGoes()
{
    Fixture f;
    SnippetLibrary library;
    // Shared with the keeper: the keeper syncs through it while the test goes on reading its
    // counters.
    auto disk = std::make_shared<SlowSync>();
    // Declared after the fixture and the library, so it is destroyed before either of them.
    RecoveryKeeper keeper(library, nullptr, disk);
    keeper.start(f.dir.filePath(QStringLiteral("snipward.dat")));
    connect(f.controller, &EditorController::typedTextsChanged, &keeper, &RecoveryKeeper::editorTyping);
    f.controller->newSnippet();
    frmEdit *e = f.openEditor();
    QVERIFY(e);
    auto *code = Fixture::child<QPlainTextEdit>(e, "txtCode");
    QString big;
    // Adds whole lines until the text has at least 65536 characters. Both %1 marks in a line
    // receive the same number.
    for (int line = 0; big.size() < 64 * 1024; ++line)
        big += QStringLiteral("    total += item[%1] * weight; // line %1\n").arg(line);
    code->setPlainText(big);
    code->setFocus();
    // Drops the selection that came with the focus and puts the cursor at the end. Otherwise the
    // first key would replace the 64 KiB, and the prefix test below could not hold.
    code->moveCursor(QTextCursor::End);
    const QString journal = keeper.journal()->path();
    QString stored = big; // as the editor stores it: CR LF
    stored.replace(u'\n', QLatin1String("\r\n"));
    // True when the recovery file can be read, holds an editor text, and that text is the whole
    // starting code followed by at least the given number of characters. It asks for a minimum
    // because the typing may be ahead of the file.
    const auto recordedTyped = [&](qsizetype keys) {
        RecoveredWork work;
        return readRecoveryJournal(journal, work).ok() && work.editorText
            && work.editorText->Code.startsWith(stored) && work.editorText->Code.size() >= stored.size() + keys;
    };

    // A key every 20 ms at least, far quicker than the report's wait.
    int keys = 0, keysWhileSyncing = 0;
    bool recordedWhileTyping = false;
    // Stops as soon as both things have been seen, or gives up after 1000 keys, which is at least
    // 20 seconds of typing. At 20 ms a key, up to about ten keys fit into one 200 ms sync, so
    // three are within reach of a single one.
    while (keys < 1000 && !(recordedWhileTyping && keysWhileSyncing >= 3)) {
        QTest::keyClick(code, Qt::Key_X);
        ++keys;
        if (disk->syncing)
            ++keysWhileSyncing;
        // Reads the file back on every fifth key and stops once it has succeeded, since parsing 64
        // KiB each time would slow down the typing that is being tested.
        if (!recordedWhileTyping && keys % 5 == 0)
            recordedWhileTyping = recordedTyped(1);
        // Runs the event loop between keys, so timers and signals get their turn while the typing
        // goes on.
        QTest::qWait(20);
    }
    QVERIFY2(recordedWhileTyping, qPrintable(QStringLiteral("nothing recorded in %1 keys").arg(keys)));
    QVERIFY2(keysWhileSyncing >= 3, qPrintable(QStringLiteral("%1 keys while syncing").arg(keysWhileSyncing)));
    QCOMPARE(disk->onUiThread.load(), 0);
    // The box counts a line break as one character, like the starting text, so the length must
    // have grown by exactly one for each key: none was lost during a sync.
    QCOMPARE(code->toPlainText().size(), big.size() + keys);
    // With the typing over, the last keys may still be waiting to be written, so the file is given
    // up to 10 seconds to catch up.
    QTRY_VERIFY_WITH_TIMEOUT(recordedTyped(keys), 10000);
    keeper.journal()->settle();
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journal, work).ok());
    QVERIFY(work.editorText);
    // An exact match this time, not a minimum: after 40 keys, for example, the file must hold the
    // starting code with CR LF and then 40 times "x", with nothing missing or doubled.
    QCOMPARE(work.editorText->Code, stored + QString(keys, u'x'));
    e->close();
}

QTEST_MAIN(TestEditor)
#include "test_editor.moc"
