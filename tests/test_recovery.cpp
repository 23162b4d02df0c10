// SPDX-License-Identifier: GPL-3.0-or-later
// Unsaved work survives the program's end: the recovery journal beside the
// library holds every change since the last save and the text typed into
// the New Snippet editor, and the next start offers it.

#include "library/base/filestate.h"
#include "library/file/librarywatch.h"
#include "library/recovery/recoveryjournal.h"
#include "library/recovery/recoverykeeper.h"
#include "support/mainfixture.h"
#include "ui/common/translations.h"
#include "ui/dialogs/frmedit.h"

#include "platform/messageboxprompter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QFile>
#include <QLineEdit>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QEventLoop>
#include <QTest>
#include <QSignalSpy>
#include <QTextCursor>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTimer>
#include <QtEndian>
#include <cstdio>

#include <unistd.h>
#include "support/files.h"
#include "support/savefaults.h"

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

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The name the program gives the library file it has read (as the journal
// names it).
QByteArray versionOf(const MainFixture &f)
{
    const LibraryFileState &state = f.ctx->library.fileState();
    return QByteArray::number(state.version.size) + ':' + state.version.hash.toHex();
}

// The offsets of a format 2 journal's entries, and the end.
QList<qsizetype> entryOffsets(const QByteArray &j)
{
    QList<qsizetype> at;
    qsizetype p = 8 + 2 + 2 + 4 + 4 + qFromLittleEndian<quint32>(j.constData() + 12) + 8;
    while (p + 8 <= j.size()) {
        at << p;
        p += 4 + 4 + qFromLittleEndian<quint32>(j.constData() + p) + 8;
    }
    at << p;
    return at;
}

// A journal beside the library, made by hand: started on version base.
template <typename Fill>
void writeJournal(const MainFixture &f, const QByteArray &base, Fill fill)
{
    RecoveryJournal journal(journalPath(f));
    journal.setLibraryVersion(base);
    fill(journal);
}

SnippetRecord rec(const char *title) { return SnippetRecord{QString::fromUtf8(title), QString(), QString()}; }

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTranslations()); }
    void changesComeBackOnYes();
    void questionNamesTheRealPath();
    void oneTitleSelectedAfterYes_data();
    void oneTitleSelectedAfterYes();
    void noKeepsTheWorkAside();
    void typedEditorTextComesBack();
    void journalOfAnotherLibraryIsNotReplayed_data();
    void journalOfAnotherLibraryIsNotReplayed();
    void unreadableJournalIsKeptAside();
    void nothingIsOfferedAfterSaveOrClose_data();
    void nothingIsOfferedAfterSaveOrClose();
    void damageIsToldAndKept_data();
    void damageIsToldAndKept();
    void formatOneLengthPastTheEndIsKeptWhole_data();
    void formatOneLengthPastTheEndIsKeptWhole();
    void journalWithoutWorkStartsAgain();
    void editorTextOfAnotherVersionComesBack_data();
    void editorTextOfAnotherVersionComesBack();
    void savedJournalSaysNothing();
    void unflushedSaveAppliesToEitherVersion_data();
    void unflushedSaveAppliesToEitherVersion();
    void questionCountsTheNetEffect_data();
    void questionCountsTheNetEffect();
    void sortAloneIsNotLostAfterYes();
    void laterChangesAreKept_data();
    void laterChangesAreKept();
    void failedSaveKeepsTheJournal();
    void storeIsOneEntry();
    void propertiesTextComesBack();
    void journalTornInItsHeaderStartsAgain();
    void saveLeftoversGoAtStart();
    void besideAnotherMachinesLockItsOwnFileIsKept_data();
    void besideAnotherMachinesLockItsOwnFileIsKept();
    void staleLockOfAnotherMachineTakenOver();
    void lockLostWhileRunningMovesTheWork();
    void lockLostSaysWhereTheWorkIs_data();
    void lockLostSaysWhereTheWorkIs();
    void lockLostWhileTheOfferIsUp();
    void takeOverByACopyKeepingNoRecoveryFile();
    void hostNamedFileIsAFileName_data();
    void hostNamedFileIsAFileName();
    void workOfAnotherVersion_data();
    void workOfAnotherVersion();
    void workOfAnotherVersionKeptAsideOnNo();
    void workIsMergedOnItsKeptBase_data();
    void workIsMergedOnItsKeptBase();
    void keptBaseGoesWithItsJournal();
    void workBesideAnotherMachineIsMergedAfterAKill();
    void baseIsTheVersionRead_data();
    void baseIsTheVersionRead();
    void ownMachinesFileOfARunningCopyIsLeftAlone();
    void withoutLinksNoKeepsACopyAndLaterWorkIsKept_data();
    void withoutLinksNoKeepsACopyAndLaterWorkIsKept();
    void fileThatStaysLeavesTheWorkToANumberedOne();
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
    QVERIFY2(q.text.contains(u"the library is then changed"), qPrintable(q.text));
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

// The question names where No keeps the work; the message box shows it as
// plain text, so that the path selected and copied out of the box (or read
// out) is the real path, where the file then is.
void TestRecovery::questionNamesTheRealPath()
{
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    endWithoutClose(f);
    f.prompter.answers = {Prompter::AnswerNo};
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString question = f.prompter.asked[0].text;
    const QString path = QDir::toNativeSeparators(journalPath(f) + QStringLiteral(".old"));
    QVERIFY(QFile::exists(path));

    // The same text in the desktop's message box: answered once it shows.
    QString selected;
    Qt::TextFormat format = Qt::AutoText;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        format = box->textFormat();
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            label->setSelection(0, int(label->text().size()));
            selected = label->selectedText().replace(QChar::ParagraphSeparator, u'\n');
        }
        box->button(QMessageBox::No)->click();
    });
    answer.start(10);
    MessageBoxPrompter boxes;
    QCOMPARE(boxes.ask(nullptr, question, QStringLiteral("Snipwarden"), Prompter::YesNo, Prompter::AnswerYes),
             Prompter::AnswerNo);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(selected, question);
    const qsizetype at = selected.indexOf(QStringLiteral("\"/"));
    QVERIFY2(at >= 0, qPrintable(selected));
    const QString copied = selected.mid(at + 1, selected.indexOf(u'"', at + 1) - at - 1);
    QCOMPARE(copied, path);
}

void TestRecovery::oneTitleSelectedAfterYes_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("the third deleted") << QStringLiteral("delete");
    QTest::newRow("the first changed") << QStringLiteral("change");
    QTest::newRow("sorted") << QStringLiteral("sort");
}

// The work put back refills the list: one title is selected, drawn so, and
// the labels show its snippet, as the commands then act on it.
void TestRecovery::oneTitleSelectedAfterYes()
{
    QFETCH(QString, change);
    MainFixture f;
    f.writeLibrary({{"Delta", "d", "int d;"}, {"Bravo", "b", "int b;"}, {"Charlie", "c", "int c;"}});
    f.writeSetting("Confirm", "FALSE");
    frmMain &w = f.open();
    if (change == u"delete") {
        w.selectPosition(2);
        f.action("mnuEditDelete")->trigger();
    } else if (change == u"change") {
        w.selectPosition(0);
        f.ctx->editMode = EditMode::Edit;
        QVERIFY(w.storeFromEditor("Delta", "d2", "int d2;"));
    } else {
        f.action("mnuEditSort")->trigger();
    }
    endWithoutClose(f);

    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    auto *list = again.findChild<QAbstractItemView *>(QStringLiteral("lstTitles"));
    QVERIFY(list);
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(list->currentIndex(), selected.first());
    const int p = selected.first().row();
    QCOMPARE(again.selectedPosition(), p);
    QCOMPARE(again.codeShown(), f.ctx->library.snippet(p).Code);
    QCOMPARE(again.keywordsShown(), f.ctx->library.snippet(p).Keywords);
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
    // Typed text alone changes no snippet: the question does not say it does.
    QVERIFY2(f.prompter.asked[0].text.contains(u"Yes opens the editor again with that text"),
             qPrintable(f.prompter.asked[0].text));
    QVERIFY2(!f.prompter.asked[0].text.contains(u"the library is then changed"), qPrintable(f.prompter.asked[0].text));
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
void TestRecovery::journalOfAnotherLibraryIsNotReplayed_data()
{
    QTest::addColumn<QList<QStringList>>("other");
    QTest::newRow("of another size") << QList<QStringList>{{"Other", "", ""}};
    QTest::newRow("of the same size") << QList<QStringList>{{"Alphb", "a", "int a;\r\n"}, kThree[1], kThree[2]};
}

void TestRecovery::journalOfAnotherLibraryIsNotReplayed()
{
    QFETCH(QList<QStringList>, other);
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    const qsizetype size = f.libraryBytes().size();
    endWithoutClose(f);
    f.writeLibrary(other);
    QCOMPARE(f.libraryBytes().size() == size, QTest::currentDataTag() == QByteArray("of the same size"));

    f.prompter.answers = {Prompter::AnswerNo};
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].buttons, Prompter::YesNo);
    QVERIFY2(f.prompter.asked[0].text.contains(u"another version of the snippet library"),
             qPrintable(f.prompter.asked[0].text));
    QCOMPARE(test::contentOf(f.ctx->library).snippets, contentFromTriples(other).snippets);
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

