// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: any bytes read as a machine's record of the library's
// versions, "snipward.dat.versions-<host>".
#include "fuzz/checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString problem = snip::fuzz::checkVersionBytes(bytes);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "versions check failed: %s\n", problem.toLocal8Bit().constData());
        std::abort();
    }
    return 0;
}
