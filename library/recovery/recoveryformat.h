// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recovery file's bytes (snipward.dat.recovery): what its entries hold,
// how they are written and read. Bytes in, work out, and back: nothing here
// touches a file (recoveryjournal.h does) or the library (recoverykeeper.h).
//
// File format (integers little-endian). Format 2 is written; format 1, which
// earlier versions wrote, is read and gone on with in its own format.
//
//   header
//     8 bytes   magic "SWRJ\r\n\x1a\n"
//     u16       format version (2; 1 in older files)
//     u16       the number of snippets in the library version (0: not
//               recorded, as in files of earlier versions, which held 0
//               here and read it as nothing); earlier versions read files
//               that record it
//     u32       N, the length of the library version
//     u32       format 2 only: XXH3-64 of the 16 bytes before, low 32 bits
//     N bytes   the library version: what the caller named the library file
//               by (opaque here, e.g. its size and content hash)
//     u64       XXH3-64 of the header's bytes before it
//   then entries, one after another, each:
//     u32       S, the payload's length
//     u32       format 2 only: XXH3-64 of the 4 bytes of S, low 32 bits
//     S bytes   payload:
//                 u8   kind (below)
//                 i64  when: milliseconds since 1970-01-01 UTC
//                 then by kind:
//                   1 append          record
//                   2 replace         i32 position, record
//                   3 delete          i32 position
//                   4 sort            -
//                   5 editor text     record (what the New Snippet editor held)
//                   6 editor closed   - (the editor text before it is void)
//                   7 saved           u32 N, N bytes: the library was saved
//                                     as this version; the edits before
//                                     are in it
//                   8 editor text     i32 position, record (what Snippet
//                                     Properties held, on that snippet)
//                   9 append          record; the editor that stored it
//                                     closed (its text is void)
//                  10 replace         i32 position, record; likewise
//     u64       XXH3-64 of the entry's bytes before it
//   record: title, keywords, code, each as
//     u8        form: 0 UTF-8, 1 UTF-16LE (a text UTF-8 cannot hold exactly:
//               one with a lone surrogate)
//     u32       the length in bytes
//     bytes     the text
//   so that every text survives exactly, whatever characters it holds.
//
// A reader takes the entries from the first on. Only a last entry cut
// short (the file ends inside it) is a torn write: a power cut tears at
// most the last one, and it is dropped. An entry that is whole but does
// not match its checksum, a length that does not match its check (or, in
// format 1, one no entry can have), or a header that does not match its
// checksum (in format 2 also one whose magic or format field alone is
// damaged: the check of its fixed part matches once they are put back) is
// damage: what comes before it is read, the rest is not, and
// the file itself is never changed because of it. A journal holds one
// editor text at a time in effect, the last; when the superseded ones make
// up most of the file, it is rewritten with the header, every edit and mark
// and the editor text in effect only (compaction: a new file beside it,
// synced, renamed over it, the folder synced).
#include "core/outcome.h"
#include "library/model/snippetlibrary.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace snip {

// What an open editor holds, as its Save would store it: the New Snippet
// editor (position -1) or Snippet Properties on the snippet at position.
struct EditorTexts
{
    int position = -1;
    SnippetRecord record;

    bool isNewSnippet() const { return position < 0; }
    bool operator==(const EditorTexts &) const = default;
};

// One change to the library as the journal holds it.
struct JournalEdit
{
    enum class Kind : quint8 { Append = 1, Replace = 2, Delete = 3, Sort = 4 };
    Kind kind = Kind::Append;
    int position = -1;    // Replace, Delete
    SnippetRecord record; // Append, Replace
    QDateTime time;       // when it was recorded (UTC)

    bool operator==(const JournalEdit &) const = default;
};

// What a journal holds.
struct RecoveredWork
{
    // A save of the library recorded in the journal: the first `editsBefore`
    // edits are in the library file of that version.
    struct Saved
    {
        size_t editsBefore = 0;
        QByteArray version;
        bool operator==(const Saved &) const = default;
    };

    bool found = false;          // a file was there
    int format = 0;              // its format version
    QByteArray libraryVersion;   // the library file it was started on
    int versionSnippets = 0;     // the number of snippets in it; 0: not recorded (an earlier version's file)
    std::vector<JournalEdit> edits; // in the order they were made
    std::vector<Saved> saves;    // in the order they were made
    std::optional<SnippetRecord> editorText; // the text of an editor that was open
    int editorPosition = -1;     // Snippet Properties' snippet; -1: New Snippet
    QDateTime lastChange;        // the time of the last whole entry (invalid: none)
    bool tornTail = false;       // bytes after the last whole entry were dropped (a torn write)
    qint64 damagedAt = -1;       // where the damage starts (what is before it is read); -1: none
    qint64 wholeEnd = 0;         // the end of the last entry read

