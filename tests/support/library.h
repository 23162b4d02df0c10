// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small libraries for tests, and the tests' own references: an encoder of
// the library file written apart from the program's (which streams the
// texts from where they lie), and the exchange procedure that defines the
// order of the title sort.

#include "library/file/libraryformat.h"
#include "library/model/codepage.h"
#include "library/model/snippetlibrary.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <vector>

namespace snip::test {

// What a library file holds, decoded: the snippets in list order (at least
// one), the tagged index of the last one and the stamp.
struct LibraryContent
{
    std::vector<SnippetRecord> snippets{1};
    TaggedIndex lastIndex;
    QString fileStamp;
};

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

// Every snippet of lib decoded, with the index and the stamp.
inline LibraryContent contentOf(const SnippetLibrary &lib)
{
    LibraryContent out;
    out.snippets.clear();
    out.snippets.reserve(lib.storedSnippets().size());
    for (const StoredSnippet &s : lib.storedSnippets())
        out.snippets.push_back(s.record());
    out.lastIndex = lib.lastIndex();
    out.fileStamp = lib.fileStamp();
    return out;
}

// Gives lib this content, each snippet its own copy of its texts, as a read
// would: the changed flag stays as it is.
inline void loadContent(SnippetLibrary &lib, const LibraryContent &content)
{
    StoredContent stored;
    stored.lastIndex = content.lastIndex;
    stored.fileStamp = content.fileStamp;
    stored.snippets.clear();
    stored.snippets.reserve(content.snippets.size());
    for (const SnippetRecord &r : content.snippets)
        stored.snippets.emplace_back(r);
    lib.loadContent(std::move(stored));
}

// A library holding these snippets, nothing changed.
inline std::unique_ptr<SnippetLibrary> libraryOf(std::vector<SnippetRecord> records)
{
    auto lib = std::make_unique<SnippetLibrary>();
    loadContent(*lib, contentOf(std::move(records)));
    return lib;
}

inline std::unique_ptr<SnippetLibrary> libraryFromTriples(const QList<QStringList> &records)
{
    auto lib = std::make_unique<SnippetLibrary>();
    loadContent(*lib, contentFromTriples(records));
    return lib;
}

// Sets the changed flag the way an edit does: by replacing a snippet with itself.
inline void markChanged(SnippetLibrary &lib)
{
    lib.replaceSnippet(0, lib.snippet(0));
}

// Encodes text; a character the code page cannot hold becomes '?'.
inline QByteArray encodeAnsi(QStringView text)
{
    QByteArray out;
    appendAnsi(out, text);
    return out;
}

// The reference encoder: the whole file as a save must write it (the stamp
// is always kFileStamp), each text encoded, then its length put in front.
inline QByteArray serializeLibrary(const LibraryContent &content)
{
    auto putU16 = [](QByteArray &out, quint16 v) {
        out.append(char(v & 0xFF));
        out.append(char(v >> 8));
    };
    auto putText = [&](QByteArray &out, const QString &text) {
        const QByteArray bytes = encodeAnsi(text);
        const qsizetype n = bytes.size();
        if (n < 0xFFFF) {
            putU16(out, quint16(n));
        } else {
            putU16(out, 0xFFFF);
            putU16(out, quint16(quint32(n) & 0xFFFF));
            putU16(out, quint16(quint32(n) >> 16));
        }
        out.append(bytes);
    };
    QByteArray out(kFileStamp, 10);
    if (content.lastIndex.isEmpty()) {
        putU16(out, kTagEmpty);
    } else {
        putU16(out, kTagInt16);
        putU16(out, quint16(content.lastIndex.value));
    }
    for (const SnippetRecord &r : content.snippets) {
        putText(out, r.Title);
        putText(out, r.Keywords);
        putText(out, r.Code);
    }
    return out;
}

// The bytes a save writes for lib, gathered from the program's encoder.
inline QByteArray bytesSaved(const SnippetLibrary &lib)
{
    QByteArray bytes;
    writeLibraryBytes(lib, [&bytes](const char *data, qsizetype size) {
        bytes.append(data, size);
        return true;
    });
    return bytes;
}

// Reads a library file's bytes into content, decoded.
inline ParseResult parseLibrary(const QByteArray &bytes, LibraryContent &content)
{
    SnippetLibrary lib;
    StoredContent stored;
    const ParseResult result = snip::parseLibrary(bytes, stored);
    lib.loadContent(std::move(stored));
    content = contentOf(lib);
    return result;
}

// The exchange procedure itself, quadratic: for i < j, swap records i and j
// whenever title i compares greater than title j.
inline void sortRecordsByTitleExchange(std::vector<SnippetRecord> &s)
{
    const int last = int(s.size()) - 1;
    for (int i = 0; i < last; ++i)
        for (int j = i + 1; j <= last; ++j)
            if (QStringView(s[size_t(i)].Title).compare(s[size_t(j)].Title) > 0)
                std::swap(s[size_t(i)], s[size_t(j)]);
}

} // namespace snip::test
