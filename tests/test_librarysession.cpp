// SPDX-License-Identifier: GPL-3.0-or-later
// The library's session without a window: which recovery file the start
// keeps, another copy's save taken in with and without unsaved work, a save
// raced by another version, the lock lost, and the session of one command.
// It links neither Qt Gui nor Widgets.

#include "support/files.h"
#include "support/library.h"
#include "support/savefaults.h"
#include "library/recovery/recoveryjournal.h"
#include "library/sync/librarysession.h"
#include "library/sync/libraryversions.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace snip;
using namespace snip::test;

namespace {

const QList<QStringList> kTwo = {{"Alpha", "a", "alpha();"}, {"Beta", "b", "beta();"}};

// A host that records what it was asked and answers as told.
class ScriptedHost : public CommandPolicy
{
public:
    using CommandPolicy::CommandPolicy;
    bool mergeConflictCopies(const std::vector<ConflictCopyMerge> &copies) override
    {
        offered += int(copies.size());
        return true;
    }
    bool mayOfferConflictCopies() const override { return true; }
    ConflictAnswer confirmMergeWithConflicts(const QString &, const MergeResult &) override
    {
        ++conflictQuestions;
        return ConflictAnswer::Merge;
    }
    int offered = 0;
    int conflictQuestions = 0;
};

QString libraryIn(const QTemporaryDir &dir)
{
    return libraryPath(dir.path());
}

void writeLibraryBytes(const QString &path, const QList<QStringList> &records)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray bytes = serializeLibrary(contentFromTriples(records));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Another copy's save: a new file renamed over the library, as a sync tool
// brings one.
void renameOver(const QString &libraryFile, const QList<QStringList> &records)
{
    const QString temporary = QFileInfo(libraryFile).absolutePath() + QStringLiteral("/.other.snipward.dat.tmp");
    writeLibraryBytes(temporary, records);
    QVERIFY(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(libraryFile).constData()) == 0);
}

QStringList titlesOf(const SnippetLibrary &lib)
{
    QStringList titles;
    for (int i = 0; i < lib.count(); ++i)
        titles << lib.title(i);
    return titles;
}

QStringList titlesIn(const QString &file)
{
    StoredContent content;
    if (!snip::parseLibrary(readFile(file), content).readable())
        return {QStringLiteral("<no library>")};
    SnippetLibrary lib;
    lib.loadContent(std::move(content));
    return titlesOf(lib);
}

// The window's session on dir, with its own lock (another copy's when
// holds differs).
struct WindowSession
{
    WindowSession(const QString &dir, LockHolds &holds)
        : lock(dir, LockTimes{}, MachineIdentity::thisMachine(), holds),
          session(library, dir, lock, holds, host, files)
    {
    }
    SnippetLibrary library;
    ScriptedHost host;
    SessionFiles files;
    LibraryLock lock;
    LibrarySession session;
};

} // namespace

class TestLibrarySession : public QObject
{
    Q_OBJECT
private slots:
    void openChoosesRecoveryFile_data();
    void openChoosesRecoveryFile();
    void takesInAnotherSave_data();
    void takesInAnotherSave();
    void saveMergesAVersionThatRacedIt();
    void lockLostMovesTheUnsavedWork();
    void commandSavesWithMerge_data();
    void commandSavesWithMerge();
    void commandRefusesWhatItCannotWrite_data();
    void commandRefusesWhatItCannotWrite();
    void commandMakesNoFileUntilItSaves();
};

// An earlier run's recovery file is offered by the copy that holds the
// lock; a second copy beside it keeps none and offers nothing.
void TestLibrarySession::openChoosesRecoveryFile_data()
{
    QTest::addColumn<bool>("secondCopy");
    QTest::newRow("this copy holds the lock") << false;
    QTest::newRow("another copy holds it") << true;
}

