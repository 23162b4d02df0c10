// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/file/librarysave.h"

#include "library/base/fileops.h"
#include "library/base/filestate.h"
#include "library/base/machineidentity.h"
#include "library/base/posixfile.h"
#include "library/file/libraryformat.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDate>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {
namespace {

constexpr char kSaveLockSuffix[] = ".save.lock"; // held for the length of one save

// What a save notes of its new file, so that a start after a save cut
// short removes that file and no other: its bare name, noted before the
// file is made; its device and inode, with its birth time where the file
// system keeps one, once it is made; its size and last write once it is
// written. An inode number alone may be taken again by another file once
// this one is gone, hence the rest.
struct NewFileNote
{
    QByteArray name;
    QByteArray identity; // "major:minor inode birth" (birth "-" when there is none), empty: not made yet
    QByteArray written;  // "size mtimeNs", empty: not written yet

    QByteArray text() const
    {
        QByteArray t = name;
        if (!identity.isEmpty())
            t += ' ' + identity;
        if (!written.isEmpty())
            t += ' ' + written;
        // Last, the machine that saved: a note and a leftover that a sync
        // tool brought from another machine are that machine's to clear.
        return t + ' ' + machineTag();
    }

    static QByteArray machineTag() { return "m=" + machineIdHash(MachineIdentity::thisMachine().id); }
};

// The identity part of a note for the open file fd (or path at dirfd).
QByteArray fileIdentity(int dirfd, const char *path, int flags)
{
    struct statx stx;
    if (::statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_INO))
        return {};
    const QByteArray birth = (stx.stx_mask & STATX_BTIME) && fileFeatures().birthTimes
        ? QByteArray::number(qint64(stx.stx_btime.tv_sec)) + '.' + QByteArray::number(stx.stx_btime.tv_nsec)
        : QByteArray("-");
    return QByteArray::number(stx.stx_dev_major) + ':' + QByteArray::number(stx.stx_dev_minor) + ' '
        + QByteArray::number(quint64(stx.stx_ino)) + ' ' + birth;
}

// Whether a file's identity (fileIdentity, split) is the one noted: device
// and inode, and the birth time where one was noted.
bool sameIdentity(const QList<QByteArray> &now, const QList<QByteArray> &noted)
{
    return now.size() == 3 && noted.size() >= 4 && now[0] == noted[1] && now[1] == noted[2]
        && (noted[3] == "-" || now[2] == noted[3]);
}

