// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The read the benchmarks measure and compare against: the library file in
// a folder read into a fresh library, as the program reads it at start-up,
// once an iteration.

#include "library/file/libraryfile.h"
#include "library/model/snippetlibrary.h"

#include <QString>

#include <benchmark/benchmark.h>

namespace bench {

inline void readLibraryEachIteration(benchmark::State &state, const QString &dir, qint64 fileBytes)
{
    for (auto _ : state) {
        snip::SnippetLibrary read;
        if (snip::ReadLibraryFile(read, dir).result.failed()) {
            state.SkipWithError("the read failed");
            break;
        }
        benchmark::DoNotOptimize(read.count());
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

} // namespace bench
