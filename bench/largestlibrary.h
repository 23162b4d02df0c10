// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The libraries the benchmarks measure: up to the format's limit, each
// snippet with about 1 KiB of code, the same for every run.

#include "library/model/snippetlibrary.h"
#include "tests/support/library.h"

#include <QRandomGenerator>
#include <QString>

namespace bench {

using snip::TaggedIndex;
using snip::test::LibraryContent;

// Code of about 1 KiB in lines of 62 characters and CR LF. Accented code
// has accented letters of both cases in every line.
inline QString codeText(QRandomGenerator &rng, bool accented)
{
    static const QString plain = QStringLiteral("for (int i = 0; i < count; ++i) total += values[i] * weight;");
    static const QString marked =
        QString::fromUtf16(u"for (int \u00e9 = 0; \u00e9 < compt\u00e9; ++\u00e9) s\u00fbr += \u00c9l\u00e8ves[\u00e9] * po\u00efds;");
    const QString &line = accented ? marked : plain;
    QString code;
    code.reserve(1100);
    while (code.size() + line.size() + 2 <= 1024)
        code += line + QStringLiteral("\r\n");
    code[rng.bounded(int(code.size()))] = QChar(u'A' + rng.bounded(26)); // not all texts alike
    return code;
}

inline LibraryContent bigLibrary(int count, bool accented = false, int distinctTitles = 2000)
{
    QRandomGenerator rng(42);
    LibraryContent lib;
    lib.snippets.clear();
    lib.snippets.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString title = QStringLiteral("Snippet %1").arg(rng.bounded(distinctTitles));
        lib.snippets.push_back({title, QStringLiteral("keyword list %1").arg(i), codeText(rng, accented)});
    }
    lib.lastIndex = TaggedIndex::of(count - 1);
    return lib;
}

} // namespace bench
