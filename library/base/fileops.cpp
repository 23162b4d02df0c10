// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/base/fileops.h"

#include "library/base/filestate.h"
#include "library/base/posixfile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {
namespace {

// Moves, creates and identifies files with system calls that a file system may refuse, falling
// back to plainer steps where it does. The wrappers for links, flagged renames, unnamed temporary
// files and birth times first consult one atomic mask of switched-off features, so a simulated
// refusal takes the same path as a real one. moveNoReplace builds on them, going from rename to
// link to verified copy, and moveToFreeNameBeside repeats it over numbered names. FileIdentity
// stands apart from the moves and shares only the birth time lookup with them.
constexpr int kLinks = 1, kRenameFlags = 2, kTmpFile = 4, kBirthTimes = 8;

int offFromEnvironment()
{
    const char *value = std::getenv("SNIPWARD_FILE_FEATURES_OFF");
    if (!value)
        return 0;
    int off = 0;
    // Words add up as bits, so "links, tmpfile" gives 1 | 4 = 5. Spaces around a word are trimmed,
    // and an unknown word changes nothing.
    for (const QByteArray &word : QByteArray(value).split(',')) {
        const QByteArray w = word.trimmed();
        if (w == "all")
            off |= kLinks | kRenameFlags | kTmpFile | kBirthTimes;
        else if (w == "links")
            off |= kLinks;
        else if (w == "rename-flags")
            off |= kRenameFlags;
        else if (w == "tmpfile")
            off |= kTmpFile;
        else if (w == "birth-times")
            off |= kBirthTimes;
    }
    return off;
}

// -1 until the first use: the environment's.
std::atomic<int> g_off{-1};

int off()
{
    int value = g_off.load(std::memory_order_relaxed);
    if (value < 0) {
        int expected = -1;
        // Only a mask still at -1 is replaced, so a value that another thread or setFileFeatures()
        // stored meanwhile wins. The load that follows picks up whichever value stands.
        g_off.compare_exchange_strong(expected, offFromEnvironment());
        value = g_off.load(std::memory_order_relaxed);
    }
    return value;
}

int failWith(int error)
{
    errno = error;
    return error;
}

QString folderOf(const QByteArray &path)
{
    return QFileInfo(QFile::decodeName(path)).absolutePath();
}

} // namespace

FileFeatures fileFeatures()
{
    const int o = off();
    FileFeatures f;
    f.hardLinks = !(o & kLinks);
    f.renameFlags = !(o & kRenameFlags);
    f.tmpFile = !(o & kTmpFile);
    f.birthTimes = !(o & kBirthTimes);
    return f;
}

void setFileFeatures(const FileFeatures &f)
{
    g_off.store((f.hardLinks ? 0 : kLinks) | (f.renameFlags ? 0 : kRenameFlags) | (f.tmpFile ? 0 : kTmpFile)
                    | (f.birthTimes ? 0 : kBirthTimes),
                std::memory_order_relaxed);
}

