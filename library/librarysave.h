// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saving the library file: one save at a time, the new file written beside
// the old one, the old one kept as the backup, the replace in one step and
// the folder flushed to disk.

#include "core/outcome.h"
#include "library/snippetlibrary.h"

#include <QString>
#include <functional>
#include <memory>

namespace snip {

inline constexpr char kBackupSuffix[] = ".bak";

// The file a save writes: the new library beside the old one, which it
// replaces in one step on commit.
class SaveFile
{
public:
    virtual ~SaveFile() = default;
    virtual bool open() = 0;
    virtual qint64 write(const char *data, qint64 size) = 0;
    virtual bool flush() = 0;
    virtual bool commit() = 0; // replaces the old file
    virtual void cancel() = 0; // drops the new file, leaving the old one
    virtual QString errorString() const = 0;
    // The open new file's descriptor, -1 when it has none.
    virtual int handle() const { return -1; }
};

// The real one, over QSaveFile. The new file has the old one's mode, and
// its owner may always read and write it.
class QSaveFileTarget : public SaveFile
{
public:
    explicit QSaveFileTarget(const QString &path);
    ~QSaveFileTarget() override;
    bool open() override;
    qint64 write(const char *data, qint64 size) override;
    bool flush() override;
    bool commit() override;
    void cancel() override;
    QString errorString() const override;
    int handle() const override;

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
    ChangedOnDisk,  // the file changed since this copy last read or wrote it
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
SaveOutcome WriteLibraryFile(SnippetLibrary &lib, const QString &dir, const SaveFileFactory &factory = {},
                             Replace replace = Replace::IfUnchanged);

// Removes what a save that was cut short left in dir: the new file a save
// names snipward.dat.XXXXXX (six letters or digits) just before it takes
// the library's place. Only the file that save noted in its lock file (by
// device, inode and birth time), of that pattern, that begins as this program's saves
// do and was last written before `before` (the program's start) goes, and
// only while no save runs. Returns how many went.
int removeSaveLeftovers(const QString &dir, qint64 beforeMsecsSinceEpoch);

} // namespace snip
