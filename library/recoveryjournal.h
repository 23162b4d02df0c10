// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recovery journal: a file beside the library (snipward.dat.recovery)
// that holds every change made to the library since it was last saved, and
// what is typed into an open New Snippet editor, so that no work is lost when
// the program or the machine ends before the user saves. It never holds the
// whole library, only the changes; replayed onto the library file it was
// made on, it gives the library as the program last held it.
//
// Each record call appends one entry and returns once the entry is on disk
// (write, then fdatasync), so an entry whose call returned survives a kill,
// a crash and a power cut. The file is created at the first entry, with its
// folder synced, and removed by discard() after a save.
//
// File format (integers little-endian). Format 2 is written; format 1, which
// earlier versions wrote, is read and gone on with in its own format.
//
//   header
//     8 bytes   magic "SWRJ\r\n\x1a\n"
//     u16       format version (2; 1 in older files)
//     u16       0 (reserved)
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
// checksum is damage: what comes before it is read, the rest is not, and
// the file itself is never changed because of it. A journal holds one
// editor text at a time in effect, the last; when the superseded ones make
// up most of the file, it is rewritten with the header, every edit and mark
// and the editor text in effect only (compaction: a new file beside it,
// synced, renamed over it, the folder synced).

#include "core/outcome.h"
#include "library/snippetlibrary.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace snip {

inline constexpr char kJournalSuffix[] = ".recovery"; // beside the library: snipward.dat.recovery
inline constexpr char kKeptAsideSuffix[] = ".old";    // a journal kept aside: snipward.dat.recovery.old, .old-2, ...
inline constexpr char kCompactingSuffix[] = ".new";   // the journal being rewritten

// The journal's path for a library file's path.
QString recoveryJournalPath(const QString &libraryPath);

// What an open editor holds, as its Save would store it: the New Snippet
// editor (position -1) or Snippet Properties on the snippet at position.
struct EditorTexts
{
    int position = -1;
    SnippetRecord record;

    bool isNewSnippet() const { return position < 0; }
    bool operator==(const EditorTexts &) const = default;
};

// Why the journal could not take an entry, be adopted, removed or kept
// aside. reason: the system's words (strerror); detail: the path concerned.
enum class JournalProblem {
    CannotCreate,    // the file could not be created (a folder without write access; a file already there)
    CannotWrite,     // an entry could not be written whole (a full disk)
    CannotSync,      // an entry, or the folder of a new or rewritten journal, could not be flushed to disk
    CannotOpen,      // adopt(): the file could not be opened or read, or is no journal
    CannotRemove,    // discard(): the file could not be removed
    CannotKeepAside, // keepAside(): the file could not be renamed
    // An earlier entry could not be written, so the journal takes no more
    // (later entries could not be replayed without the one missing) until
    // discard(). reason and detail: those of the first failure. A program
    // that tells the user of journal failures tells the first one only.
    Stopped,
};

// The two calls that put entries on disk, so that tests can make them fail
// or watch them. The plain one calls the system.
class JournalWriter
{
public:
    virtual ~JournalWriter() = default;
    // pwrite(2): bytes written, or -1 with errno set.
    virtual ssize_t write(int fd, const char *data, size_t size, off_t offset);
    // fdatasync(2): 0, or -1 with errno set.
    virtual int sync(int fd);
};

class RecoveryJournal
{
public:
    // Nothing is opened or created until the first entry (or adopt()).
    explicit RecoveryJournal(QString path, std::shared_ptr<JournalWriter> writer = {});
    ~RecoveryJournal(); // closes the file and leaves it where it is
    RecoveryJournal(const RecoveryJournal &) = delete;
    RecoveryJournal &operator=(const RecoveryJournal &) = delete;

    const QString &path() const { return m_path; }

    // The library version the next file created names (the one the library
    // file now has: set it after each read and each save). A file already
    // there keeps the version it names.
    void setBase(QByteArray libraryVersion) { m_base = std::move(libraryVersion); }

    // Each call records a change just made to the library, once the
    // library's call returned: appendSnippet (only when it added),
    // replaceSnippet, deleteSnippet (the position given to it), sortByTitle.
    // The entry is on disk when the call returns ok. closesEditor: the
    // change is an editor's store, and the editor text in effect goes with
    // it in the same entry (a store can then never be offered twice).
    Outcome<JournalProblem> recordAppend(const SnippetRecord &record, bool closesEditor = false);
    Outcome<JournalProblem> recordReplace(int position, const SnippetRecord &record, bool closesEditor = false);
    Outcome<JournalProblem> recordDelete(int position);
    Outcome<JournalProblem> recordSort();

    // The texts an open editor holds. A snapshot equal to the one in effect
    // writes nothing; "editor closed" writes nothing when no snapshot is in
    // effect.
    Outcome<JournalProblem> recordEditorText(const EditorTexts &typed);
    Outcome<JournalProblem> recordEditorText(const SnippetRecord &newSnippet)
    {
        return recordEditorText(EditorTexts{-1, newSnippet});
    }
    Outcome<JournalProblem> recordEditorClosed();

    // The library was saved as this version: the changes recorded so far
    // are in it. Writes nothing when there is no file. After a save that
    // completed, discard() follows; after one whose folder could not be
    // flushed the journal goes on, and applies to either version.
    Outcome<JournalProblem> recordSaved(const QByteArray &libraryVersion);

    // Goes on writing to the journal already at the path (one that was read
    // and replayed): later entries follow its last whole one, and a torn
    // last entry is cut off first. The file keeps the library version it
    // names. One torn within its header held nothing and is removed (the
    // next entry starts a new file). Fails, changing nothing, when the file
    // cannot be opened for writing, is no journal or is damaged.
    [[nodiscard]] Outcome<JournalProblem> adopt();

