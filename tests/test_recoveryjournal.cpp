// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery journal: every kind of entry read back exactly; replayed onto
// the library it was made on, it gives the library the edits made; a torn
// last entry loses only itself; a journal of another library version is
// told apart; discard, compaction and going on with a journal read at
// start-up; writes that fail (a full disk, a failing sync, a read-only
// folder) and journals that cannot be read, which stay where they are; and
// the order of writes and syncs, seen from inside the process and by a
// preloaded recorder of the system calls.
//
// The test runs itself as a helper (--helper): under the recorder, and as an
// ordinary user (root writes into any folder and reads any file).

#include "library/base/filestate.h"
#include "library/base/posixfile.h"
#include "library/file/libraryfile.h"
#include "library/recovery/recoveryjournal.h"
#include "library/recovery/recoverykeeper.h"
#include "library/sync/libraryversions.h"
#include "library/sync/savemerge.h"
#include "support/files.h"
#include "support/library.h"
#include "support/ordinaryuser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <functional>
#include <optional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace snip;
using test::contentOf;
using test::LibraryContent;
using test::readFile;
using test::writeFile;

namespace {

const QByteArray kVersion = "size 4096, hash 9f86d081884c7d65";

QString journalIn(const QString &dir)
{
    return recoveryJournalPath(dir + QStringLiteral("/snipward.dat"));
}

// Everything in a folder, hidden files too.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

SnippetRecord recordNamed(const QString &title)
{
    return {title, QStringLiteral("keys of ") + title, QStringLiteral("code of ") + title + QStringLiteral("\r\nline 2")};
}

// A text of about n characters in lines ending in CR LF; seed makes it differ.
QString longText(qsizetype n, int seed)
{
    QString s;
    s.reserve(n);
    while (s.size() < n)
        s += QStringLiteral("line %1 of the long text\r\n").arg(seed);
    s.truncate(n);
    return s;
}

// A library read from a file's bytes, as the program holds it.
std::unique_ptr<SnippetLibrary> libraryFromBytes(const QByteArray &bytes)
{
    auto lib = std::make_unique<SnippetLibrary>();
    StoredContent content;
    parseLibrary(bytes, content);
    lib->loadContent(std::move(content));
    return lib;
}

// One step of a script, made on the library and recorded as the program
// does: "a TITLE" appends, "r POS TITLE" replaces, "d POS" deletes, "s" sorts.
bool makeStep(const QString &step, SnippetLibrary &lib, RecoveryJournal &journal)
{
    const QStringList w = step.split(u' ');
    const QString op = w.value(0);
    if (op == u"a") {
        const SnippetRecord r = recordNamed(w.mid(1).join(u' '));
        return lib.appendSnippet(r) >= 0 && journal.recordAppend(r).ok();
    }
    if (op == u"r") {
        const int p = w.value(1).toInt();
        const SnippetRecord r = recordNamed(w.mid(2).join(u' '));
        lib.replaceSnippet(p, r);
        return journal.recordReplace(p, r).ok();
    }
    if (op == u"d") {
        const int p = w.value(1).toInt();
        lib.deleteSnippet(p);
        return journal.recordDelete(p).ok();
    }
    if (op == u"s") {
        lib.sortByTitle();
        return journal.recordSort().ok();
    }
    return false;
}

QString describe(const std::optional<SnippetRecord> &r)
{
    return r ? QStringLiteral("[%1|%2|%3 chars]").arg(r->Title, r->Keywords).arg(r->Code.size()) : QStringLiteral("none");
}

bool sameWork(const RecoveredWork &a, const RecoveredWork &b)
{
    return a.edits == b.edits && a.editorText == b.editorText && a.libraryVersion == b.libraryVersion;
}

// A disk whose first sync waits until the test lets it go.
class HeldSync : public JournalWriter
{
public:
    std::promise<void> entered, released;
    std::atomic<bool> first{true};

    int sync(int fd) override
    {
        if (first.exchange(false)) {
            entered.set_value();
            released.get_future().wait();
        }
        return JournalWriter::sync(fd);
    }
};

// Bytes placed right before a page that cannot be read: a reader that
// looks past their end faults.
class GuardedBytes
{
public:
    explicit GuardedBytes(const QByteArray &bytes)
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        m_length = (size_t(bytes.size()) / page + 2) * page;
        m_map = ::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_map == MAP_FAILED)
            return;
        char *guard = static_cast<char *>(m_map) + m_length - page;
        if (::mprotect(guard, page, PROT_NONE) != 0)
            return;
        m_view = QByteArrayView(guard - bytes.size(), bytes.size());
        std::memcpy(guard - bytes.size(), bytes.constData(), size_t(bytes.size()));
        m_ready = true;
    }
    ~GuardedBytes()
    {
        if (m_map != MAP_FAILED)
            ::munmap(m_map, m_length);
    }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    bool ready() const { return m_ready; }
    QByteArrayView view() const { return m_view; }

private:
    void *m_map = MAP_FAILED;
    size_t m_length = 0;
    QByteArrayView m_view;
    bool m_ready = false;
};

// Writes that fail when told to: after a number of writes (the one that
// fails first takes acceptBytes of its bytes), or at a sync.
class FaultyWriter : public JournalWriter
{
public:
    int passWrites = -1; // writes that go through before they fail; -1: none fails
    qint64 acceptBytes = 0;
    int passSyncs = -1;
    bool failNewFiles = false; // writes at the start of a file: a compaction's new file
    int failures = 0;

    ssize_t write(int fd, const char *data, size_t size, off_t offset) override
    {
        if (failNewFiles && offset == 0) {
            ++failures;
            errno = ENOSPC;
            return -1;
        }
        if (passWrites == 0) {
            if (acceptBytes > 0) {
                const ssize_t n = JournalWriter::write(fd, data, std::min<size_t>(size, size_t(acceptBytes)), offset);
                acceptBytes -= n > 0 ? n : 0;
                return n;
            }
            ++failures;
            errno = ENOSPC;
            return -1;
        }
        if (passWrites > 0)
            --passWrites;
        return JournalWriter::write(fd, data, size, offset);
    }
    int sync(int fd) override
    {
        if (passSyncs == 0) {
            ++failures;
            errno = EIO;
            return -1;
        }
        if (passSyncs > 0)
            --passSyncs;
        return JournalWriter::sync(fd);
    }
    void heal()
    {
        passWrites = passSyncs = -1;
        failNewFiles = false;
    }
};

// Notes each write in the sync recorder's log, so that the log shows the
// writes among the syncs the recorder notes.
class LoggingWriter : public JournalWriter
{
public:
    ssize_t write(int fd, const char *data, size_t size, off_t offset) override
    {
        const ssize_t n = JournalWriter::write(fd, data, size, offset);
        if (n > 0)
            note("write " + QByteArray::number(qint64(offset)) + ' ' + QByteArray::number(qint64(n)));
        return n;
    }
    static void note(const QByteArray &line)
    {
        const char *log = std::getenv("SNIPWARD_SYNC_LOG");
        if (!log)
            return;
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray text = line + '\n';
        [[maybe_unused]] const ssize_t n = ::write(fd, text.constData(), size_t(text.size()));
        ::close(fd);
    }
};

QByteArray outcomeLine(bool ok, int what, const QString &reason)
{
    return ok ? QByteArray("OUTCOME ok") : "OUTCOME " + QByteArray::number(what) + ' ' + reason.toUtf8();
}