// Damage anywhere but a cut inside the last entry is told, what came before
// it is offered, and the file's bytes are kept, unchanged, aside; only the
// cut is a torn write, dropped quietly.
void TestRecovery::damageIsToldAndKept_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("offered"); // snippets before the damage
    QTest::newRow("header: the version's length") << "header length" << 0;
    QTest::newRow("header: the version") << "header version" << 0;
    QTest::newRow("first entry") << "entry 0" << 0;
    QTest::newRow("middle entry") << "entry 1" << 1;
    QTest::newRow("last entry") << "entry 2" << 2;
    QTest::newRow("last entry's last byte") << "last byte" << 2;
    QTest::newRow("first entry's length 0xFFFFFFF0") << "huge length" << 0;
    QTest::newRow("a length past the end") << "past the end" << 2;
    QTest::newRow("cut inside the last entry (torn)") << "cut" << 2;
}

void TestRecovery::damageIsToldAndKept()
{
    QFETCH(QString, where);
    QFETCH(int, offered);
    MainFixture f;
    f.writeLibrary({{"One", "", ""}});
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    for (const char *t : {"A", "B", "C"})
        QVERIFY(w.storeFromEditor(QString::fromUtf8(t), "", ""));
    endWithoutClose(f);
    QByteArray j = readAll(journalPath(f));
    const QList<qsizetype> at = entryOffsets(j);
    QCOMPARE(at.size(), 4);
    QCOMPARE(at.last(), j.size());
    if (where == u"header length")
        j[12] = char(j[12] ^ 0x01);
    else if (where == u"header version")
        j[22] = char(j[22] ^ 0x01);
    else if (where.startsWith(u"entry "))
        j[at[where.mid(6).toInt()] + 12] ^= 0x40;
    else if (where == u"last byte")
        j[j.size() - 1] ^= 0x01;
    else if (where == u"huge length")
        qToLittleEndian<quint32>(0xFFFFFFF0u, j.data() + at[0]);
    else if (where == u"past the end")
        qToLittleEndian<quint32>(quint32(j.size()), j.data() + at[2]);
    else
        j.truncate(at[3] - 5);
    QVERIFY(writeAll(journalPath(f), j));

    f.prompter.answers = {Prompter::AnswerYes};
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString said = f.prompter.asked[0].text;
    QCOMPARE(f.ctx->library.count(), 1 + offered);
    if (where == u"cut") {
        QVERIFY2(!said.contains(u"damaged"), qPrintable(said));
        QVERIFY(!QFile::exists(journalPath(f) + ".old"));
        QCOMPARE(readAll(journalPath(f)), j.left(at[2])); // the torn entry cut off, the rest gone on with
        return;
    }
    QVERIFY2(said.contains(u"damaged"), qPrintable(said));
    QCOMPARE(readAll(journalPath(f) + ".old"), j); // byte for byte, whatever happened next
    if (offered > 0) {
        // Gone on with: what came before the damage, and later changes.
        QCOMPARE(readAll(journalPath(f)), j.left(at[offered]));
        f.action("mnuEditSort")->trigger();
        endWithoutClose(f);
        RecoveredWork work;
        QVERIFY(readRecoveryJournal(journalPath(f), work).ok());
        QCOMPARE(work.edits.size(), size_t(offered + 1));
        QVERIFY(!work.isDamaged());
    } else {
        QVERIFY(!QFile::exists(journalPath(f)));
    }
}

void TestRecovery::formatOneLengthPastTheEndIsKeptWhole_data()
{
    QTest::addColumn<int>("entry"); // of the five in tests/data/recovery-format1.dat
    QTest::addColumn<int>("byte");  // of its length
    QTest::addColumn<int>("value"); // written there: a length past the end, below 256 MiB
    for (int entry = 0; entry < 5; ++entry) {
        for (auto [byte, value] : {std::pair{0, 0xff}, {1, 0x01}, {2, 0x01}, {3, 0x0f}})
            QTest::addRow("entry %d, length byte %d = 0x%02x", entry, byte, value) << entry << byte << value;
    }
    // A short file (the header and a sort) whose version's length is made
    // the largest that format takes: it ends inside its header.
    QTest::newRow("header, the version's length = 64") << -1 << 0 << 64;
}

// A recovery file of format 1 (the versions before) does not check its
// lengths: one damaged to point past the end reads like a torn write. The
// file is kept aside whole, and the question says what came before it is
// all that could be read; after Yes, what came before goes on in its place.
void TestRecovery::formatOneLengthPastTheEndIsKeptWhole()
{
    QFETCH(int, entry);
    QFETCH(int, byte);
    QFETCH(int, value);
    MainFixture f;
    f.writeLibrary(kThree);
    f.open();
    const QByteArray version = versionOf(f);
    endWithoutClose(f);
    // The fixture's entries after a format 1 header naming this library.
    const QByteArray old = readAll(qEnvironmentVariable("SNIPWARD_SOURCE_DIR") + "/tests/data/recovery-format1.dat");
    QVERIFY(old.startsWith(QByteArray("SWRJ\r\n\x1a\n\x01\x00", 10)));
    QByteArray j = recoveryformat::encodeHeader(version, 1) + old.mid(16 + qFromLittleEndian<quint32>(old.constData() + 12) + 8);
    QList<qsizetype> at;
    for (qsizetype p = j.size() - (old.size() - 60); p < j.size(); p += 4 + qFromLittleEndian<quint32>(j.constData() + p) + 8)
        at << p;
    QCOMPARE(at.size(), 5);
    if (entry < 0) {
        j = j.left(at[0]) + j.mid(at[3], at[4] - at[3]);
        QVERIFY(qsizetype(16 + value + 8) > j.size());
        j[12] = char(value);
    } else {
        j[at[entry] + byte] = char(value);
    }
    QVERIFY(writeAll(journalPath(f), j));

    f.prompter.answers = {Prompter::AnswerYes};
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString said = f.prompter.asked[0].text;
    QVERIFY2(said.contains(u"ends early"), qPrintable(said));
    const QString keptAs = journalPath(f) + ".old";
    QVERIFY2(said.contains(QDir::toNativeSeparators(keptAs)), qPrintable(said));
    QCOMPARE(readAll(keptAs), j); // whole, byte for byte
    if (entry <= 0) {
        QVERIFY(!QFile::exists(journalPath(f))); // nothing before it: only kept aside
        return;
    }
    QCOMPARE(readAll(journalPath(f)), j.left(at[entry]));
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journalPath(f), work).ok());
    QCOMPARE(work.format, 1);
    QVERIFY(!work.tornTail);
}

// A journal that holds no work (an editor opened and closed, nothing else)
// and names another version is removed, and the next one names this
// version: a change made now is offered at the next start.
void TestRecovery::journalWithoutWorkStartsAgain()
{
    MainFixture f;
    f.writeLibrary(kThree);
    writeJournal(f, "another version", [](RecoveryJournal &j) {
        QVERIFY(j.recordEditorText(rec("typed")).ok());
        QVERIFY(j.recordEditorClosed().ok());
    });
    frmMain &w = f.open();
    QCoreApplication::processEvents();
    QVERIFY(f.prompter.asked.isEmpty());
    QTRY_VERIFY(!QFile::exists(journalPath(f)));
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Delta", "", ""));
    endWithoutClose(f);

    f.prompter.answers = {Prompter::AnswerYes};
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"1 snippet added"), qPrintable(f.prompter.asked[0].text));
    QCOMPARE(f.ctx->library.count(), 4);
}

// Typed editor text needs no library version: it comes back whatever
// version the journal names, beside changes that cannot be applied or
// alone.
void TestRecovery::editorTextOfAnotherVersionComesBack_data()
{
    QTest::addColumn<bool>("withChanges");
    QTest::addColumn<bool>("properties");
    QTest::newRow("beside changes") << true << false;
    QTest::newRow("alone") << false << false;
    QTest::newRow("of Snippet Properties, alone") << false << true;
    // The snippet it was typed for may be another one there now.
    QTest::newRow("of Snippet Properties, beside changes") << true << true;
}

void TestRecovery::editorTextOfAnotherVersionComesBack()
{
    QFETCH(bool, withChanges);
    QFETCH(bool, properties);
    MainFixture f;
    f.writeLibrary(kThree);
    writeJournal(f, "another version", [&](RecoveryJournal &j) {
        if (withChanges)
            QVERIFY(j.recordAppend(rec("Lost?")).ok());
        QVERIFY(j.recordEditorText(EditorTexts{properties ? 1 : -1, rec("Typed title")}).ok());
    });
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &w = f.openShown();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString said = f.prompter.asked[0].text;
    QVERIFY2(withChanges == said.contains(u"another version"), qPrintable(said));
    frmEdit *back = nullptr;
    QTRY_VERIFY((back = test::openEditor(w)));
    QCOMPARE(back->windowTitle(), QStringLiteral("New Code Snippet"));
    QCOMPARE(back->textsToStore().value(0), QStringLiteral("Typed title"));
    QCOMPARE(f.ctx->library.count(), withChanges ? 4 : 3); // the snippet it added, too
    // The text is kept in a journal of this version; the changes aside.
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journalPath(f), work).ok());
    QVERIFY(work.appliesTo(versionOf(f)));
    QVERIFY(work.editorText && work.editorText->Title == u"Typed title");
    QCOMPARE(QFile::exists(journalPath(f) + ".old"), withChanges);
}

