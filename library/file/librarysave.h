// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving the library file: one save at a time, the new file written beside
// the old one, the old one kept as the backup, the replace in one step and
// the folder flushed to disk.

#include "core/outcome.h"
#include "library/base/filestate.h"
#include "library/model/snippetlibrary.h"

#include <QString>
#include <functional>
#include <memory>

namespace snip {

inline constexpr char kBackupSuffix[] = ".bak";

// The file a save writes: the new library beside the old one, which it
// puts in the old one's place on commit.
class SaveFile
{
public:
    virtual ~SaveFile() = default;
    // The bare name the new file gets beside the library, known before
    // open() creates it (empty: none the save can note).
    virtual QString newFileName() const { return {}; }
    virtual bool open() = 0;
    virtual qint64 write(const char *data, qint64 size) = 0;
    virtual bool flush() = 0; // written out and on disk
    enum class Commit {
        Done,   // the new file is the library
        Failed, // nothing replaced (errorString: why)
        Raced,  // the file there was not one the save may replace: it stays the library, nothing replaced
    };
    // Puts the new file in the library's place. seen is asked about the
    // file the new one would replace (open, as fd): only one it accepts is
    // replaced; any other stays the library, or is kept where the next
    // start offers it, and is never dropped.
    virtual Commit commit(const std::function<bool(int fd)> &seen) = 0;
    virtual void cancel() = 0; // drops the new file, leaving the old one
    virtual QString errorString() const = 0;
    // The open new file's descriptor, -1 when it has none.
    virtual int handle() const { return -1; }
    // Runs between two steps of the save (a test's seam).
    virtual void between(const char *step) { static_cast<void>(step); }
};

// What a test changes in the real save file's steps: a callback run
// between each pair of its system calls (with the step just done), and
// renameat2's flags or hard links taken as refused.
struct SaveSeams
{
    std::function<void(const char *step)> between;
    bool exchange = true; // renameat2 RENAME_EXCHANGE and RENAME_NOREPLACE tried
    bool links = true;    // hard links tried
};

// The real one. The new file is made under a name of its own beside the
// library (snipward.dat.XXXXXX, never over anything), written and synced,
// then exchanged with the library in one step (renameat2 RENAME_EXCHANGE),
// so that the file it displaced can be looked at: one the save may not
// replace (another machine's, that a sync tool renamed in meanwhile) is
// exchanged back and stays the library. A missing library is created with
// RENAME_NOREPLACE (or a hard link), never over one that just arrived.
// Where the file system refuses the exchange, the library is linked aside
// and looked at just before a plain rename; where it has no hard links
// either, it is looked at just before the rename. The new file has the
// old one's mode, and its owner may always read and write it.
class LibrarySaveFile : public SaveFile
{
public:
    explicit LibrarySaveFile(const QString &path, SaveSeams seams = {});
    ~LibrarySaveFile() override;
    QString newFileName() const override;
    bool open() override;
    qint64 write(const char *data, qint64 size) override;
    bool flush() override;
    Commit commit(const std::function<bool(int fd)> &seen) override;
    void cancel() override;
    QString errorString() const override;
    int handle() const override;
    void between(const char *step) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

using SaveFileFactory = std::function<std::unique_ptr<SaveFile>(const QString &path)>;

enum class SaveProblem {
    FolderInTheWay, // a folder named snipward.dat stands where the file goes
    CannotOpen,
    CannotWrite,
    CannotKeepBackup, // the old library could not be kept as snipward.dat.bak
    CannotReplace,
    CannotSync,     // the new file is in place, but the folder could not be flushed to disk
    Busy,           // another copy of the program is saving this library
    // Nothing was written because the file holds what this copy does not
    // show; the user decides, and the save runs again with Replace::Anyway.
    ChangedOnDisk,  // the file changed since this copy last read or wrote it (or while it saved)
    NotRead,        // this copy could not read the file (reason: why)
    CutNotKept,     // it ended early and its bytes could not be kept beside it (reason: why)
};
using SaveOutcome = Outcome<SaveProblem>; // reason: the system's; detail: the file's path

inline bool needsConsent(SaveProblem p)
{
    return p == SaveProblem::ChangedOnDisk || p == SaveProblem::NotRead || p == SaveProblem::CutNotKept;
}

enum class Replace {
    IfUnchanged, // only a file this copy knows whole and that is as it was
    Anyway,      // the user agreed to replace whatever the file holds
};

// Writes the whole library to dir/snipward.dat and clears the changed flag.
// The new file is written beside the old one; the old one is kept as
// snipward.dat.bak (a hard link where the file system allows, a copy
// otherwise) before the new one replaces it in one step; the folder is
// flushed to disk. A save that fails, or cannot keep the backup, leaves the
// old file and the last backup as they were and the flag set. With
// Replace::IfUnchanged it writes nothing when the file changed on disk since
// lib last read or wrote it, could not be read, or ended early and could not
// be kept beside (ChangedOnDisk, NotRead, CutNotKept). The factory makes
// the file written (the real one when none is given).
//
// The file the new one replaces must be the one looked at: the version lib
// knows, or with Replace::Anyway the one the user agreed to replace
// (agreed: its status; none given: the file as the save begins). Another
// one that arrives meanwhile (a sync tool's rename) is never replaced: the
// save then writes nothing over it and reports ChangedOnDisk.
SaveOutcome WriteLibraryFile(SnippetLibrary &lib, const QString &dir, const SaveFileFactory &factory = {},
                             Replace replace = Replace::IfUnchanged, const FileVersion &agreed = {});

// The save lock of the library in dir, the one a save holds while it runs,
// held for as long as this lives: a command reads the library, changes it,
// saves it and notes the version in the record of versions as one step
// among the copies of the program on this machine. WriteLibraryFile called
// in this process meanwhile saves under this hold.
class SaveLockHold
{
public:
    enum class State {
        Held,
        Busy,        // another copy kept on saving for timeoutMs
        Unavailable, // no lock file can be made there (the save itself would say why)
    };
    explicit SaveLockHold(const QString &dir, int timeoutMs = 5000);
    ~SaveLockHold();
    SaveLockHold(const SaveLockHold &) = delete;
    SaveLockHold &operator=(const SaveLockHold &) = delete;
    State state() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Keeps the library file dir/snipward.dat as it is now as a conflict copy
// of the program's own, snipward (another version's conflicted copy
// YYYY-MM-DD).dat (" (2)", " (3)", ... before the ".dat" when taken),
// which the start's offer of conflict copies takes: a hard link where the
// file system allows, else a copy, synced, never over another file. Its
// status goes to kept (for a save that then replaces only that file).
// Returns the bare name, or an empty text and why.
QString keepLibraryAsConflictCopy(const QString &dir, FileVersion *kept, QString *why);

// Removes what a save that was cut short left in dir: the new file a save
// names snipward.dat.XXXXXX (six letters or digits) before it takes the
// library's place. Only the file that save noted in its lock file, under
// that very name and of the same identity (device and inode, with its
// birth time where the file system keeps one, and its size and last write
// once it was written), that begins as this program's saves do and was
// last written before `before` (the program's start) goes, and only while
// no save runs: a file the user renamed, or one that cannot be shown to be
// the save's own, stays. A file of another identity under that name is
// the one a save cut short between its exchange with the library and the
// exchange back displaced: where it begins as a library does and is
// neither the library nor its backup, it is kept as a conflict copy of the
// program's own (as keepLibraryAsConflictCopy names them), which the
// start's offer takes; it is never removed unless one of those holds it.
// Returns how many went.
int removeSaveLeftovers(const QString &dir, qint64 beforeMsecsSinceEpoch);

} // namespace snip