// The helper's steps, each between "begin NAME" and "end NAME" in the log.
int recordForTheLog(const QString &dir)
{
    const QString path = journalIn(dir);
    auto journal = std::make_unique<RecoveryJournal>(path, std::make_shared<LoggingWriter>());
    journal->setLibraryVersion(kVersion);
    bool ok = true;
    const auto step = [&](const char *name, auto &&call) {
        LoggingWriter::note(QByteArray("begin ") + name);
        const Outcome<JournalProblem> done = call();
        LoggingWriter::note(QByteArray("end ") + name);
        if (done.failed()) {
            std::fprintf(stderr, "%s: %s\n", name, qPrintable(done->reason));
            ok = false;
        }
    };
    const SnippetRecord typed{QStringLiteral("typed"), QString(), longText(70000, 0)};
    step("create", [&] { return journal->recordAppend(recordNamed(QStringLiteral("one"))); });
    step("replace", [&] { return journal->recordReplace(0, recordNamed(QStringLiteral("two"))); });
    step("delete", [&] { return journal->recordDelete(0); });
    step("sort", [&] { return journal->recordSort(); });
    for (int i : {1, 2, 3}) {
        SnippetRecord t = typed;
        t.Code[0] = QChar(u'0' + i);
        const QByteArray name = i < 3 ? "editor " + QByteArray::number(i) : QByteArray("compacting editor 3");
        step(name.constData(), [&] { return journal->recordEditorText(t); });
    }
    step("after compaction", [&] { return journal->recordAppend(recordNamed(QStringLiteral("three"))); });
    step("saved", [&] { return journal->recordSaved("saved as"); }); // on disk before the file goes
    step("discard", [&] { return journal->discard(); });
    step("create again", [&] { return journal->recordAppend(recordNamed(QStringLiteral("four"))); });
    journal.reset();
    step("keep aside", [&] { return keepAside(path); });
    return ok ? 0 : 1;
}

// Removals of a journal's file that fail, as in a folder that may not be
// written.
class RemovalRefused : public JournalWriter
{
public:
    int remove(const char *) override
    {
        errno = EACCES;
        return -1;
    }
};

// A library in dir saved once after an unsaved change, its journal's
// removal made to fail: by writer, or by making the folder read-only
// (folderReadOnly(true)) and writable again (false) around the save. The
// version the library was saved as; none when the folder could not be so.
std::optional<QByteArray> saveWhoseJournalStays(const QString &dir, std::shared_ptr<JournalWriter> writer,
                                                const std::function<bool(bool readOnly)> &folderReadOnly = {})
{
    const QString libraryPath = dir + QStringLiteral("/snipward.dat");
    SnippetLibrary lib;
    FileVersion version;
    version.exists = true;
    version.size = 10;
    version.hash = "before";
    lib.setFileState(LibraryFileState::whole(libraryPath, version));
    RecoveryKeeper keeper(lib, nullptr, std::move(writer));
    keeper.start(libraryPath);
    lib.appendSnippet(recordNamed(QStringLiteral("unsaved")));
    version.size = 20;
    version.hash = "after";
    lib.setFileState(LibraryFileState::whole(libraryPath, version));
    if (folderReadOnly && !folderReadOnly(true))
        return std::nullopt;
    keeper.saved(std::nullopt);
    if (folderReadOnly && !folderReadOnly(false))
        return std::nullopt;
    return libraryVersionName(version);
}

// --helper record DIR | create DIR | read PATH | saved DIR
int runHelper(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QByteArray command = argv[0];
    const QString arg = QFile::decodeName(argv[1]);
    if (command == "record")
        return recordForTheLog(arg);
    if (command == "create") {
        RecoveryJournal journal(journalIn(arg));
        journal.setLibraryVersion(kVersion);
        const Outcome<JournalProblem> done = journal.recordAppend(recordNamed(QStringLiteral("one")));
        std::puts(outcomeLine(done.ok(), done.ok() ? 0 : int(done->what), done.ok() ? QString() : done->reason));
        return 0;
    }
    if (command == "saved") {
        // A save whose journal cannot be removed afterwards (its folder
        // became read-only): prints the version the library was saved as.
        int qargc = 1;
        char name[] = "helper";
        char *qargv[] = {name, nullptr};
        QCoreApplication app(qargc, qargv);
        const QByteArray dir = QFile::encodeName(arg);
        const std::optional<QByteArray> saved = saveWhoseJournalStays(arg, {}, [&dir](bool readOnly) {
            return ::chmod(dir.constData(), readOnly ? 0555 : 0755) == 0;
        });
        if (!saved)
            return 1;
        std::puts(saved->constData());
        return 0;
    }
    if (command == "read") {
        RecoveredWork work;
        const Outcome<JournalReadProblem> done = readRecoveryJournal(arg, work);
        std::puts(outcomeLine(done.ok(), done.ok() ? 0 : int(done->what), done.ok() ? QString() : done->reason));
        return 0;
    }
    return 2;
}

// The helper's OUTCOME line, run as an ordinary user (support/ordinaryuser.h).
QString runAs(const test::OrdinaryUser &user, const QStringList &args)
{
    QProcess p;
    user.setUp(p, QStringList{QStringLiteral("--helper")} + args, QProcessEnvironment::systemEnvironment());
    p.start();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("helper failed: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

Q_DECLARE_METATYPE(snip::JournalProblem)
Q_DECLARE_METATYPE(snip::JournalReadProblem)

class TestRecoveryJournal : public QObject
{
    Q_OBJECT
private slots:
    void removedBeneathItIsPutBack_data();
    void removedBeneathItIsPutBack();
    void everyEntryReadsBackExactly_data();
    void everyEntryReadsBackExactly();
    void replayGivesTheEditedLibrary_data();
    void replayGivesTheEditedLibrary();
    void replaySkipsWhatCannotApply();
    void tornLastEntryLosesOnlyItself_data();
    void tornLastEntryLosesOnlyItself();
    void adoptedJournalGoesOnAfterItsLastWholeEntry();
    void journalNamesTheLibraryVersion();
    void discardRemovesTheJournal();
    void compactionKeepsEditsAndTheLatestText_data();
    void compactionKeepsEditsAndTheLatestText();
    void compactionThatFailsKeepsTheJournal();
    void failedWriteStopsTheJournal_data();
    void failedWriteStopsTheJournal();
    void faultsAsOrdinaryUser_data();
    void faultsAsOrdinaryUser();
    void unreadableJournalStaysWhereItIs_data();
    void unreadableJournalStaysWhereItIs();
    void journalThatHoldsNothing_data();
    void journalThatHoldsNothing();
    void keepAsideKeepsEveryGeneration();
    void baseIsMadeOnceAndGoesWithTheJournal();
    void writesAndSyncsInOrder();
    void formatOneIsReadAndGoneOn();
    void startingAgainKeepsTheOldFileAside();
    void headerCutAnywhereReadsAsCut_data();
    void headerCutAnywhereReadsAsCut();
    void damagedMagicOrFormatIsDamage_data();
    void damagedMagicOrFormatIsDamage();
    void largestLibraryCountReadsBack();
    void danglingLinkTakesTheKeptAsideName();
    void saveMarksTheJournalBeforeRemovingIt_data();
    void saveMarksTheJournalBeforeRemovingIt();
    void handedOverTextKeepsItsPlace();
    void handedOverTextThatCannotBeWrittenIsTold();
    void handedOverTextsBaseIsMadeOnTheCallersThread();
};

void TestRecoveryJournal::removedBeneathItIsPutBack_data()
{
    QTest::addColumn<bool>("hidden");
    QTest::newRow("removed") << false;
    // A FUSE file system keeps a file removed while it is open under a
    // hidden name until it is closed: its count of links stays 1.
    QTest::newRow("kept under a hidden name until closed") << true;
}

// The journal removed beneath a running copy (a sync tool carrying another
// machine's removal of it): the next entry puts it back whole at its path.
void TestRecoveryJournal::removedBeneathItIsPutBack()
{
    QFETCH(bool, hidden);
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    RecoveryJournal journal(path);
    journal.setLibraryVersion("base");
    QVERIFY(journal.recordAppend({QStringLiteral("first"), QString(), QString()}).ok());
    if (hidden)
        QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral(".fuse_hidden0000000100000001"))));
    else
        QVERIFY(QFile::remove(path));
    QVERIFY(journal.recordAppend({QStringLiteral("second"), QString(), QString()}).ok());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.edits.size(), size_t(2));
    QCOMPARE(work.edits[0].record.Title, QStringLiteral("first"));
    QCOMPARE(work.edits[1].record.Title, QStringLiteral("second"));
    QVERIFY(journal.recordAppend({QStringLiteral("third"), QString(), QString()}).ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.edits.size(), size_t(3));
}