// A save marks the journal saved before it goes: a journal left by an end
// between the two holds nothing for the library on disk, and is removed
// without a word.
void TestRecovery::savedJournalSaysNothing()
{
    MainFixture f;
    f.writeLibrary(kThree);
    f.open();
    const QByteArray version = versionOf(f);
    endWithoutClose(f);
    writeJournal(f, "the version before the save", [&](RecoveryJournal &j) {
        QVERIFY(j.recordAppend(rec("Delta")).ok());
        QVERIFY(j.recordSaved(version).ok());
    });
    QVERIFY(writeAll(journalPath(f) + ".old", "kept earlier"));
    f.open();
    QTRY_VERIFY(!QFile::exists(journalPath(f)));
    QCoreApplication::processEvents();
    QVERIFY(f.prompter.asked.isEmpty());
    QCOMPARE(readAll(journalPath(f) + ".old"), QByteArray("kept earlier"));
    QCOMPARE(f.ctx->library.count(), 3);
}

// A save whose folder could not be flushed may or may not outlive a power
// cut: the journal goes on, and applies to the library before the save
// (all its changes) and after it (those after the save).
void TestRecovery::unflushedSaveAppliesToEitherVersion_data()
{
    QTest::addColumn<bool>("fileBeforeTheSave");
    QTest::newRow("the file as saved") << false;
    QTest::newRow("the file before the save (a power cut)") << true;
}

void TestRecovery::unflushedSaveAppliesToEitherVersion()
{
    QFETCH(bool, fileBeforeTheSave);
    MainFixture f;
    f.writeLibrary(kThree);
    f.open();
    const QByteArray onDisk = versionOf(f);
    endWithoutClose(f);
    const QByteArray base = fileBeforeTheSave ? onDisk : QByteArray("before the save");
    const QByteArray saved = fileBeforeTheSave ? QByteArray("as saved") : onDisk;
    writeJournal(f, base, [&](RecoveryJournal &j) {
        QVERIFY(j.recordAppend(rec("In the save")).ok());
        QVERIFY(j.recordSaved(saved).ok());
        QVERIFY(j.recordAppend(rec("After the save")).ok());
    });
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(!f.prompter.asked[0].text.contains(u"another version"), qPrintable(f.prompter.asked[0].text));
    QStringList lines{"Alpha", "Beta", "Gamma"};
    if (fileBeforeTheSave)
        lines << "In the save";
    lines << "After the save";
    QCOMPARE(test::listLines(w), lines);
}

// The question tells what the changes come to, with titles: a snippet
// added and changed is one added; one added and deleted is nothing.
void TestRecovery::questionCountsTheNetEffect_data()
{
    QTest::addColumn<QStringList>("steps"); // a TITLE: add; c N TITLE: change; d N: delete
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("notSaid");
    QTest::newRow("add B, edit B, add C, delete C")
        << QStringList{"a B", "c 4 B2", "a C", "d 5"} << QStringList{u"\u2022 1 snippet added: \u201cB2\u201d"_qs}
        << QStringList{"changed:", "deleted:"};
    QTest::newRow("2 added, 1 changed, 3 deleted")
        << QStringList{"a X", "a Y", "c 0 Alpha 2", "d 1", "d 1", "d 1"}
        << QStringList{u"2 snippets added: \u201cX\u201d, \u201cY\u201d"_qs, u"1 snippet changed: \u201cAlpha 2\u201d"_qs,
                       u"3 snippets deleted: \u201cBeta\u201d, \u201cGamma\u201d, \u201cDelta\u201d"_qs}
        << QStringList{};
}

void TestRecovery::questionCountsTheNetEffect()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, said);
    QFETCH(QStringList, notSaid);
    MainFixture f;
    f.writeLibrary(kThree + QList<QStringList>{{"Delta", "", ""}});
    frmMain &w = f.open();
    for (const QString &step : steps) {
        const QStringList p = step.split(' ');
        if (p[0] == u"a") {
            f.ctx->editMode = EditMode::New;
            QVERIFY(w.storeFromEditor(p[1], "", ""));
        } else if (p[0] == u"c") {
            f.ctx->library.replaceSnippet(p[1].toInt(), SnippetRecord{p.mid(2).join(' '), "", ""});
        } else {
            f.ctx->library.deleteSnippet(p[1].toInt());
        }
    }
    endWithoutClose(f);
    f.prompter.answers = {Prompter::AnswerNo};
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString text = f.prompter.asked[0].text;
    for (const QString &s : said)
        QVERIFY2(text.contains(s), qPrintable(text));
    for (const QString &s : notSaid)
        QVERIFY2(!text.contains(s), qPrintable(text));
}

// A journal holding only a sort: after Yes the library counts as changed,
// so that closing asks before the sort is lost.
void TestRecovery::sortAloneIsNotLostAfterYes()
{
    MainFixture f;
    f.writeLibrary({{"Zulu", "", ""}, {"Alpha", "", ""}});
    frmMain &w = f.open();
    f.action("mnuEditSort")->trigger();
    QVERIFY(!f.ctx->library.isDirty());
    endWithoutClose(f);
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"sorted"), qPrintable(f.prompter.asked[0].text));
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Zulu"}));
    QVERIFY(f.ctx->library.isDirty());
    Q_UNUSED(w);
}

// After a Yes the file goes on; after a save a new one starts on the
// version saved: either way a later change is offered at the next start.
void TestRecovery::laterChangesAreKept_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("after a Yes") << false;
    QTest::newRow("after a save") << true;
}

void TestRecovery::laterChangesAreKept()
{
    QFETCH(bool, save);
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    endWithoutClose(f);
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    if (save)
        QVERIFY(w.mnuFileSave_Click());
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Later", "", ""));
    endWithoutClose(f);

    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(save ? u"1 snippet added" : u"2 snippets added"),
             qPrintable(f.prompter.asked[0].text));
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Beta", "Gamma", "Delta", "Later"}));
}

// A save that fails leaves the journal as it was.
void TestRecovery::failedSaveKeepsTheJournal()
{
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    const QByteArray before = readAll(journalPath(f));
    f.ctx->saveFile = faultySaves(writeFailsAfter(10));
    QVERIFY(!f.window->mnuFileSave_Click());
    QCOMPARE(readAll(journalPath(f)), before);
}

// The New Snippet editor's store and the end of its text are one entry: no
// end between them can offer the snippet and the text that made it. A save
// with the editor open records its text again in the new journal.
void TestRecovery::storeIsOneEntry()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.openShown();
    w.mnuFileNew_Click();
    frmEdit *editor = test::openEditor(w);
    QVERIFY(editor);
    auto *title = editor->findChild<QLineEdit *>(QStringLiteral("txtTitle"));
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "Stored");
    RecoveredWork work;
    QTRY_VERIFY(readRecoveryJournal(journalPath(f), work).ok() && work.editorText);
    QVERIFY(w.mnuFileSave_Click()); // nothing changed, but the editor's text stays kept
    QVERIFY(readRecoveryJournal(journalPath(f), work).ok());
    QVERIFY(work.editorText && work.editorText->Title == u"Stored");
    const QByteArray before = readAll(journalPath(f));

    QMetaObject::invokeMethod(editor, "cmdSave_Click");
    QTRY_VERIFY(!test::openEditor(w));
    const QByteArray after = readAll(journalPath(f));
    QVERIFY(after.startsWith(before));
    const qsizetype next = before.size() + 4 + 4 + qFromLittleEndian<quint32>(after.constData() + before.size()) + 8;
    QVERIFY(readRecoveryBytes(QByteArrayView(after).first(next), work).ok());
    QCOMPARE(work.edits.size(), size_t(1));
    QVERIFY(!work.editorText);
}

