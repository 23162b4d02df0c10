// SPDX-License-Identifier: GPL-3.0-or-later
// Unsaved work survives the program's end: the recovery journal beside the
// library holds every change since the last save and the text typed into
// the New Snippet editor, and the next start offers it.

#include "library/recoveryjournal.h"
#include "support/mainfixture.h"
#include "ui/common/translations.h"
#include "ui/dialogs/frmedit.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace snip;
using namespace snip::test;

namespace {

const QList<QStringList> kThree = {
    {"Alpha", "a", "int a;\r\n"},
    {"Beta", "b", "int b;"},
    {"Gamma", "g", "int g;"},
};

// Ends the run the way a kill or a crash does: no close, no question; the
// lock goes with the process.
void endWithoutClose(MainFixture &f)
{
    f.window.reset();
    f.ctx.reset();
    f.settings.reset();
}

QString journalPath(const MainFixture &f) { return recoveryJournalPath(f.libraryPath()); }

// The three snippets opened, and a fourth stored from the editor, unsaved.
bool openWithUnsavedSnippet(MainFixture &f)
{
    f.writeLibrary(kThree);
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    return w.storeFromEditor("Delta", "", "");
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTranslations()); }
    void changesComeBackOnYes();
    void noKeepsTheWorkAside();
    void typedEditorTextComesBack();
    void journalOfAnotherLibraryIsNotReplayed();
    void unreadableJournalIsKeptAside();
    void nothingIsOfferedAfterSaveOrClose_data();
    void nothingIsOfferedAfterSaveOrClose();
};

// Added, changed, deleted and sorted, unsaved: the next start says what it
// found, and Yes (the default) gives back the library as it was, changed
// and unsaved, for the user to save as always.
void TestRecovery::changesComeBackOnYes()
{
    MainFixture f;
    f.writeLibrary(kThree);
    f.writeSetting("Confirm", "FALSE");
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Delta", "d", "int d;\r\nint e;"));
    w.selectPosition(0);
    f.ctx->editMode = EditMode::Edit;
    QVERIFY(w.storeFromEditor("Alpha 2", "a2", QString::fromUtf8("\xe2\x82\xac \xce\xa9"))); // outside the code page
    w.selectPosition(1);
    f.action("mnuEditDelete")->trigger();
    f.action("mnuEditSort")->trigger();
    const LibraryContent before = test::contentOf(f.ctx->library);
    const QByteArray onDisk = f.libraryBytes();
    QVERIFY(QFile::exists(journalPath(f)));
    endWithoutClose(f);

    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const FakePrompter::Asked &q = f.prompter.asked[0];
    QCOMPARE(q.buttons, Prompter::YesNo);
    QCOMPARE(q.defaultAnswer, Prompter::AnswerYes);
    for (const char16_t *said : {u"\u2022 1 snippet added", u"\u2022 1 snippet changed", u"\u2022 1 snippet deleted",
                                 u"\u2022 the library sorted by title"})
        QVERIFY2(q.text.contains(QStringView(said)), qPrintable(q.text));
    QVERIFY2(!q.text.contains(u"editor"), qPrintable(q.text));
    QCOMPARE(test::contentOf(f.ctx->library).snippets, before.snippets);
    QVERIFY(f.ctx->library.isDirty());
    QCOMPARE(test::listLines(again), (QStringList{"Alpha 2", "Delta", "Gamma"}));
    QCOMPARE(f.libraryBytes(), onDisk); // the file is written only by a save

    // Saved as always: the file holds it, and the journal goes.
    f.prompter.answers = {Prompter::AnswerOk}; // the characters outside the code page, as '?'
    QVERIFY(again.mnuFileSave_Click());
    QVERIFY(!QFile::exists(journalPath(f)));
    QCOMPARE(f.libraryBytes(), serializeLibrary(test::contentOf(f.ctx->library)));
}

// No keeps the journal aside, one generation deep, and the library as the
// file holds it; the next start asks nothing.
void TestRecovery::noKeepsTheWorkAside()
{
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    const QByteArray journal = [&] {
        QFile j(journalPath(f));
        return j.open(QIODevice::ReadOnly) ? j.readAll() : QByteArray();
    }();
    QVERIFY(!journal.isEmpty());
    endWithoutClose(f);

    f.prompter.answers = {Prompter::AnswerNo};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Beta", "Gamma"}));
    QVERIFY(!f.ctx->library.isDirty());
    QVERIFY(!QFile::exists(journalPath(f)));
    QFile aside(journalPath(f) + QStringLiteral(".old"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), journal);
    endWithoutClose(f);

    f.prompter.asked.clear();
    f.open();
    QCoreApplication::processEvents(); // the offer, had there been one
    QVERIFY(f.prompter.asked.isEmpty());
}

