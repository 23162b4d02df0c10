// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library file's format: a 10-byte stamp, the tagged index of the last
// snippet, then the snippets, each as three length-prefixed texts (title,
// keywords, code). Integers are little-endian.
//
// A text's length is an unsigned 16-bit number. Texts of 65,535 bytes or
// more are written as the length 0xFFFF followed by an unsigned 32-bit length.
//
// Bytes in, snippets out, and back: nothing here touches a file.

#include "library/model/snippetlibrary.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace snip {

inline constexpr char kLibraryFileName[] = "snipward.dat";
inline constexpr char kFileStamp[] = "-04/25/99-";

// dir/snipward.dat
QString libraryPath(const QString &dir);

// Why bytes are not a library at all.
enum class FormatProblem {
    None,
    UnknownTag,      // the index has a type tag other than 0, 2 and 3 (value: the tag)
    IndexOutOfRange, // the index is negative or beyond the largest library (value: the index)
};

struct ParseResult
{
    FormatProblem problem = FormatProblem::None;
    qint64 problemValue = 0;
    bool cut = false; // the file ended inside a text (what it held is kept)
    int recordsNamed = 0; // the records the index names
    int wholeRecords = 0; // of these, the ones the file holds whole
    qint64 size = 0;      // the bytes read

    bool readable() const { return problem == FormatProblem::None; }
    // The file ended before the last record it names was whole. An empty
    // file (the one a first start creates) does not count.
    bool endedEarly() const { return readable() && size > 0 && wholeRecords < recordsNamed; }
};

// Reads a library file's bytes into content. Whatever ends early is read as
// far as it goes. When the bytes cannot be read as a library, content holds
// one blank snippet and the result says why. The stored snippets keep the
// block alive and their texts lie in it.
ParseResult parseLibrary(const std::shared_ptr<const QByteArray> &block, StoredContent &content);
// The same for bytes that own their data (not QByteArray::fromRawData).
inline ParseResult parseLibrary(QByteArray bytes, StoredContent &content)
{
    return parseLibrary(std::make_shared<const QByteArray>(std::move(bytes)), content);
}

// The bytes a save writes for the library (the stamp is always kFileStamp),
// handed to sink in pieces, in order; false as soon as sink returns false.
// Texts that still lie in the file they were read from exactly as a save
// writes them go from there, in runs; the rest is encoded.
using ByteSink = std::function<bool(const char *data, qsizetype size)>;
bool writeLibraryBytes(const SnippetLibrary &lib, const ByteSink &sink);

// Index of the first snippet holding a character the code page cannot hold,
// or -1 when every text can be written as it is.
int firstUnencodableSnippet(const SnippetLibrary &lib);

} // namespace snip
