// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library's life while it is open, without a window: the lock and the
// recovery file chosen at the start, the read, another copy's save taken
// in, the sync tools' conflict copies merged, the save with its merge
// rounds, the record of the versions saved, and the lock followed when it
// changes hands. Its questions go to a host (the main window, or the policy
// of a command); what happens reaches the host by signals. The window keeps
// the selection and the words.
//
// A session opened for one command (forCommand) takes no library lock,
// keeps no recovery file and watches nothing: it reads, changes and saves
// once. Its read touches nothing on disk; the command holds the save lock
// across its read and save (SaveLockHold), so that the record of versions
// is written under it too.

#include "core/outcome.h"
#include "library/file/libraryfile.h"
#include "library/model/snippetlibrary.h"
#include "library/recovery/recoverykeeper.h"
#include "library/sync/conflictcopies.h"
#include "library/sync/librarylock.h"
#include "library/sync/librarymerge.h"
#include "library/sync/savemerge.h"

#include <QByteArrayList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace snip {

class LibraryWatch;

// What the session asks of the one who holds it open.
class SessionHost
{
public:
    virtual ~SessionHost() = default;
    // The snippet at position holds characters the file cannot store: true
    // saves them as "?", false writes nothing.
    virtual bool confirmUnencodable(int position) = 0;
    // The file another copy saved merges with the library with conflicts:
    // Merge keeps both versions, Replace writes the library over the file,
    // Cancel leaves the file.
    enum class ConflictAnswer { Merge, Replace, Cancel };
    virtual ConflictAnswer confirmMergeWithConflicts(const QString &path, const MergeResult &merged) = 0;
    // Merged with the file on disk the library would hold `snippets`, more
    // than it can: true keeps that file as a conflict copy and replaces it.
    virtual bool confirmMergeTooLarge(const QString &path, int snippets) = 0;
    // A file the library does not show (another copy saved it, or it could
    // not be read) is to be replaced: true replaces it.
    virtual bool confirmReplacing(const Failure<SaveProblem> &doubt) = 0;
    // The sync tools' conflict copies found (none gone since): true merges
    // those that merge. Where none merges, the answer is not looked at.
    virtual bool mergeConflictCopies(const std::vector<ConflictCopyMerge> &copies) = 0;
    // Whether conflict copies may be offered now (not while an editor is
    // open on a snippet they could move).
    virtual bool mayOfferConflictCopies() const { return true; }
    // The texts typed into an open editor, which the recovery file keeps.
    virtual std::optional<EditorTexts> typedTexts() const { return std::nullopt; }
    // The snippet an open Snippet Properties edits (-1: none).
    virtual int followedPosition() const { return -1; }
};

// Where the unsaved work went when the lock was lost to another copy.
struct LockLostMove
{
    QString keptIn;       // the recovery file it is kept in now (empty: none)
    bool moved = false;   // it is in this machine's own recovery file now
    qint64 ownKeptBy = 0; // the process of another copy here that keeps that file
};

// How the start went, for the messages told once the window is up.
struct SessionOpening
{
    enum class Lock {
        Held,                    // this copy holds the lock (or none can be made)
        SecondCopy,              // another copy holds it
        SecondCopyOnThisMachine, // beside another machine's lock, a copy here keeps this machine's recovery file
        TakenOver,               // taken over from a machine whose copy stopped renewing it
    };
    Lock lock = Lock::Held;
    qint64 ownJournalHolder = 0; // SecondCopyOnThisMachine: that copy's process
    QString ownJournal;          // the recovery file named for this machine
    ReadOutcome read;
    bool offerRecovery = false; // an earlier run's unsaved work may be offered
    // A command's read: the file on disk is a whole library (or there is
    // none). One that is not is left as it is, and the session saves
    // nothing over it (notWhole: the reason; read.result and read.parsed
    // say what was wrong, nothing moved aside or kept beside).
    bool whole = true;
    OtherSave::State notWhole = OtherSave::State::Library;
    QString reason;
};

// What a save came to.
struct SaveReport
{
    enum class Result { Saved, Cancelled, Failed };
    Result result = Result::Cancelled;
    std::optional<Failure<SaveProblem>> failure; // Failed: why
    std::optional<MergeResult> merged;           // merged with another copy's save first
    QString keptCopy;                            // the file on disk kept as a conflict copy before it was replaced
    bool tooLarge = false;                       // ... because the merge would not fit
};

