// The largest library (32,767 snippets, 1 KiB of code each): reading,
// writing, filling the title list, sorting, searching and deleting.

#include "library/libraryfile.h"
#include "library/search.h"
#include "ui/main/titlelist.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <benchmark/benchmark.h>

using namespace snip;

namespace {

LibraryContent bigLibrary(int count = kMaxSnippets, int distinctTitles = 2000)
{
    QRandomGenerator rng(42);
    LibraryContent lib;
    lib.snippets.clear();
    lib.snippets.reserve(size_t(count));
    QString code;
    for (int i = 0; i < 1024; ++i)
        code.append(QChar(u'a' + i % 26));
    for (int i = 0; i < count; ++i) {
        const QString title = QStringLiteral("Snippet %1").arg(rng.bounded(distinctTitles));
        QString c = code;
        c[rng.bounded(1000)] = QChar(u'A' + rng.bounded(26)); // not all texts alike
        lib.snippets.push_back({title, QStringLiteral("keyword list %1").arg(i), c});
    }
    lib.lastIndex = TaggedIndex::of(count - 1);
    return lib;
}

const LibraryContent &shared()
{
    static const LibraryContent lib = bigLibrary();
    return lib;
}

// A library of state.range(0) snippets, to show how the cost grows.
const LibraryContent &sized(int count)
{
    static std::map<int, LibraryContent> libs;
    auto it = libs.find(count);
    if (it == libs.end())
        it = libs.emplace(count, bigLibrary(count)).first;
    return it->second;
}

void BM_WriteLibrary(benchmark::State &state)
{
    QTemporaryDir dir;
    SnippetLibrary lib;
    lib.loadContent(sized(int(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteLibraryFile(lib, dir.path()).has_value());
    state.SetBytesProcessed(state.iterations() * serializeLibrary(lib.content()).size());
}
BENCHMARK(BM_WriteLibrary)->Arg(8192)->Arg(16384)->Arg(kMaxSnippets)->Unit(benchmark::kMillisecond);

void BM_ReadLibrary(benchmark::State &state)
{
    QTemporaryDir dir;
    SnippetLibrary lib;
    lib.loadContent(sized(int(state.range(0))));
    WriteLibraryFile(lib, dir.path());
    for (auto _ : state) {
        SnippetLibrary read;
        ReadLibraryFile(read, dir.path());
        benchmark::DoNotOptimize(read.count());
    }
}
BENCHMARK(BM_ReadLibrary)->Arg(8192)->Arg(16384)->Arg(kMaxSnippets)->Unit(benchmark::kMillisecond);

// The list follows a reset of the library (as after a read): the library
// takes new content and the list shows it again.
void BM_FillTitleList(benchmark::State &state)
{
    SnippetLibrary lib;
    TitleList list(lib);
    list.resize(273, 101);
    list.show();
    const LibraryContent &content = sized(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        LibraryContent copy = content;
        state.ResumeTiming();
        lib.loadContent(std::move(copy));
        list.selectPosition(0);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FillTitleList)->Arg(8192)->Arg(16384)->Arg(kMaxSnippets)->Unit(benchmark::kMillisecond);

// Sorting: the exchange order against a plain std::sort of the same titles.
void BM_SortByTitle(benchmark::State &state)
{
    SnippetLibrary lib;
    for (auto _ : state) {
        state.PauseTiming();
        lib.loadContent(shared());
        state.ResumeTiming();
        lib.sortByTitle();
        benchmark::DoNotOptimize(lib.content().snippets.data());
    }
}
BENCHMARK(BM_SortByTitle)->Unit(benchmark::kMillisecond);

void BM_StdSortTitles(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<SnippetRecord> snippets = shared().snippets;
        state.ResumeTiming();
        std::sort(snippets.begin(), snippets.end(),
                  [](const SnippetRecord &a, const SnippetRecord &b) { return a.Title < b.Title; });
        benchmark::DoNotOptimize(snippets.data());
    }
}
BENCHMARK(BM_StdSortTitles)->Unit(benchmark::kMillisecond);

// A search that examines every snippet and finds nothing, against a plain
// case-insensitive scan of the same texts.
void BM_SearchAllNoMatch(benchmark::State &state)
{
    SnippetLibrary lib;
    lib.loadContent(shared());
    const QString needle = searchNeedle(u"not in any snippet");
    for (auto _ : state)
        benchmark::DoNotOptimize(findSnippet(lib, 0, needle, SearchLocation::All));
}
BENCHMARK(BM_SearchAllNoMatch)->Unit(benchmark::kMillisecond);

void BM_PlainCaseInsensitiveScan(benchmark::State &state)
{
    const LibraryContent &lib = shared();
    const QString needle = QStringLiteral("not in any snippet");
    for (auto _ : state) {
        int hits = 0;
        for (const SnippetRecord &r : lib.snippets) {
            hits += QStringView(r.Keywords).contains(needle, Qt::CaseInsensitive);
            hits += QStringView(r.Code).contains(needle, Qt::CaseInsensitive);
            hits += QStringView(r.Title).contains(needle, Qt::CaseInsensitive);
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainCaseInsensitiveScan)->Unit(benchmark::kMillisecond);

// Deleting resets the library; the list follows it.
void BM_DeleteFirstAndRefill(benchmark::State &state)
{
    SnippetLibrary lib;
    TitleList list(lib);
    list.resize(273, 101);
    list.show();
    for (auto _ : state) {
        state.PauseTiming();
        lib.loadContent(shared());
        QApplication::processEvents();
        state.ResumeTiming();
        const int next = lib.deleteSnippet(0);
        list.selectPosition(next);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_DeleteFirstAndRefill)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
