// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The recovery journal: a file beside the library (snipward.dat.recovery)
// that holds every change made to the library since it was last saved, and
// what is typed into an open editor, so that no work is lost when
// the program or the machine ends before the user saves. It never holds the
// whole library, only the changes; replayed onto the library file it was
// made on, it gives the library as the program last held it.
//
// Each record call appends one entry and returns once the entry is on disk
// (write, then fdatasync), so an entry whose call returned survives a kill,
// a crash and a power cut. Only an editor's typed text may instead be
// handed to the journal's own writer thread (recordEditorTextLater), so
// that typing never waits for the disk; every other call first waits until
// such a text is on disk, so the entries keep the order of the calls. The
// file is created at the first entry, with its folder synced, and removed
// by discard() after a save. Kept-aside files take numbered names and
// never replace one another.
//
// Beside the journal, while it holds work, lies the library version its
// work was made on (journal path + ".base": a hard link to the library file
// where the folder allows, else a copy made whole on disk), so that the work
// can be replayed on it whatever becomes of the library file. The keeper
// makes it (setVersionKeeper), once for each new version the journal names; it
// goes with the journal, and a journal kept aside keeps it beside its new
// name (snipward.dat.recovery.old.base).
//
// The file's format: recoveryformat.h.

#include "core/outcome.h"
#include "library/base/fileops.h"
#include "library/base/machineidentity.h"
#include "library/recovery/recoveryformat.h"
#include "library/recovery/recoverynames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace snip {

// Why the journal could not take an entry, be adopted, removed or kept
// aside. reason: the system's words (systemErrorText); detail: the path concerned.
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

// The calls that put entries on disk and take a journal's file away once
// its work is saved, so that tests can make them fail or watch them. The
// plain one calls the system.
class JournalWriter
{
public:
    virtual ~JournalWriter() = default;
    // pwrite(2): bytes written, or -1 with errno set.
    virtual ssize_t write(int fd, const char *data, size_t size, off_t offset);
    // fdatasync(2): 0, or -1 with errno set.
    virtual int sync(int fd);
    // unlink(2) of the journal's own file by discard(): 0, or -1 with errno set.
    virtual int remove(const char *path);
};

class RecoveryJournal
{
public:
    // Nothing is opened or created until the first entry (or adopt()).
    explicit RecoveryJournal(QString path, std::shared_ptr<JournalWriter> writer = {});
    ~RecoveryJournal(); // closes the file and leaves it where it is
    RecoveryJournal(const RecoveryJournal &) = delete;
    RecoveryJournal &operator=(const RecoveryJournal &) = delete;

    // The file the journal writes: its own name (home()), or where a file
    // it does not own is there, the first free numbered one
    // (numberedJournalPath). Only a file this journal wrote, or one it was
    // allowed to take the place of, is ever written over or removed.
    // (Waits for a text handed to the writer thread, which may move it.)
    QString path() const
    {
        settle();
        return m_path;
    }
    const QString &home() const { return m_home; }

    // Looks at another file an earlier run left under one of the journal's
    // names, to read and adopt it; only while no file of its own is open.
    void openAt(const QString &file);
    // Reads the file at path() (readRecoveryJournal) and notes which file
    // it read.
    Outcome<JournalReadProblem> readFound(RecoveredWork &out);
    // Removes the file readFound() read (with what lies beside it under its
    // name), when it is still the one that was read: for a file that held
    // no work. Ok when it is gone.
    Outcome<JournalProblem> removeFound();
    // The file readFound() read may be replaced by the next file written
    // (its work is in the library now, or in that file).
    void mayReplaceFound() { m_mayReplace = m_found; }
    // Whether the journal has a file of its own open at path().
    bool ownsFile() const;

    // The library version the next file created names (the one the library
    // file now has: set it after each read and each save), and the number
    // of snippets that file holds (so that the positions of the edits can
    // be followed without it). A file already there keeps what it names.
    void setLibraryVersion(QByteArray libraryVersion, int snippetCount = 0)
    {
        settle();
        m_libraryVersion = std::move(libraryVersion);
        m_versionSnippets = snippetCount;
    }

    // Puts the library version the journal names at the path it is given (journalVersionPath),
    // replacing whatever is there: true once it is there, whole and on
    // disk. Called before a file naming a new version is written (the first
    // entry, a start again), not again while that version stays; a journal
    // still gets written when it fails (the work then depends on the
    // version being found elsewhere).
    using VersionKeeper = std::function<bool(const QString &versionPath)>;
    void setVersionKeeper(VersionKeeper keeper) { m_versionKeeper = std::move(keeper); }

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
    // The same text written on the journal's writer thread: returns at once,
    // whatever the disk takes to sync it. Where texts are handed over faster
    // than they are written, the latest one waiting replaces the others.
    // A write that fails stops the journal as any failed entry does, and
    // goes to the handler set below (called on the writer thread).
    void recordEditorTextLater(const EditorTexts &typed);
    void setLaterFailureHandler(std::function<void(const Failure<JournalProblem> &)> handler);
    // Waits until a text handed to the writer thread is on disk (or its
    // write failed). Every other call does so first.
    void settle() const;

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
    // cannot be opened for writing, is no journal or is damaged, or is of
    // format 1 and ends inside an entry (that may be damage: adoptBefore()
    // keeps it aside whole).
    [[nodiscard]] Outcome<JournalProblem> adopt();