void TestRecoveryJournal::everyEntryReadsBackExactly_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("code");
    QTest::newRow("plain") << "Title" << "key words" << "int x = 0;";
    QTest::newRow("CR LF") << "two\r\nlines" << "a\r\nb" << "line 1\r\nline 2\r\n\r\n";
    QTest::newRow("outside the code page")
        << QString::fromUtf16(u"\ufeffGr\u00fc\u00dfe \u2192 \u03bb \u20ac")
        << QString::fromUtf16(u"\u65e5\u672c\u8a9e ") + QChar(0) + QStringLiteral(" after a NUL")
        << QString::fromUtf16(u"emoji \U0001F600, a lone surrogate ") + QChar(0xD83D) + QStringLiteral(" end");
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("70,000 bytes") << "long" << "" << longText(70000, 1);
}

// Each kind of entry, read back: the same edits with the same texts, the
// editor's text until the editor closed, the counts and the times.
void TestRecoveryJournal::everyEntryReadsBackExactly()
{
    QFETCH(QString, title);
    QFETCH(QString, keywords);
    QFETCH(QString, code);
    const SnippetRecord r{title, keywords, code};
    const SnippetRecord typed{code, title, keywords};
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    RecoveryJournal journal(path);
    journal.setLibraryVersion(kVersion);
    QVERIFY(!journal.exists());
    QVERIFY(journal.recordAppend(r).ok());
    QVERIFY(journal.exists());
    QVERIFY(journal.recordReplace(3, r).ok());
    QVERIFY(journal.recordDelete(2).ok());
    QVERIFY(journal.recordSort().ok());
    QVERIFY(journal.recordEditorText(typed).ok());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.found);
    QCOMPARE(work.libraryVersion, kVersion);
    QCOMPARE(work.edits.size(), size_t(4));
    using K = JournalEdit::Kind;
    const K kinds[] = {K::Append, K::Replace, K::Delete, K::Sort};
    const int positions[] = {-1, 3, 2, -1};
    for (size_t i = 0; i < 4; ++i) {
        const JournalEdit &e = work.edits[i];
        QCOMPARE(e.kind, kinds[i]);
        QCOMPARE(e.position, positions[i]);
        QCOMPARE(e.record, (i < 2 ? r : SnippetRecord{}));
        QVERIFY(e.time.toMSecsSinceEpoch() >= before && e.time.toMSecsSinceEpoch() <= after);
    }
    // Exactly: a byte order mark, a NUL, a lone surrogate.
    QCOMPARE(work.edits[0].record.Title.size(), title.size());
    QCOMPARE(work.edits[0].record.Keywords.size(), keywords.size());
    QCOMPARE(work.edits[0].record.Code.size(), code.size());
    QVERIFY(work.editorText.has_value());
    QCOMPARE(*work.editorText, typed);
    QVERIFY(!work.tornTail);
    QVERIFY(!work.isDamaged());
    QVERIFY(work.holdsWork());
    QVERIFY(work.lastChange.toMSecsSinceEpoch() >= work.edits.back().time.toMSecsSinceEpoch());
    QVERIFY(work.lastChange.toMSecsSinceEpoch() <= after);

    QVERIFY(journal.recordEditorClosed().ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(!work.editorText.has_value());
    QCOMPARE(work.edits.size(), size_t(4));
}

void TestRecoveryJournal::replayGivesTheEditedLibrary_data()
{
    QTest::addColumn<QStringList>("titles"); // the library file's snippets; none: an empty file
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("adds and replaces") << QStringList{"b", "a", "c"}
                                       << QStringList{"a new", "r 0 changed", "r 3 new, changed", "a another"};
    QTest::newRow("deletes: first, middle, last")
        << QStringList{"a", "b", "c", "d", "e"} << QStringList{"d 0", "d 1", "d 2", "a f", "d 0"};
    QTest::newRow("sorts between edits") << QStringList{"Beta", "alpha", "Alpha", "T", "T", "S"}
                                         << QStringList{"a Zed", "s", "r 0 first", "d 1", "s", "a after the sort"};
    QTest::newRow("the only snippet deleted")
        << QStringList{"only"} << QStringList{"d 0", "a next", "d 0", "d 0", "r 0 blank no more"};
    QTest::newRow("from an empty file") << QStringList{} << QStringList{"a one", "a two", "d 1"};
    QTest::newRow("a sort alone") << QStringList{"b", "a"} << QStringList{"s"};
    QTest::newRow("texts outside the code page")
        << QStringList{QString::fromUtf16(u"\u03b2"), "a"}
        << QStringList{QString::fromUtf16(u"a \u2192 arrow"), "s", QString::fromUtf16(u"r 1 \u65e5\u672c")};
}

// The steps made on a library read from its file, and the same file read
// again with the journal replayed onto it: the same snippets, index and
// changed flag.
void TestRecoveryJournal::replayGivesTheEditedLibrary()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, steps);
    std::vector<SnippetRecord> records;
    for (const QString &t : titles)
        records.push_back(recordNamed(t));
    const QByteArray file = titles.isEmpty() ? QByteArray() : serializeLibrary(contentOf(records));

    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    const auto direct = libraryFromBytes(file);
    {
        RecoveryJournal journal(path);
        journal.setLibraryVersion(kVersion);
        for (const QString &step : steps)
            QVERIFY2(makeStep(step, *direct, journal), qPrintable(step));
    }

    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.appliesTo(kVersion));
    const auto replayed = libraryFromBytes(file);
    const ReplayResult result = replayOnto(work, *replayed);
    QCOMPARE(result.applied, int(steps.size()));
    QCOMPARE(result.skipped, 0);
    const LibraryContent want = contentOf(*direct), got = contentOf(*replayed);
    QCOMPARE(got.snippets, want.snippets);
    QCOMPARE(got.lastIndex, want.lastIndex);
    QCOMPARE(replayed->isDirty(), direct->isDirty());
}

// Positions beyond the library and appends to a full one are skipped; the
// rest applies.
void TestRecoveryJournal::replaySkipsWhatCannotApply()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    {
        RecoveryJournal journal(path);
        QVERIFY(journal.recordDelete(40000).ok());
        QVERIFY(journal.recordReplace(40000, recordNamed(QStringLiteral("nowhere"))).ok());
        QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("one more"))).ok());
        QVERIFY(journal.recordReplace(0, recordNamed(QStringLiteral("first"))).ok());
    }
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());

    std::vector<SnippetRecord> many(size_t(kMaxSnippets), recordNamed(QStringLiteral("full")));
    SnippetLibrary full;
    test::loadContent(full, contentOf(many));
    const ReplayResult onFull = replayOnto(work, full);
    QCOMPARE(onFull.skipped, 3);
    QCOMPARE(onFull.applied, 1);
    QCOMPARE(full.count(), kMaxSnippets);
    QCOMPARE(full.snippet(0), recordNamed(QStringLiteral("first")));
    QCOMPARE(full.snippet(1), recordNamed(QStringLiteral("full")));

    auto small = test::libraryOf({recordNamed(QStringLiteral("a")), recordNamed(QStringLiteral("b"))});
    const ReplayResult onSmall = replayOnto(work, *small);
    QCOMPARE(onSmall.skipped, 2);
    QCOMPARE(onSmall.applied, 2);
    QCOMPARE(contentOf(*small).snippets,
             (std::vector<SnippetRecord>{recordNamed(QStringLiteral("first")), recordNamed(QStringLiteral("b")),
                                         recordNamed(QStringLiteral("one more"))}));
}

void TestRecoveryJournal::tornLastEntryLosesOnlyItself_data()
{
    QTest::addColumn<QString>("last");
    QTest::newRow("an append") << "append";
    QTest::newRow("a sort") << "sort";
    QTest::newRow("an editor text") << "editor text";
    QTest::newRow("editor closed") << "editor closed";
}