// Text typed into Snippet Properties is kept as New Snippet's is, and the
// editor comes back on that snippet with it.
void TestRecovery::propertiesTextComesBack()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.openShown();
    w.selectPosition(1);
    QByteArray kept;
    QTimer::singleShot(0, &w, [&] {
        QPointer<frmEdit> e = test::openEditor(w);
        QVERIFY(e);
        const auto closeIt = qScopeGuard([&] {
            if (e)
                e->close(); // also when a check failed: the modal wait ends
        });
        auto *code = e->findChild<QPlainTextEdit *>(QStringLiteral("txtCode"));
        code->setFocus();
        code->moveCursor(QTextCursor::End);
        QTest::keyClicks(code, " // more");
        e->findChild<QLineEdit *>(QStringLiteral("txtTitle"))->setFocus(); // the text goes into the journal
        RecoveredWork work;
        QTRY_VERIFY(readRecoveryJournal(journalPath(f), work).ok() && work.editorText);
        QCOMPARE(work.editorPosition, 1);
        QCOMPARE(work.editorText->Code, u"int b; // more");
        kept = readAll(journalPath(f));
    });
    w.mnuEditProperties_Click();
    QVERIFY(!kept.isEmpty());
    endWithoutClose(f);
    QVERIFY(writeAll(journalPath(f), kept)); // as a kill with the editor open left it

    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.openShown();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"Snippet Properties of \u201cBeta\u201d"),
             qPrintable(f.prompter.asked[0].text));
    // The modal editor runs its own wait: looked at from a timer inside it.
    bool back = false, looked = false;
    int position = -1;
    QTimer look;
    connect(&look, &QTimer::timeout, &again, [&] {
        frmEdit *e = test::openEditor(again);
        if (!e || looked)
            return;
        looked = true;
        back = e->windowTitle() != QStringLiteral("New Code Snippet") && e->textsToStore().value(0) == u"Beta"
            && e->textsToStore().value(2) == u"int b; // more";
        position = again.selectedPosition();
        e->close();
    });
    look.start(10);
    QTRY_VERIFY(looked);
    QVERIFY(back);
    QCOMPARE(position, 1);
}

// A journal torn inside its header (the first entry never reached the disk)
// holds nothing and goes: the run keeps its own changes in a new one.
void TestRecovery::journalTornInItsHeaderStartsAgain()
{
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    endWithoutClose(f);
    QVERIFY(QFile::resize(journalPath(f), 14));
    frmMain &w = f.open();
    QTRY_VERIFY(!QFile::exists(journalPath(f)));
    QVERIFY(f.prompter.asked.isEmpty());
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Kept", "", ""));
    endWithoutClose(f);
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Beta", "Gamma", "Kept"}));
}

// The new file of a save cut short before it took the library's place is
// removed at the next start; files of other names, contents or times stay,
// and so does a file of the same pattern that no save left: a copy of the
// library the user made (snipward.dat.backup).
void TestRecovery::saveLeftoversGoAtStart()
{
    MainFixture f;
    f.writeLibrary(kThree);
    const QByteArray library = f.libraryBytes();
    QProcess helper;
    helper.setProgram(QStringLiteral(SAVEFAULT_HELPER));
    helper.setArguments({f.dir.path(), QStringLiteral("library")});
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start();
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit); // killed inside the save
    const QStringList left = QDir(f.dir.path()).entryList({QStringLiteral("snipward.dat.??????")}, QDir::Files);
    QCOMPARE(left.size(), 1);
    const QString leftover = f.dir.filePath(left[0]);
    QVERIFY(!test::readFile(leftover).isEmpty());

    const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
    const auto make = [&](const QString &name, const QByteArray &bytes, const QDateTime &when) {
        QFile file(f.dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        QVERIFY(file.flush());
        QVERIFY(test::setFileTimes(file, when));
    };
    make("snipward.dat.backup", library, old);                                   // the user's copy
    make("snipward.dat.SRHdCM", library, old);                                   // no save's either
    make("snipward.dat.Ab3dEf", library, QDateTime::currentDateTime().addSecs(3600)); // not older
    make("snipward.dat.toolong", library, old);                                  // another pattern
    // The leftover as the save left it: a file system without birth times
    // tells it by its size and last write as the save noted them, so its
    // time is not moved back; the start comes once the clock is past it.
    const qint64 written = QFileInfo(leftover).lastModified().toMSecsSinceEpoch();
    QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > written);
    f.open();
    QVERIFY(!QFile::exists(leftover));
    for (const char *kept : {"snipward.dat.backup", "snipward.dat.SRHdCM", "snipward.dat.Ab3dEf", "snipward.dat.toolong"}) {
        QVERIFY2(QFile::exists(f.dir.filePath(kept)), kept);
        QCOMPARE(test::readFile(f.dir.filePath(kept)), library);
    }
    QCOMPARE(f.libraryBytes(), library);
}


// A copy that opens beside the lock of a copy running on another machine
// keeps its unsaved work in a recovery file named for its own machine, and
// the next start there offers that file; the plain one (the other
// machine's) and one named for a third machine are neither offered nor
// touched.
void TestRecovery::besideAnotherMachinesLockItsOwnFileIsKept_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::addColumn<QString>("named");
    QTest::newRow("another host") << QByteArray("4242\nsnipwarden\nfar-away.example\n")
                                  << "also open on the machine \"far-away.example\"";
    // Its host name is this machine's ("debian", "localhost"): its id tells.
    const QString host = MachineIdentity::thisMachine().host;
    QTest::newRow("this host name, another machine id")
        << "4242\nsnipwarden\n" + host.toUtf8() + "\nfedcba9876543210fedcba9876543210\nboot\n"
        << "also open on another machine of the same name, \"" + host + u'"';
}

void TestRecovery::besideAnotherMachinesLockItsOwnFileIsKept()
{
    QFETCH(QByteArray, lock);
    QFETCH(QString, named);
    MainFixture f;
    f.writeLibrary(kThree);
    const QString lockPath = f.libraryPath() + QStringLiteral(".lock");
    QVERIFY(writeAll(lockPath, lock));
    const QString ownPath = machineRecoveryJournalPath(f.libraryPath(), MachineIdentity::thisMachine());
    const QString otherPath = oldHostRecoveryJournalPath(f.libraryPath(), QStringLiteral("third-box"));
    QVERIFY(ownPath != journalPath(f));

    // Work the other machines left, on this very version of the library.
    frmMain &first = f.open();
    const QByteArray base = versionOf(f);
    Q_UNUSED(first);
    endWithoutClose(f);
    f.prompter.asked.clear();
    for (const QString &path : {journalPath(f), otherPath}) {
        RecoveryJournal journal(path);
        journal.setLibraryVersion(base);
        QVERIFY(journal.recordAppend(rec("Not mine")).ok());
    }
    const QByteArray plainBytes = readAll(journalPath(f));
    const QByteArray otherBytes = readAll(otherPath);
    QVERIFY(!plainBytes.isEmpty() && !otherBytes.isEmpty());

    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1); // told about the lock, asked nothing
    const QString told = f.prompter.asked[0].text;
    for (const QString &said : {named, QStringLiteral("recovery file of its own"), QDir::toNativeSeparators(ownPath),
                                QStringLiteral("merged")})
        QVERIFY2(told.contains(said), qPrintable(told));
    QVERIFY2(!told.contains(u"keeps no recovery file"), qPrintable(told));
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Delta", "d", "int d;"));
    QVERIFY(QFile::exists(ownPath));
    QCOMPARE(readAll(journalPath(f)), plainBytes);
    QCOMPARE(readAll(otherPath), otherBytes);
    endWithoutClose(f);
    QVERIFY(QFile::exists(lockPath)); // the other machine's, left as it is

    // Started again on this machine: its own work is offered, and only that.
    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerOk, Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 2);
    const QString question = f.prompter.asked[1].text;
    QVERIFY2(question.contains(u"\u201cDelta\u201d"), qPrintable(question));
    QVERIFY2(!question.contains(u"Not mine"), qPrintable(question));
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Beta", "Gamma", "Delta"}));
    QCOMPARE(readAll(journalPath(f)), plainBytes);
    QCOMPARE(readAll(otherPath), otherBytes);
    endWithoutClose(f);

    // The other machine's copy has ended (its lock and its journal gone):
    // this machine takes the lock, and its work comes back under the plain
    // name.
    QVERIFY(QFile::remove(lockPath));
    QVERIFY(QFile::remove(journalPath(f)));
    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &third = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"\u201cDelta\u201d"), qPrintable(f.prompter.asked[0].text));
    QCOMPARE(test::listLines(third), (QStringList{"Alpha", "Beta", "Gamma", "Delta"}));
    QVERIFY(!QFile::exists(ownPath));
    QVERIFY(QFile::exists(journalPath(f)));
    QCOMPARE(readAll(otherPath), otherBytes);
}

// Another machine's lock not renewed for an hour: this copy takes it over,
// says so once, keeps its own work under its own machine's name for the
// run, and that machine's plain recovery file takes that machine's name
// (offered there, never here).
void TestRecovery::staleLockOfAnotherMachineTakenOver()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &first = f.open();
    Q_UNUSED(first);
    const QByteArray base = versionOf(f);
    endWithoutClose(f);
    f.prompter.asked.clear();
    const QString lockPath = f.libraryPath() + QStringLiteral(".lock");
    {
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write("4242\nsnipwarden\nbox-b\n");
        QVERIFY(lock.flush());
        QVERIFY(test::setFileTimes(lock, QDateTime::currentDateTimeUtc().addSecs(-3600)));
    }
    {
        RecoveryJournal journal(journalPath(f));
        journal.setLibraryVersion(base);
        QVERIFY(journal.recordAppend(rec("b's own")).ok());
    }
    const QByteArray bWork = readAll(journalPath(f));
    const QString ownPath = machineRecoveryJournalPath(f.libraryPath(), MachineIdentity::thisMachine());
    // Its lock names no machine id: an older program's, which names its file so.
    const QString bPath = oldHostRecoveryJournalPath(f.libraryPath(), QStringLiteral("box-b"));

    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1); // told, asked nothing
    const QString told = f.prompter.asked[0].text;
    for (const QString &said : {QStringLiteral("\"box-b\""), QStringLiteral("taken the library over"),
                                QDir::toNativeSeparators(ownPath)})
        QVERIFY2(told.contains(said), qPrintable(told));
    QVERIFY(f.ctx->libraryLock.takenOver());
    QVERIFY(readAll(lockPath).contains('\n' + QSysInfo::machineHostName().toUtf8() + '\n'));
    QVERIFY(!QFile::exists(journalPath(f)));
    QCOMPARE(readAll(bPath), bWork);
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Delta", "d", "int d;"));
    QVERIFY(QFile::exists(ownPath));
    QVERIFY(!QFile::exists(journalPath(f)));
    endWithoutClose(f);

    // Machine b starts again beside this machine's lock (here: a lock of
    // its name, just renewed): it offers its own work, which was kept.
    QCOMPARE(readAll(bPath), bWork);
}