    // For a damaged journal whose work before the damage was replayed:
    // keeps the file, unchanged, aside (keptAs: its new name), puts a new
    // journal in its place holding the file's first `end` bytes (its header
    // and the whole entries before the damage, as read), and goes on in
    // that one. The damaged bytes are never cut: the file kept aside is
    // the one that was there.
    [[nodiscard]] Outcome<JournalProblem> adoptBefore(qint64 end, QString *keptAs);

    // Starts the journal again on its library version: a new file holding the editor
    // text (when there is one) takes the place of whatever is at the path,
    // in one step; with no text, the file is removed. For a journal that
    // holds no work for this library, or whose work was kept aside.
    [[nodiscard]] Outcome<JournalProblem> startAgain(const std::optional<EditorTexts> &typed);

    // Starts the journal again on its library version holding these edits and the editor
    // text (when there is one): the new file is written whole and on disk
    // before it takes the place of whatever is at the path, in one step. For
    // a library whose base moved (another copy's save merged in) while work
    // is unsaved: the edits take the new base to the library.
    [[nodiscard]] Outcome<JournalProblem> startAgainWith(const std::vector<JournalEdit> &edits,
                                                         const std::optional<EditorTexts> &typed);
    // The same for a journal of another version whose work was merged into
    // the library: the file at the path is kept aside first, unchanged,
    // under a kept-aside name (keptAs) that it takes while it keeps its own,
    // so that until the new file has taken its place the work is under the
    // journal's name. With no edits and no editor text, the file is only
    // moved aside.
    [[nodiscard]] Outcome<JournalProblem> startAgainKeepingAside(const std::vector<JournalEdit> &edits,
                                                                 const std::optional<EditorTexts> &typed,
                                                                 QString *keptAs);
    // Removes the file, when it is the one this journal wrote (never another
    // that took its name, nor one an earlier run left there), and syncs its
    // folder: after a completed save, or when the user chose not to save.
    // The next file takes the journal's own name again. Clears Stopped;
    // the next entry creates a new file naming its library version. An editor text goes
    // with the file: record it again while the editor is open.
    Outcome<JournalProblem> discard();

    // Whether a file is at the journal's path.
    bool exists() const;
    // Whether an entry failed and the journal takes no more until discard().
    bool isStopped() const
    {
        settle();
        return m_stopped.has_value();
    }

private:
    struct Range
    {
        qint64 offset = 0, size = 0;
    };

    Outcome<JournalProblem> writeEditorText(const EditorTexts &typed);
    void writeLater(); // the writer thread
    Outcome<JournalProblem> record(const QByteArray &payload);
    Outcome<JournalProblem> create(const QByteArray &entry);
    Outcome<JournalProblem> append(const QByteArray &entry);
    Outcome<JournalProblem> stop(Failure<JournalProblem> failure);
    Outcome<JournalProblem> replaceWith(const QByteArray &bytes);
    Outcome<JournalProblem> openWhole(int &fd, QByteArray &bytes);
    Outcome<JournalProblem> keepCopyAside(const QByteArray &bytes, const std::optional<FileIdentity> &of,
                                          QString *keptAs);
    void chooseName();
    void copyVersionFileAside(const QString &aside);
    bool writeAll(int fd, const QByteArray &bytes, off_t at);
    void keepVersionFile();
    void editorTextVoid();
    void compactIfWorthIt();
    void takeState(const QByteArray &bytes); // the layout of a whole journal's bytes
    void closeFile();

    QString m_home;
    QString m_path;
    std::optional<FileIdentity> m_found;      // the file readFound() read
    std::optional<FileIdentity> m_mayReplace; // a file not its own that the next file may take the place of
    std::shared_ptr<JournalWriter> m_writer;
    QByteArray m_libraryVersion;
    int m_versionSnippets = 0;
    VersionKeeper m_versionKeeper;
    QByteArray m_versionKept; // the version this journal last put beside itself
    QString m_versionKeptAt;  // and where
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

    // The writer thread's hand-over: the text waiting, whether one is being
    // written, and whether the journal is going.
    mutable std::mutex m_laterMutex;
    mutable std::condition_variable m_laterChanged;
    std::optional<EditorTexts> m_laterText;
    bool m_laterWriting = false;
    bool m_laterEnds = false;
    std::function<void(const Failure<JournalProblem> &)> m_onLaterFailure;
    std::thread m_laterThread;
};

// Reads the journal at path into out. A missing file is ok, with nothing in
// out (found false); so is one that ends within its header (a journal torn
// at its first entry: tornTail set) and one damaged after its header
// (damagedAt set; what came before is in out). Never changes or removes the
// file. read: which file was read, when one was opened.
Outcome<JournalReadProblem> readRecoveryJournal(const QString &path, RecoveredWork &out,
                                                std::optional<FileIdentity> *read = nullptr);

// Moves the journal at path aside, unchanged, under the first free name of
// path + ".old", ".old-2", ".old-3", ... (never replacing one kept earlier),
// with its version file beside it (keptAs + ".base"), and syncs the folder; keptAs:
// the name. Where the file system cannot rename without replacing nor make
// hard links, the file is copied there (written, on disk, read back) and
// removed only then (moveNoReplace). Ok when there is no file at path.
Outcome<JournalProblem> keepAside(const QString &path, QString *keptAs = nullptr);
// The name keepAside() would give the journal at path now.
QString freeKeptAsideName(const QString &path);

} // namespace snip