// The journal cut at every byte of its last entry, with garbage after it,
// and with a byte of the last entry changed: everything before the last
// entry is read, the last entry only when whole.
void TestRecoveryJournal::tornLastEntryLosesOnlyItself()
{
    QFETCH(QString, last);
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    const QString copy = dir.filePath(QStringLiteral("copy.recovery"));
    RecoveryJournal journal(path);
    journal.setLibraryVersion(kVersion);
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    QVERIFY(journal.recordEditorText(recordNamed(QStringLiteral("typed first"))).ok());
    QVERIFY(journal.recordReplace(0, recordNamed(QStringLiteral("b"))).ok());
    RecoveredWork before;
    QVERIFY(readRecoveryJournal(path, before).ok());
    const qsizetype start = readFile(path).size();

    if (last == u"append")
        QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("the last one"))).ok());
    else if (last == u"sort")
        QVERIFY(journal.recordSort().ok());
    else if (last == u"editor text")
        QVERIFY(journal.recordEditorText(recordNamed(QStringLiteral("typed later"))).ok());
    else
        QVERIFY(journal.recordEditorClosed().ok());
    const QByteArray whole = readFile(path);
    QVERIFY(whole.size() > start);
    RecoveredWork all;
    QVERIFY(readRecoveryJournal(path, all).ok());
    QVERIFY(!sameWork(all, before));

    for (qsizetype cut = start; cut < whole.size(); ++cut) {
        QVERIFY(writeFile(copy, whole.left(cut)));
        RecoveredWork work;
        QVERIFY(readRecoveryJournal(copy, work).ok());
        const QString where = QStringLiteral("cut at %1: editor text %2").arg(cut).arg(describe(work.editorText));
        QVERIFY2(sameWork(work, before), qPrintable(where));
        QCOMPARE(work.tornTail, cut > start);
    }

    // Bytes after the last entry: too few for a length are a torn write;
    // anything longer that is no sound entry is damage (a length that does
    // not match its check, a length that claims the bytes that follow with
    // a wrong checksum): what comes before is read, and the damage is told.
    QByteArray plausible(4, '\0');
    qToLittleEndian<quint32>(30, plausible.data());
    plausible += QByteArray(30 + 8, 'z');
    QRandomGenerator rng(7);
    QByteArray random(37, '\0');
    for (char &c : random)
        c = char(rng.bounded(256));
    const QList<QByteArray> garbage{QByteArray("x"), QByteArray(4096, '\0'), plausible, random};
    for (const QByteArray &g : garbage) {
        QVERIFY(writeFile(copy, whole + g));
        RecoveredWork work;
        QVERIFY(readRecoveryJournal(copy, work).ok());
        QVERIFY2(sameWork(work, all), g.toHex().left(40).constData());
        QCOMPARE(work.tornTail, g.size() < 8);
        QCOMPARE(work.damagedAt, g.size() < 8 ? -1 : whole.size());
    }
    // Any byte of the last entry changed, the last one too: damage at its
    // start, everything before it read.
    for (qsizetype at = start; at < whole.size(); ++at) {
        QByteArray changed = whole;
        changed[at] = char(changed[at] ^ 0x20);
        QVERIFY(writeFile(copy, changed));
        RecoveredWork work;
        QVERIFY(readRecoveryJournal(copy, work).ok());
        QVERIFY2(sameWork(work, before), qPrintable(QStringLiteral("byte %1 changed").arg(at)));
        QVERIFY2(work.damagedAt == start && !work.tornTail, qPrintable(QStringLiteral("byte %1 changed").arg(at)));
    }
}

// Going on with a journal read at start-up: its torn tail is cut off, new
// entries follow the last whole one, and the editor text in effect is the
// one a new text supersedes.
void TestRecoveryJournal::adoptedJournalGoesOnAfterItsLastWholeEntry()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    {
        RecoveryJournal journal(path);
        journal.setLibraryVersion(kVersion);
        QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("before"))).ok());
        QVERIFY(journal.recordEditorText(recordNamed(QStringLiteral("typed before"))).ok());
    }
    const qint64 whole = QFileInfo(path).size();
    {
        RecoveryJournal torn(path);
        QVERIFY(torn.adopt().ok());
        QVERIFY(torn.recordAppend(recordNamed(QStringLiteral("torn"))).ok());
    }
    QVERIFY(QFile::resize(path, whole + 20)); // a power cut inside the last entry
    RecoveredWork read;
    QVERIFY(readRecoveryJournal(path, read).ok());
    QVERIFY(read.tornTail);

    RecoveryJournal journal(path);
    journal.setLibraryVersion("another version: the file keeps its own");
    QVERIFY(journal.adopt().ok());
    QCOMPARE(QFileInfo(path).size(), whole);
    // The same text again writes nothing.
    QVERIFY(journal.recordEditorText(recordNamed(QStringLiteral("typed before"))).ok());
    QCOMPARE(QFileInfo(path).size(), whole);
    QVERIFY(journal.recordDelete(0).ok());
    QVERIFY(journal.recordEditorText(recordNamed(QStringLiteral("typed after"))).ok());

    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(!work.tornTail);
    QCOMPARE(work.libraryVersion, kVersion);
    QCOMPARE(work.edits.size(), size_t(2));
    QCOMPARE(work.edits[0].record, recordNamed(QStringLiteral("before")));
    QCOMPARE(work.edits[1].kind, JournalEdit::Kind::Delete);
    QVERIFY2(work.editorText == recordNamed(QStringLiteral("typed after")), qPrintable(describe(work.editorText)));
    QVERIFY(journal.recordEditorClosed().ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(!work.editorText);
}

// The journal applies to the library version it was created on; a base set
// later is for the next journal.
void TestRecoveryJournal::journalNamesTheLibraryVersion()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    RecoveryJournal journal(path);
    journal.setLibraryVersion("v1", 3);
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    journal.setLibraryVersion("v2");
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("b"))).ok());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.versionSnippets, 3); // its number of snippets, in the header's field that was 0 before
    QCOMPARE(readFile(path).mid(10, 2), QByteArray("\x03\x00", 2));
    QVERIFY(work.appliesTo("v1"));
    QVERIFY(!work.appliesTo("v2"));
    QVERIFY(!work.appliesTo(QByteArray()));
    QCOMPARE(work.edits.size(), size_t(2));

    QVERIFY(journal.discard().ok());
    QVERIFY(journal.recordSort().ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.appliesTo("v2"));
    QCOMPARE(work.versionSnippets, 0); // not known, as in the files of earlier versions
    QCOMPARE(work.edits.size(), size_t(1));
}

// discard() leaves nothing beside the library; a missing journal is ok;
// the next entry starts a new journal.
void TestRecoveryJournal::discardRemovesTheJournal()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    RecoveryJournal journal(path);
    QVERIFY(journal.discard().ok());
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("snipward.dat.recovery")});
    QVERIFY(journal.discard().ok());
    QVERIFY(!journal.exists());
    QCOMPARE(entriesOf(dir.path()), QStringList{});
    QVERIFY(journal.discard().ok());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(!work.found);
    QVERIFY(!work.holdsWork());

    QVERIFY(journal.recordEditorText(recordNamed(QStringLiteral("typed"))).ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.edits.empty());
    QVERIFY2(work.editorText == recordNamed(QStringLiteral("typed")), qPrintable(describe(work.editorText)));
}

void TestRecoveryJournal::compactionKeepsEditsAndTheLatestText_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("editor open") << false;
    QTest::newRow("editor closed") << true;
}

// Editor texts of 70,000 characters, typed again and again among edits:
// the file stays near the size of what is in effect, and holds every edit
// and the latest text; entries after a compaction go to the new file.
void TestRecoveryJournal::compactionKeepsEditsAndTheLatestText()
{
    QFETCH(bool, closed);
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    RecoveryJournal journal(path);
    journal.setLibraryVersion(kVersion);
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    const qint64 textBytes = 2 * 70000;
    SnippetRecord typed{QStringLiteral("typed"), QString(), longText(70000, 0)};
    qint64 written = 0, largest = 0;
    for (int i = 0; i < 12; ++i) {
        typed.Title = QStringLiteral("typed %1").arg(i);
        QVERIFY(journal.recordEditorText(typed).ok());
        written += textBytes;
        if (i == 5)
            QVERIFY(journal.recordReplace(0, recordNamed(QStringLiteral("b"))).ok());
        largest = std::max(largest, QFileInfo(path).size());
    }
    if (closed)
        QVERIFY(journal.recordEditorClosed().ok());
    QVERIFY(journal.recordSort().ok());
    QVERIFY2(largest < 3 * textBytes + 4096, qPrintable(QString::number(largest)));
    QVERIFY(written > 4 * largest);
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("snipward.dat.recovery")});

    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(!work.tornTail);
    QCOMPARE(work.edits.size(), size_t(3));
    QCOMPARE(work.edits[0].record, recordNamed(QStringLiteral("a")));
    QCOMPARE(work.edits[1].record, recordNamed(QStringLiteral("b")));
    QCOMPARE(work.edits[2].kind, JournalEdit::Kind::Sort);
    if (closed)
        QVERIFY(!work.editorText);
    else
        QVERIFY2(work.editorText == typed, qPrintable(describe(work.editorText)));
}