// This copy held the lock, and another machine took it over (it did not
// hear from this one for a while): at the next renewal this copy says so
// and its unsaved work goes on in its own machine's recovery file, which
// its next start offers; the other machine's lock stays.
void TestRecovery::lockLostWhileRunningMovesTheWork()
{
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    frmMain &w = *f.window;
    QVERIFY(f.ctx->libraryLock.keepsPlainJournal());
    QVERIFY(QFile::exists(journalPath(f)));
    const QString lockPath = f.libraryPath() + QStringLiteral(".lock");
    const QString ownPath = machineRecoveryJournalPath(f.libraryPath(), MachineIdentity::thisMachine());
    QVERIFY(writeAll(lockPath, "4242\nsnipwarden\nbox-b\n"));
    // Older work of this machine's, never offered, under the name the work
    // moves to: kept aside, not written over.
    QVERIFY(writeAll(ownPath, "older work"));
    f.prompter.asked.clear();
    f.ctx->libraryLock.check();
    QCOMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    for (const QString &said : {QStringLiteral("now marked as open by the machine \"box-b\""),
                                QDir::toNativeSeparators(ownPath)})
        QVERIFY2(told.contains(said), qPrintable(told));
    QVERIFY(!QFile::exists(journalPath(f)));
    QVERIFY(QFile::exists(ownPath));
    QCOMPARE(readAll(ownPath + QStringLiteral(".old")), QByteArray("older work"));
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Echo", "e", "int e;"));
    QVERIFY(!QFile::exists(journalPath(f)));
    endWithoutClose(f);
    QVERIFY(readAll(lockPath).contains("\nbox-b\n"));

    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerOk, Prompter::AnswerYes};
    // A box runs the event loop while it is up: the offer comes once the
    // message is closed, never as a second box over it.
    int up = 0;
    bool stacked = false;
    f.prompter.whileAsking = [&] {
        stacked = stacked || up > 0;
        ++up;
        QEventLoop box; // as a box's own loop, for what is due now
        QTimer::singleShot(0, &box, &QEventLoop::quit);
        box.exec();
        --up;
    };
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 2); // beside box-b's lock; then the work
    QVERIFY(!stacked);
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Beta", "Gamma", "Delta", "Echo"}));
}

void TestRecovery::lockLostSaysWhereTheWorkIs_data()
{
    QTest::addColumn<QString>("ownFile"); // this machine's own recovery file before the lock is lost
    QTest::addColumn<bool>("moved");
    QTest::newRow("free") << "free" << true;
    // Work kept under this machine's name came back under the plain name at
    // start: this copy holds that file's lock already.
    QTest::newRow("held by this copy already") << "this copy's" << true;
    QTest::newRow("kept by another copy here") << "another copy's" << false;
}

// The lock lost while running: the message says where the unsaved work is
// once the move to this machine's own recovery file is done, and that it
// could not be made where another copy here keeps that file.
void TestRecovery::lockLostSaysWhereTheWorkIs()
{
    QFETCH(QString, ownFile);
    QFETCH(bool, moved);
    MainFixture f;
    f.writeLibrary(kThree);
    const QString ownPath = machineRecoveryJournalPath(f.libraryPath(), MachineIdentity::thisMachine());
    const QString lockPath = f.libraryPath() + QStringLiteral(".lock");
    if (ownFile == u"this copy's") {
        f.open();
        const QByteArray base = versionOf(f);
        endWithoutClose(f);
        RecoveryJournal journal(ownPath);
        journal.setLibraryVersion(base, 3);
        QVERIFY(journal.recordAppend(rec("Kept here")).ok());
        f.prompter.answers = {Prompter::AnswerYes};
    }
    f.prompter.asked.clear();
    frmMain &w = f.open();
    if (ownFile == u"this copy's") {
        QTRY_COMPARE(f.prompter.asked.size(), 1);
        QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta", "Gamma", "Kept here"}));
        QVERIFY(!QFile::exists(ownPath));
    }
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Delta", "d", "int d;"));
    QVERIFY(QFile::exists(journalPath(f)));
    const MachineIdentity &here = MachineIdentity::thisMachine();
    const qint64 other = ::getppid(); // a copy that runs here: this test's parent
    if (ownFile == u"another copy's") {
        const QByteArray app =
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(other))).fileName().toUtf8();
        QVERIFY(writeAll(ownPath + QStringLiteral(".lock"), QByteArray::number(other) + '\n' + app + '\n'
                                                                 + here.host.toUtf8() + '\n' + here.id + '\n'
                                                                 + here.bootId + '\n'));
    }
    const QByteArray plainBefore = readAll(journalPath(f));
    f.prompter.asked.clear();
    QVERIFY(writeAll(lockPath, "4242\nsnipwarden\nbox-b\n"));
    f.ctx->libraryLock.check();
    QCOMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    QCOMPARE(QFile::exists(ownPath), moved);
    QCOMPARE(QFile::exists(journalPath(f)), !moved);
    if (moved) {
        QVERIFY2(told.contains(u"now keeps") && told.contains(QDir::toNativeSeparators(ownPath)), qPrintable(told));
        QVERIFY(w.storeFromEditor("Echo", "e", "int e;"));
        QVERIFY(readAll(ownPath).contains("int e;"));
        QVERIFY(!QFile::exists(journalPath(f)));
    } else {
        QCOMPARE(readAll(journalPath(f)), plainBefore);
        for (const QString &said : {QStringLiteral("could not be moved"), QString::number(other),
                                    QDir::toNativeSeparators(journalPath(f)), QStringLiteral("stopped recording")})
            QVERIFY2(told.contains(said), qPrintable(told));
        QVERIFY2(!told.contains(u"now keeps"), qPrintable(told));
        // The plain file is the new holder's now: nothing more goes into it.
        QVERIFY(w.storeFromEditor("Echo", "e", "int e;"));
        QCOMPARE(readAll(journalPath(f)), plainBefore);
        QVERIFY(!QFile::exists(ownPath) || !readAll(ownPath).contains("int e;"));
    }
}

// The lock lost while the offer of an earlier run's work is up, where the
// work cannot move to this machine's own recovery file (another copy here
// keeps it): Yes puts the work back in the library, and nothing more is
// written into the plain recovery file, which the new holder takes.
void TestRecovery::lockLostWhileTheOfferIsUp()
{
    MainFixture f;
    QVERIFY(openWithUnsavedSnippet(f));
    endWithoutClose(f);
    const QString ownPath = machineRecoveryJournalPath(f.libraryPath(), MachineIdentity::thisMachine());
    const MachineIdentity &here = MachineIdentity::thisMachine();
    const qint64 other = ::getppid(); // a copy that runs here: this test's parent
    const QByteArray app =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(other))).fileName().toUtf8();
    QVERIFY(writeAll(ownPath + QStringLiteral(".lock"), QByteArray::number(other) + '\n' + app + '\n'
                                                             + here.host.toUtf8() + '\n' + here.id + '\n'
                                                             + here.bootId + '\n'));
    const QByteArray plainBefore = readAll(journalPath(f));
    QVERIFY(plainBefore.contains("Delta"));
    f.prompter.answers = {Prompter::AnswerOk, Prompter::AnswerYes}; // the message told while the question is up; Yes
    bool lost = false;
    f.prompter.whileAsking = [&] {
        if (std::exchange(lost, true))
            return;
        QVERIFY(writeAll(f.libraryPath() + QStringLiteral(".lock"), "4242\nsnipwarden\nbox-b\n"));
        f.ctx->libraryLock.check();
    };
    frmMain &w = f.open();
    QTRY_VERIFY(test::listLines(w).contains(u"Delta"));
    QVERIFY(lost);
    QVERIFY(std::any_of(f.prompter.asked.begin(), f.prompter.asked.end(),
                        [](const FakePrompter::Asked &a) { return a.text.contains(u"stopped recording"); }));
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Echo", "e", "int e;"));
    QCOMPARE(readAll(journalPath(f)), plainBefore);
    QVERIFY(f.ctx->library.isDirty());
}

