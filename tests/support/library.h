// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small libraries for tests.

#include "library/snippetlibrary.h"

#include <QList>
#include <QStringList>
#include <memory>
#include <vector>

namespace snip::test {

// File content of these snippets, its index a 16-bit integer.
inline LibraryContent contentOf(std::vector<SnippetRecord> records)
{
    LibraryContent content;
    content.snippets = std::move(records);
    content.lastIndex = TaggedIndex::of(int(content.snippets.size()) - 1);
    return content;
}

// The same from (title, keywords, code) triples.
inline LibraryContent contentFromTriples(const QList<QStringList> &records)
{
    std::vector<SnippetRecord> snippets;
    for (const QStringList &r : records)
        snippets.push_back({r.value(0), r.value(1), r.value(2)});
    return contentOf(std::move(snippets));
}

// A library holding these snippets, nothing changed.
inline std::unique_ptr<SnippetLibrary> libraryOf(std::vector<SnippetRecord> records)
{
    auto lib = std::make_unique<SnippetLibrary>();
    lib->loadContent(contentOf(std::move(records)));
    return lib;
}

inline std::unique_ptr<SnippetLibrary> libraryFromTriples(const QList<QStringList> &records)
{
    auto lib = std::make_unique<SnippetLibrary>();
    lib->loadContent(contentFromTriples(records));
    return lib;
}

// Sets the changed flag the way an edit does: by replacing a snippet with itself.
inline void markChanged(SnippetLibrary &lib)
{
    lib.replaceSnippet(0, lib.snippet(0));
}

} // namespace snip::test