// Compactions whose new file cannot be written leave the journal whole and
// going on; once the disk takes them again, one is done.
void TestRecoveryJournal::compactionThatFailsKeepsTheJournal()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    auto writer = std::make_shared<FaultyWriter>();
    RecoveryJournal journal(path, writer);
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    writer->failNewFiles = true;
    SnippetRecord typed{QStringLiteral("typed"), QString(), longText(70000, 0)};
    qint64 size = QFileInfo(path).size();
    for (int i = 0; i < 8; ++i) {
        typed.Title = QString::number(i);
        QVERIFY(journal.recordEditorText(typed).ok());
        QVERIFY(QFileInfo(path).size() > size);
        size = QFileInfo(path).size();
    }
    QVERIFY(writer->failures > 0);
    QVERIFY(!journal.isStopped());
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("snipward.dat.recovery")});
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(!work.tornTail);
    QCOMPARE(work.edits.size(), size_t(1));
    QVERIFY2(work.editorText == typed, qPrintable(describe(work.editorText)));

    writer->heal();
    bool compacted = false;
    for (int i = 8; i < 16 && !compacted; ++i) {
        typed.Title = QString::number(i);
        QVERIFY(journal.recordEditorText(typed).ok());
        compacted = QFileInfo(path).size() < size;
        size = QFileInfo(path).size();
    }
    QVERIFY(compacted);
    QVERIFY(journal.recordDelete(0).ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.edits.size(), size_t(2));
    QVERIFY2(work.editorText == typed, qPrintable(describe(work.editorText)));
}

void TestRecoveryJournal::failedWriteStopsTheJournal_data()
{
    QTest::addColumn<int>("entry"); // the entry that fails: 0 creates the file
    QTest::addColumn<int>("acceptBytes");
    QTest::addColumn<bool>("syncFails");
    QTest::addColumn<JournalProblem>("problem");
    QTest::addColumn<QString>("reason");
    const QString full = systemErrorText(ENOSPC);
    const QString io = systemErrorText(EIO);
    QTest::newRow("full disk at the first entry") << 0 << 0 << false << JournalProblem::CannotWrite << full;
    QTest::newRow("full disk part-way through the first") << 0 << 30 << false << JournalProblem::CannotWrite << full;
    QTest::newRow("full disk part-way through a later entry")
        << 2 << 20 << false << JournalProblem::CannotWrite << full;
    QTest::newRow("sync fails at the first entry") << 0 << 0 << true << JournalProblem::CannotSync << io;
    QTest::newRow("sync fails at a later entry") << 2 << 0 << true << JournalProblem::CannotSync << io;
}

// An entry that cannot be written is reported in the system's words; the
// file keeps the entries before it, whole; the journal takes nothing more
// (reporting Stopped with the first reason) until discard(), after which
// it starts anew.
void TestRecoveryJournal::failedWriteStopsTheJournal()
{
    QFETCH(int, entry);
    QFETCH(int, acceptBytes);
    QFETCH(bool, syncFails);
    QFETCH(JournalProblem, problem);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    auto writer = std::make_shared<FaultyWriter>();
    RecoveryJournal journal(path, writer);
    journal.setLibraryVersion(kVersion);
    for (int i = 0; i < entry; ++i)
        QVERIFY(journal.recordAppend(recordNamed(QString::number(i))).ok());
    const QByteArray before = entry > 0 ? readFile(path) : QByteArray("<missing>");
    if (syncFails)
        writer->passSyncs = 0;
    else
        writer->passWrites = 0;
    writer->acceptBytes = acceptBytes;

    const Outcome<JournalProblem> failed = journal.recordReplace(0, recordNamed(QStringLiteral("lost")));
    QVERIFY(failed.failed());
    QCOMPARE(failed->what, problem);
    QCOMPARE(failed->reason, reason);
    QCOMPARE(failed->detail, path);
    QVERIFY(journal.isStopped());
    QCOMPARE(readFile(path), before);
    if (entry > 0) {
        RecoveredWork work;
        QVERIFY(readRecoveryJournal(path, work).ok());
        QCOMPARE(work.edits.size(), size_t(entry));
        QVERIFY(!work.tornTail);
    }

    // Nothing more, even once the disk has room.
    writer->heal();
    for (const Outcome<JournalProblem> &more :
         {journal.recordSort(), journal.recordEditorText(recordNamed(QStringLiteral("typed"))),
          journal.recordEditorClosed()}) {
        QVERIFY(more.failed());
        QCOMPARE(more->what, JournalProblem::Stopped);
        QCOMPARE(more->reason, reason);
    }
    QCOMPARE(readFile(path), before);

    QVERIFY(journal.discard().ok());
    QVERIFY(!journal.isStopped());
    QVERIFY(journal.recordSort().ok());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.edits.size(), size_t(1));
}

void TestRecoveryJournal::faultsAsOrdinaryUser_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("unreadable journal") << "unreadable journal";
}

// Without root's rights: a journal in a folder that cannot be written is
// not created, and says why; one that cannot be read says why and stays.
void TestRecoveryJournal::faultsAsOrdinaryUser()
{
    QFETCH(QString, fault);
    test::OrdinaryUser user;
    if (const QString why = user.prepare(QCoreApplication::applicationFilePath()); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (!test::modesKept(user.path({})))
        QSKIP("the file system here keeps no modes");
    const QString denied = systemErrorText(EACCES);
    if (fault == u"read-only folder") {
        const QString dir = user.folder(QStringLiteral("library"), 0555);
        QCOMPARE(runAs(user, {QStringLiteral("create"), dir}),
                 QStringLiteral("OUTCOME %1 %2").arg(int(JournalProblem::CannotCreate)).arg(denied));
        QCOMPARE(entriesOf(dir), QStringList{});
    } else {
        const QString dir = user.folder(QStringLiteral("library"), 0755);
        const QString path = journalIn(dir);
        {
            RecoveryJournal journal(path);
            QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("kept"))).ok());
        }
        const QByteArray bytes = readFile(path);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
        QCOMPARE(runAs(user, {QStringLiteral("read"), path}),
                 QStringLiteral("OUTCOME %1 %2").arg(int(JournalReadProblem::CannotOpen)).arg(denied));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
        QCOMPARE(readFile(path), bytes);
    }
}

void TestRecoveryJournal::unreadableJournalStaysWhereItIs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<JournalReadProblem>("problem");
    QTest::newRow("a library file") << "library" << JournalReadProblem::NotAJournal;
    QTest::newRow("a later format") << "format" << JournalReadProblem::UnknownFormat;
    QTest::newRow("a damaged header") << "header" << JournalReadProblem::Damaged;
    QTest::newRow("a folder in its place") << "folder" << JournalReadProblem::CannotRead;
}

