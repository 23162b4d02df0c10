// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file steps that not every file system offers (FAT, exFAT, NTFS
// through FUSE, some network shares): hard links, renameat2's flags,
// O_TMPFILE and birth times, each with the sound way to do without it.
// Each can be switched off, so that tests take the way without it on any
// file system: by setFileFeatures(), or for a whole run by the environment
// variable SNIPWARD_FILE_FEATURES_OFF, read once and only when it is set: a
// comma-separated list of "links", "rename-flags", "tmpfile",
// "birth-times", or "all". A feature switched off is refused as the file
// systems without it refuse it (link: EPERM; renameat2's flags: EINVAL;
// O_TMPFILE: EOPNOTSUPP; no birth time).

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

namespace snip {

struct FileFeatures
{
    bool hardLinks = true;
    bool renameFlags = true; // renameat2 RENAME_NOREPLACE, RENAME_EXCHANGE
    bool tmpFile = true;     // open(O_TMPFILE)
    bool birthTimes = true;  // statx STATX_BTIME
};

// The features in use: all, less those the environment switches off, or
// as a test set them last.
FileFeatures fileFeatures();
void setFileFeatures(const FileFeatures &features);

// Whether a call's errno means the file system does not offer the step
// (and the way without it is to be taken): EINVAL, ENOSYS, ENOTSUP,
// EOPNOTSUPP, EPERM.
bool refusedHere(int error);

// link(2): 0, or errno (set too).
int hardLink(const QByteArray &from, const QByteArray &to);
// renameat2(2) with flags, relative to the current folder: 0, or errno.
int renameWithFlags(const QByteArray &from, const QByteArray &to, unsigned flags);
// open(dir, O_TMPFILE | flags, mode): the descriptor, or -1 with errno set.
int openTmpFile(const QByteArray &dir, int flags, mode_t mode);
// The birth time of the file at path (dirfd and flags as statx takes
// them), in nanoseconds: none where the file system keeps none.
std::optional<qint64> birthTimeNs(int dirfd, const char *path, int flags);

// Writes bytes to a new file at path (never one that is there: EEXIST),
// mode 0600, flushes it to disk and reads it back: 0 once it holds them,
// else errno, with nothing left at path.
int writeNewFile(const QByteArray &path, const QByteArray &bytes);

// Gives the file at from the name to, never replacing a file there
// (EEXIST): renameat2(RENAME_NOREPLACE); where the file system has no such
// flag, a hard link and the old name's removal; where it has no hard
// links either, a copy (writeNewFile), its folder flushed, and only then
// the original's removal. 0, or errno; on failure the file stays at from,
// and no copy is left at to. The folder's entries are not flushed.
int moveNoReplace(const QByteArray &from, const QByteArray &to);

// Moves the file at from aside to the first free name of
// numberedNameBeside(beside, suffix, n) (".old", ".old-2", ...), never over
// anything there: a name taken meanwhile gives the next one
// (moveNoReplace). 0 and the name in movedTo, or errno.
int moveToFreeNameBeside(const QByteArray &from, const QString &beside, const char *suffix, QString *movedTo);

// Which file is at a name: device, inode, size, last change of the data,
// and birth time where the file system keeps one. Two are the same file
// when all these agree (a birth time only where both have one): an inode
// number alone may come back for another file where the file system makes
// them up (FAT through FUSE).
struct FileIdentity
{
    quint64 device = 0, inode = 0;
    qint64 size = -1, modifiedNs = 0;
    std::optional<qint64> birthNs;

    static std::optional<FileIdentity> ofOpen(int fd);
    // The entry at path itself (a symbolic link is not followed).
    static std::optional<FileIdentity> at(const QByteArray &path);
    bool operator==(const FileIdentity &other) const;
};

} // namespace snip
