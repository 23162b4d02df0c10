// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: any text read from the settings as a number, a flag or
// the Search Location, and the texts the program writes for numbers.
#include "fuzz/checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy: the UTF-16 reading wants the bytes aligned.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString problem = snip::fuzz::checkSettingsBytes(bytes);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "settings check failed: %s\n", problem.toLocal8Bit().constData());
        std::abort();
    }
    return 0;
}