// A journal that cannot be read is reported and left as it is, to be kept
// aside; adopting it fails too. A new journal goes on beside it under the
// next numbered name, which a start finds, and its removal after a save
// leaves the one it does not own.
void TestRecoveryJournal::unreadableJournalStaysWhereItIs()
{
    QFETCH(QString, kind);
    QFETCH(JournalReadProblem, problem);
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    {
        RecoveryJournal journal(path);
        journal.setLibraryVersion(kVersion);
        QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    }
    QByteArray bytes = readFile(path);
    if (kind == u"library")
        bytes = serializeLibrary(contentOf({recordNamed(QStringLiteral("a"))}));
    else if (kind == u"format") // whole, its check matching, as a newer version would write it
        bytes = recoveryformat::encodeHeader(kVersion, 3) + bytes.mid(recoveryformat::encodeHeader(kVersion).size());
    else if (kind == u"header")
        bytes[16] = char(bytes[16] ^ 1); // in the library version
    if (kind == u"folder") {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
    } else {
        QVERIFY(writeFile(path, bytes));
    }

    RecoveredWork work;
    const Outcome<JournalReadProblem> read = readRecoveryJournal(path, work);
    QVERIFY(read.failed());
    QCOMPARE(read->what, problem);
    QCOMPARE(read->detail, path);
    if (kind == u"folder")
        QCOMPARE(read->reason, systemErrorText(EISDIR));
    QVERIFY(!work.holdsWork());

    RecoveryJournal journal(path);
    const Outcome<JournalProblem> adopted = journal.adopt();
    QVERIFY(adopted.failed());
    QCOMPARE(adopted->what, JournalProblem::CannotOpen);
    // Nor does a new journal take its place.
    journal.setLibraryVersion(kVersion);
    QVERIFY(journal.recordSort().ok());
    QCOMPARE(journal.path(), numberedJournalPath(path, 2));
    QCOMPARE(numberedJournalsBeside(path), QStringList{journal.path()});
    RecoveredWork later;
    QVERIFY(readRecoveryJournal(journal.path(), later).ok());
    QCOMPARE(later.edits.size(), size_t(1));
    QVERIFY(journal.discard().ok());
    QVERIFY(!QFileInfo::exists(numberedJournalPath(path, 2)));
    QCOMPARE(journal.path(), path);
    QVERIFY(journal.discard().ok()); // once more, at a close: still not its own
    if (kind == u"folder")
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(readFile(path), bytes);
}

void TestRecoveryJournal::journalThatHoldsNothing_data()
{
    QTest::addColumn<int>("keep"); // bytes of a whole journal kept; -1: no file
    QTest::addColumn<bool>("torn");
    QTest::newRow("missing") << -1 << false;
    QTest::newRow("empty") << 0 << false;
    QTest::newRow("cut in its magic") << 5 << true;
    QTest::newRow("cut in its header") << 20 << true;
}

// A journal torn at its first entry holds nothing to offer; adopting it
// leaves no file, and the next entry starts a new journal.
void TestRecoveryJournal::journalThatHoldsNothing()
{
    QFETCH(int, keep);
    QFETCH(bool, torn);
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    if (keep >= 0) {
        {
            RecoveryJournal journal(path);
            journal.setLibraryVersion(kVersion);
            QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
        }
        QVERIFY(writeFile(path, readFile(path).left(keep)));
    }
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.found, keep >= 0);
    QVERIFY(!work.holdsWork());
    QCOMPARE(work.tornTail, torn);

    if (keep < 0)
        return;
    RecoveryJournal journal(path);
    journal.setLibraryVersion("new");
    QVERIFY(journal.adopt().ok());
    QVERIFY(!journal.exists());
    QVERIFY(journal.recordSort().ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.appliesTo("new"));
    QCOMPARE(work.edits.size(), size_t(1));
}

// Journals kept aside never replace one kept before: each takes the next
// free name (.old, .old-2, ...); nothing to keep is ok.
void TestRecoveryJournal::keepAsideKeepsEveryGeneration()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    const QString aside = path + QStringLiteral(".old");
    QVERIFY(keepAside(path).ok());
    QVERIFY(writeFile(aside, "older"));
    QList<QByteArray> kept;
    for (int i = 0; i < 2; ++i) {
        {
            RecoveryJournal journal(path);
            QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a%1").arg(i))).ok());
        }
        kept << readFile(path);
        QCOMPARE(freeKeptAsideName(path), aside + QStringLiteral("-%1").arg(i + 2));
        QString keptAs;
        QVERIFY(keepAside(path, &keptAs).ok());
        QCOMPARE(keptAs, aside + QStringLiteral("-%1").arg(i + 2));
        QVERIFY(!QFile::exists(path));
    }
    QCOMPARE(readFile(aside), QByteArray("older"));
    QCOMPARE(readFile(aside + QStringLiteral("-2")), kept[0]);
    QCOMPARE(readFile(aside + QStringLiteral("-3")), kept[1]);
    QVERIFY(keepAside(path).ok());
    QCOMPARE(entriesOf(dir.path()).size(), 3);
}

// The version the work was made on is put beside the journal once for each
// version it names, before the file that names it; it takes the journal's
// kept-aside name with it, and goes when the journal is discarded.
void TestRecoveryJournal::baseIsMadeOnceAndGoesWithTheJournal()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    const QString base = journalVersionPath(path);
    int made = 0;
    QByteArray version;
    const auto keeper = [&](const QString &at) {
        ++made;
        QFile::remove(at);
        // The first file comes after its base, never before.
        return !QFile::exists(path) || version != "v1" ? writeFile(at, version) : false;
    };
    RecoveryJournal journal(path);
    journal.setVersionKeeper(keeper);
    version = "v1";
    journal.setLibraryVersion(version, 2);
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    QVERIFY(journal.recordDelete(0).ok());
    QVERIFY(journal.recordEditorText(recordNamed(QStringLiteral("typed"))).ok());
    QCOMPARE(made, 1);
    QCOMPARE(readFile(base), QByteArray("v1"));
    const std::vector<JournalEdit> edits{
        {JournalEdit::Kind::Append, -1, recordNamed(QStringLiteral("b")), QDateTime::currentDateTimeUtc()}};
    QVERIFY(journal.startAgainWith(edits, std::nullopt).ok()); // the same version
    QCOMPARE(made, 1);

    version = "v2";
    journal.setLibraryVersion(version, 3);
    QVERIFY(journal.startAgainWith(edits, std::nullopt).ok());
    QCOMPARE(made, 2);
    QCOMPARE(readFile(base), QByteArray("v2"));
    version = "v3";
    journal.setLibraryVersion(version, 3);
    QString keptAs;
    QVERIFY(journal.startAgainKeepingAside(edits, std::nullopt, &keptAs).ok());
    QCOMPARE(readFile(journalVersionPath(keptAs)), QByteArray("v2"));
    QCOMPARE(readFile(base), QByteArray("v3"));
    QVERIFY(journal.discard().ok());
    QVERIFY(!QFile::exists(base));

    RecoveryJournal next(path);
    next.setVersionKeeper(keeper);
    version = "v4";
    next.setLibraryVersion(version, 3);
    QVERIFY(next.recordSort().ok());
    QCOMPARE(readFile(base), QByteArray("v4"));
    QVERIFY(keepAside(path, &keptAs).ok());
    QVERIFY(!QFile::exists(base));
    QCOMPARE(readFile(journalVersionPath(keptAs)), QByteArray("v4"));
}