void TestLibrarySession::openChoosesRecoveryFile()
{
    QFETCH(bool, secondCopy);
    QTemporaryDir dir;
    writeLibraryBytes(libraryIn(dir), kTwo);
    const QString journal = recoveryJournalPath(libraryIn(dir));
    {
        // An earlier run that ended with a snippet unsaved.
        LockHolds earlierHolds;
        WindowSession earlier(dir.path(), earlierHolds);
        QVERIFY(earlier.session.open().offerRecovery);
        QCOMPARE(earlier.session.recoveryFile(), journal);
        QVERIFY(earlier.library.appendSnippet({"Unsaved", "u", "unsaved();"}) >= 0);
        earlier.lock.release();
    }
    QVERIFY(QFileInfo::exists(journal));
    LockHolds otherHolds, holds;
    std::optional<LibraryLock> other;
    if (secondCopy) {
        other.emplace(dir.path(), LockTimes{}, MachineIdentity::thisMachine(), otherHolds);
        QCOMPARE(other->acquire(), LibraryLock::State::Held);
    }
    WindowSession w(dir.path(), holds);
    const SessionOpening opening = w.session.open();
    QVERIFY(opening.read.result.ok());
    QCOMPARE(titlesOf(w.library), (QStringList{"Alpha", "Beta"}));
    QCOMPARE(opening.lock, secondCopy ? SessionOpening::Lock::SecondCopy : SessionOpening::Lock::Held);
    QCOMPARE(opening.offerRecovery, !secondCopy);
    QCOMPARE(w.session.recoveryFile(), secondCopy ? QString() : journal);
    if (!secondCopy) {
        const RecoveredWork found = w.session.recovery().takeFound();
        QVERIFY(found.found);
        QCOMPARE(found.edits.size(), size_t(1));
        QCOMPARE(found.edits[0].record.Title, QStringLiteral("Unsaved"));
    }
    QVERIFY(QFileInfo::exists(journal)); // a second copy never touches it
}

// Another copy saves while this one runs: with nothing unsaved the library
// is that file; with unsaved work the two are merged, still unsaved, and
// the recovery file starts again from the file now known.
void TestLibrarySession::takesInAnotherSave_data()
{
    QTest::addColumn<bool>("unsaved");
    QTest::newRow("nothing unsaved") << false;
    QTest::newRow("unsaved work") << true;
}

void TestLibrarySession::takesInAnotherSave()
{
    QFETCH(bool, unsaved);
    QTemporaryDir dir;
    writeLibraryBytes(libraryIn(dir), kTwo);
    LockHolds holds;
    WindowSession w(dir.path(), holds);
    QVERIFY(w.session.open().offerRecovery);
    if (unsaved)
        QVERIFY(w.library.appendSnippet({"Mine", "m", "mine();"}) >= 0);
    QSignalSpy replaced(&w.session, &LibrarySession::libraryReplaced);
    renameOver(libraryIn(dir), kTwo + QList<QStringList>{{"Theirs", "t", "theirs();"}});
    const QByteArray theirs = libraryVersionNameOf(libraryIn(dir));
    w.session.lookAtLibraryFile();
    QCOMPARE(replaced.count(), 1);
    const QStringList expected = unsaved ? QStringList{"Alpha", "Beta", "Mine", "Theirs"}
                                         : QStringList{"Alpha", "Beta", "Theirs"};
    QStringList titles = titlesOf(w.library);
    titles.sort();
    QCOMPARE(titles, expected);
    QCOMPARE(w.library.isDirty(), unsaved);
    // The next save records that the library came from their version.
    QVERIFY(w.session.sourceVersions().contains(theirs));
    // The recovery file is on their version now, holding only what is unsaved.
    w.session.recovery().stop();
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(recoveryJournalPath(libraryIn(dir)), work).ok());
    QCOMPARE(work.edits.size(), size_t(unsaved ? 1 : 0));
    if (unsaved)
        QCOMPARE(work.libraryVersion, theirs);
    // Looked at again, the same file brings nothing more.
    w.session.lookAtLibraryFile();
    QCOMPARE(replaced.count(), 1);
}

// Another version is renamed over the library while the save runs: the save
// merges it and saves again; the file then holds both sides, and the record
// of versions says the file saved came from theirs.
void TestLibrarySession::saveMergesAVersionThatRacedIt()
{
    QTemporaryDir dir;
    writeLibraryBytes(libraryIn(dir), kTwo);
    LockHolds holds;
    WindowSession w(dir.path(), holds);
    QVERIFY(w.session.open().read.result.ok());
    QVERIFY(w.library.appendSnippet({"Mine", "m", "mine();"}) >= 0);
    QByteArray theirs;
    bool renamed = false;
    w.files.saveFile = seamedSaves({.between = [&](const char *) {
        if (std::exchange(renamed, true))
            return;
        renameOver(libraryIn(dir), kTwo + QList<QStringList>{{"Theirs", "t", "theirs();"}});
        theirs = libraryVersionNameOf(libraryIn(dir));
    }});
    const SaveReport report = w.session.save();
    QVERIFY(renamed);
    QCOMPARE(report.result, SaveReport::Result::Saved);
    QVERIFY(report.merged);
    QCOMPARE(report.merged->added, 1);
    QVERIFY(report.keptCopy.isEmpty());
    QStringList saved = titlesIn(libraryIn(dir));
    saved.sort();
    QCOMPARE(saved, (QStringList{"Alpha", "Beta", "Mine", "Theirs"}));
    QVERIFY(!w.library.isDirty());
    const QByteArray written = libraryVersionNameOf(libraryIn(dir));
    bool recorded = false;
    for (const VersionRecord &r : versionRecordsIn(dir.path()))
        recorded = recorded || (r.written == written && r.from.contains(theirs));
    QVERIFY(recorded);
    QVERIFY(!QFileInfo::exists(recoveryJournalPath(libraryIn(dir)))); // nothing left unsaved
}

