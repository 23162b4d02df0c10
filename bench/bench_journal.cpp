// SPDX-License-Identifier: GPL-3.0-or-later
// The recovery journal at the largest library (32,767 snippets, 1 KiB of code
// each, read from its file's bytes as the program holds it): adding,
// replacing, deleting and sorting, each on the library alone, and then
// beside it in one loop, turn about, the change with the journal recording
// it and the change followed by a plain write of the journal entry's size
// appended to a file and made durable with fdatasync (the change plus one
// fdatasync). The disk's time for an fdatasync wanders by half and more
// from one second to the next on a busy machine, so the two are measured
// side by side, and their medians compared; a bare fdatasync of a small
// write is given for reference. The files lie in the temporary folder
// (TMPDIR: best on the disk a library lives on).
//
// Also the cost of keeping the version the work was made on beside the
// journal, once for each new base: a hard link, or a copy of the file.
//
// After the runs a table gives each change with the journal against its
// goal: at most 1.2 times the change plus one fdatasync (--benchmark_
// repetitions=5 takes the medians of the repetitions); the exit status is
// 1 when a goal is missed.

#include "library/file/libraryfile.h"
#include "bench/largestlibrary.h"
#include "library/base/filestate.h"
#include "library/recovery/recoveryjournal.h"
#include "library/recovery/recoverykeeper.h"
#include "tests/support/library.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include "goalreporter.h"

using namespace snip;
using namespace snip::test;

namespace {

// The largest library's file.
const QByteArray &largestFile()
{
    static const QByteArray file = serializeLibrary(bench::bigLibrary(kMaxSnippets));
    return file;
}

// The library as read from that file, count snippets of it.
StoredContent readContent(int count)
{
    StoredContent content;
    parseLibrary(largestFile(), content);
    content.snippets.resize(size_t(count));
    content.lastIndex = TaggedIndex::of(count - 1);
    return content;
}

const StoredContent &content(int count)
{
    static std::map<int, StoredContent> kept;
    auto it = kept.find(count);
    if (it == kept.end())
        it = kept.emplace(count, readContent(count)).first;
    return it->second;
}

// A journal in a folder of its own, its file already created (a first
// entry), so that the runs measure entries appended.
struct Journal
{
    QTemporaryDir dir;
    RecoveryJournal journal{recoveryJournalPath(dir.filePath(QStringLiteral("snipward.dat")))};
    Journal()
    {
        journal.setLibraryVersion("bench");
        if (!dir.isValid() || journal.recordSort().failed())
            qFatal("cannot create the journal in %s", qPrintable(dir.path()));
    }
};

const SnippetRecord kNew{QStringLiteral("A new snippet"), QStringLiteral("new keywords"),
                         QString(1024, QChar(u'x'))};

// The bytes each measured change adds to the journal: an entry of each kind.
struct EntrySizes
{
    qint64 add = 0, replace = 0, remove = 0, sort = 0;
};

const EntrySizes &entrySizes()
{
    static const EntrySizes sizes = [] {
        Journal j;
        const auto growth = [&](auto &&record) {
            const qint64 before = QFileInfo(j.journal.path()).size();
            if (record().failed())
                qFatal("cannot write to the journal");
            return QFileInfo(j.journal.path()).size() - before;
        };
        EntrySizes s;
        s.add = growth([&] { return j.journal.recordAppend(kNew); });
        s.replace = growth([&] { return j.journal.recordReplace(kMaxSnippets / 2, kNew); });
        s.remove = growth([&] { return j.journal.recordDelete(0); });
        s.sort = growth([&] { return j.journal.recordSort(); });
        return s;
    }();
    return sizes;
}

// A plain file that takes writes of a given size, each appended and made
// durable with fdatasync: one entry's write without the journal's own work.
class SyncedFile
{
public:
    explicit SyncedFile(qint64 size) : m_bytes(qsizetype(size), 'e')
    {
        m_fd = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral("plain"))).constData(),
                      O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd < 0)
            qFatal("cannot create a file in %s", qPrintable(m_dir.path()));
    }
    ~SyncedFile() { ::close(m_fd); }
    bool write()
    {
        if (::pwrite(m_fd, m_bytes.constData(), size_t(m_bytes.size()), m_at) != ssize_t(m_bytes.size())
            || ::fdatasync(m_fd) != 0)
            return false;
        m_at += m_bytes.size();
        return true;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_bytes;
    int m_fd = -1;
    off_t m_at = 0;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// One change on the library at the limit.
struct Change
{
    int count;                                           // the library's snippets before it
    std::function<void(SnippetLibrary &)> make;          // the change
    std::function<void(SnippetLibrary &)> undo;          // back to count snippets (unmeasured)
    std::function<Outcome<JournalProblem>(RecoveryJournal &)> record;
    qint64 entry;                                        // the bytes its journal entry takes
};

const Change &change(const std::string &name)
{
    static const std::map<std::string, Change> changes = [] {
        const EntrySizes &e = entrySizes();
        const int middle = kMaxSnippets / 2;
        std::map<std::string, Change> c;
        // Adding the last snippet the library takes.
        c["Add"] = {kMaxSnippets - 1, [](SnippetLibrary &lib) { lib.appendSnippet(kNew); },
                    [](SnippetLibrary &lib) { lib.deleteSnippet(lib.lastPosition()); },
                    [](RecoveryJournal &j) { return j.recordAppend(kNew); }, e.add};
        // Replacing the snippet in the middle.
        c["Replace"] = {kMaxSnippets, [=](SnippetLibrary &lib) { lib.replaceSnippet(middle, kNew); },
                        [](SnippetLibrary &) {}, [=](RecoveryJournal &j) { return j.recordReplace(middle, kNew); },
                        e.replace};
        // Deleting the first snippet: every later one moves down.
        c["Delete"] = {kMaxSnippets, [](SnippetLibrary &lib) { lib.deleteSnippet(0); },
                       [](SnippetLibrary &lib) { lib.appendSnippet(kNew); },
                       [](RecoveryJournal &j) { return j.recordDelete(0); }, e.remove};
        // Sorting by title, unsorted again afterwards.
        c["Sort"] = {kMaxSnippets, [](SnippetLibrary &lib) { lib.sortByTitle(); },
                     [](SnippetLibrary &lib) { lib.loadContent(StoredContent(content(kMaxSnippets))); },
                     [](RecoveryJournal &j) { return j.recordSort(); }, e.sort};
        return c;
    }();
    return changes.at(name);
}

using Clock = std::chrono::steady_clock;

// The change on the library alone.
void alone(benchmark::State &state, const std::string &name)
{
    const Change &c = change(name);
    SnippetLibrary lib;
    lib.loadContent(StoredContent(content(c.count)));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        c.make(lib);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        c.undo(lib);
    }
}