// Under the preloaded recorder: each entry is written, then synced, before
// its call returns; a new journal's folder is synced after its file; a
// compaction syncs its new file, renames it over the journal and syncs the
// folder; discard and keepAside sync the folder.
void TestRecoveryJournal::writesAndSyncsInOrder()
{
    QTemporaryDir tmp;
    const QString root = QFileInfo(tmp.path()).canonicalFilePath();
    const QString dir = root + QStringLiteral("/library");
    QVERIFY(QDir().mkdir(dir));
    const QString log = root + QStringLiteral("/sync.log");
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationFilePath());
    helper.setArguments({QStringLiteral("--helper"), QStringLiteral("record"), dir});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SYNCLOG_LIBRARY));
    env.insert(QStringLiteral("SNIPWARD_SYNC_LOG"), log);
    // A sanitizer build wants its runtime first; the recorder goes first here.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start();
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitCode(), 0);

    // The lines between "begin NAME" and "end NAME", a run of writes as one.
    QMap<QByteArray, QList<QByteArray>> steps;
    QByteArray current;
    for (const QByteArray &line : readFile(log).split('\n')) {
        if (line.startsWith("begin ")) {
            current = line.mid(6);
            steps[current];
        } else if (line.startsWith("end ")) {
            current.clear();
        } else if (!current.isEmpty()) {
            const QByteArray item = line.startsWith("write ") ? QByteArray("write") : line;
            QList<QByteArray> &lines = steps[current];
            if (!(item == "write" && !lines.isEmpty() && lines.back() == "write"))
                lines.append(item);
        }
    }
    const QByteArray j = QFile::encodeName(journalIn(dir)), d = QFile::encodeName(dir);
    const QList<QByteArray> entry{"write", "fsync file " + j};
    const QList<QByteArray> created{"write", "fsync file " + j, "fsync dir " + d};
    QMap<QByteArray, QList<QByteArray>> want{
        {"create", created},
        {"replace", entry},
        {"delete", entry},
        {"sort", entry},
        {"editor 1", entry},
        {"editor 2", entry},
        {"compacting editor 3",
         {"write", "fsync file " + j, "write", "fsync file " + j + ".new", "rename " + j + ".new " + j, "fsync dir " + d}},
        {"after compaction", entry},
        {"saved", entry},
        {"discard", {"fsync dir " + d}},
        {"create again", created},
        {"keep aside", {"rename " + j + ' ' + j + ".old", "fsync dir " + d}},
    };
    // Where renames cannot refuse to replace, keeping aside is a hard link
    // and the old name's removal, or where there are no hard links either
    // (exFAT, FAT), a copy, on disk with its name before the original goes.
    const QByteArray probe = QFile::encodeName(dir + QStringLiteral("/probe"));
    QVERIFY(writeFile(QFile::decodeName(probe), "probe"));
    if (renameWithFlags(probe, probe + ".moved", RENAME_NOREPLACE) == 0)
        QVERIFY(QFile::remove(QFile::decodeName(probe + ".moved")));
    else if (hardLink(probe, probe + ".linked") == 0)
        want["keep aside"] = {"fsync dir " + d};
    else
        want["keep aside"] = {"fsync file " + j + ".old", "fsync dir " + d, "fsync dir " + d};
    QFile::remove(QFile::decodeName(probe));
    QFile::remove(QFile::decodeName(probe + ".linked"));
    for (auto it = want.cbegin(); it != want.cend(); ++it)
        QCOMPARE(steps.value(it.key()).join('\n'), it.value().join('\n'));
    QCOMPARE(steps.size(), want.size());
}

// A recovery file of format 1, as the versions before wrote it
// (tests/data/recovery-format1.dat), reads as it did, and is gone on with
// in its own format.
void TestRecoveryJournal::formatOneIsReadAndGoneOn()
{
    const QByteArray old = readFile(qEnvironmentVariable("SNIPWARD_SOURCE_DIR") + "/tests/data/recovery-format1.dat");
    QVERIFY(old.startsWith(QByteArray("SWRJ\r\n\x1a\n\x01\x00", 10)));
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    QVERIFY(writeFile(path, old));
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.format, 1);
    QCOMPARE(work.libraryVersion, QByteArray("118:00112233445566778899aabbccddeeff"));
    QCOMPARE(work.versionSnippets, 0); // not recorded then
    using K = JournalEdit::Kind;
    QCOMPARE(work.edits.size(), size_t(4));
    QCOMPARE(work.edits[0].kind, K::Append);
    QCOMPARE(work.edits[0].record, (SnippetRecord{"Delta", "d", "int d;\r\n"}));
    QCOMPARE(work.edits[1].record.Code, QString::fromUtf8("\xe2\x82\xac"));
    QCOMPARE(work.edits[2].kind, K::Delete);
    QCOMPARE(work.edits[3].kind, K::Sort);
    QVERIFY(work.editorText && work.editorText->Code == QString(QChar(0xDC00)));
    QVERIFY(!work.isDamaged() && !work.tornTail);

    RecoveryJournal journal(path);
    QVERIFY(journal.adopt().ok());
    QVERIFY(journal.recordAppend(recordNamed(QStringLiteral("later"))).ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.format, 1);
    QCOMPARE(work.edits.size(), size_t(5));
    QVERIFY(readFile(path).startsWith(old));

    // One that ends inside an entry (a torn write, or a damaged length:
    // format 1 cannot tell) is not cut: it is kept aside whole first.
    const QByteArray torn = old + QByteArray::fromHex("ff000000");
    QVERIFY(writeFile(path, torn));
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.tornTail && work.endsUncertain());
    QCOMPARE(work.wholeEnd, old.size());
    QVERIFY(journal.adopt().failed());
    QCOMPARE(readFile(path), torn);
    QString keptAs;
    QVERIFY(journal.adoptBefore(work.wholeEnd, &keptAs).ok());
    QCOMPARE(readFile(keptAs), torn);
    QCOMPARE(readFile(path), old);
    QVERIFY(QFile::remove(keptAs));

    // One that ends inside its header past the format field (its version's
    // length may be damaged) is neither cut nor removed either.
    const QByteArray cutHeader = old.left(30);
    QVERIFY(writeFile(path, cutHeader));
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.endsUncertain() && work.wholeEnd == 0);
    QVERIFY(journal.adopt().failed());
    QCOMPARE(readFile(path), cutHeader);
    QVERIFY(writeFile(path, old));

    // Damage in a format 1 entry is damage there too.
    QByteArray changed = old;
    changed[changed.size() - 3] ^= 0x10;
    QVERIFY(writeFile(path, changed));
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(work.isDamaged());
    QCOMPARE(work.edits.size(), size_t(4));
    QVERIFY(!work.editorText);
}

// After work of another version was merged in, the journal starts again
// holding what is unsaved: the old file is kept aside, unchanged, and keeps
// the journal's name until the new one, written whole, takes its place; a
// new file that cannot be written leaves the old one where it was.
void TestRecoveryJournal::startingAgainKeepsTheOldFileAside()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    {
        RecoveryJournal old(path);
        old.setLibraryVersion("v1", 2);
        QVERIFY(old.recordAppend(recordNamed(QStringLiteral("a"))).ok());
    }
    const QByteArray oldBytes = readFile(path);
    auto writer = std::make_shared<FaultyWriter>();
    writer->failNewFiles = true;
    RecoveryJournal journal(path, writer);
    journal.setLibraryVersion("v2", 3);
    const std::vector<JournalEdit> edits{
        {JournalEdit::Kind::Append, -1, recordNamed(QStringLiteral("b")), QDateTime::currentDateTimeUtc()}};
    QString keptAs;
    QVERIFY(journal.startAgainKeepingAside(edits, std::nullopt, &keptAs).failed());
    QCOMPARE(readFile(path), oldBytes);

    writer->failNewFiles = false;
    QVERIFY(journal.startAgainKeepingAside(edits, EditorTexts{-1, recordNamed(QStringLiteral("typed"))}, &keptAs).ok());
    QCOMPARE(readFile(keptAs), oldBytes);
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.libraryVersion, QByteArray("v2"));
    QCOMPARE(work.versionSnippets, 3);
    QCOMPARE(work.edits.size(), size_t(1));
    QCOMPARE(work.edits[0].record, recordNamed(QStringLiteral("b")));
    QVERIFY(work.editorText && *work.editorText == recordNamed(QStringLiteral("typed")));
    // Later entries follow in the new file.
    QVERIFY(journal.recordDelete(0).ok());
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.edits.size(), size_t(2));

    // With nothing left unsaved the old file is only moved aside.
    QVERIFY(journal.startAgainKeepingAside({}, std::nullopt, &keptAs).ok());
    QVERIFY(!QFile::exists(path));
    QVERIFY(readRecoveryJournal(keptAs, work).ok());
    QCOMPARE(work.edits.size(), size_t(2));
}

void TestRecoveryJournal::headerCutAnywhereReadsAsCut_data()
{
    QTest::addColumn<int>("keep");
    const int header = int(recoveryformat::encodeHeader(kVersion, recoveryformat::kWritten, 5).size());
    for (int keep = 1; keep < header; ++keep)
        QTest::addRow("%d of %d bytes", keep, header) << keep;
}