// The answers of a command, which asks nobody: texts the file cannot hold
// are refused unless "?" is allowed; a merge with conflicts keeps both; a
// merge too large and a file that cannot be merged are left as they are.
// What it said no to is kept, for the command to tell why nothing was
// written.
class CommandPolicy : public SessionHost
{
public:
    struct Declined
    {
        enum class What {
            Nothing,
            Unencodable,   // position: the snippet with characters the file cannot store
            MergeTooLarge, // snippets: what the merge with the file on disk would hold
            Replacing,     // doubt: the file on disk, which could not be merged, would be replaced
        };
        What what = What::Nothing;
        int position = -1;
        int snippets = 0;
        std::optional<Failure<SaveProblem>> doubt;
    };

    explicit CommandPolicy(bool replaceUnrepresentable = false) : m_replace(replaceUnrepresentable) {}
    bool confirmUnencodable(int position) override
    {
        if (!m_replace)
            m_declined = {Declined::What::Unencodable, position, 0, std::nullopt};
        return m_replace;
    }
    ConflictAnswer confirmMergeWithConflicts(const QString &, const MergeResult &) override
    {
        return ConflictAnswer::Merge;
    }
    bool confirmMergeTooLarge(const QString &, int snippets) override
    {
        m_declined = {Declined::What::MergeTooLarge, -1, snippets, std::nullopt};
        return false;
    }
    bool confirmReplacing(const Failure<SaveProblem> &doubt) override
    {
        m_declined = {Declined::What::Replacing, -1, 0, doubt};
        return false;
    }
    bool mergeConflictCopies(const std::vector<ConflictCopyMerge> &) override { return false; }
    bool mayOfferConflictCopies() const override { return false; }

    // The last question answered no (What::Nothing: none).
    const Declined &declined() const { return m_declined; }

private:
    bool m_replace;
    Declined m_declined;
};

// The files a session reads and writes; tests put faulty ones in.
struct SessionFiles
{
    SaveFileFactory saveFile;                     // the file a save writes; the real one when empty
    ReadFileFactory readFile;                     // the file the start reads; the real one when empty
    LibraryReadAhead *readAhead = nullptr;        // its bytes read while the program started, if any
    std::shared_ptr<JournalWriter> journalWriter; // the recovery file's writes; the system's when null
};

class LibrarySession : public QObject
{
    Q_OBJECT
public:
    using Files = SessionFiles;

    // The session of the program's window:
    // the library's lock (taken by the program's start already, or at
    // open()), its recovery file and the watch of its folder. files: read
    // at each use (they outlive the session).
    LibrarySession(SnippetLibrary &library, QString dir, LibraryLock &lock, LockHolds &holds, SessionHost &host,
                   const SessionFiles &files, QObject *parent = nullptr);
    // The session of one command: no lock, no recovery file, no watch.
    static std::unique_ptr<LibrarySession> forCommand(SnippetLibrary &library, QString dir, SessionHost &policy,
                                                      Files files = {});
    ~LibrarySession() override;

    SnippetLibrary &library() const { return m_library; }
    QString directory() const { return m_dir; }
    QString libraryFile() const;
    // The lock (null for a command).
    LibraryLock *lock() const { return m_lock; }
    // The keeper of the recovery file (started by open() where this copy
    // keeps the unsaved work).
    RecoveryKeeper &recovery() { return m_keeper; }
    const RecoveryKeeper &recovery() const { return m_keeper; }
    // Where the recovery file lives (empty while none is kept).
    QString recoveryFile() const;

    // Opens the library: takes the lock, chooses the recovery file, reads
    // the file, and starts the recovery file where this copy keeps the
    // unsaved work. Follows the lock from here on. A command's session only
    // reads the file, and leaves one that is no whole library as it is
    // (nothing moved aside, nothing kept beside); a missing file is the
    // empty library, and no file is made for it (a save makes it).
    SessionOpening open();
    // A recovery file named for this machine is kept by one copy at a time:
    // its lock (journalFile + ".lock") for the run. False when a copy still
    // running holds it (holder: its process); true where no lock can be made.
    bool claimJournal(const QString &journalFile, qint64 *holder);

    // Saves the library, merging what another copy saved meanwhile.
    SaveReport save();

    // Starts watching the library's folder (the window's session only).
    void startWatching();
    // Looks at the folder now, as a change there would (while watching).
    void lookAgain();
    // Takes in another copy's save, if the file on disk is one.
    void lookAtLibraryFile();
    // Offers the conflict copies not asked about yet in this run.
    void mergeConflictCopies();