// A second copy on this machine beside another machine's lock keeps no
// recovery file (the first keeps this machine's); once it takes the stale
// lock over while running, it says so, and never that it keeps one.
void TestRecovery::takeOverByACopyKeepingNoRecoveryFile()
{
    MainFixture f;
    f.writeLibrary(kThree);
    const MachineIdentity &here = MachineIdentity::thisMachine();
    const QString ownPath = machineRecoveryJournalPath(f.libraryPath(), here);
    QVERIFY(writeAll(f.libraryPath() + QStringLiteral(".lock"), "4242\nsnipwarden\nfar-away.example\n"));
    const qint64 first = ::getppid(); // the first copy, running here: this test's parent
    const QByteArray app =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(first))).fileName().toUtf8();
    QVERIFY(writeAll(ownPath + QStringLiteral(".lock"), QByteArray::number(first) + '\n' + app + '\n'
                                                             + here.host.toUtf8() + '\n' + here.id + '\n'
                                                             + here.bootId + '\n'));
    qputenv("SNIPWARD_LOCK_RENEWAL_MS", "20"); // stale once unchanged for five renewals
    auto renewal = qScopeGuard([] { qunsetenv("SNIPWARD_LOCK_RENEWAL_MS"); });
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 2); // beside the other machine and the first copy; then taken over
    QVERIFY(f.ctx->libraryLock.takenOver());
    const QString told = f.prompter.asked[1].text;
    QVERIFY2(told.contains(u"taken the library over") && told.contains(u"keeps no recovery file"), qPrintable(told));
    QVERIFY2(!told.contains(QDir::toNativeSeparators(ownPath)), qPrintable(told));
}

void TestRecovery::hostNamedFileIsAFileName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("plain") << "box-1.lan_x" << "box-1.lan_x";
    QTest::newRow("capitals") << "Box-1.LAN" << "box-1.lan";
    QTest::newRow("separators") << "a/../b\\c" << "a_.._b_c";
    QTest::newRow("parent alone") << ".." << "..";
    QTest::newRow("spaces and accents") << QString::fromUtf8("my h\xc3\xb4st") << "my_h_st";
    QTest::newRow("refused by FAT") << "a:b*c?d\"e<f>g|h" << "a_b_c_d_e_f_g_h";
    QTest::newRow("empty") << "" << "_";
}

// The recovery file named for a machine lies beside the library whatever
// its host name holds, in characters FAT and exFAT take, and ends in the
// machine id's hash.
void TestRecovery::hostNamedFileIsAFileName()
{
    QFETCH(QString, host);
    QFETCH(QString, suffix);
    const QString library = QStringLiteral("/lib/snipward.dat");
    const QByteArray id = "0123456789abcdef0123456789abcdef";
    const QString path = machineRecoveryJournalPath(library, {id, host, {}});
    QCOMPARE(path, QStringLiteral("/lib/snipward.dat.recovery-") + suffix + u'-' + QString::fromLatin1(machineIdHash(id)));
    QCOMPARE(QFileInfo(path).absolutePath(), QStringLiteral("/lib"));
}

namespace {

// The triples of a library of these titles: those of kThree as there, the
// others with no keywords and no code.
QList<QStringList> triplesOf(const QStringList &titles)
{
    QList<QStringList> triples;
    for (const QString &t : titles) {
        QStringList triple{t, QString(), QString()};
        for (const QStringList &three : kThree) {
            if (three[0] == t)
                triple = three;
        }
        triples << triple;
    }
    return triples;
}

// Records work in a journal: "+T" adds a snippet titled T, "=P T" replaces
// the one at P by it, "-P" deletes the one at P, "s" sorts.
void recordWork(RecoveryJournal &j, const QStringList &work)
{
    for (const QString &op : work) {
        const QString rest = op.mid(1);
        bool ok = true;
        if (op.startsWith(u'+'))
            ok = j.recordAppend(SnippetRecord{rest, QString(), QString()}).ok();
        else if (op.startsWith(u'='))
            ok = j.recordReplace(rest.section(u' ', 0, 0).toInt(), SnippetRecord{rest.section(u' ', 1), QString(), QString()})
                     .ok();
        else if (op.startsWith(u'-'))
            ok = j.recordDelete(rest.toInt()).ok();
        else
            ok = j.recordSort().ok();
        QVERIFY2(ok, qPrintable(op));
    }
}

} // namespace

// Work made on a version of the library that was saved since (by another
// machine, or by this one when its folder could not be flushed). Where that
// version is still beside the library (here, as its .bak), the work is
// merged into the library as it is now, conflicts named; where it is gone,
// the snippets it added come back, with their later changes where these
// can be followed, and never twice. Either way the recovery file is kept
// aside as it was, and a new one holds what is then unsaved.
void TestRecovery::workOfAnotherVersion_data()
{
    QTest::addColumn<bool>("baseKept");
    QTest::addColumn<int>("versionSnippets"); // recorded in the journal; 0: a file of an earlier version
    QTest::addColumn<QStringList>("work");
    QTest::addColumn<QStringList>("now");   // the library file as it is now
    QTest::addColumn<QStringList>("lines"); // after Yes
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<bool>("asks"); // otherwise it tells: nothing to put back

    const QStringList now{"Alpha", "Beta", "Gamma", "Omega"}; // another machine added Omega
    QTest::newRow("kept: added") << true << 3 << QStringList{"+Delta"} << now
                                 << QStringList{"Alpha", "Beta", "Gamma", "Omega", "Delta"}
                                 << QStringList{"\u2022 1 snippet added: \u201cDelta\u201d", "snipward.dat.bak",
                                                "merged into the library as it is now"}
                                 << true;
    QTest::newRow("kept: changed") << true << 3 << QStringList{"=1 Beta 2"} << now
                                   << QStringList{"Alpha", "Beta 2", "Gamma", "Omega"}
                                   << QStringList{"\u2022 1 snippet changed: \u201cBeta 2\u201d"} << true;
    QTest::newRow("kept: deleted") << true << 3 << QStringList{"-0"} << now
                                   << QStringList{"Beta", "Gamma", "Omega"}
                                   << QStringList{"\u2022 1 snippet deleted: \u201cAlpha\u201d"} << true;
    QTest::newRow("kept: changed here and there") << true << 3 << QStringList{"=1 Beta 2"}
                                                  << QStringList{"Alpha", "Beta X", "Gamma"}
                                                  << QStringList{"Alpha", "Beta X", "Beta 2", "Gamma"}
                                                  << QStringList{"1 snippet was changed differently", "\"Beta 2\"",
                                                                 "Both versions are kept side by side"}
                                                  << true;
    QTest::newRow("kept: the save had reached the file") << true << 3 << QStringList{"+Delta", "-0"}
                                                         << QStringList{"Beta", "Gamma", "Delta"}
                                                         << QStringList{"Beta", "Gamma", "Delta"}
                                                         << QStringList{"Everything it holds is in the library already"}
                                                         << false;
    const QStringList other{"Alpha", "Omega"}; // Beta and Gamma deleted there
    QTest::newRow("gone: added") << false << 3 << QStringList{"+Delta"} << other
                                 << QStringList{"Alpha", "Omega", "Delta"}
                                 << QStringList{"no longer beside it", "\u2022 1 snippet added: \u201cDelta\u201d"}
                                 << true;
    QTest::newRow("gone: added, then changed") << false << 3 << QStringList{"+Delta", "=3 Delta 2"} << other
                                               << QStringList{"Alpha", "Omega", "Delta 2"}
                                               << QStringList{"\u2022 1 snippet added: \u201cDelta 2\u201d"} << true;
    QTest::newRow("gone: added, then deleted") << false << 3 << QStringList{"+Delta", "+Epsilon", "-3"} << other
                                               << QStringList{"Alpha", "Omega", "Epsilon"}
                                               << QStringList{"\u2022 1 snippet added: \u201cEpsilon\u201d"} << true;
    QTest::newRow("gone: those that were there changed and deleted")
        << false << 3 << QStringList{"=0 Alpha 2", "-1", "+Delta", "=2 Delta 2"} << other
        << QStringList{"Alpha", "Omega", "Delta 2"}
        << QStringList{"2 changes it made to the snippets that were there", "cannot be applied, because the version of the library they were made on is gone"}
        << true;
    QTest::newRow("gone: added, then sorted") << false << 3 << QStringList{"+Delta", "s", "=0 Zeta", "+Eta"} << other
                                              << QStringList{"Alpha", "Omega", "Delta", "Eta"}
                                              << QStringList{"2 changes it made"} << true;
    QTest::newRow("gone, a file of an earlier version: added, then changed")
        << false << 0 << QStringList{"+Delta", "=3 Delta 2"} << other << QStringList{"Alpha", "Omega", "Delta"}
        << QStringList{"\u2022 1 snippet added: \u201cDelta\u201d", "1 change it made"} << true;
    QTest::newRow("gone, a file of an earlier version: added, then the first deleted")
        << false << 0 << QStringList{"+Delta", "-0"} << other << QStringList{"Alpha", "Omega", "Delta"}
        << QStringList{"\u2022 1 snippet added: \u201cDelta\u201d", "1 change it made"} << true;
    QTest::newRow("gone: added, and in the library already")
        << false << 3 << QStringList{"+Delta", "+Delta", "+Epsilon"} << QStringList{"Alpha", "Delta", "Epsilon"}
        << QStringList{"Alpha", "Delta", "Epsilon", "Delta"}
        << QStringList{"\u2022 1 snippet added: \u201cDelta\u201d", "2 snippets it added are in the library already"}
        << true;
    QTest::newRow("gone: all in the library already") << false << 3 << QStringList{"+Delta"}
                                                       << QStringList{"Alpha", "Delta"} << QStringList{"Alpha", "Delta"}
                                                       << QStringList{"1 snippet it added is in the library already"}
                                                       << false;
}