// A journal cut anywhere inside its header (the first entry's write cut
// short) is a torn write, holding nothing: never damage, and read without
// a look past its last byte.
void TestRecoveryJournal::headerCutAnywhereReadsAsCut()
{
    QFETCH(int, keep);
    const QByteArray whole = encodeRecoveryJournal(
        kVersion, {{JournalEdit::Kind::Sort, -1, {}, QDateTime::currentDateTimeUtc()}}, std::nullopt, 5);
    const GuardedBytes cut(whole.left(keep));
    QVERIFY(cut.ready());
    RecoveredWork work;
    const Outcome<JournalReadProblem> read = readRecoveryBytes(cut.view(), work);
    QVERIFY2(read.ok(), read.ok() ? "" : qPrintable(QString::number(int(read->what))));
    QVERIFY(work.tornTail);
    QVERIFY(!work.isDamaged());
    QVERIFY(!work.holdsWork());
}

void TestRecoveryJournal::damagedMagicOrFormatIsDamage_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("flip");
    for (int at = 0; at < 10; ++at) {
        for (int flip : {0x01, 0x80, 0xff})
            QTest::addRow("byte %d ^ 0x%02x", at, flip) << at << flip;
    }
}

// One damaged byte in the magic or the format field of a header that
// checks those bytes is damage, not another kind of file or a newer format.
void TestRecoveryJournal::damagedMagicOrFormatIsDamage()
{
    QFETCH(int, at);
    QFETCH(int, flip);
    QByteArray bytes = encodeRecoveryJournal(kVersion, {}, EditorTexts{-1, recordNamed(QStringLiteral("a"))}, 2);
    bytes[at] = char(bytes[at] ^ flip);
    RecoveredWork work;
    const Outcome<JournalReadProblem> read = readRecoveryBytes(bytes, work);
    QVERIFY(read.failed());
    QCOMPARE(read->what, JournalReadProblem::Damaged);
    QCOMPARE(work.damagedAt, 0);
}

// The number of snippets of the largest library reads back as written.
void TestRecoveryJournal::largestLibraryCountReadsBack()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    RecoveryJournal journal(path);
    journal.setLibraryVersion(kVersion, kMaxSnippets);
    QVERIFY(journal.recordDelete(kMaxSnippets - 1).ok());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QCOMPARE(work.versionSnippets, kMaxSnippets);
    QCOMPARE(addedSnippets(work).notApplied, 1); // followed: the deleted one was there
}

// A dangling symbolic link at the kept-aside name takes that name: the
// file goes to the next one, and the name told before is that one.
void TestRecoveryJournal::danglingLinkTakesTheKeptAsideName()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    const QString aside = path + QStringLiteral(".old");
    if (::symlink("nowhere", QFile::encodeName(aside).constData()) != 0)
        QSKIP("no symbolic links here");
    {
        RecoveryJournal journal(path);
        QVERIFY(journal.recordSort().ok());
    }
    const QByteArray bytes = readFile(path);
    QCOMPARE(freeKeptAsideName(path), aside + QStringLiteral("-2"));
    QString keptAs;
    QVERIFY(keepAside(path, &keptAs).ok());
    QCOMPARE(keptAs, aside + QStringLiteral("-2"));
    QCOMPARE(readFile(keptAs), bytes);
    QCOMPARE(QFileInfo(aside).symLinkTarget(), QDir(dir.path()).filePath(QStringLiteral("nowhere")));
}

void TestRecoveryJournal::saveMarksTheJournalBeforeRemovingIt_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("its folder read-only") << true;
    QTest::newRow("its removal refused") << false;
}

// A save marks the journal saved before it removes it: where the removal
// fails (or the program ends between the two), the file left holds the
// mark, naming the version saved, and so nothing to offer for it. A
// folder made read-only needs a file system that keeps modes and a user
// whom they bind; the refused removal fails the same way anywhere.
void TestRecoveryJournal::saveMarksTheJournalBeforeRemovingIt()
{
    QFETCH(bool, readOnlyFolder);
    QByteArray saved;
    QString dir;
    test::OrdinaryUser user;
    QTemporaryDir tmp;
    if (readOnlyFolder) {
        if (const QString why = user.prepare(QCoreApplication::applicationFilePath()); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (!test::modesKept(user.path({})))
            QSKIP("the file system here keeps no modes");
        dir = user.folder(QStringLiteral("library"), 0755);
        QVERIFY(user.own(dir));
        saved = runAs(user, {QStringLiteral("saved"), dir}).toUtf8();
    } else {
        dir = tmp.path();
        saved = saveWhoseJournalStays(dir, std::make_shared<RemovalRefused>()).value_or("no save");
    }
    QCOMPARE(saved, QByteArray("20:") + QByteArray("after").toHex());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journalIn(dir), work).ok());
    QCOMPARE(work.edits.size(), size_t(1));
    QCOMPARE(work.saves.size(), size_t(1));
    QCOMPARE(work.saves[0], (RecoveredWork::Saved{1, saved}));
    QVERIFY(!work.holdsWorkFor(saved));
}

// A typed text handed to the writer thread comes before the entries
// recorded after it: an editor's store made while the text is still being
// synced waits for it, and then voids it in its own entry.
void TestRecoveryJournal::handedOverTextKeepsItsPlace()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    auto disk = std::make_shared<HeldSync>();
    RecoveryJournal journal(path, disk);
    journal.setLibraryVersion(kVersion);
    journal.recordEditorTextLater(EditorTexts{-1, recordNamed(QStringLiteral("typed"))});
    QCOMPARE(disk->entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Outcome<JournalProblem> stored;
    std::thread store([&] { stored = journal.recordAppend(recordNamed(QStringLiteral("typed")), true); });
    disk->released.set_value();
    store.join();
    QVERIFY(stored.ok());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(path, work).ok());
    QVERIFY(!work.isDamaged() && !work.tornTail);
    QCOMPARE(work.edits.size(), size_t(1));
    QVERIFY(!work.editorText); // stored: not offered again
}

// A typed text that the writer thread cannot write is told through the
// handler, and the journal then takes no more, as after any failed entry.
void TestRecoveryJournal::handedOverTextThatCannotBeWrittenIsTold()
{
    QTemporaryDir dir;
    auto disk = std::make_shared<FaultyWriter>();
    disk->passWrites = 0;
    RecoveryJournal journal(journalIn(dir.path()), disk);
    std::promise<Failure<JournalProblem>> told;
    journal.setLaterFailureHandler([&](const Failure<JournalProblem> &f) { told.set_value(f); });
    journal.recordEditorTextLater(EditorTexts{-1, recordNamed(QStringLiteral("typed"))});
    auto failure = told.get_future();
    QCOMPARE(failure.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    QCOMPARE(failure.get().what, JournalProblem::CannotWrite);
    QVERIFY(journal.isStopped());
    QVERIFY(!journal.exists());
}

int main(int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--helper") == 0)
        return runHelper(argc - 2, argv + 2);
    QCoreApplication app(argc, argv);
    TestRecoveryJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

// A typed text that makes the file hands it to the writer thread, but the
// version it names is put beside it first on the caller's thread, which owns
// the library that version is made from.
void TestRecoveryJournal::handedOverTextsBaseIsMadeOnTheCallersThread()
{
    QTemporaryDir dir;
    const QString path = journalIn(dir.path());
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> madeOn;
    RecoveryJournal journal(path);
    journal.setVersionKeeper([&](const QString &at) {
        madeOn.push_back(std::this_thread::get_id());
        return writeFile(at, "v1");
    });
    journal.setLibraryVersion("v1", 2);
    journal.recordEditorTextLater(EditorTexts{-1, recordNamed(QStringLiteral("typed"))});
    QVERIFY(journal.exists()); // waits for the writer thread
    QCOMPARE(madeOn.size(), size_t(1));
    QVERIFY(madeOn[0] == caller);
    QCOMPARE(readFile(journalVersionPath(path)), QByteArray("v1"));
    journal.recordEditorTextLater(EditorTexts{-1, recordNamed(QStringLiteral("typed more"))});
    QVERIFY(journal.exists());
    QCOMPARE(madeOn.size(), size_t(1)); // once for its version
}

#include "test_recoveryjournal.moc"
