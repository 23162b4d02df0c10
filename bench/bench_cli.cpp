// SPDX-License-Identifier: GPL-3.0-or-later
// The command line, as the real program (a copy of the built executable
// beside the library it reads), each measure beside its reference in the
// same run: `snipwarden list` and `snipwarden show` on the largest library
// (32,767 snippets, 1 KiB of code each) against the same executable's
// `--version` plus a plain read of the library file; an import of 10,000
// snippets into a library of 20,000 against a save of the result. A table
// of goals follows the runs (medians when they are repeated:
// --benchmark_repetitions=5).

#include "bench/largestlibrary.h"
#include "library/base/posixfile.h"
#include "library/file/libraryfile.h"
#include "library/file/snippetexchange.h"
#include "tests/support/library.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>
#include <benchmark/benchmark.h>

#include "goalreporter.h"

extern char **environ;

using namespace snip;

namespace {

constexpr int kImported = 10000;
constexpr int kImportedInto = 20000;

// The program's folder with its copy, the largest library, and the files
// the import takes.
struct Setup
{
    QTemporaryDir dir;
    QString program;
    QByteArray largest, smaller; // library files
    QString importFile;
    QString lastTitle = QStringLiteral("The very last snippet");

    Setup()
    {
        program = dir.filePath(QStringLiteral("snipwarden"));
        QFile::copy(QStringLiteral(SNIPWARDEN_PROGRAM), program);
        test::LibraryContent big = bench::bigLibrary(kMaxSnippets);
        big.snippets.back().Title = lastTitle;
        largest = test::serializeLibrary(big);
        smaller = test::serializeLibrary(bench::bigLibrary(kImportedInto));
        // Snippets the library does not hold: all of them come in.
        test::LibraryContent other = bench::bigLibrary(kImported, true);
        importFile = dir.filePath(QStringLiteral("import.json"));
        QFile f(importFile);
        f.open(QIODevice::WriteOnly);
        f.write(writeSnippetJson(other.snippets));
    }

    void putLibrary(const QByteArray &bytes) const
    {
        QFile f(libraryPath(dir.path()));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
        QFile::remove(libraryPath(dir.path()) + QLatin1String(kBackupSuffix));
    }
};

const Setup &setup()
{
    static const Setup s;
    return s;
}

// Runs the program with these arguments, its output thrown away; its status.
int runProgram(const QStringList &args)
{
    const QByteArray program = QFile::encodeName(setup().program);
    std::vector<QByteArray> bytes{program};
    for (const QString &a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void command(benchmark::State &state, const QStringList &args)
{
    setup().putLibrary(setup().largest);
    for (auto _ : state) {
        if (runProgram(args) != 0) {
            state.SkipWithError("the command failed");
            break;
        }
    }
}

void BM_List(benchmark::State &state)
{
    command(state, {QStringLiteral("list")});
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->UseRealTime();

// The title of the last snippet: every title before it is looked at.
void BM_Show(benchmark::State &state)
{
    command(state, {QStringLiteral("show"), setup().lastTitle});
}
BENCHMARK(BM_Show)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library file read whole into memory: fresh memory, as a program
// that starts has (fresh: mapped for the read and unmapped after it), or
// this process's own, which the allocator keeps between reads.
bool readLibraryFile(bool freshMemory)
{
    const QByteArray path = QFile::encodeName(libraryPath(setup().dir.path()));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool read = false;
    if (freshMemory) {
        const size_t size = size_t(setup().largest.size());
        void *memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            size_t done = 0;
            for (ssize_t n = 1; done < size && n > 0; done += size_t(std::max<ssize_t>(n, 0)))
                n = ::read(fd, static_cast<char *>(memory) + done, size - done);
            read = done == size;
            benchmark::DoNotOptimize(memory);
            ::munmap(memory, size);
        }
    } else {
        QByteArray bytes;
        read = readWhole(fd, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    ::close(fd);
    return read;
}

// The reference: the same executable's --version, then the library file
// read whole into fresh memory (or, with 1, into this process's own).
void BM_VersionAndRead(benchmark::State &state)
{
    setup().putLibrary(setup().largest);
    for (auto _ : state) {
        if (runProgram({QStringLiteral("--version")}) != 0) {
            state.SkipWithError("--version failed");
            break;
        }
        if (!readLibraryFile(state.range(0) == 0)) {
            state.SkipWithError("the read failed");
            break;
        }
    }
}
BENCHMARK(BM_VersionAndRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Import(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        setup().putLibrary(setup().smaller);
        state.ResumeTiming();
        if (runProgram({QStringLiteral("import"), setup().importFile}) != 0) {
            state.SkipWithError("the import failed");
            break;
        }
    }
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: a save of the library the import makes (the window's
// save, in this process).
void BM_SaveOfTheResult(benchmark::State &state)
{
    setup().putLibrary(setup().smaller);
    if (runProgram({QStringLiteral("import"), setup().importFile}) != 0) {
        state.SkipWithError("the import failed");
        return;
    }
    SnippetLibrary lib;
    if (ReadLibraryFile(lib, setup().dir.path()).result.failed() || lib.count() != kImported + kImportedInto) {
        state.SkipWithError("the result could not be read");
        return;
    }
    for (auto _ : state) {
        lib.markChanged();
        if (WriteLibraryFile(lib, setup().dir.path()).failed()) {
            state.SkipWithError("the save failed");
            break;
        }
    }
}
BENCHMARK(BM_SaveOfTheResult)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Figures
{
    double time = -1;
};
Figures figuresOf(const benchmark::BenchmarkReporter::Run &r)
{
    return {r.GetAdjustedRealTime()};
}

class GoalReporter : public bench::GoalReporter<Figures>
{
public:
    GoalReporter() : bench::GoalReporter<Figures>(figuresOf, Figures{}) {}

    // false when a measured row misses its goal
    bool printGoals() const
    {
        bool ok = true;
        auto row = [&](const char *what, double measured, double reference, double goal) {
            if (measured < 0 || reference < 0)
                return; // filtered out of this run
            const double ratio = measured / reference;
            const bool met = ratio <= goal;
            ok = ok && met;
            std::printf("%-44s %8.2f ms %8.2f ms %6.2fx %5.2gx %s\n", what, measured, reference, ratio, goal,
                        met ? "met" : "MISSED");
        };
        std::printf("\n%-44s %11s %11s %7s %6s\n", "Measure", "measured", "reference", "ratio", "goal");
        const double reference = figures("BM_VersionAndRead/0").time;
        row("list, largest library, vs --version + read", figures("BM_List").time, reference, 1.5);
        row("show, largest library, vs --version + read", figures("BM_Show").time, reference, 1.5);
        row("import 10,000 into 20,000 vs a save of it", figures("BM_Import").time,
            figures("BM_SaveOfTheResult").time, 2.0);
        if (const double warm = figures("BM_VersionAndRead/1").time; warm >= 0)
            std::printf("(--version + the read into this process's own memory, without page faults: %.2f ms)\n", warm);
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
