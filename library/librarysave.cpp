// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/librarysave.h"

#include "library/filestate.h"
#include "library/libraryformat.h"
#include "library/posixfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {
namespace {

constexpr char kSaveLockSuffix[] = ".save.lock"; // held for the length of one save

// A file's device, inode and birth time, as one text; empty when the file
// system keeps no birth time (or statx fails).
QByteArray fileIdentity(int dirfd, const char *path, int flags)
{
    struct statx stx;
    if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME)
        || !(stx.stx_mask & STATX_INO))
        return {};
    return QByteArray::number(stx.stx_dev_major) + ':' + QByteArray::number(stx.stx_dev_minor) + ' '
        + QByteArray::number(quint64(stx.stx_ino)) + ' ' + QByteArray::number(qint64(stx.stx_btime.tv_sec)) + '.'
        + QByteArray::number(stx.stx_btime.tv_nsec);
}

// Held for the length of one save: an exclusive advisory lock (flock) on
// the lock file beside the library, which is made when missing. The system
// drops it when its holder ends, so no lock outlives a copy that crashed,
// and holding it writes nothing to disk. A QLockFile on the same file,
// which locks it the same way, is waited for too.
class SaveLock
{
public:
    enum Result { Held, Busy, Unavailable };

    Result acquire(const QString &path, int timeoutMs)
    {
        const QByteArray file = QFile::encodeName(path);
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                return Unavailable; // no lock file here: the save itself says why
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Still the file at the path, not one a holder removed meanwhile?
                struct stat held, there;
                if (::fstat(fd, &held) == 0 && ::stat(file.constData(), &there) == 0 && held.st_ino == there.st_ino
                    && held.st_dev == there.st_dev) {
                    m_fd = fd;
                    m_path = file;
                    return Held;
                }
                ::close(fd);
                continue;
            }
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            if (!busy)
                return Unavailable;
            if (deadline.hasExpired())
                return Busy;
            QThread::msleep(20);
        }
    }

    // Notes in the lock file which file this save writes (its device, inode
    // and birth time: an inode number alone may be taken again by another
    // file once this one is gone), so that a start after a save cut short
    // removes that file and no other. Not flushed: a note lost to a power
    // cut leaves the file where it is.
    void noteNewFile(int fd)
    {
        if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0)
            return;
        const QByteArray note = fd < 0 ? QByteArray() : fileIdentity(fd, "", AT_EMPTY_PATH);
        if (!note.isEmpty())
            static_cast<void>(::pwrite(m_fd, note.constData(), size_t(note.size()), 0)); // a note, nothing more
    }

    // What a save that held this lock file before and was cut short noted
    // (empty: nothing).
    QByteArray notedNewFile() const
    {
        char buffer[128];
        const ssize_t n = m_fd < 0 ? -1 : ::pread(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

    ~SaveLock()
    {
        if (m_fd >= 0) {
            ::unlink(m_path.constData()); // while held: a waiter then finds it gone and tries again
            ::close(m_fd);
        }
    }

private:
    int m_fd = -1;
    QByteArray m_path;
};

// The library a save replaces, kept as snipward.dat.bak before the new file
// takes its place: made ready beside it as .bak.new (a hard link to the old
// file where the file system allows, a copy otherwise), then put in place,
// while the last backup waits as .bak.old until the new library is in
// place, so that a save that fails leaves the last backup as it was.
class Backup
{
public:
    explicit Backup(const QString &path)
        : m_library(QFile::encodeName(path)), m_backup(m_library + kBackupSuffix), m_ready(m_backup + ".new"),
          m_last(m_backup + ".old")
    {
    }

    // Puts the backup in place; true, keeping nothing, when there is no old
    // library; false and why when it cannot be kept (nothing changed then).
    bool keep(QString *why)
    {
        ::unlink(m_ready.constData()); // what an interrupted save left
        if (::link(m_library.constData(), m_ready.constData()) != 0) {
            const int linkError = errno;
            if (linkError == ENOENT)
                return true; // no old library: nothing to keep
            const QString ready = QFile::decodeName(m_ready);
            if (!QFile::copy(QFile::decodeName(m_library), ready)) {
                QFile probe(QFile::decodeName(m_library));
                *why = probe.open(QIODevice::ReadOnly) ? systemErrorText(linkError) : probe.errorString();
                QFile::remove(ready);
                return false;
            }
        }
        struct stat st;
        m_hadBackup = ::lstat(m_backup.constData(), &st) == 0;
        if (m_hadBackup && ::rename(m_backup.constData(), m_last.constData()) != 0) {
            *why = systemErrorText(errno);
            ::unlink(m_ready.constData());
            return false;
        }
        if (::rename(m_ready.constData(), m_backup.constData()) != 0) {
            *why = systemErrorText(errno);
            restoreLast();
            ::unlink(m_ready.constData());
            return false;
        }
        m_kept = true;
        return true;
    }

    // The new library is in place: the last backup goes.
    void done()
    {
        if (m_kept && m_hadBackup)
            ::unlink(m_last.constData());
    }

    // The new library did not take the old one's place: the last backup
    // comes back (or none, as before).
    void undo()
    {
        if (!m_kept)
            return;
        if (m_hadBackup)
            restoreLast();
        else
            ::unlink(m_backup.constData());
    }

private:
    // The last backup back in its place. Where that rename fails too, it
    // stays whole as .bak.old, which only the next save that keeps a
    // backup replaces: the save has failed already and says why, and
    // nothing is lost, so there is nothing more to tell.
    void restoreLast()
    {
        if (m_hadBackup)
            ::rename(m_last.constData(), m_backup.constData());
    }

    QByteArray m_library, m_backup, m_ready, m_last;
    bool m_hadBackup = false;
    bool m_kept = false;
};

// Writes the library's bytes to the file, taking their hash as they go;
// false when a write fails.
bool writeLibrary(const SnippetLibrary &lib, SaveFile &file, ContentHash &hash)
{
    return writeLibraryBytes(lib, [&file, &hash](const char *data, qsizetype size) {
        hash.add(QByteArrayView(data, size));
        while (size > 0) {
            const qint64 n = file.write(data, std::min<qint64>(size, 1 << 20));
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    });
}

// The version of the file just written: its status now, and the hash of the
// bytes written.
FileVersion versionWritten(const QString &path, const QByteArray &hash)
{
    FileVersion v = FileVersion::statusOf(path);
    v.hash = hash;
    return v;
}

} // namespace

struct QSaveFileTarget::Private
{
    explicit Private(const QString &path) : file(path) {}
    QSaveFile file;
};

QSaveFileTarget::QSaveFileTarget(const QString &path) : d(std::make_unique<Private>(path))
{
    d->file.setDirectWriteFallback(false);
}
QSaveFileTarget::~QSaveFileTarget() = default;
bool QSaveFileTarget::open()
{
    if (!d->file.open(QIODevice::WriteOnly))
        return false;
    // The new file has the old one's mode (QSaveFile copies it), but its
    // owner may read and write it whatever that mode was: a library that
    // could not be read and was replaced must be readable again.
    struct stat st;
    const int fd = d->file.handle();
    constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
    if (::fstat(fd, &st) == 0 && (st.st_mode & kOwnerReadWrite) != kOwnerReadWrite)
        ::fchmod(fd, (st.st_mode & 07777) | kOwnerReadWrite);
    return true;
}
qint64 QSaveFileTarget::write(const char *data, qint64 size) { return d->file.write(data, size); }
bool QSaveFileTarget::flush() { return d->file.flush(); }
int QSaveFileTarget::handle() const { return d->file.handle(); }
bool QSaveFileTarget::commit() { return d->file.commit(); }
void QSaveFileTarget::cancel() { d->file.cancelWriting(); }
QString QSaveFileTarget::errorString() const { return d->file.errorString(); }

SaveOutcome WriteLibraryFile(SnippetLibrary &lib, const QString &dir, const SaveFileFactory &factory, Replace replace)
{
    const QString path = libraryPath(dir);
    auto fail = [&](SaveProblem what, const QString &reason) {
        return Failure<SaveProblem>{what, reason, path};
    };
    if (QFileInfo(path).isDir())
        return fail(SaveProblem::FolderInTheWay, {});

    // One save at a time among the copies of the program on this library,
    // so that the look at the file below still holds when it is replaced. A
    // folder that takes no lock file takes no library either: the save
    // itself reports why.
    SaveLock saving;
    if (saving.acquire(path + QLatin1String(kSaveLockSuffix), 5000) == SaveLock::Busy)
        return fail(SaveProblem::Busy, {});

    const LibraryFileState &known = lib.fileState();
    if (replace == Replace::IfUnchanged && known.path == path) {
        switch (replaceDoubt(known)) {
        case ReplaceDoubt::None: break;
        case ReplaceDoubt::ChangedOnDisk: return fail(SaveProblem::ChangedOnDisk, {});
        case ReplaceDoubt::NotRead: return fail(SaveProblem::NotRead, known.reason);
        case ReplaceDoubt::CutNotKept: return fail(SaveProblem::CutNotKept, known.reason);
        }
    }

    std::unique_ptr<SaveFile> file = factory ? factory(path) : std::make_unique<QSaveFileTarget>(path);
    if (!file->open())
        return fail(SaveProblem::CannotOpen, file->errorString());
    saving.noteNewFile(file->handle());

    ContentHash written;
    if (!writeLibrary(lib, *file, written) || !file->flush()) {
        const QString why = file->errorString();
        file->cancel();
        return fail(SaveProblem::CannotWrite, why);
    }

    // The library it replaces is kept as the backup before the new file
    // takes its place: a save that cannot keep it replaces nothing.
    Backup backup(path);
    QString why;
    if (!backup.keep(&why)) {
        file->cancel();
        return fail(SaveProblem::CannotKeepBackup, why);
    }
    if (!file->commit()) {
        const QString whyNot = file->errorString();
        backup.undo();
        return fail(SaveProblem::CannotReplace, whyNot);
    }
    backup.done();

    // What this copy wrote is now the file it knows.
    lib.setFileState(LibraryFileState::whole(path, versionWritten(path, written.result())));

    // The replace is durable only once the folder's entries are on disk.
    if (!syncFolder(dir, &why))
        return fail(SaveProblem::CannotSync, why);

    lib.markSaved(QString::fromLatin1(kFileStamp));
    return {};
}

int removeSaveLeftovers(const QString &dir, qint64 beforeMsecsSinceEpoch)
{
    const QString path = libraryPath(dir);
    SaveLock saving;
    if (saving.acquire(path + QLatin1String(kSaveLockSuffix), 0) == SaveLock::Busy)
        return 0;
    // Only the file that a save cut short noted as its own: a file of the
    // same pattern may be the user's (a copy named snipward.dat.backup).
    const QByteArray noted = saving.notedNewFile();
    if (noted.isEmpty())
        return 0;
    const QString prefix = QLatin1String(kLibraryFileName) + QLatin1Char('.');
    const QByteArray stamp(kFileStamp);
    int removed = 0;
    QDir folder(dir);
    for (const QString &name : folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden)) {
        const QStringView random = QStringView(name).mid(prefix.size());
        if (random.size() != 6
            || !std::all_of(random.begin(), random.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
            continue;
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        struct stat st;
        if (fileIdentity(AT_FDCWD, file.constData(), AT_SYMLINK_NOFOLLOW) != noted
            || ::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1
            || nanoseconds(st.st_mtim) / 1000000 >= beforeMsecsSinceEpoch)
            continue;
        QFile f(QFile::decodeName(file));
        if (!f.open(QIODevice::ReadOnly) || f.read(stamp.size()) != stamp)
            continue;
        f.close();
        if (::unlink(file.constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace snip
