// SPDX-License-Identifier: GPL-3.0-or-later
// The largest library (32,767 snippets, 1 KiB of code each): decoding,
// reading, saving, sorting, searching, filling the title list and deleting,
// each beside the plain operation it is measured against. After the runs a
// table gives each measure against its reference and its goal (medians when
// the runs are repeated: --benchmark_repetitions=5).

#include "library/file/libraryfile.h"
#include "library/model/codepage.h"
#include "library/model/search.h"
#include "bench/largestlibrary.h"
#include "bench/readloop.h"
#include "tests/support/library.h"
#include "ui/main/titlelist.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include "goalreporter.h"

using namespace snip;
using test::LibraryContent;
using bench::bigLibrary;

namespace {

const LibraryContent &sized(int count, bool accented = false)
{
    static std::map<std::pair<int, bool>, LibraryContent> libs;
    auto it = libs.find({count, accented});
    if (it == libs.end())
        it = libs.emplace(std::pair{count, accented}, bigLibrary(count, accented)).first;
    return it->second;
}

const LibraryContent &largest(bool accented = false)
{
    return sized(kMaxSnippets, accented);
}

// The largest library's file in a folder of its own in the temporary folder
// (TMPDIR: best on the disk a library lives on), and the library read from
// it as the program keeps it.
struct Kept
{
    SnippetLibrary lib;
    QTemporaryDir dir;
    QByteArray file;
    qint64 textBytes = 0;
    explicit Kept(bool accented)
    {
        file = test::serializeLibrary(largest(accented));
        QFile f(libraryPath(dir.path()));
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        f.close();
        if (ReadLibraryFile(lib, dir.path()).result.failed())
            qFatal("cannot read %s", qPrintable(f.fileName()));
        for (const StoredSnippet &s : lib.storedSnippets())
            textBytes += s.titleBytes().size() + s.keywordsBytes().size() + s.codeBytes().size();
    }
};

Kept &kept(bool accented = false)
{
    static Kept plain(false), marked(true);
    return accented ? marked : plain;
}

// Decoding every text of the largest library, against Latin-1 widening
// alone (QString::fromLatin1) of the same bytes.
template <bool reference>
void decodeTexts(benchmark::State &state)
{
    const Kept &k = kept(true);
    for (auto _ : state) {
        qsizetype chars = 0;
        for (const StoredSnippet &s : k.lib.storedSnippets()) {
            for (QByteArrayView t : {s.titleBytes(), s.keywordsBytes(), s.codeBytes()}) {
                const QString text = reference ? QString::fromLatin1(t) : decodeAnsi(t);
                chars += text.size();
            }
        }
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(state.iterations() * k.textBytes);
}
void BM_Decode(benchmark::State &state) { decodeTexts<false>(state); }
void BM_Decode_Latin1Widening(benchmark::State &state) { decodeTexts<true>(state); }
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Latin1Widening)->Unit(benchmark::kMillisecond);

// Reading the largest file into a library (its bytes into memory of the
// program's own, their hash, the file's status before and after, the
// parse), against reading its bytes into a fresh buffer (open, read,
// close).
void BM_Read(benchmark::State &state)
{
    const Kept &k = kept();
    bench::readLibraryEachIteration(state, k.dir.path(), k.file.size());
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Read_RawRead(benchmark::State &state)
{
    const Kept &k = kept();
    const QByteArray path = QFile::encodeName(libraryPath(k.dir.path()));
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, 0, SEEK_SET);
        char *buffer = static_cast<char *>(std::malloc(size_t(size)));
        for (off_t at = 0; at < size;) {
            const ssize_t n = ::read(fd, buffer + at, size_t(size - at));
            if (n <= 0)
                break;
            at += n;
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer);
        std::free(buffer);
    }
    state.SetBytesProcessed(state.iterations() * k.file.size());
}
BENCHMARK(BM_Read_RawRead)->Unit(benchmark::kMillisecond);

// A search through every snippet without a match (All), against memmem
// over the same texts' bytes.
const QString kNeedle = QStringLiteral("not in any snippet");