    bool isDamaged() const { return damagedAt >= 0; }
    // A format 1 file that ends inside an entry or inside its header past
    // the format field: a torn write, or a length damaged to point past the
    // end, which that format cannot tell apart. Its bytes are kept aside
    // whole before anything is cut from it.
    bool endsUncertain() const { return tornTail && format == 1; }
    // Whether it holds anything at all: edits or an editor's text.
    bool holdsWork() const { return !edits.empty() || editorText.has_value(); }
    std::optional<EditorTexts> editor() const
    {
        return editorText ? std::optional<EditorTexts>(EditorTexts{editorPosition, *editorText}) : std::nullopt;
    }
    // The first of the edits that are not yet in the library file of this
    // version: 0 for the version the journal was started on, the edits
    // after the last save to it otherwise; nothing when the journal knows
    // no such version (its edits cannot be replayed onto it).
    std::optional<size_t> editsFrom(const QByteArray &version) const;
    bool appliesTo(const QByteArray &version) const { return found && editsFrom(version).has_value(); }
    // Whether there is anything to offer for a library of this version:
    // edits not yet in it, edits that cannot be replayed onto it, or an
    // editor's text.
    bool holdsWorkFor(const QByteArray &version) const;
};

// Why a journal could not be read. reason: the system's words for
// CannotOpen and CannotRead, empty otherwise; detail: the path. The file is
// left where it is: keep it aside.
enum class JournalReadProblem {
    CannotOpen,    // it exists but could not be opened
    CannotRead,    // reading it failed (a folder in its place, a read error)
    NotAJournal,   // it does not start as a journal does
    UnknownFormat, // a journal of a format version this program does not know
    Damaged,       // its header is whole but does not match its checksum (its magic or format field too)
};

// Reads a journal's bytes into out, as readRecoveryJournal reads its file
// (detail left empty): a cut within the header is ok (tornTail set), damage
// after the header too (damagedAt set, what came before in out). Reads
// nothing outside the bytes.
Outcome<JournalReadProblem> readRecoveryBytes(QByteArrayView bytes, RecoveredWork &out);

// The bytes of a journal naming libraryVersion (of versionSnippets snippets; 0:
// not recorded) that holds these edits and editor text, as RecoveryJournal
// writes them.
QByteArray encodeRecoveryJournal(const QByteArray &libraryVersion, const std::vector<JournalEdit> &edits,
                                 const std::optional<EditorTexts> &typed, int versionSnippets = 0);

// The format's pieces, for the file's writer (recoveryjournal.cpp): nothing
// here touches a file or the clock.
namespace recoveryformat {

inline constexpr int kWritten = 2; // the format written; 1 is read and gone on with

enum Kind : quint8 {
    KindAppend = 1,
    KindReplace = 2,
    KindDelete = 3,
    KindSort = 4,
    KindEditorText = 5,
    KindEditorClosed = 6,
    KindSaved = 7,
    KindPropertiesText = 8,
    KindAppendClosing = 9,
    KindReplaceClosing = 10,
};

// One entry's payload, by kind.
struct PayloadParts
{
    Kind kind = KindSort;
    qint64 time = 0; // milliseconds since 1970-01-01 UTC
    const int *position = nullptr;
    const SnippetRecord *record = nullptr;
    const QByteArray *version = nullptr;
};

struct Entry
{
    qint64 offset = 0, size = 0; // in the file, the framing included
    Kind kind = KindSort;
    qint64 time = 0;
    int position = -1;
    SnippetRecord record;
    QByteArray version; // KindSaved
};

// What a journal's bytes hold.
struct Scan
{
    enum Status { Whole, HeaderCut, NotAJournal, UnknownFormat, Damaged } status = Whole;
    int format = 0;
    QByteArray libraryVersion;
    int versionSnippets = 0;
    qint64 headerEnd = 0;
    qint64 end = 0; // the end of the last whole entry
    std::vector<Entry> entries;
    bool torn = false;     // the file ends inside the entry after end
    qint64 damagedAt = -1; // the entry at end is damaged (Whole), or the header is (Damaged)
};

QByteArray encodeHeader(const QByteArray &libraryVersion, int format = kWritten, int versionSnippets = 0);
QByteArray encodePayload(const PayloadParts &parts);
// The payload framed as an entry of the format; empty when it would not fit
// its 32-bit length.
QByteArray frameEntry(int format, const QByteArray &payload);
Scan scanJournal(QByteArrayView bytes);

} // namespace recoveryformat

} // namespace snip
