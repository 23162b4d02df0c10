#include "library/snippetlibrary.h"

namespace snip {

QStringList titlesOf(const Library &lib)
{
    QStringList titles;
    titles.reserve(qsizetype(lib.Snippets.size()));
    for (const SnippetRecord &r : lib.Snippets)
        titles.append(r.Title);
    return titles;
}

} // namespace snip