// Text typed into the New Snippet editor is in the journal once typing
// pauses, and comes back in the editor at the next start.
void TestRecovery::typedEditorTextComesBack()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.openShown();
    w.mnuFileNew_Click();
    frmEdit *editor = test::openEditor(w);
    QVERIFY(editor);
    auto *title = editor->findChild<QLineEdit *>(QStringLiteral("txtTitle"));
    auto *code = editor->findChild<QPlainTextEdit *>(QStringLiteral("txtCode"));
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "Typed title");
    code->setFocus(); // the focus leaves the title box: its text goes into the journal
    code->selectAll();
    QTest::keyClicks(code, "line one");
    QTest::keyClick(code, Qt::Key_Return);
    QTest::keyClicks(code, "line two");
    auto journalHolds = [&](const QString &codeText) {
        RecoveredWork work;
        return readRecoveryJournal(journalPath(f), work).ok() && work.editorText
            && work.editorText->Title == u"Typed title" && work.editorText->Code == codeText;
    };
    QTRY_VERIFY(journalHolds(QStringLiteral("line one\r\nline two"))); // after the pause in typing
    endWithoutClose(f);

    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.openShown();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"text typed into the New Snippet editor"),
             qPrintable(f.prompter.asked[0].text));
    frmEdit *back = nullptr;
    QTRY_VERIFY((back = test::openEditor(again)));
    QCOMPARE(back->windowTitle(), QStringLiteral("New Code Snippet"));
    QVERIFY(back->hasTypedText());
    QCOMPARE(back->textsToStore().value(0), QStringLiteral("Typed title"));
    QCOMPARE(back->textsToStore().value(2), QStringLiteral("line one\r\nline two"));
    QVERIFY(!f.ctx->library.isDirty()); // nothing was stored yet
}

// Another copy saved the library since: the journal is not replayed onto
// it; the user is told, and the journal kept aside.
void TestRecovery::journalOfAnotherLibraryIsNotReplayed()
{
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    endWithoutClose(f);
    f.writeLibrary({{"Other", "", ""}});

    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].buttons, Prompter::Ok);
    QVERIFY2(f.prompter.asked[0].text.contains(u"another version of the snippet library"),
             qPrintable(f.prompter.asked[0].text));
    QCOMPARE(test::contentOf(f.ctx->library).snippets, contentFromTriples({{"Other", "", ""}}).snippets);
    QVERIFY(!f.ctx->library.isDirty());
    QVERIFY(!QFile::exists(journalPath(f)));
    QVERIFY(QFile::exists(journalPath(f) + QStringLiteral(".old")));
}

// A recovery file that cannot be read is said so and kept aside, never
// deleted; the library opens as the file holds it.
void TestRecovery::unreadableJournalIsKeptAside()
{
    MainFixture f;
    f.writeLibrary(kThree);
    const QByteArray garbage("this is no recovery file\n");
    {
        QFile j(journalPath(f));
        QVERIFY(j.open(QIODevice::WriteOnly));
        j.write(garbage);
    }
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"could not read it"), qPrintable(f.prompter.asked[0].text));
    QVERIFY(!QFile::exists(journalPath(f)));
    QFile aside(journalPath(f) + QStringLiteral(".old"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), garbage);
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta", "Gamma"}));
    QVERIFY(!f.ctx->library.isDirty());
}

// The journal goes when it is no longer needed: a save empties it, and a
// close (saved, or the changes dropped on No) leaves none.
void TestRecovery::nothingIsOfferedAfterSaveOrClose_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("saved, then ended") << QStringLiteral("save");
    QTest::newRow("closed, saving on Yes") << QStringLiteral("close yes");
    QTest::newRow("closed, dropping on No") << QStringLiteral("close no");
}

void TestRecovery::nothingIsOfferedAfterSaveOrClose()
{
    QFETCH(QString, how);
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    frmMain &w = *f.window;
    QVERIFY(QFile::exists(journalPath(f)));
    if (how == u"save") {
        QVERIFY(w.mnuFileSave_Click());
        QVERIFY(!QFile::exists(journalPath(f)));
        endWithoutClose(f);
    } else {
        f.prompter.answers = {how == u"close yes" ? Prompter::AnswerYes : Prompter::AnswerNo};
        QVERIFY(w.close());
        QVERIFY(!QFile::exists(journalPath(f)));
        endWithoutClose(f);
    }
    f.prompter.asked.clear();
    f.open();
    QCoreApplication::processEvents();
    QVERIFY(f.prompter.asked.isEmpty());
    QCOMPARE(f.ctx->library.count(), how == u"close no" ? 3 : 4);
}

QTEST_MAIN(TestRecovery)
#include "test_recovery.moc"