void TestRecovery::workOfAnotherVersion()
{
    QFETCH(bool, baseKept);
    QFETCH(int, versionSnippets);
    QFETCH(QStringList, work);
    QFETCH(QStringList, now);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, said);
    QFETCH(bool, asks);
    MainFixture f;
    f.writeLibrary(kThree);
    f.open();
    const QByteArray base = versionOf(f);
    const QByteArray baseBytes = f.libraryBytes();
    endWithoutClose(f);
    {
        RecoveryJournal journal(journalPath(f));
        journal.setLibraryVersion(base, versionSnippets);
        recordWork(journal, work);
    }
    const QByteArray journalBytes = readAll(journalPath(f));
    f.writeLibrary(triplesOf(now));
    const QByteArray nowBytes = f.libraryBytes();
    if (baseKept)
        QVERIFY(writeAll(f.libraryPath() + QStringLiteral(".bak"), baseBytes));

    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const FakePrompter::Asked q = f.prompter.asked[0];
    QCOMPARE(q.buttons, asks ? Prompter::YesNo : Prompter::Ok);
    QVERIFY2(q.text.contains(u"another version of the snippet library"), qPrintable(q.text));
    for (const QString &s : said)
        QVERIFY2(q.text.contains(s), qPrintable(q.text));
    QCOMPARE(test::listLines(w), lines);
    QCOMPARE(f.ctx->library.isDirty(), asks);
    QCOMPARE(f.libraryBytes(), nowBytes); // written only by a save
    QCOMPARE(readAll(journalPath(f) + QStringLiteral(".old")), journalBytes);

    // The new recovery file holds exactly what is unsaved, on the library
    // as it is now: the next start puts it back as it is.
    endWithoutClose(f);
    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    if (asks) {
        QTRY_COMPARE(f.prompter.asked.size(), 1);
        QVERIFY2(!f.prompter.asked[0].text.contains(u"another version"), qPrintable(f.prompter.asked[0].text));
    } else {
        QCoreApplication::processEvents();
        QVERIFY(f.prompter.asked.isEmpty());
        QVERIFY(!QFile::exists(journalPath(f)));
    }
    QCOMPARE(test::listLines(again), lines);
}

// No leaves the library as it is and keeps the work aside, unchanged.
void TestRecovery::workOfAnotherVersionKeptAsideOnNo()
{
    MainFixture f;
    f.writeLibrary(kThree);
    f.open();
    const QByteArray base = versionOf(f);
    const QByteArray baseBytes = f.libraryBytes();
    endWithoutClose(f);
    writeJournal(f, base, [](RecoveryJournal &j) { QVERIFY(j.recordDelete(0).ok()); });
    const QByteArray journalBytes = readAll(journalPath(f));
    f.writeLibrary(triplesOf({"Alpha", "Beta", "Gamma", "Omega"}));
    QVERIFY(writeAll(f.libraryPath() + QStringLiteral(".bak"), baseBytes));
    f.prompter.answers = {Prompter::AnswerNo};
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].buttons, Prompter::YesNo);
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta", "Gamma", "Omega"}));
    QVERIFY(!f.ctx->library.isDirty());
    QVERIFY(!QFile::exists(journalPath(f)));
    QCOMPARE(readAll(journalPath(f) + QStringLiteral(".old")), journalBytes);
}

namespace {

// Another copy's save of these snippets: a new file renamed over the library.
void saveElsewhere(const MainFixture &f, const QStringList &titles)
{
    const QString tmp = f.libraryPath() + QStringLiteral(".elsewhere");
    QVERIFY(writeAll(tmp, serializeLibrary(contentFromTriples(triplesOf(titles)))));
    QVERIFY(::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(f.libraryPath()).constData()) == 0);
}

} // namespace

// Work made here while the library was saved elsewhere twice, so that the
// version it was made on is in neither the library nor its backup: the
// recovery file's base still holds it, and the work is merged three-way at
// the next start, the snippet changed on both sides kept in both versions.
// A base that changed since it was kept is not taken for that version.
void TestRecovery::workIsMergedOnItsKeptBase_data()
{
    QTest::addColumn<bool>("baseChanged");
    QTest::newRow("the base kept") << false;
    QTest::newRow("the base written over since") << true;
}

void TestRecovery::workIsMergedOnItsKeptBase()
{
    QFETCH(bool, baseChanged);
    MainFixture f;
    f.writeLibrary(kThree);
    f.open();
    f.ctx->library.replaceSnippet(1, rec("Beta 2")); // as Snippet Properties stores it
    f.ctx->library.appendSnippet(rec("Delta"));
    const QString base = journalVersionPath(journalPath(f));
    QVERIFY(QFile::exists(base));
    endWithoutClose(f);
    saveElsewhere(f, {"Alpha", "Beta X", "Gamma"});
    saveElsewhere(f, {"Alpha", "Beta X", "Gamma", "Omega"});
    QVERIFY(!QFile::exists(f.libraryPath() + QStringLiteral(".bak")));
    if (baseChanged)
        QVERIFY(writeAll(base, serializeLibrary(contentFromTriples(triplesOf({"Alpha", "Omega"})))));

    f.prompter.answers = {Prompter::AnswerYes, Prompter::AnswerYes};
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString q = f.prompter.asked[0].text;
    if (baseChanged) {
        // Only what the work added can come back.
        QVERIFY2(q.contains(u"no longer beside it"), qPrintable(q));
        QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta X", "Gamma", "Omega", "Delta"}));
        return;
    }
    QVERIFY2(q.contains(u"merged into the library as it is now"), qPrintable(q));
    QVERIFY2(!q.contains(u"cannot be applied"), qPrintable(q));
    const QStringList merged{"Alpha", "Beta X", "Beta 2", "Gamma", "Omega", "Delta"};
    QCOMPARE(test::listLines(w), merged);
    // Kept aside with the old recovery file, whose base goes beside it.
    QVERIFY(QFile::exists(journalVersionPath(journalPath(f) + QStringLiteral(".old"))));
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(test::listLines(w), merged);
    QVERIFY(!QFile::exists(base));
}

// The base lives as long as the recovery file holds work on it: No at the
// offer keeps it beside the file kept aside; a save removes it, and the
// next change keeps the version saved.
void TestRecovery::keptBaseGoesWithItsJournal()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.open();
    const QString base = journalVersionPath(journalPath(f));
    QVERIFY(!QFile::exists(base)); // nothing unsaved yet
    f.ctx->library.deleteSnippet(0);
    const QByteArray read = f.libraryBytes();
    QCOMPARE(readAll(base), read);
    QVERIFY(w.mnuFileSave_Click());
    QVERIFY(!QFile::exists(base));
    f.ctx->library.deleteSnippet(0);
    QCOMPARE(readAll(base), f.libraryBytes()); // the version saved
    const QByteArray saved = f.libraryBytes();
    endWithoutClose(f);

    f.prompter.answers = {Prompter::AnswerNo};
    f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY(!QFile::exists(base));
    QCOMPARE(readAll(journalVersionPath(journalPath(f) + QStringLiteral(".old"))), saved);
}

// A copy beside another machine's lock changes a snippet; that machine
// changes it differently and saves (this copy puts the merge off, having
// unsaved work), then saves again: neither the library nor its backup holds
// the version this copy's work was made on. Ended by a kill, started again,
// the default answers, a save: both changes are kept, and nothing else is
// lost.
void TestRecovery::workBesideAnotherMachineIsMergedAfterAKill()
{
    MainFixture f;
    f.writeLibrary(kThree);
    QVERIFY(writeAll(f.libraryPath() + QStringLiteral(".lock"), "4242\nsnipwarden\nfar-away.example\n"));
    f.prompter.answers = {Prompter::AnswerOk}; // told of the other machine
    frmMain &w = f.openShown();
    QTRY_VERIFY(w.findChild<LibraryWatch *>());
    QCOMPARE(f.prompter.asked.size(), 1);
    f.ctx->library.replaceSnippet(1, rec("Beta 2"));
    QSignalSpy looked(w.findChild<LibraryWatch *>(), &LibraryWatch::folderChanged);
    saveElsewhere(f, {"Alpha", "Beta X", "Gamma"});
    QTRY_VERIFY(looked.count() > 0);
    looked.clear();
    saveElsewhere(f, {"Alpha", "Beta X", "Gamma", "Omega"});
    QTRY_VERIFY(looked.count() > 0);
    QCoreApplication::processEvents();
    endWithoutClose(f);

    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerOk, Prompter::AnswerYes}; // the defaults
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 2);
    const QString q = f.prompter.asked[1].text;
    QVERIFY2(q.contains(u"merged into the library as it is now") && !q.contains(u"cannot be applied"),
             qPrintable(q));
    QVERIFY(again.mnuFileSave_Click());
    const QStringList both{"Alpha", "Beta X", "Beta 2", "Gamma", "Omega"};
    QCOMPARE(test::listLines(again), both);
    QCOMPARE(f.libraryBytes(), serializeLibrary(contentFromTriples(triplesOf(both))));
}