    // While a save or a question runs, changes in the folder wait, and are
    // looked at once it is done.
    class BusyGuard
    {
    public:
        explicit BusyGuard(LibrarySession *session) : m_session(session) {}
        BusyGuard(BusyGuard &&other) noexcept : m_session(std::exchange(other.m_session, nullptr)) {}
        BusyGuard(const BusyGuard &) = delete;
        BusyGuard &operator=(const BusyGuard &) = delete;
        BusyGuard &operator=(BusyGuard &&) = delete;
        ~BusyGuard();

    private:
        LibrarySession *m_session;
    };
    [[nodiscard]] BusyGuard busy();

    // The versions of the library file the library came from, which the
    // next save records (for tests).
    const QByteArrayList &sourceVersions() const { return m_sourceVersions; }

signals:
    // The library is about to take another copy's save or merged copies:
    // the host notes what it shows.
    void libraryChanging();
    // Another copy's save was taken in (read again, or merged unsaved).
    void libraryReplaced();
    // The snippet an open Snippet Properties edits went to `went`.
    void snippetMoved(const snip::OwnOutcome &went);
    // Conflict copies were merged in (full: the library filled up while
    // the copy `name` was merged, after `added` of its snippets, `left` not).
    void conflictCopiesMerged();
    void conflictCopyFull(const QString &name, int added, int left);
    // Some records of versions could not be read, said once a run.
    void versionRecordsPassedOver(const QStringList &records);
    // A merged conflict copy could not be moved aside.
    void conflictCopyNotMoved(const QString &path, const QString &why);
    // A save could not be recorded in this machine's record of versions
    // (said once a run).
    void versionRecordFailed(const QString &record, const QString &why);
    // A file arriving just after this copy's save, too large to merge, was
    // kept as a conflict copy (or could not be).
    void arrivalKept(const QString &path, const QString &copy);
    void arrivalNotKept(const QString &path, const QString &why);
    // The lock changed hands while the program runs.
    void lockTakenOver();
    void lockLost(const snip::LockLostMove &move);

private:
    struct Command
    {
    };
    LibrarySession(SnippetLibrary &library, QString dir, SessionHost &host, Files files, Command);
    SessionOpening openForCommand();

    enum class MergeChoice { Merged, Replace, Cancel, TooLarge, NotMergeable };
    MergeChoice mergeWithFileOnDisk(std::optional<MergeResult> &merged, FileVersion &onDisk);
    bool mergeRounds(SaveOutcome &saved, SaveReport &report);
    SaveOutcome writeLibrary(Replace replace, const FileVersion &agreed = {});
    void recoveryBaseMoved();
    QByteArrayList knownFileVersion() const;
    void noteMergedFileVersion();
    void recordSave();
    bool cameFrom(const QByteArray &written, const OtherSave &other) const;
    void keepArrivalPastTheLimit(const OtherSave &other);
    void putMergedCopy(const MergeResult &merged);
    void moveMergedCopiesAside();
    void followLock();
    void folderChanged();

    SnippetLibrary &m_library;
    QString m_dir;
    LibraryLock *m_lock = nullptr;
    LockHolds *m_holds = nullptr;
    SessionHost &m_host;
    SessionFiles m_ownFiles;      // a command's
    const SessionFiles *m_files; // the window's, or m_ownFiles
    RecoveryKeeper m_keeper;
    std::vector<std::unique_ptr<LibraryLock>> m_journalLocks;
    LibraryWatch *m_watch = nullptr;
    bool m_busy = false;
    bool m_refused = false; // a command's file is no whole library: nothing is saved over it
    bool m_lookAgain = false; // the folder changed while busy
    QSet<QString> m_askedCopies;         // conflict copies asked about in this run
    bool m_toldRecordsPassedOver = false; // said once a run
    QStringList m_mergedCopies;          // merged in this run, moved aside once a save holds them
    // The versions of the library file that the library came from: the one
    // this copy last read or saved, and those merged in since (another
    // copy's save, conflict copies), which the next save records.
    QByteArrayList m_sourceVersions;
    bool m_toldVersionRecord = false; // a failure to record a save was said
    // The last save of this copy: the version it wrote, and the snippets of
    // the version it replaced (the base of a merge with a file that arrives
    // just after it and came from that older version).
    struct LastSave
    {
        QByteArray written;
        std::vector<StoredSnippet> replaced;
    };
    std::optional<LastSave> m_lastSave;
    std::vector<StoredSnippet> m_replacing; // the base as the save now under way began
};

} // namespace snip