// The change with the journal, and the change followed by one synced write
// of the entry's size, turn about; the iteration's time is the one with the
// journal; the counters give the medians of both, in microseconds.
void beside(benchmark::State &state, const std::string &name)
{
    const Change &c = change(name);
    SnippetLibrary lib;
    lib.loadContent(StoredContent(content(c.count)));
    Journal j;
    SyncedFile plain(c.entry);
    std::vector<double> journaled, synced;
    bool journalFirst = true;
    for (auto _ : state) {
        double journalTime = 0;
        for (int k = 0; k < 2; ++k) {
            const bool journal = (k == 0) == journalFirst;
            const auto t0 = Clock::now();
            c.make(lib);
            const bool ok = journal ? c.record(j.journal).ok() : plain.write();
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            c.undo(lib);
            if (!ok) {
                state.SkipWithError("a write failed");
                return;
            }
            (journal ? journaled : synced).push_back(t * 1e6);
            if (journal)
                journalTime = t;
        }
        journalFirst = !journalFirst;
        state.SetIterationTime(journalTime);
    }
    state.counters["journal_us"] = median(journaled);
    state.counters["fdatasync_us"] = median(synced);
}

// A bare fdatasync of a small write appended to a file, for reference.
void BM_Fdatasync(benchmark::State &state)
{
    SyncedFile file(64);
    for (auto _ : state) {
        if (!file.write()) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}
BENCHMARK(BM_Fdatasync)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The editor's typed text, last value wins: appended to the journal (the
// superseded ones compacted away once they make up most of it), against a
// small file of its own written whole (QSaveFile: a new file synced and
// renamed over the old, then the folder synced), for the question whether
// the text belongs in a file of its own.
SnippetRecord typedText(int n)
{
    return SnippetRecord{QStringLiteral("typed %1").arg(n), QStringLiteral("keys"), QString(1024, QChar(u'a' + n % 26))};
}

void BM_EditorText_Journal(benchmark::State &state)
{
    Journal j;
    int n = 0;
    for (auto _ : state) {
        if (j.journal.recordEditorText(typedText(++n)).failed()) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}
BENCHMARK(BM_EditorText_Journal)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a key costs the user-interface thread while typing goes on: a code
// of 64 KiB handed to the journal's writer thread (recordEditorTextLater),
// which writes and syncs it meanwhile; the time per hand-over, however
// long the disk takes. The writer thread's work is waited for once, after
// the runs.
void BM_EditorText_HandedOver(benchmark::State &state)
{
    Journal j;
    QString code;
    while (code.size() < 64 * 1024)
        code += QStringLiteral("    total += item[i] * weight; // a line of code\r\n");
    int n = 0;
    for (auto _ : state) {
        code[0] = QChar(u'a' + ++n % 26);
        j.journal.recordEditorTextLater(EditorTexts{-1, SnippetRecord{QStringLiteral("typed"), QString(), code}});
    }
    j.journal.settle();
    if (j.journal.isStopped())
        state.SkipWithError("the write failed");
}
BENCHMARK(BM_EditorText_HandedOver)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EditorText_WholeFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snipward.dat.typed"));
    int n = 0;
    for (auto _ : state) {
        const SnippetRecord r = typedText(++n);
        QSaveFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write((r.Title + r.Keywords + r.Code).toUtf8()) < 0 || !f.commit()
            || syncFolder(dir.path()).failed()) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}
BENCHMARK(BM_EditorText_WholeFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The version unsaved work was made on, kept beside the journal once for
// each new base (the first entry after a read or a save): a hard link to
// the library file, or where the folder allows none, a copy of its bytes
// written, fdatasynced and read back; against a plain write of the file's
// bytes and one fdatasync. The largest library's file, as read.
struct ReadLibrary
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("snipward.dat"));
    QString base = recoveryJournalPath(path) + QLatin1String(kVersionFileSuffix);
    SnippetLibrary library;
    ReadLibrary()
    {
        QFile file(path);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(largestFile()) != largestFile().size())
            qFatal("cannot write the library in %s", qPrintable(dir.path()));
        file.close();
        library.loadContent(StoredContent(content(kMaxSnippets)));
        FileVersion version = FileVersion::statusOf(path);
        version.hash = ContentHash::of(largestFile());
        library.setFileState(LibraryFileState::whole(path, version));
    }
};

