#pragma once
// Small libraries for tests.

#include "library/snippetlibrary.h"

#include <QList>
#include <QStringList>
#include <vector>

namespace snip::test {

// A library of these snippets, its index a 16-bit integer.
inline Library libraryOf(std::vector<SnippetRecord> records)
{
    Library lib;
    lib.Snippets = std::move(records);
    lib.LastIndex = TaggedIndex::of(int(lib.Snippets.size()) - 1);
    return lib;
}

// The same from (title, keywords, code) triples.
inline Library libraryFromTriples(const QList<QStringList> &records)
{
    std::vector<SnippetRecord> snippets;
    for (const QStringList &r : records)
        snippets.push_back({r.value(0), r.value(1), r.value(2)});
    return libraryOf(std::move(snippets));
}

} // namespace snip::test