// The lock goes to another copy while work is unsaved: the work goes on in
// this machine's own recovery file, which the move names; the plain one is
// left to the new holder.
void TestLibrarySession::lockLostMovesTheUnsavedWork()
{
    QTemporaryDir dir;
    writeLibraryBytes(libraryIn(dir), kTwo);
    LockHolds holds;
    WindowSession w(dir.path(), holds);
    QVERIFY(w.session.open().offerRecovery);
    QVERIFY(w.library.appendSnippet({"Mine", "m", "mine();"}) >= 0);
    QSignalSpy lost(&w.session, &LibrarySession::lockLost);
    emit w.lock.lost();
    QCOMPARE(lost.count(), 1);
    const LockLostMove move = lost.at(0).at(0).value<LockLostMove>();
    const QString own = machineRecoveryJournalPath(libraryIn(dir), w.lock.machine());
    QVERIFY(move.moved);
    QCOMPARE(move.keptIn, own);
    QCOMPARE(w.session.recoveryFile(), own);
    QVERIFY(!QFileInfo::exists(recoveryJournalPath(libraryIn(dir))));
    // What is recorded from here on goes there.
    QVERIFY(w.library.appendSnippet({"Later", "l", "later();"}) >= 0);
    w.session.recovery().stop();
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(own, work).ok());
    QCOMPARE(work.edits.size(), size_t(2));
    QCOMPARE(work.edits[1].record.Title, QStringLiteral("Later"));
}

// One command: read, change, save, with the merge of a file another copy
// wrote meanwhile (beside a window's lock too), and no lock, no recovery
// file, no conflict copy touched.
void TestLibrarySession::commandSavesWithMerge_data()
{
    QTest::addColumn<bool>("windowRuns");
    QTest::newRow("alone") << false;
    QTest::newRow("beside a window's lock") << true;
}

void TestLibrarySession::commandSavesWithMerge()
{
    QFETCH(bool, windowRuns);
    QTemporaryDir dir;
    writeLibraryBytes(libraryIn(dir), kTwo);
    const QString copy = dir.filePath(QStringLiteral("snipward (another version's conflicted copy 2026-12-31).dat"));
    writeLibraryBytes(copy, kTwo + QList<QStringList>{{"Copied", "c", "copied();"}});
    LockHolds windowHolds;
    std::optional<LibraryLock> window;
    if (windowRuns) {
        window.emplace(dir.path(), LockTimes{}, MachineIdentity::thisMachine(), windowHolds);
        QCOMPARE(window->acquire(), LibraryLock::State::Held);
    }
    const QByteArray lockBefore = readFile(dir.filePath(QStringLiteral("snipward.dat.lock")));
    SnippetLibrary lib;
    CommandPolicy policy;
    const std::unique_ptr<LibrarySession> session = LibrarySession::forCommand(lib, dir.path(), policy);
    const SessionOpening opening = session->open();
    QVERIFY(opening.read.result.ok());
    QVERIFY(!opening.offerRecovery);
    QCOMPARE(session->lock(), nullptr);
    QVERIFY(lib.appendSnippet({"Added", "d", "added();"}) >= 0);
    renameOver(libraryIn(dir), kTwo + QList<QStringList>{{"Theirs", "t", "theirs();"}});
    const QByteArray theirs = libraryVersionNameOf(libraryIn(dir));
    session->mergeConflictCopies(); // the window's to offer: the policy declines
    const SaveReport report = session->save();
    QCOMPARE(report.result, SaveReport::Result::Saved);
    QVERIFY(report.merged);
    QCOMPARE(titlesIn(libraryIn(dir)), (QStringList{"Alpha", "Beta", "Theirs", "Added"}));
    QVERIFY(QFileInfo::exists(libraryIn(dir) + QLatin1String(kBackupSuffix)));
    const QByteArray written = libraryVersionNameOf(libraryIn(dir));
    bool recorded = false;
    for (const VersionRecord &r : versionRecordsIn(dir.path()))
        recorded = recorded || (r.written == written && r.from.contains(theirs));
    QVERIFY(recorded);
    // Nothing of the window's: its lock as it was (or none), no recovery
    // file, the conflict copy where it lay.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("snipward.dat.lock"))), lockBefore);
    QVERIFY(!QFileInfo::exists(recoveryJournalPath(libraryIn(dir))));
    QVERIFY(!QFileInfo::exists(machineRecoveryJournalPath(libraryIn(dir), MachineIdentity::thisMachine())));
    QVERIFY(QFileInfo::exists(copy));
}