    // For a damaged journal whose work before the damage was replayed:
    // keeps the file, unchanged, aside (keptAs: its new name), puts a new
    // journal in its place holding the file's first `end` bytes (its header
    // and the whole entries before the damage, as read), and goes on in
    // that one. The damaged bytes are never cut: the file kept aside is
    // the one that was there.
    [[nodiscard]] Outcome<JournalProblem> adoptBefore(qint64 end, QString *keptAs);

    // Starts the journal again on base(): a new file holding the editor
    // text (when there is one) takes the place of whatever is at the path,
    // in one step; with no text, the file is removed. For a journal that
    // holds no work for this library, or whose work was kept aside.
    [[nodiscard]] Outcome<JournalProblem> startAgain(const std::optional<EditorTexts> &typed);

    // Removes the file, when there is one, and syncs its folder: after a
    // completed save, or when the user chose not to save. Clears Stopped;
    // the next entry creates a new file naming base(). An editor text goes
    // with the file: record it again while the editor is open.
    Outcome<JournalProblem> discard();

    // Whether a file is at the journal's path.
    bool exists() const;
    // Whether an entry failed and the journal takes no more until discard().
    bool isStopped() const { return m_stopped.has_value(); }

private:
    struct Range
    {
        qint64 offset = 0, size = 0;
    };

    Outcome<JournalProblem> record(const QByteArray &payload);
    Outcome<JournalProblem> create(const QByteArray &entry);
    Outcome<JournalProblem> append(const QByteArray &entry);
    Outcome<JournalProblem> stop(Failure<JournalProblem> failure);
    Outcome<JournalProblem> replaceWith(const QByteArray &bytes);
    Outcome<JournalProblem> openWhole(int &fd, QByteArray &bytes);
    bool writeAll(int fd, const QByteArray &bytes, off_t at);
    void editorTextVoid();
    void compactIfWorthIt();
    void takeState(const QByteArray &bytes); // the layout of a whole journal's bytes
    void closeFile();

    QString m_path;
    std::shared_ptr<JournalWriter> m_writer;
    QByteArray m_base;
    int m_fd = -1;
    int m_format = 2;       // the open file's format
    qint64 m_end = 0;       // the end of the last whole entry
    std::vector<Range> m_dead; // superseded editor texts and "closed" entries, in file order
    qint64 m_deadBytes = 0;
    Range m_lastEntry;               // the entry written last
    std::optional<Range> m_snapshot; // the editor text in effect
    std::optional<EditorTexts> m_snapshotText;
    qint64 m_compactFloor = 0; // dead bytes below which no compaction is tried
    std::optional<Failure<JournalProblem>> m_stopped;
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
    std::vector<JournalEdit> edits; // in the order they were made
    std::vector<Saved> saves;    // in the order they were made
    std::optional<SnippetRecord> editorText; // the text of an editor that was open
    int editorPosition = -1;     // Snippet Properties' snippet; -1: New Snippet
    QDateTime lastChange;        // the time of the last whole entry (invalid: none)
    bool tornTail = false;       // bytes after the last whole entry were dropped (a torn write)
    qint64 damagedAt = -1;       // where the damage starts (what is before it is read); -1: none
    qint64 wholeEnd = 0;         // the end of the last entry read

    bool isDamaged() const { return damagedAt >= 0; }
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
    Damaged,       // its header is whole but does not match its checksum
};

// Reads the journal at path into out. A missing file is ok, with nothing in
// out (found false); so is one that ends within its header (a journal torn
// at its first entry: tornTail set) and one damaged after its header
// (damagedAt set; what came before is in out). Never changes or removes the
// file.
Outcome<JournalReadProblem> readRecoveryJournal(const QString &path, RecoveredWork &out);

// The same for a journal's bytes (detail left empty): reads nothing outside
// them and changes nothing.
Outcome<JournalReadProblem> readRecoveryBytes(QByteArrayView bytes, RecoveredWork &out);

// The bytes of a journal naming libraryVersion that holds these edits and
// editor text, as RecoveryJournal writes them (for tests and checks).
QByteArray encodeRecoveryJournal(const QByteArray &libraryVersion, const std::vector<JournalEdit> &edits,
                                 const std::optional<EditorTexts> &typed);

struct ReplayResult
{
    int applied = 0;
    int skipped = 0; // a position out of range, or an append to a full library
};

// Makes the edits from `from` on, on lib through its own calls, in order,
// so that lib keeps its rules (adds, replaces and deletes set the changed
// flag; a sort alone does not, and the caller decides). An edit that cannot
// apply is skipped.
ReplayResult replayOnto(const RecoveredWork &work, SnippetLibrary &lib, size_t from = 0);

// What edits from `from` on make of lib, taken together: a snippet added
// and then deleted counts for nothing, one added and then changed as one
// added, and so on. Titles: those of the snippets concerned, in order (as
// they end, or as they were for the deleted).
struct WorkSummary
{
    QStringList added, changed, deleted;
    bool sorted = false;
};
WorkSummary summarizeEdits(const std::vector<JournalEdit> &edits, size_t from, const SnippetLibrary &lib);

// Moves the journal at path aside, unchanged, under the first free name of
// path + ".old", ".old-2", ".old-3", ... (never replacing one kept earlier),
// and syncs the folder; keptAs: the name. Ok when there is no file at path.
Outcome<JournalProblem> keepAside(const QString &path, QString *keptAs = nullptr);
// The name keepAside() would give the journal at path now.
QString freeKeptAsideName(const QString &path);

} // namespace snip
