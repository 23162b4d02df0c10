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
// File format (integers little-endian):
//
//   header
//     8 bytes   magic "SWRJ\r\n\x1a\n"
//     u16       format version (1)
//     u16       0 (reserved)
//     u32       N, the length of the library version
//     N bytes   the library version: what the caller named the library file
//               by (opaque here, e.g. its size and content hash)
//     u64       XXH3-64 of the header's bytes before it
//   then entries, one after another, each:
//     u32       S, the payload's length
//     S bytes   payload:
//                 u8   kind (below)
//                 i64  when: milliseconds since 1970-01-01 UTC
//                 then by kind:
//                   1 append          record
//                   2 replace         i32 position, record
//                   3 delete          i32 position
//                   4 sort            -
//                   5 editor text     record (what the editor held)
//                   6 editor closed   - (the editor text before it is void)
//     u64       XXH3-64 of the entry's bytes before it (S and the payload)
//   record: title, keywords, code, each as
//     u8        form: 0 UTF-8, 1 UTF-16LE (a text UTF-8 cannot hold exactly:
//               one with a lone surrogate)
//     u32       the length in bytes
//     bytes     the text
//   so that every text survives exactly, whatever characters it holds.
//
// A reader takes the entries from the first on and stops at the first that
// is cut short or whose checksum does not match: a power cut tears at most
// the last entry, and what follows a damaged entry cannot be replayed
// without it. A journal holds one editor text at a time in effect, the last;
// when the superseded ones make up most of the file, it is rewritten with
// the header, every edit and the editor text in effect only (compaction:
// a new file beside it, synced, renamed over it, the folder synced).

#include "core/outcome.h"
#include "library/snippetlibrary.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace snip {

inline constexpr char kJournalSuffix[] = ".recovery"; // beside the library: snipward.dat.recovery
inline constexpr char kKeptAsideSuffix[] = ".old";    // a journal kept aside: snipward.dat.recovery.old
inline constexpr char kCompactingSuffix[] = ".new";   // the journal being rewritten

// The journal's path for a library file's path.
QString recoveryJournalPath(const QString &libraryPath);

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
    const QByteArray &base() const { return m_base; }

    // Each call records a change just made to the library, once the
    // library's call returned: appendSnippet (only when it added),
    // replaceSnippet, deleteSnippet (the position given to it), sortByTitle.
    // The entry is on disk when the call returns ok.
    Outcome<JournalProblem> recordAppend(const SnippetRecord &record);
    Outcome<JournalProblem> recordReplace(int position, const SnippetRecord &record);
    Outcome<JournalProblem> recordDelete(int position);
    Outcome<JournalProblem> recordSort();

    // The texts an open New Snippet editor holds. A snapshot equal to the
    // one in effect writes nothing; "editor closed" writes nothing when no
    // snapshot is in effect.
    Outcome<JournalProblem> recordEditorText(const SnippetRecord &typed);
    Outcome<JournalProblem> recordEditorClosed();

    // Goes on writing to the journal already at the path (one that was read
    // and replayed): later entries follow its last whole one, and a torn
    // last entry is cut off first. The file keeps the library version it
    // names. One torn within its header held nothing and is removed (the
    // next entry starts a new file). Fails when the file cannot be opened
    // for writing or is no journal.
    Outcome<JournalProblem> adopt();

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

    Outcome<JournalProblem> record(const QByteArray &entry);
    Outcome<JournalProblem> create(const QByteArray &entry);
    Outcome<JournalProblem> append(const QByteArray &entry);
    Outcome<JournalProblem> stop(Failure<JournalProblem> failure);
    bool writeAll(int fd, const QByteArray &bytes, off_t at);
    void compactIfWorthIt();
    void takeState(const QByteArray &bytes); // the layout of a whole journal's bytes
    void closeFile();

    QString m_path;
    std::shared_ptr<JournalWriter> m_writer;
    QByteArray m_base;
    int m_fd = -1;
    qint64 m_end = 0;       // the end of the last whole entry
    qint64 m_headerEnd = 0; // the end of the header
    std::vector<Range> m_dead; // superseded editor texts and "closed" entries, in file order
    qint64 m_deadBytes = 0;
    std::optional<Range> m_snapshot; // the editor text in effect
    std::optional<SnippetRecord> m_snapshotText;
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
    bool found = false;          // a file was there
    QByteArray libraryVersion;   // the library file it applies to
    std::vector<JournalEdit> edits; // in the order they were made
    std::optional<SnippetRecord> editorText; // the text of an editor that was open
    QDateTime lastChange;        // the time of the last whole entry (invalid: none)
    int added = 0, changed = 0, deleted = 0; // appends, replaces and deletes among the edits
    bool sorted = false;         // a sort is among the edits
    bool tornTail = false;       // bytes after the last whole entry were dropped

    // Whether there is anything to offer: edits or an editor's text.
    bool holdsWork() const { return !edits.empty() || editorText.has_value(); }
    // Whether it was made on the library file of this version (and may be
    // replayed onto it).
    bool appliesTo(const QByteArray &version) const { return found && libraryVersion == version; }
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
// at its first entry: tornTail set). Never changes or removes the file.
Outcome<JournalReadProblem> readRecoveryJournal(const QString &path, RecoveredWork &out);

struct ReplayResult
{
    int applied = 0;
    int skipped = 0; // a position out of range, or an append to a full library
};

// Makes the edits on lib through its own calls, in order, so that lib
// keeps its rules (adds, replaces and deletes set the changed flag, a sort
// alone does not). An edit that cannot apply is skipped.
ReplayResult replayOnto(const RecoveredWork &work, SnippetLibrary &lib);

// Renames the journal at path to path + ".old", replacing an older one,
// and syncs the folder; ok when there is no file at path.
Outcome<JournalProblem> keepAside(const QString &path);

} // namespace snip