template <bool accented>
void search(benchmark::State &state)
{
    const Kept &k = kept(accented);
    const QString needle = searchNeedle(kNeedle);
    for (auto _ : state)
        benchmark::DoNotOptimize(findSnippet(k.lib, 0, needle, SearchLocation::All));
    state.SetBytesProcessed(state.iterations() * k.textBytes);
}

template <bool accented>
void memmemTexts(benchmark::State &state)
{
    const Kept &k = kept(accented);
    const QByteArray needle = kNeedle.toLatin1();
    for (auto _ : state) {
        int hits = 0;
        for (const StoredSnippet &s : k.lib.storedSnippets())
            for (QByteArrayView t : {s.keywordsBytes(), s.codeBytes(), s.titleBytes()})
                hits += ::memmem(t.data(), size_t(t.size()), needle.constData(), size_t(needle.size())) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(state.iterations() * k.textBytes);
}
void BM_SearchAscii(benchmark::State &state) { search<false>(state); }
void BM_SearchAscii_Memmem(benchmark::State &state) { memmemTexts<false>(state); }
void BM_SearchAccented(benchmark::State &state) { search<true>(state); }
void BM_SearchAccented_Memmem(benchmark::State &state) { memmemTexts<true>(state); }
BENCHMARK(BM_SearchAscii)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAscii_Memmem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAccented)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAccented_Memmem)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving the largest library as the program holds it once read from its
// file (the save lock and its notes, write, fdatasync, the backup, the
// exchange with the library and the look at what it displaced, the folder
// sync), against writing the same bytes to a new file with write and fsync;
// and the same save where the exchange is refused (the library linked
// aside and looked at, then a rename).
void BM_Save(benchmark::State &state)
{
    Kept &k = kept();
    for (auto _ : state) {
        if (WriteLibraryFile(k.lib, k.dir.path()).failed()) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * k.file.size());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime();


void BM_Save_RawWriteFsync(benchmark::State &state)
{
    const Kept &k = kept();
    const QByteArray path = QFile::encodeName(libraryPath(k.dir.path()) + QStringLiteral(".raw"));
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (qsizetype at = 0; at < k.file.size();) {
            const ssize_t n = ::write(fd, k.file.constData() + at, size_t(k.file.size() - at));
            if (n <= 0)
                break;
            at += n;
        }
        ::fsync(fd);
        ::close(fd);
        state.PauseTiming();
        ::unlink(path.constData()); // a new file each time, as a save writes
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * k.file.size());
}
BENCHMARK(BM_Save_RawWriteFsync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Save_NoExchange(benchmark::State &state)
{
    Kept &k = kept();
    const SaveFileFactory noExchange = [](const QString &path) {
        return std::make_unique<LibrarySaveFile>(path, SaveSeams{.between = {}, .exchange = false, .links = true});
    };
    for (auto _ : state) {
        if (WriteLibraryFile(k.lib, k.dir.path(), noExchange).failed()) {
            state.SkipWithError("the save failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * k.file.size());
}
BENCHMARK(BM_Save_NoExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a save looks at before it replaces the largest library: the file's
// status where that vouches for its content, against the hash of all of
// the file where it cannot (coarse times, as on FAT and exFAT, or a change
// within the clock's tick of the last look).
void lookBeforeSave(benchmark::State &state, bool statusVouches)
{
    Kept &k = kept();
    LibraryFileState known = k.lib.fileState();
    known.version = FileVersion::statusOf(known.path);
    known.version.hash = ContentHash::of(k.file);
    known.version.raced = !statusVouches;
    for (auto _ : state) {
        if (replaceDoubt(known) != ReplaceDoubt::None) {
            state.SkipWithError("the library looks changed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * k.file.size());
}
void BM_LookBeforeSave_ContentCompared(benchmark::State &state) { lookBeforeSave(state, false); }
void BM_LookBeforeSave_StatusVouches(benchmark::State &state) { lookBeforeSave(state, true); }
BENCHMARK(BM_LookBeforeSave_ContentCompared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookBeforeSave_StatusVouches)->Unit(benchmark::kMillisecond)->UseRealTime();

// Sorting by title (the exchange procedure's exact order), against
// std::sort of the same titles.
void BM_Sort(benchmark::State &state)
{
    SnippetLibrary lib;
    const Kept &k = kept();
    for (auto _ : state) {
        state.PauseTiming();
        StoredContent unsorted{k.lib.storedSnippets(), k.lib.lastIndex(), {}};
        lib.loadContent(std::move(unsorted));
        state.ResumeTiming();
        lib.sortByTitle();
        benchmark::DoNotOptimize(lib.stored(0).titleBytes().data());
    }
}
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond);

void BM_Sort_StdSortTitles(benchmark::State &state)
{
    std::vector<QString> titles;
    for (const SnippetRecord &r : largest().snippets)
        titles.push_back(r.Title);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<QString> copy = titles;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_Sort_StdSortTitles)->Unit(benchmark::kMillisecond);

// The list follows a reset of the library (as after a read): the library
// takes new content and the list shows it again.
void BM_FillTitleList(benchmark::State &state)
{
    SnippetLibrary lib;
    TitleList list(lib);
    list.resize(273, 101);
    list.show();
    SnippetLibrary source;
    test::loadContent(source, sized(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        StoredContent copy{source.storedSnippets(), source.lastIndex(), {}};
        state.ResumeTiming();
        lib.loadContent(std::move(copy));
        list.selectPosition(0);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FillTitleList)->Arg(1000)->Arg(kMaxSnippets)->Unit(benchmark::kMillisecond);

// Deleting resets the library; the list follows it.
void BM_DeleteFirstAndRefill(benchmark::State &state)
{
    SnippetLibrary lib;
    TitleList list(lib);
    list.resize(273, 101);
    list.show();
    const Kept &k = kept();
    for (auto _ : state) {
        state.PauseTiming();
        lib.loadContent(StoredContent{k.lib.storedSnippets(), k.lib.lastIndex(), {}});
        QApplication::processEvents();
        state.ResumeTiming();
        const int next = lib.deleteSnippet(0);
        list.selectPosition(next);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_DeleteFirstAndRefill)->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each benchmark's time (the median when
// the runs are repeated) for the table of goals.
double timeOf(const benchmark::BenchmarkReporter::Run &r) { return r.GetAdjustedRealTime(); }

class GoalReporter : public bench::GoalReporter<double>
{
public:
    GoalReporter() : bench::GoalReporter<double>(timeOf, -1) {}

    // false when a measured row misses its goal
    bool printGoals() const
    {
        struct Row
        {
            const char *what, *measured, *reference;
            double goal;
        };
        const Row rows[] = {
            {"decode vs Latin-1 widening", "BM_Decode", "BM_Decode_Latin1Widening", 0},
            {"read vs raw read", "BM_Read", "BM_Read_RawRead", 0},
            {"search ASCII vs memmem", "BM_SearchAscii", "BM_SearchAscii_Memmem", 5.0},
            {"search accented vs search ASCII", "BM_SearchAccented", "BM_SearchAscii", 1.5},
            {"search accented vs memmem", "BM_SearchAccented", "BM_SearchAccented_Memmem", 0},
            {"save vs raw write + fsync", "BM_Save", "BM_Save_RawWriteFsync", 1.5},
            {"look before a save: content vs status", "BM_LookBeforeSave_ContentCompared",
             "BM_LookBeforeSave_StatusVouches", 0},
            {"sort vs std::sort of the titles", "BM_Sort", "BM_Sort_StdSortTitles", 2.0},
        };
        bool ok = true;
        std::printf("\n%-34s %12s %12s %7s %6s\n", "Measure (ms)", "measured", "reference", "ratio", "goal");
        for (const Row &row : rows) {
            const double a = figures(row.measured), b = figures(row.reference);
            if (a < 0 || b < 0)
                continue; // filtered out of this run
            const double ratio = a / b;
            const bool met = row.goal == 0 || ratio <= row.goal;
            ok = ok && met;
            char goal[16] = "-";
            if (row.goal > 0)
                std::snprintf(goal, sizeof goal, "%.2gx", row.goal);
            std::printf("%-34s %12.2f %12.2f %6.2fx %6s %s\n", row.what, a, b, ratio, goal,
                        row.goal > 0 ? (met ? "met" : "MISSED") : "");
        }
        std::printf("(%s)\n", basis());
        return ok;
    }

};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.printGoals();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