// The base is the version read, whatever the folder allows and whatever
// became of the file since: a hard link where it is still that file, else
// a copy of that version's bytes.
void TestRecovery::baseIsTheVersionRead_data()
{
    QTest::addColumn<bool>("links");
    QTest::addColumn<bool>("replaced"); // the file is another version by now
    QTest::newRow("linked") << true << false;
    QTest::newRow("copied: no hard links") << false << false;
    QTest::newRow("copied: the file replaced since") << true << true;
}

void TestRecovery::baseIsTheVersionRead()
{
    QFETCH(bool, links);
    QFETCH(bool, replaced);
    MainFixture f;
    f.writeLibrary(kThree);
    f.open();
    const QByteArray read = f.libraryBytes();
    const QString base = journalVersionPath(journalPath(f));
    QVERIFY(writeAll(base, "an earlier version's"));
    if (replaced)
        saveElsewhere(f, {"Alpha", "Omega"});
    QVERIFY(keepLibraryVersion(f.ctx->library, base, links ? VersionFileBy::LinkWhereAllowed : VersionFileBy::Copy));
    QCOMPARE(readAll(base), read);
    // Where the folder allows hard links (not on exFAT or FAT, nor with them
    // switched off).
    const QString probe = f.libraryPath() + QStringLiteral(".probe");
    const bool linksHere = hardLink(QFile::encodeName(f.libraryPath()), QFile::encodeName(probe)) == 0;
    QFile::remove(probe);
    QCOMPARE(FileVersion::statusOf(base).inode == FileVersion::statusOf(f.libraryPath()).inode,
             links && !replaced && linksHere);
}

// Beside another machine's lock, two copies can run on this machine: the
// recovery file named for this machine is the first one's while it runs.
// The second neither offers nor moves it, keeps none of its own, and says
// so; nor does a copy that holds the library's lock take it under the
// plain name while the first still runs.
void TestRecovery::ownMachinesFileOfARunningCopyIsLeftAlone()
{
    MainFixture f;
    f.writeLibrary(kThree);
    const QString lockPath = f.libraryPath() + QStringLiteral(".lock");
    QVERIFY(writeAll(lockPath, "4242\nsnipwarden\nfar-away.example\n"));
    f.open();
    const QByteArray base = versionOf(f);
    endWithoutClose(f);
    const QString own = machineRecoveryJournalPath(f.libraryPath(), MachineIdentity::thisMachine());
    {
        RecoveryJournal journal(own);
        journal.setLibraryVersion(base, 3);
        QVERIFY(journal.recordAppend(rec("Running")).ok());
    }
    const QByteArray bytes = readAll(own);
    QLockFile running(own + QStringLiteral(".lock")); // the first copy, still running
    QVERIFY(running.tryLock(0));

    f.prompter.asked.clear();
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    for (const QString &said : {QStringLiteral("another copy of Snipwarden on this machine"),
                                QStringLiteral("keeps no recovery file"), QStringLiteral("far-away.example")})
        QVERIFY2(told.contains(said), qPrintable(told));
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Delta", "d", "int d;"));
    QCOMPARE(test::listLines(w), (QStringList{"Alpha", "Beta", "Gamma", "Delta"}));
    QCOMPARE(readAll(own), bytes);
    QVERIFY(!QFile::exists(journalPath(f)));
    endWithoutClose(f);

    // The other machine's copy has ended: this copy holds the lock.
    QVERIFY(QFile::remove(lockPath));
    f.prompter.asked.clear();
    f.open();
    QCoreApplication::processEvents();
    QVERIFY(f.prompter.asked.isEmpty());
    QCOMPARE(readAll(own), bytes);
    QVERIFY(!QFile::exists(journalPath(f)));
    endWithoutClose(f);

    // Once the first copy has ended, its work comes back here.
    running.unlock();
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"\u201cRunning\u201d"), qPrintable(f.prompter.asked[0].text));
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Beta", "Gamma", "Running"}));
}

QTEST_MAIN(TestRecovery)
// Where the folder has no hard links and no rename that refuses to replace
// (exFAT, FAT): No keeps the work aside as a copy, and the original goes
// only then; the run's later changes reach a recovery file; a save and a
// close delete nothing that held the work answered No to.
void TestRecovery::withoutLinksNoKeepsACopyAndLaterWorkIsKept_data()
{
    QTest::addColumn<bool>("features");
    QTest::addColumn<bool>("damaged"); // its header: told, not asked
    QTest::newRow("no hard links, no renameat2 flags") << false << false;
    QTest::newRow("no hard links, no renameat2 flags: damaged header") << false << true;
    QTest::newRow("with them") << true << false;
}

void TestRecovery::withoutLinksNoKeepsACopyAndLaterWorkIsKept()
{
    QFETCH(bool, features);
    QFETCH(bool, damaged);
    const FileFeatures before = fileFeatures();
    const auto restore = qScopeGuard([before] { setFileFeatures(before); });
    setFileFeatures(features ? FileFeatures{} : FileFeatures{false, false, false, false});
    MainFixture f;
    f.writeSetting("Confirm", "FALSE");
    QVERIFY(openWithUnsavedSnippet(f));
    QByteArray answeredNo = readAll(journalPath(f));
    QVERIFY(!answeredNo.isEmpty());
    endWithoutClose(f);
    if (damaged) {
        answeredNo[16] = char(answeredNo[16] ^ 1); // in the library version the header names
        QVERIFY(writeAll(journalPath(f), answeredNo));
    }

    f.prompter.answers = {damaged ? Prompter::AnswerOk : Prompter::AnswerNo};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked.size(), 1); // nothing more told: it went aside
    QVERIFY2(!f.prompter.asked[0].text.contains(u"stays where it is"), qPrintable(f.prompter.asked[0].text));
    const QString aside = journalPath(f) + QStringLiteral(".old");
    QCOMPARE(readAll(aside), answeredNo);
    QVERIFY(!QFile::exists(journalPath(f)));

    // A later change of the run is in a recovery file.
    again.selectPosition(0);
    f.action("mnuEditDelete")->trigger();
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journalPath(f), work).ok());
    QCOMPARE(work.edits.size(), size_t(1));
    QCOMPARE(work.edits[0].kind, JournalEdit::Kind::Delete);

    QVERIFY(again.mnuFileSave_Click());
    QVERIFY(!QFile::exists(journalPath(f))); // its own, saved
    QVERIFY(again.close());
    QCOMPARE(readAll(aside), answeredNo);
    QCOMPARE(f.prompter.asked.size(), 1); // no failure told
}

// A recovery file that can be neither read nor kept aside (a folder in its
// place, on a file system without hard links or renameat2's flags) stays
// where it is, and is said to; the run's changes go to the next numbered
// name, which the next start offers; a save removes that one and leaves
// the other.
void TestRecovery::fileThatStaysLeavesTheWorkToANumberedOne()
{
    const FileFeatures before = fileFeatures();
    const auto restore = qScopeGuard([before] { setFileFeatures(before); });
    setFileFeatures(FileFeatures{false, false, false, false});
    MainFixture f;
    f.writeLibrary(kThree);
    f.writeSetting("Confirm", "FALSE");
    QVERIFY(QDir().mkdir(journalPath(f)));
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(f.prompter.asked[0].text.contains(u"stays where it is"), qPrintable(f.prompter.asked[0].text));
    w.selectPosition(1);
    f.action("mnuEditDelete")->trigger();
    const QString numbered = numberedJournalPath(journalPath(f), 2);
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(numbered, work).ok());
    QCOMPARE(work.edits.size(), size_t(1));
    QCOMPARE(f.prompter.asked.size(), 1); // no failure told
    endWithoutClose(f);

    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerOk, Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 2);
    QVERIFY2(f.prompter.asked[0].text.contains(u"stays where it is"), qPrintable(f.prompter.asked[0].text));
    QVERIFY2(f.prompter.asked[1].text.contains(u"1 snippet deleted: \u201cBeta\u201d"),
             qPrintable(f.prompter.asked[1].text));
    QCOMPARE(test::listLines(again), (QStringList{"Alpha", "Gamma"}));
    QVERIFY(f.ctx->library.isDirty());
    QVERIFY(again.mnuFileSave_Click());
    QVERIFY(!QFile::exists(numbered));
    QVERIFY(QFileInfo(journalPath(f)).isDir());
}

#include "test_recovery.moc"