// A command asks nobody: a file that is no whole library, or texts the
// file cannot hold without "?" allowed, leave the file as it is.
void TestLibrarySession::commandRefusesWhatItCannotWrite_data()
{
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<QString>("added");
    QTest::addColumn<bool>("replaceAllowed");
    QTest::addColumn<bool>("saves");
    const QByteArray whole = serializeLibrary(contentFromTriples(kTwo));
    QTest::newRow("a library cut short") << whole.left(whole.size() / 2) << "Added" << false << false;
    QTest::newRow("no library") << QByteArray("just some text\n") << "Added" << false << false;
    QTest::newRow("a character the file cannot hold") << whole << QString::fromUtf8("Snowman \u2603") << false
                                                      << false;
    QTest::newRow("the same, \"?\" allowed") << whole << QString::fromUtf8("Snowman \u2603") << true << true;
}

void TestLibrarySession::commandRefusesWhatItCannotWrite()
{
    QFETCH(QByteArray, onDisk);
    QFETCH(QString, added);
    QFETCH(bool, replaceAllowed);
    QFETCH(bool, saves);
    QTemporaryDir dir;
    {
        QFile f(libraryIn(dir));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(onDisk), onDisk.size());
    }
    SnippetLibrary lib;
    CommandPolicy policy(replaceAllowed);
    const std::unique_ptr<LibrarySession> session = LibrarySession::forCommand(lib, dir.path(), policy);
    const SessionOpening opening = session->open();
    QCOMPARE(opening.whole, onDisk == serializeLibrary(contentFromTriples(kTwo)));
    QVERIFY(lib.appendSnippet({added, "k", "code();"}) >= 0);
    const SaveReport report = session->save();
    QCOMPARE(report.result, saves ? SaveReport::Result::Saved : SaveReport::Result::Cancelled);
    // The policy keeps what it said no to, for the command to tell.
    const bool unencodable = !saves && opening.whole;
    QCOMPARE(policy.declined().what,
             unencodable ? CommandPolicy::Declined::What::Unencodable : CommandPolicy::Declined::What::Nothing);
    if (unencodable)
        QCOMPARE(policy.declined().position, 2);
    if (saves)
        QCOMPARE(titlesIn(libraryIn(dir)), (QStringList{"Alpha", "Beta", "Snowman ?"}));
    else
        QCOMPARE(readFile(libraryIn(dir)), onDisk);
    // Nothing beside it either: no copy moved aside or kept.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("snipward.dat."))
                 .filter(QRegularExpression(QStringLiteral("incomplete|unreadable"))),
             QStringList());
}

// A command on a folder without a library: the empty library a first start
// makes, in memory only, so that a command that only reads leaves the
// folder as it was; the save of one that writes makes the file.
void TestLibrarySession::commandMakesNoFileUntilItSaves()
{
    QTemporaryDir dir;
    SnippetLibrary lib;
    CommandPolicy policy;
    const std::unique_ptr<LibrarySession> session = LibrarySession::forCommand(lib, dir.path(), policy);
    const SessionOpening opening = session->open();
    QVERIFY(opening.whole);
    QVERIFY(opening.read.result.ok());
    QCOMPARE(titlesOf(lib), QStringList{QString()});
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    lib.replaceSnippet(0, {"First", "f", "first();"});
    QCOMPARE(session->save().result, SaveReport::Result::Saved);
    QCOMPARE(titlesIn(libraryIn(dir)), QStringList{"First"});
}

QTEST_GUILESS_MAIN(TestLibrarySession)
#include "test_librarysession.moc"