bool refusedHere(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

int hardLink(const QByteArray &from, const QByteArray &to)
{
    if (off() & kLinks)
        return failWith(EPERM);
    return ::link(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int renameWithFlags(const QByteArray &from, const QByteArray &to, unsigned flags)
{
    // With flags 0 this is an ordinary replacing rename, which stays available even when the flags
    // are switched off.
    if (flags != 0 && (off() & kRenameFlags))
        return failWith(EINVAL);
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags) == 0 ? 0 : errno;
}

int openTmpFile(const QByteArray &dir, int flags, mode_t mode)
{
    if (off() & kTmpFile) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(dir.constData(), O_TMPFILE | flags, mode);
}

std::optional<qint64> birthTimeNs(int dirfd, const char *path, int flags)
{
    if (off() & kBirthTimes)
        return std::nullopt;
    struct statx stx;
    // statx can succeed without filling in the birth time, so the returned mask has to be checked
    // too.
    if (::statx(dirfd, path, flags, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return qint64(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec;
}

int writeNewFile(const QByteArray &path, const QByteArray &bytes)
{
    // O_EXCL makes sure the file is newly made here, which is what allows the unlink on failure
    // below. Reading back needs O_RDWR.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    if (!writeAll(fd, bytes) || ::fdatasync(fd) != 0) {
        // Saved at once, since close and unlink may overwrite errno.
        error = errno;
    } else {
        // Read back: what the file gives is what it was to hold.
        QByteArray back;
        if (!readWhole(fd, back))
            error = errno;
        else if (back != bytes)
            error = EIO;
    }
    ::close(fd);
    if (error != 0)
        ::unlink(path.constData()); // ours, just made
    return failWith(error);
}

int moveNoReplace(const QByteArray &from, const QByteArray &to)
{
    const int renamed = renameWithFlags(from, to, RENAME_NOREPLACE);
    // EEXIST is not among the refusals, so a taken target ends the move here instead of trying the
    // fallbacks.
    if (renamed == 0 || !refusedHere(renamed))
        return renamed;
    // No such flag here: a second name, then the first one goes.
    const int linked = hardLink(from, to);
    // From here both names lead to the same file, so removing either one loses no data.
    if (linked == 0) {
        if (::unlink(from.constData()) == 0)
            return 0;
        const int error = errno;
        ::unlink(to.constData()); // the same file: it keeps its old name alone
        return failWith(error);
    }
    if (!refusedHere(linked))
        return linked;
    // No hard links either: a copy, whole on disk with its name, before
    // the original goes.
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    // Only a regular file can be rebuilt from its bytes. For anything else, a symbolic link
    // included, the link's refusal is the answer.
    if (!S_ISREG(st.st_mode))
        return failWith(linked);
    QByteArray bytes;
    {
        // The entry may have changed since lstat: O_NOFOLLOW refuses a symbolic link, and
        // O_NONBLOCK keeps the open from waiting on a FIFO.
        const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (in < 0)
            return errno;
        const bool read = readWhole(in, bytes);
        const int error = errno;
        ::close(in);
        if (!read)
            return failWith(error);
    }
    if (const int written = writeNewFile(to, bytes); written != 0)
        return written;
    int error = 0;
    // The copy's name must be on disk before the original goes, or a crash between the two could
    // leave neither.
    if (syncFolder(folderOf(to)).failed())
        error = EIO;
    else if (::unlink(from.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(to.constData()); // the original stays where it was
        return failWith(error);
    }
    return 0;
}

int moveToFreeNameBeside(const QByteArray &from, const QString &beside, const char *suffix, QString *movedTo)
{
    for (int n = 1; n < 100000; ++n) {
        const QString name = numberedNameBeside(beside, suffix, n);
        const QByteArray to = QFile::encodeName(name);
        struct stat st;
        // lstat also counts a dangling symbolic link as taken.
        if (::lstat(to.constData(), &st) == 0)
            continue; // taken: a copy is not made only to meet EEXIST
        const int moved = moveNoReplace(from, to);
        if (moved == 0) {
            if (movedTo)
                *movedTo = name;
            return 0;
        }
        // Only EEXIST, a name taken since the lstat, moves on to the next number. Another error
        // would likely recur, so it ends the search.
        if (moved != EEXIST)
            return moved;
    }
    return failWith(EEXIST);
}

namespace {

FileIdentity identityOf(const struct stat &st)
{
    // The inode change time is left out on purpose: renames and links move it, and a file has to
    // keep its identity through them.
    const FileVersion version = FileVersion::fromStat(st);
    FileIdentity id;
    id.device = version.device;
    id.inode = version.inode;
    id.size = version.size;
    id.modifiedNs = version.modifiedNs;
    return id;
}

} // namespace

std::optional<FileIdentity> FileIdentity::ofOpen(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    FileIdentity id = identityOf(st);
    // An empty path with AT_EMPTY_PATH makes statx report on the descriptor itself.
    id.birthNs = birthTimeNs(fd, "", AT_EMPTY_PATH);
    return id;
}

std::optional<FileIdentity> FileIdentity::at(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    FileIdentity id = identityOf(st);
    id.birthNs = birthTimeNs(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW);
    return id;
}

bool FileIdentity::operator==(const FileIdentity &o) const
{
    if (device != o.device || inode != o.inode || size != o.size || modifiedNs != o.modifiedNs)
        return false;
    // A missing birth time matches any other, so equality is not transitive: a file without one
    // equals otherwise identical files born at 5 and at 7, which differ from each other.
    return !birthNs || !o.birthNs || *birthNs == *o.birthNs;
}

} // namespace snip