void keepingBase(benchmark::State &state, VersionFileBy by)
{
    ReadLibrary r;
    for (auto _ : state) {
        if (!keepLibraryVersion(r.library, r.base, by)) {
            state.SkipWithError("the base could not be kept");
            break;
        }
    }
}

void BM_Base_Link(benchmark::State &state) { keepingBase(state, VersionFileBy::LinkWhereAllowed); }
BENCHMARK(BM_Base_Link)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Base_Copy(benchmark::State &state) { keepingBase(state, VersionFileBy::Copy); }
BENCHMARK(BM_Base_Copy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Base_PlainWrite(benchmark::State &state)
{
    ReadLibrary r;
    const QByteArray name = QFile::encodeName(r.base);
    for (auto _ : state) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool ok = fd >= 0 && ::write(fd, largestFile().constData(), size_t(largestFile().size())) == largestFile().size()
            && ::fdatasync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}
BENCHMARK(BM_Base_PlainWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

const char *const kChanges[] = {"Add", "Replace", "Delete", "Sort"};

void registerChanges()
{
    for (const char *name : kChanges) {
        benchmark::RegisterBenchmark((std::string("BM_") + name).c_str(), alone, std::string(name))
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("BM_") + name + "_Journal").c_str(), beside, std::string(name))
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    }
}

// Prints the runs as usual and keeps each benchmark's time and counters
// (the medians when the runs are repeated) for the table of goals.
struct Figures
{
    double time = -1, journal = -1, synced = -1;
};

Figures figuresOf(const benchmark::BenchmarkReporter::Run &r)
{
    Figures f;
    f.time = r.GetAdjustedRealTime();
    if (auto it = r.counters.find("journal_us"); it != r.counters.end())
        f.journal = it->second.value;
    if (auto it = r.counters.find("fdatasync_us"); it != r.counters.end())
        f.synced = it->second.value;
    return f;
}

class GoalReporter : public bench::GoalReporter<Figures>
{
public:
    GoalReporter() : bench::GoalReporter<Figures>(figuresOf, Figures{}) {}

    // false when a measured row misses its goal
    bool printGoals() const
    {
        bool ok = true;
        std::printf("\n%-8s %7s %10s %10s %12s %8s %7s %6s\n", "Change", "entry", "alone", "journal", "+fdatasync",
                    "own", "ratio", "goal");
        for (const char *name : kChanges) {
            const Figures a = figures(std::string("BM_") + name), b = figures(std::string("BM_") + name + "_Journal");
            if (a.time < 0 || b.journal < 0 || b.synced <= 0)
                continue; // filtered out of this run
            const double ratio = b.journal / b.synced;
            const bool met = ratio <= 1.2;
            ok = ok && met;
            std::printf("%-8s %5lld B %10.1f %10.1f %12.1f %8.1f %6.2fx %6s %s\n", name,
                        static_cast<long long>(change(name).entry), a.time, b.journal, b.synced, b.journal - b.synced,
                        ratio, "1.2x", met ? "met" : "MISSED");
        }
        if (const Figures f = figures("BM_Fdatasync"); f.time >= 0)
            std::printf("%-8s %5d B %10s %10s %12.1f\n", "fdatasync", 64, "", "", f.time);
        std::printf("(microseconds; journal and +fdatasync: medians, measured turn about in one loop; +fdatasync:\n"
                    " the change, then a plain write of the entry's size and fdatasync; own: the journal's\n"
                    " time beyond that; goal: journal <= 1.2 x the change plus one fdatasync; %s)\n",
                    basis());
        return ok;
    }

};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    registerChanges();
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.printGoals();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
