// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Snippets in and out of the library in other tools' forms: the program's
// own JSON, a VS Code snippets file, a folder of one file a snippet; and
// the rules an import follows when it puts them into the library.
//
// Texts outside the library are UTF-8 with LF line ends; inside they are as
// the library keeps them (CR LF). The program's own JSON is the exception:
// it holds every text exactly as the library does, so that a round trip
// gives back each text byte for byte.
//
// Nothing here shows anything or asks anything: a refusal is a typed
// outcome that its caller puts into words.

#include "core/outcome.h"
#include "library/model/snippetlibrary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace snip {

enum class ExchangeProblem {
    NotUtf8,         // detail: the file; reason: the byte offset of the first bad byte
    NotJson,         // detail: the file; reason: where and what ("line 3, column 7: ...")
    UnknownFormat,   // detail: the file; reason: what it holds instead
    UnknownVersion,  // detail: the file; reason: the version it names
    BadSnippet,      // detail: the file; reason: which entry, and what is wrong with it
    Unrepresentable, // detail: the snippet's title; reason: the character
    TooMany,         // reason: how many the library would hold
    CannotRead,      // detail: the file or folder; reason: the system's
    CannotWrite,     // detail: the file or folder; reason: the system's
};
using ExchangeOutcome = Outcome<ExchangeProblem>;

// The program's own format, told apart from a VS Code file by its "format" key.
inline constexpr char kExchangeFormat[] = "snipwarden";
inline constexpr int kExchangeVersion = 1;

// The name a folder export gives a snippet whose title leaves nothing.
inline constexpr char kUntitledFileName[] = "untitled";
// The most bytes of a file name that every file system a folder may be
// copied to takes.
inline constexpr int kMaxFileNameBytes = 255;

// Bytes as text: UTF-8, a byte-order mark at the start skipped. Nothing,
// and the offset of the first byte that is no UTF-8, otherwise.
std::optional<QString> decodeUtf8Text(QByteArrayView bytes, qsizetype *badOffset);

// LF line ends as the library keeps them: every LF that no CR stands
// before becomes CR LF.
QString toLibraryLineEnds(QString text);

struct ReadSnippets
{
    ExchangeOutcome result;
    std::vector<SnippetRecord> snippets; // in the input's order, texts as the library keeps them
};

// A snippets file's bytes: the program's JSON, or a VS Code snippets file
// (comments and trailing commas allowed, snippets in the file's order).
// path only names the file in a refusal.
ReadSnippets readSnippetFile(QByteArrayView bytes, const QString &path);

// Snippets on their way into the library, in the order they came, each
// text already as the library file keeps it.
struct SnippetsToImport
{
    std::vector<StoredSnippet> snippets;
    // The first snippet with a character the code page has no byte for,
    // when such characters are not replaced (Unrepresentable).
    ExchangeOutcome unfit;
};

// readSnippetFile, then fitToCodePage, the snippets added to into: each
// text decoded once, straight into the code page (narrow snippets whose
// texts lie in one block, each after its length as a save writes it). A
// refusal of the file is returned; the first refusal of fitToCodePage is
// noted in into.unfit instead, nothing more added then, so that every file
// is read for what it refuses before that counts.
ExchangeOutcome readSnippetFileInto(QByteArrayView bytes, const QString &path, bool replace, SnippetsToImport &into);

// fitToCodePage of these snippets, added to into as readSnippetFileInto adds.
void addSnippetsInto(std::vector<SnippetRecord> snippets, bool replace, SnippetsToImport &into);

// The program's JSON for these snippets, texts exactly as given, in order.
QByteArray writeSnippetJson(const std::vector<SnippetRecord> &snippets);

// The regular files of a folder, in the order of their names (names that
// begin with a dot, and anything that is no regular file, are passed
// over): title the file's name, code its contents.
ReadSnippets readSnippetFolder(const QString &dir);

// The name a folder export gives a title, before any number: no
// characters that a file system refuses, no leading dot, no trailing dot
// or space, no device name of Windows, at most kMaxFileNameBytes bytes.
QString safeFileName(const QString &title);

// Writes one file a snippet into dir (made when missing), named by
// safeFileName, " (2)", " (3)", ... for names that repeat, whatever their
// case, or that are taken there already; never replaces a file, never
// writes outside dir. The code with LF line ends. On a failure the files
// written so far stay.
ExchangeOutcome writeSnippetFolder(const QString &dir, const std::vector<SnippetRecord> &snippets);

// Texts the library file can hold: each character that Windows-1252 has no
// byte for becomes '?' with replace, as a save writes it; without, the
// first such character is refused (Unrepresentable) and nothing changes.
ExchangeOutcome fitToCodePage(std::vector<SnippetRecord> &snippets, bool replace);

// The one blank snippet of an empty library, and nothing else.
bool holdsOnlyPlaceholder(const SnippetLibrary &lib);

struct ImportCounts
{
    int added = 0;
    int skipped = 0;
};

// Puts the snippets at the end of lib: a library holding only the
// placeholder loses it; a snippet that the input holds k times and the
// library j times (all three texts alike) comes in k - j times (the first
// j are skipped). A library that would hold more than kMaxSnippets takes
// nothing (TooMany).
ExchangeOutcome importSnippets(SnippetLibrary &lib, const std::vector<SnippetRecord> &snippets,
                               ImportCounts *counts);
// The same for snippets as the library keeps them (which it then shares).
ExchangeOutcome importSnippets(SnippetLibrary &lib, const std::vector<StoredSnippet> &snippets,
                               ImportCounts *counts);

// Every snippet of lib, decoded; none for a library holding only the
// placeholder.
std::vector<SnippetRecord> snippetsOf(const SnippetLibrary &lib);

} // namespace snip
