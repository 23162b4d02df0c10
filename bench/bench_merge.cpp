// SPDX-License-Identifier: GPL-3.0-or-later
// Merging the largest library (32,767 snippets, 1 KiB of code each) with
// the file another copy saved, a hundred changes on each side, beside
// reading the same library from its file, in the same run; and the memory
// the library holds with its base kept, per byte of text. A table of goals
// follows the runs (medians when they are repeated:
// --benchmark_repetitions=5).

#include "library/file/libraryfile.h"
#include "library/sync/librarymerge.h"
#include "bench/largestlibrary.h"
#include "bench/readloop.h"
#include "tests/support/library.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <benchmark/benchmark.h>

#include "goalreporter.h"

using namespace snip;
using test::LibraryContent;

namespace {

// A hundred changes on each side: 40 replaced, 30 deleted, 30 added,
// spread over the library; the file replaces 10 of the snippets this copy
// replaced too (conflicts).
void change(LibraryContent &content, int offset)
{
    auto &s = content.snippets;
    for (int i = 0; i < 40; ++i) {
        SnippetRecord &r = s[size_t((i * 797 + (i < 10 ? 11 : offset)) % int(s.size()))];
        r.Code += QStringLiteral("changed %1").arg(offset);
    }
    for (int i = 0; i < 30; ++i)
        s.erase(s.begin() + (i * 1031 + offset * 3) % int(s.size()));
    for (int i = 0; i < 30; ++i)
        s.push_back({QStringLiteral("added %1 %2").arg(offset).arg(i), {}, QStringLiteral("new code")});
    content.lastIndex = TaggedIndex::of(int(s.size()) - 1);
}

// Bytes allocated and kept (the heap and the blocks it maps).
size_t allocated()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct Sides
{
    QTemporaryDir dir;
    QByteArray fileBytes;
    SnippetLibrary own;                // read from the file, then changed here
    std::vector<StoredSnippet> file;   // the file as the other copy saved it, read apart
    qint64 textBytes = 0;

    Sides()
    {
        const LibraryContent &largest = bench::bigLibrary(kMaxSnippets);
        fileBytes = test::serializeLibrary(largest);
        QFile f(libraryPath(dir.path()));
        if (!f.open(QIODevice::WriteOnly) || f.write(fileBytes) != fileBytes.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        f.close();
        if (ReadLibraryFile(own, dir.path()).result.failed())
            qFatal("cannot read %s", qPrintable(f.fileName()));
        for (const StoredSnippet &s : own.storedSnippets())
            textBytes += s.titleBytes().size() + s.keywordsBytes().size() + s.codeBytes().size();

        LibraryContent here = test::contentOf(own);
        change(here, 11);
        // The edits as the program makes them: replace in place, delete, append.
        for (int i = 0; i < 40; ++i) {
            const int at = (i * 797 + 11) % own.count();
            own.replaceSnippet(at, here.snippets[size_t(at)]);
        }
        for (int i = 0; i < 30; ++i)
            own.deleteSnippet((i * 1031 + 33) % own.count());
        for (int i = 0; i < 30; ++i)
            own.appendSnippet(here.snippets[here.snippets.size() - 30 + size_t(i)]);

        LibraryContent there = largest;
        change(there, 400);
        StoredContent parsed;
        if (!parseLibrary(test::serializeLibrary(there), parsed).readable())
            qFatal("cannot parse the other side");
        file = std::move(parsed.snippets);
    }
};

Sides &sides()
{
    static Sides s;
    return s;
}

void BM_Merge(benchmark::State &state)
{
    const Sides &s = sides();
    int conflicts = 0;
    for (auto _ : state) {
        const MergeResult r = mergeWithFile(s.own, s.file);
        conflicts = int(r.conflicts.size());
        benchmark::DoNotOptimize(r.snippets.data());
    }
    state.counters["conflicts"] = conflicts;
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

// The same merge with this copy's changes found by a diff with the base, as
// for a library that does not know them (a recovery file's, say).
void BM_MergeFoundByDiff(benchmark::State &state)
{
    const Sides &s = sides();
    for (auto _ : state) {
        const MergeResult r = mergeLibraries(s.own.base(), s.own.storedSnippets(), s.file);
        benchmark::DoNotOptimize(r.snippets.data());
    }
}
BENCHMARK(BM_MergeFoundByDiff)->Unit(benchmark::kMillisecond);

// The same when this copy sorted its library since the base: every snippet
// is matched by its texts, and the result sorted.
void BM_MergeSortedHere(benchmark::State &state)
{
    const Sides &s = sides();
    SnippetLibrary sorted;
    sorted.loadContent(StoredContent{s.own.storedSnippets(), s.own.lastIndex(), {}});
    sorted.setBase(s.own.base(), s.own.origins());
    sorted.sortByTitle();
    for (auto _ : state) {
        const MergeResult r = mergeWithFile(sorted, s.file);
        benchmark::DoNotOptimize(r.snippets.data());
    }
}
BENCHMARK(BM_MergeSortedHere)->Unit(benchmark::kMillisecond);

// Reading the same library from its file, with bench_library's read loop.
void BM_Read(benchmark::State &state)
{
    const Sides &s = sides();
    bench::readLibraryEachIteration(state, s.dir.path(), s.fileBytes.size());
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

// What a library read from the largest file holds in memory, with its base
// and without, per byte of text.
void BM_MemoryWithBase(benchmark::State &state)
{
    const Sides &s = sides();
    double withBase = 0, base = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = allocated();
        {
            SnippetLibrary read;
            if (ReadLibraryFile(read, s.dir.path()).result.failed()) {
                state.SkipWithError("the read failed");
                break;
            }
            const size_t held = allocated() - before;
            read.setBase({});
            const size_t withoutBase = allocated() - before;
            withBase = double(held) / double(s.textBytes);
            base = double(held - withoutBase) / double(s.textBytes);
        }
        state.ResumeTiming();
    }
    state.counters["with_base_per_text_byte"] = withBase;
    state.counters["base_per_text_byte"] = base;
}
BENCHMARK(BM_MemoryWithBase)->Iterations(3);

struct Figures
{
    double time = -1, withBase = -1, base = -1;
};
Figures figuresOf(const benchmark::BenchmarkReporter::Run &r)
{
    Figures f{r.GetAdjustedRealTime()};
    if (auto it = r.counters.find("with_base_per_text_byte"); it != r.counters.end())
        f.withBase = it->second;
    if (auto it = r.counters.find("base_per_text_byte"); it != r.counters.end())
        f.base = it->second;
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
        auto row = [&](const char *what, double measured, double reference, double goal, const char *unit) {
            if (measured < 0 || reference < 0)
                return; // filtered out of this run
            const double ratio = measured / reference;
            const bool met = ratio <= goal;
            ok = ok && met;
            std::printf("%-40s %10.2f %-4s %10.2f %-4s %6.2fx %5.2gx %s\n", what, measured, unit, reference, unit,
                        ratio, goal, met ? "met" : "MISSED");
        };
        std::printf("\n%-40s %15s %15s %7s %6s\n", "Measure", "measured", "reference", "ratio", "goal");
        const Figures merge = figures("BM_Merge"), read = figures("BM_Read"), memory = figures("BM_MemoryWithBase/iterations:3");
        row("merge, 100 changes a side, vs read", merge.time, read.time, 1.0, "ms");
        if (const double byDiff = figures("BM_MergeFoundByDiff").time; byDiff >= 0 && read.time >= 0)
            std::printf("(this copy's changes found by a diff: %.2f ms, %.2fx the read)\n", byDiff, byDiff / read.time);
        if (const double sorted = figures("BM_MergeSortedHere").time; sorted >= 0 && read.time >= 0)
            std::printf("(sorted here: %.2f ms, %.2fx the read)\n", sorted, sorted / read.time);
        if (memory.withBase >= 0) {
            const double mib = double(sides().textBytes) / (1024.0 * 1024.0);
            row("memory with the base kept vs text", memory.withBase * mib, mib, 2.2, "MiB");
            std::printf("(the base alone: %.2f MiB, %.3fx the text)\n", memory.base * mib, memory.base);
        }
        std::printf("(%s)\n", basis());
        return ok;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.printGoals();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