QByteArray writtenPart(const struct stat &st)
{
    return QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(nanoseconds(st.st_mtim));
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
        {
            // Held for the whole of a command's change (SaveLockHold): this
            // save is part of it.
            std::lock_guard<std::mutex> lock(heldMutex());
            if (const auto it = held().find(file); it != held().end()) {
                m_fd = it->second;
                m_path = file;
                m_borrowed = true;
                return Held;
            }
        }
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

    // Notes in the lock file what this save knows of its new file so far
    // (NewFileNote). Not flushed: a note lost to a power cut leaves the
    // file where it is.
    void note(const NewFileNote &what)
    {
        if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0)
            return;
        const QByteArray text = what.text();
        if (!text.isEmpty())
            static_cast<void>(::pwrite(m_fd, text.constData(), size_t(text.size()), 0)); // a note, nothing more
    }

    // What a save that held this lock file before and was cut short noted
    // (empty: nothing).
    QByteArray notedNewFile() const
    {
        char buffer[256];
        const ssize_t n = m_fd < 0 ? -1 : ::pread(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

    // Holds on to the lock for a SaveLockHold, so that the saves run while
    // it lives take it for theirs.
    void keepForHold()
    {
        std::lock_guard<std::mutex> lock(heldMutex());
        held()[m_path] = m_fd;
    }

    ~SaveLock()
    {
        if (m_borrowed)
            return;
        if (m_fd >= 0) {
            {
                std::lock_guard<std::mutex> lock(heldMutex());
                held().erase(m_path);
            }
            ::unlink(m_path.constData()); // while held: a waiter then finds it gone and tries again
            ::close(m_fd);
        }
    }

private:
    static std::map<QByteArray, int> &held()
    {
        static std::map<QByteArray, int> files; // lock file -> descriptor, of the holds in this process
        return files;
    }
    static std::mutex &heldMutex()
    {
        static std::mutex m;
        return m;
    }

    int m_fd = -1;
    QByteArray m_path;
    bool m_borrowed = false;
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
        if (hardLink(m_library, m_ready) != 0) {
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

// The version of the file just written: its status now (of the file
// written, open as fd where it still is: another may have taken its name
// meanwhile), raced where that cannot vouch for it, and the hash of the
// bytes written.
FileVersion versionWritten(int fd, const QString &path, const QByteArray &hash)
{
    FileVersion v = fd >= 0 ? FileVersion::lookAt(fd) : FileVersion::lookAt(path);
    v.hash = hash;
    return v;
}


// A file to look at: open for reading, or where it may not be read (a
// library of mode 0200), for its status only.
int openToLookAt(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd >= 0 || errno != EACCES ? fd : ::open(path.constData(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
}

// What renameat2, link or the folder answers when the file system does not
// do it: the save falls back to a plainer step.
bool refused(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == ENOSYS;
}

QByteArray randomPart()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray part(6, Qt::Uninitialized);
    for (char &c : part)
        c = kChars[QRandomGenerator::system()->bounded(int(sizeof kChars - 1))];
    return part;
}

// The bare name of the n-th conflict copy of the program's own.
QString ownConflictCopyName(const QDate &day, int n)
{
    const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
    return n <= 1 ? QStringLiteral("snipward (another version's conflicted copy %1).dat").arg(date)
                  : QStringLiteral("snipward (another version's conflicted copy %1 (%2)).dat").arg(date).arg(n);
}

// Keeps the file `from` (in dir, open as fd) under the first free conflict
// copy name: a hard link, never over another file; where links are
// refused, a copy of its bytes made with O_EXCL and synced. The bare name,
// or an empty text and why.
QString keepAsConflictCopy(const QString &dir, const QByteArray &from, int fd, bool links, QString *why)
{
    const QDate today = QDate::currentDate();
    bool copy = !links;
    QByteArray bytes;
    if (copy && !readWhole(fd, bytes)) {
        *why = systemErrorText(errno);
        return {};
    }
    for (int n = 1; n < 1000; ++n) {
        const QString name = ownConflictCopyName(today, n);
        const QByteArray target = QFile::encodeName(QDir(dir).filePath(name));
        if (!copy) {
            if (hardLink(from, target) == 0) {
                (void)syncFolder(dir); // as below
                return name;
            }
            if (errno == EEXIST)
                continue;
            if (!refused(errno) && errno != EXDEV) {
                *why = systemErrorText(errno);
                return {};
            }
            copy = true;
            if (!readWhole(fd, bytes)) {
                *why = systemErrorText(errno);
                return {};
            }
        }
        const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out < 0) {
            if (errno == EEXIST)
                continue;
            *why = systemErrorText(errno);
            return {};
        }
        const bool ok = writeAll(out, bytes) && (::fdatasync(out) == 0 || errno == EINVAL);
        const int error = errno;
        ::close(out);
        if (!ok) {
            ::unlink(target.constData());
            *why = systemErrorText(error);
            return {};
        }
        // The copy is whole on disk; a folder that cannot be flushed only
        // leaves its name less sure to outlast a power cut.
        (void)syncFolder(dir);
        return name;
    }
    *why = systemErrorText(EEXIST);
    return {};
}

// Whether the file at path is the very file st describes.
bool isFile(const QByteArray &path, const struct stat &st)
{
    struct stat there;
    return ::lstat(path.constData(), &there) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino;
}

// What a save cut short between its exchange with the library and the
// exchange back left under its new file's name: the file it displaced, of
// another identity than the one it noted. That is another machine's
// version unless it is the library or its backup (or a conflict copy made
// of it already), which hold it: it is kept as a conflict copy of the
// program's own, which the start's offer takes, and goes from under the
// save's name only once that copy is made. 1 when it went, else 0.
int keepDisplacedLeftover(const QString &dir, const QByteArray &file, const struct stat &st)
{
    const QByteArray library = QFile::encodeName(libraryPath(dir));
    bool held = isFile(library, st) || isFile(library + kBackupSuffix, st);
    if (!held && st.st_nlink > 1) {
        const QDir folder(dir);
        const QStringList copies = folder.entryList({QStringLiteral("snipward (another version's conflicted copy *).dat")},
                                                    QDir::Files | QDir::Hidden);
        held = std::any_of(copies.begin(), copies.end(), [&](const QString &copy) {
            return isFile(QFile::encodeName(folder.filePath(copy)), st);
        });
    }
    if (!held) {
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return 0;
        QString why;
        held = !keepAsConflictCopy(dir, file, fd, true, &why).isEmpty();
        ::close(fd);
    }
    return held && ::unlink(file.constData()) == 0 ? 1 : 0;
}

} // namespace

struct LibrarySaveFile::Private
{
    QString dir;
    QByteArray library;  // the library's path
    QString newName;     // the new file's bare name
    QByteArray newPath;
    SaveSeams seams;
    int fd = -1;
    struct stat created {};
    QByteArray buffer; // written out once it holds kBuffered bytes, and by flush()
    QString error;

    static constexpr qsizetype kBuffered = 1 << 20;
    static constexpr qsizetype kDirect = 1 << 16;

    void fail(int e) { error = systemErrorText(e); }
    bool writeOut()
    {
        const bool written = writeAll(fd, buffer);
        if (!written)
            fail(errno);
        buffer.clear();
        return written;
    }
    void step(const char *what)
    {
        if (seams.between)
            seams.between(what);
    }
    bool isOurs(const struct stat &st) const { return st.st_dev == created.st_dev && st.st_ino == created.st_ino; }

    Commit putInPlaceNew();
    Commit replaceLooking(const std::function<bool(int)> &seen);
    Commit afterExchange(const std::function<bool(int)> &seen);
    void keepDisplaced(const QByteArray &at);
};

LibrarySaveFile::LibrarySaveFile(const QString &path, SaveSeams seams) : d(std::make_unique<Private>())
{
    // A library that is a symbolic link stays one: the file it points to
    // is the one replaced, by a new file beside it.
    QString target = path;
    if (const QFileInfo info(path); info.isSymLink()) {
        if (const QString resolved = info.canonicalFilePath(); !resolved.isEmpty())
            target = resolved;
    }
    d->dir = QFileInfo(target).absolutePath();
    d->library = QFile::encodeName(target);
    d->newName = QFileInfo(target).fileName() + QLatin1Char('.') + QString::fromLatin1(randomPart());
    d->newPath = QFile::encodeName(QDir(d->dir).filePath(d->newName));
    d->seams = std::move(seams);
}

LibrarySaveFile::~LibrarySaveFile()
{
    cancel();
}

QString LibrarySaveFile::newFileName() const { return d->newName; }

bool LibrarySaveFile::open()
{
    // The old library's mode, and its owner may read and write it whatever
    // that mode was: a library that could not be read and was replaced
    // must be readable again. Without an old library, the usual mode.
    struct stat old;
    const bool hadOld = ::stat(d->library.constData(), &old) == 0;
    constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
    d->fd = ::open(d->newPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (d->fd < 0) {
        d->fail(errno);
        return false;
    }
    if (hadOld)
        static_cast<void>(::fchmod(d->fd, (old.st_mode & 07777) | kOwnerReadWrite));
    if (::fstat(d->fd, &d->created) != 0) {
        d->fail(errno);
        cancel();
        return false;
    }
    d->step("created");
    return true;
}

qint64 LibrarySaveFile::write(const char *data, qint64 size)
{
    if (d->fd < 0)
        return -1;
    // Large pieces (the library's writer hands over whole chunks) go
    // straight to the file; small ones wait in the buffer.
    if (size >= Private::kDirect) {
        if (!d->writeOut())
            return -1;
        ssize_t n;
        do {
            n = ::write(d->fd, data, size_t(size));
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            d->fail(n < 0 ? errno : ENOSPC);
        return n <= 0 ? -1 : qint64(n);
    }
    if (d->buffer.capacity() < Private::kBuffered)
        d->buffer.reserve(Private::kBuffered);
    d->buffer.append(data, qsizetype(size));
    if (d->buffer.size() >= Private::kBuffered && !d->writeOut())
        return -1;
    return size;
}

bool LibrarySaveFile::flush()
{
    if (d->fd < 0 || !d->writeOut())
        return false;
    d->step("written");
    int rc;
    do {
        rc = ::fdatasync(d->fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINVAL) {
        d->fail(errno);
        return false;
    }
    d->step("synced");
    return true;
}

int LibrarySaveFile::handle() const { return d->fd; }
QString LibrarySaveFile::errorString() const { return d->error; }
void LibrarySaveFile::between(const char *step) { d->step(step); }

void LibrarySaveFile::cancel()
{
    if (d->fd < 0)
        return;
    // Only this save's own file goes, never one that took its name.
    struct stat there;
    if (::lstat(d->newPath.constData(), &there) == 0 && d->isOurs(there))
        ::unlink(d->newPath.constData());
    ::close(d->fd);
    d->fd = -1;
}

SaveFile::Commit LibrarySaveFile::commit(const std::function<bool(int fd)> &seen)
{
    if (d->fd < 0)
        return Commit::Failed;
    if (d->seams.exchange) {
        if (renameWithFlags(d->newPath, d->library, RENAME_EXCHANGE) == 0) {
            d->step("exchanged");
            return d->afterExchange(seen);
        }
        const int error = errno;
        if (error == ENOENT && ::access(d->newPath.constData(), F_OK) == 0)
            return d->putInPlaceNew(); // no library: it goes in new
        if (!refused(error)) {
            d->fail(error);
            return Commit::Failed;
        }
        d->step("exchange refused");
    }
    return d->replaceLooking(seen);
}

// After the exchange the new file's name holds what was the library: this
// save's to replace (it goes; the backup holds it) or another version,
// which is exchanged back and stays the library.
SaveFile::Commit LibrarySaveFile::Private::afterExchange(const std::function<bool(int)> &seen)
{
    const int displaced = openToLookAt(newPath);
    step("displaced opened");
    const bool known = displaced >= 0 && seen(displaced);
    if (displaced >= 0)
        ::close(displaced);
    step("displaced looked at");
    if (known) {
        ::unlink(newPath.constData());
        step("displaced removed");
        return Commit::Done;
    }
    if (renameWithFlags(newPath, library, RENAME_EXCHANGE) != 0) {
        // The new file stays the library; the other version is kept where
        // the next step's offer of conflict copies finds it.
        keepDisplaced(newPath);
        return Commit::Done;
    }
    step("exchanged back");
    // What came back out is this save's file, unless yet another version
    // arrived in the meantime: that one is kept too.
    struct stat there;
    if (::lstat(newPath.constData(), &there) == 0) {
        if (isOurs(there))
            ::unlink(newPath.constData());
        else
            keepDisplaced(newPath);
    }
    ::close(fd);
    fd = -1;
    return Commit::Raced;
}

// No library where the new file goes: it is put in place only where
// nothing arrived meanwhile (RENAME_NOREPLACE, else a hard link, which
// never replaces either; else a look just before a plain rename).
SaveFile::Commit LibrarySaveFile::Private::putInPlaceNew()
{
    auto raced = [this] {
        ::unlink(newPath.constData());
        ::close(fd);
        fd = -1;
        return Commit::Raced;
    };
    if (seams.exchange) {
        if (renameWithFlags(newPath, library, RENAME_NOREPLACE) == 0) {
            step("put in place");
            return Commit::Done;
        }
        if (errno == EEXIST)
            return raced();
        if (!refused(errno)) {
            fail(errno);
            return Commit::Failed;
        }
    }
    if (seams.links) {
        if (hardLink(newPath, library) == 0) {
            step("linked in place");
            ::unlink(newPath.constData());
            return Commit::Done;
        }
        if (errno == EEXIST)
            return raced();
        if (!refused(errno)) {
            fail(errno);
            return Commit::Failed;
        }
    }
    struct stat there;
    if (::lstat(library.constData(), &there) == 0)
        return raced();
    step("looked for none");
    if (::rename(newPath.constData(), library.constData()) != 0) {
        fail(errno);
        return Commit::Failed;
    }
    step("renamed");
    return Commit::Done;
}

// Where the exchange is refused: the library is linked aside (where links
// work) and looked at, then the new file renamed over it; without links,
// it is looked at just before the rename.
SaveFile::Commit LibrarySaveFile::Private::replaceLooking(const std::function<bool(int)> &seen)
{
    const QByteArray aside = newPath + ".was";
    bool linked = false;
    if (seams.links) {
        if (hardLink(library, aside) == 0)
            linked = true;
        else if (errno == ENOENT)
            return putInPlaceNew();
        else if (!refused(errno) && errno != EEXIST && errno != EMLINK) {
            fail(errno);
            return Commit::Failed;
        }
        step(linked ? "linked aside" : "link refused");
    }
    const QByteArray &look = linked ? aside : library;
    const int there = openToLookAt(look);
    if (there < 0 && errno == ENOENT && !linked)
        return putInPlaceNew();
    step("library opened");
    struct stat lookedAt {};
    const bool known = there >= 0 && seen(there) && ::fstat(there, &lookedAt) == 0;
    if (there >= 0)
        ::close(there);
    step("library looked at");
    // Still that file under the library's name? From this look to the
    // rename is the window that only the exchange closes: a version
    // renamed in between would be replaced unseen.
    struct stat now;
    const bool still = known && ::lstat(library.constData(), &now) == 0 && now.st_dev == lookedAt.st_dev
        && now.st_ino == lookedAt.st_ino;
    if (known)
        step("library looked at again");
    if (!still) {
        if (linked)
            ::unlink(aside.constData());
        ::unlink(newPath.constData());
        ::close(fd);
        fd = -1;
        return Commit::Raced;
    }
    if (::rename(newPath.constData(), library.constData()) != 0) {
        fail(errno);
        if (linked)
            ::unlink(aside.constData());
        return Commit::Failed;
    }
    step("renamed");
    if (linked)
        ::unlink(aside.constData()); // the backup holds it
    return Commit::Done;
}

void LibrarySaveFile::Private::keepDisplaced(const QByteArray &at)
{
    const int kept = ::open(at.constData(), O_RDONLY | O_CLOEXEC);
    QString why;
    if (kept >= 0 && !keepAsConflictCopy(dir, at, kept, seams.links, &why).isEmpty())
        ::unlink(at.constData());
    // Else it stays under the new file's name, which the start's clean-up
    // leaves (it is not the file the save noted).
    if (kept >= 0)
        ::close(kept);
    step("displaced kept");
}

SaveOutcome WriteLibraryFile(SnippetLibrary &lib, const QString &dir, const SaveFileFactory &factory, Replace replace,
                             const FileVersion &agreed)
{
    const QString path = libraryPath(dir);
    auto fail = [&](SaveProblem what, const QString &reason) {
        return Failure<SaveProblem>{what, reason, path};
    };
    if (QFileInfo(path).isDir())
        return fail(SaveProblem::FolderInTheWay, {});

    // One save at a time among the copies of the program on this library.
    // A folder that takes no lock file takes no library either: the save
    // itself reports why. The lock keeps out other copies of this program,
    // not a sync tool: what the save replaces is looked at once more when
    // it replaces it.
    SaveLock saving;
    if (saving.acquire(path + QLatin1String(kSaveLockSuffix), 5000) == SaveLock::Busy)
        return fail(SaveProblem::Busy, {});

    // The file this save may replace: the version lib knows (its content,
    // or its very status while that vouches for it), or the one the user
    // agreed to replace.
    const LibraryFileState &known = lib.fileState();
    FileVersion expected = FileVersion::statusOf(path);
    if (replace == Replace::IfUnchanged && known.path == path) {
        FileVersion vouched;
        switch (replaceDoubt(known, &vouched)) {
        case ReplaceDoubt::None: break;
        case ReplaceDoubt::ChangedOnDisk: return fail(SaveProblem::ChangedOnDisk, {});
        case ReplaceDoubt::NotRead: return fail(SaveProblem::NotRead, known.reason);
        case ReplaceDoubt::CutNotKept: return fail(SaveProblem::CutNotKept, known.reason);
        }
        if (known.knowledge == LibraryFileState::Knowledge::Whole && expected.exists) {
            expected.hash = known.version.hash;
            expected.raced = known.version.raced || !expected.sameStatusAs(known.version);
            // Its content was just compared, under a status that vouches now.
            if (expected.raced && vouched.exists && expected.sameStatusAs(vouched))
                expected.raced = false;
        }
    } else if (replace == Replace::Anyway && agreed.exists) {
        if (!expected.sameStatusAs(agreed))
            return fail(SaveProblem::ChangedOnDisk, {});
        expected = agreed;
    }
    const auto seen = [&expected](int fd) {
        if (!expected.exists)
            return false;
        const FileVersion now = FileVersion::statusOf(fd);
        // A rename moves the inode's change time on, so that is not compared.
        if (!expected.raced && now.exists && now.device == expected.device && now.inode == expected.inode
            && now.size == expected.size && now.modifiedNs == expected.modifiedNs)
            return true;
        QByteArray bytes;
        return !expected.hash.isEmpty() && now.size == expected.size && readWhole(fd, bytes)
            && ContentHash::of(bytes) == expected.hash;
    };

    std::unique_ptr<SaveFile> file = factory ? factory(path) : std::make_unique<LibrarySaveFile>(path);
    // The new file's name is noted before it is made, its identity once it
    // is, its size and last write once it is written.
    NewFileNote note{QFile::encodeName(file->newFileName()), {}, {}};
    if (!note.name.isEmpty())
        saving.note(note);
    file->between("name noted");
    if (!file->open())
        return fail(SaveProblem::CannotOpen, file->errorString());
    if (!note.name.isEmpty() && file->handle() >= 0) {
        note.identity = fileIdentity(file->handle(), "", AT_EMPTY_PATH);
        saving.note(note);
        file->between("identity noted");
    }

    ContentHash written;
    if (!writeLibrary(lib, *file, written) || !file->flush()) {
        const QString why = file->errorString();
        file->cancel();
        return fail(SaveProblem::CannotWrite, why);
    }
    struct stat st;
    if (!note.identity.isEmpty() && ::fstat(file->handle(), &st) == 0) {
        note.written = writtenPart(st);
        saving.note(note);
        file->between("written noted");
    }

    // The library it replaces is kept as the backup before the new file
    // takes its place: a save that cannot keep it replaces nothing.
    Backup backup(path);
    QString why;
    if (!backup.keep(&why)) {
        file->cancel();
        return fail(SaveProblem::CannotKeepBackup, why);
    }
    file->between("backup kept");
    switch (file->commit(seen)) {
    case SaveFile::Commit::Done: break;
    case SaveFile::Commit::Failed: {
        const QString whyNot = file->errorString();
        file->cancel();
        backup.undo();
        return fail(SaveProblem::CannotReplace, whyNot);
    }
    case SaveFile::Commit::Raced:
        // Another version arrived while this save ran: it stays the
        // library, and the last backup stays as it was.
        file->cancel();
        backup.undo();
        return fail(SaveProblem::ChangedOnDisk, {});
    }
    backup.done();

    // What this copy wrote is now the file it knows.
    lib.setFileState(LibraryFileState::whole(path, versionWritten(file->handle(), path, written.result())));

    // The replace is durable only once the folder's entries are on disk.
    if (const Outcome<FolderProblem> synced = syncFolder(dir); synced.failed())
        return fail(SaveProblem::CannotSync, synced->reason);

    lib.markSaved(QString::fromLatin1(kFileStamp));
    return {};
}

struct SaveLockHold::Private
{
    SaveLock lock;
    State state = State::Unavailable;
};

SaveLockHold::SaveLockHold(const QString &dir, int timeoutMs) : d(std::make_unique<Private>())
{
    switch (d->lock.acquire(libraryPath(dir) + QLatin1String(kSaveLockSuffix), timeoutMs)) {
    case SaveLock::Held:
        d->lock.keepForHold();
        d->state = State::Held;
        break;
    case SaveLock::Busy: d->state = State::Busy; break;
    case SaveLock::Unavailable: d->state = State::Unavailable; break;
    }
}

SaveLockHold::~SaveLockHold() = default;

SaveLockHold::State SaveLockHold::state() const
{
    return d->state;
}

QString keepLibraryAsConflictCopy(const QString &dir, FileVersion *kept, QString *why)
{
    const QByteArray library = QFile::encodeName(libraryPath(dir));
    const int fd = ::open(library.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = systemErrorText(errno);
        return {};
    }
    const QString name = keepAsConflictCopy(dir, library, fd, true, why);
    *kept = FileVersion::statusOf(fd); // after the link, which moves its change time on
    ::close(fd);
    return name;
}

int removeSaveLeftovers(const QString &dir, qint64 beforeMsecsSinceEpoch)
{
    const QString path = libraryPath(dir);
    SaveLock saving;
    if (saving.acquire(path + QLatin1String(kSaveLockSuffix), 0) == SaveLock::Busy)
        return 0;
    // Only the file that a save cut short noted as its own, under the name
    // it noted: a file of the same pattern may be the user's (a copy named
    // snipward.dat.backup), and one the user renamed is the user's now.
    QList<QByteArray> noted = saving.notedNewFile().split(' ');
    // Noted on this machine (a note without the machine is of an earlier
    // version of the program, which noted only its own).
    const bool noteOfThisMachine = noted.size() > 1 && noted.last() == NewFileNote::machineTag();
    if (noted.size() > 1 && noted.last().startsWith("m=")) {
        if (!noteOfThisMachine)
            return 0;
        noted.removeLast();
    }
    if (noted.size() != 4 && noted.size() != 6)
        return 0; // no name, or nothing more known of it than its name
    const QByteArray &name = noted[0];
    const QByteArray prefix = QByteArray(kLibraryFileName) + '.';
    const QByteArray random = name.mid(prefix.size());
    if (!name.startsWith(prefix) || random.size() != 6
        || !std::all_of(random.begin(), random.end(), [](char c) { return std::isalnum(uchar(c)) && uchar(c) < 128; }))
        return 0;
    // Device, inode and birth time tell one file from any other; without a
    // birth time, device and inode alone may name another file made since:
    // its size and last write must match as well.
    const bool born = noted[3] != "-";
    if (!born && noted.size() != 6)
        return 0;
    const QByteArray file = QFile::encodeName(QDir(dir).filePath(QString::fromLatin1(name)));
    struct stat st;
    if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const QByteArray stamp(kFileStamp);
    const auto beginsAsALibrary = [&file, &stamp] {
        QFile f(QFile::decodeName(file));
        return f.open(QIODevice::ReadOnly) && f.read(stamp.size()) == stamp;
    };
    const QList<QByteArray> identity = fileIdentity(AT_FDCWD, file.constData(), AT_SYMLINK_NOFOLLOW).split(' ');
    if (identity.size() == 3 && (identity[0] != noted[1] || identity[1] != noted[2]))
        return noteOfThisMachine && beginsAsALibrary() ? keepDisplacedLeftover(dir, file, st) : 0;
    if (st.st_nlink != 1 || !sameIdentity(identity, noted) || (!born && writtenPart(st) != noted[4] + ' ' + noted[5])
        || nanoseconds(st.st_mtim) / 1000000 >= beforeMsecsSinceEpoch)
        return 0;
    if (!beginsAsALibrary())
        return 0;
    return ::unlink(file.constData()) == 0 ? 1 : 0;
}

} // namespace snip
