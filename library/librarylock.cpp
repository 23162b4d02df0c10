// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/librarylock.h"

#include "library/libraryformat.h"
#include "library/recoveryjournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {
namespace {

struct LockInfo
{
    bool readable = false;
    qint64 pid = 0;
    QString app, host;
    QByteArray machineId, bootId;
};

LockInfo parseLock(const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    LockInfo info;
    if (lines.size() < 3)
        return info;
    bool ok = false;
    info.pid = lines[0].toLongLong(&ok);
    info.readable = ok && info.pid > 0;
    info.app = QString::fromUtf8(lines[1]);
    info.host = QString::fromUtf8(lines[2]);
    if (lines.size() > 3)
        info.machineId = lines[3];
    if (lines.size() > 4)
        info.bootId = lines[4];
    return info;
}

// A lock whose holder this machine can look at: it names this host (or
// none) and, where both are known, this machine's id.
bool onThisMachine(const LockInfo &info)
{
    if (!info.readable)
        return false;
    if (!info.host.isEmpty() && info.host != QSysInfo::machineHostName())
        return false;
    const QByteArray ours = QSysInfo::machineUniqueId();
    return info.machineId.isEmpty() || ours.isEmpty() || info.machineId == ours;
}

// A lock of this machine whose holder has ended: another boot, no such
// process, or another program under its number.
bool holderEnded(const LockInfo &info)
{
    if (!info.bootId.isEmpty() && info.bootId != QSysInfo::bootUniqueId())
        return true;
    if (::kill(pid_t(info.pid), 0) != 0 && errno == ESRCH)
        return true;
    if (info.app.isEmpty())
        return false;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(info.pid));
    if (exe.isEmpty())
        return false; // not ours to look at (another user): taken as running
    QString name = QFileInfo(exe).fileName();
    name.remove(QLatin1String(" (deleted)"));
    return name != info.app;
}

// The bytes of the file at path and its modification time; false when it
// is not there (or cannot be read).
bool readLock(const QString &path, QByteArray &content, qint64 &modifiedMs)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    content.clear();
    bool ok = ::fstat(fd, &st) == 0;
    char buffer[4096];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        content.append(buffer, n);
        if (content.size() > 65536)
            break; // no lock: judged by its beginning
    }
    ::close(fd);
    modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return ok;
}

} // namespace

void giveJournalToHolder(const QString &libraryPath, const QString &host)
{
    if (host.isEmpty())
        return;
    const QByteArray plain = QFile::encodeName(recoveryJournalPath(libraryPath));
    const QByteArray named = QFile::encodeName(hostRecoveryJournalPath(libraryPath, host));
    ::renameat2(AT_FDCWD, plain.constData(), AT_FDCWD, named.constData(), RENAME_NOREPLACE);
}

LockTimes LockTimes::fromEnvironment()
{
    LockTimes times;
    bool ok = false;
    const qint64 renewal = qEnvironmentVariable("SNIPWARD_LOCK_RENEWAL_MS").toLongLong(&ok);
    if (ok && renewal > 0)
        times.renewal = renewal;
    return times;
}

bool lockIsStale(const LockSight &sight, const LockTimes &times)
{
    if (sight.sameMachine)
        return false;
    // A holder whose clock is ahead of this one's shows a time to come: by
    // the clocks, such a lock is stale only once this clock has passed it.
    const bool oldByTheClocks = sight.nowMs - sight.modifiedMs > times.staleAfter() + times.clockSlack;
    const bool oldAsWatched = sight.unchangedMs > times.staleAfter();
    return oldByTheClocks || oldAsWatched;
}

LibraryLock::LibraryLock(const QString &dir, LockTimes times)
    : m_path(libraryPath(dir) + QLatin1String(kLockFileSuffix)), m_times(times)
{
    m_timer.setInterval(int(std::clamp<qint64>(m_times.renewal, 1, std::numeric_limits<int>::max())));
    connect(&m_timer, &QTimer::timeout, this, [this] { check(true); });
    connect(&m_folder, &QFileSystemWatcher::directoryChanged, this, &LibraryLock::look);
}

LibraryLock::~LibraryLock() { release(); }

bool LibraryLock::heldOnAnotherHost() const
{
    return m_state == State::HeldElsewhere && !m_owner.host.isEmpty()
        && m_owner.host != QSysInfo::machineHostName();
}

void LibraryLock::release()
{
    m_timer.stop();
    if (!m_folder.directories().isEmpty())
        m_folder.removePaths(m_folder.directories());
    if (m_fd < 0)
        return;
    // Only this copy's own lock goes: one that another copy put in its
    // place (a machine that took it over) stays.
    QByteArray content;
    qint64 modified = 0;
    if (readLock(m_path, content, modified) && content == m_content)
        ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}

bool LibraryLock::create()
{
    if (m_content.isEmpty()) {
        // As QLockFile writes it, and a token of this run, so that no other
        // run's lock reads as this one's.
        m_content = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
            + QSysInfo::bootUniqueId() + '\n' + QByteArray::number(QRandomGenerator::system()->generate64(), 16)
            + '\n';
    }
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < m_content.size()) {
        const ssize_t n = ::write(fd, m_content.constData() + done, size_t(m_content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(name.constData());
            errno = error == 0 ? EIO : error;
            return false;
        }
        done += n;
    }
    // Held for the run: a copy on this machine that finds the file cannot
    // take it over while this one lives, whatever the file says.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    return true;
}

// Removes the stale lock that was seen, unless it changed since or a copy
// on this machine holds it, and puts this copy's in its place.
bool LibraryLock::takeOverStale(const QByteArray &seen)
{
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && create();
    bool gone = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        QByteArray now;
        qint64 modified = 0;
        if (readLock(m_path, now, modified) && now == seen)
            gone = ::unlink(name.constData()) == 0;
    }
    ::close(fd);
    return gone && create();
}

LibraryLock::State LibraryLock::acquire()
{
    if (m_state != State::NotTried)
        return m_state;
    bool watchedHere = false; // a lock of this machine: its process decides, not its age
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (create()) {
            m_state = State::Held;
            m_heldFromStart = true;
            break;
        }
        if (errno != EEXIST) {
            m_state = State::Unavailable;
            break;
        }
        QByteArray content;
        qint64 modified = 0;
        if (!readLock(m_path, content, modified))
            continue; // gone meanwhile: try again
        m_seen = content + '\n' + QByteArray::number(modified);
        m_seenSince.start();
        const LockInfo info = parseLock(content);
        m_owner = {info.pid, info.host};
        const bool here = onThisMachine(info);
        watchedHere = here;
        const bool stale = here ? holderEnded(info)
                                : lockIsStale({false, modified, QDateTime::currentMSecsSinceEpoch(), 0}, m_times);
        if (stale && takeOverStale(content)) {
            m_state = State::Held;
            m_heldFromStart = here;
            m_takenOver = !here;
            if (here)
                m_owner = {};
            break;
        }
        m_state = State::HeldElsewhere;
        break;
    }
    if (m_state == State::NotTried)
        m_state = State::HeldElsewhere; // it kept coming and going: another copy is busy with it
    if (m_state == State::Held || (m_state == State::HeldElsewhere && !watchedHere)) {
        m_timer.start();
        m_folder.addPath(QFileInfo(m_path).absolutePath());
    }
    return m_state;
}

void LibraryLock::check() { check(true); }

void LibraryLock::check(bool renew)
{
    QByteArray content;
    qint64 modified = 0;
    const bool there = readLock(m_path, content, modified);
    if (m_state == State::Held) {
        if (there && content == m_content) {
            if (renew)
                ::utimensat(AT_FDCWD, QFile::encodeName(m_path).constData(), nullptr, 0);
            return;
        }
        // Gone at a folder change: a sync tool may be putting another
        // machine's in its place (its conflict copy made first); the next
        // renewal looks again.
        if (!there && !renew)
            return;
        if (!there && create()) {
            // Removed by another hand: a machine that took it over and has
            // closed since, a sync tool, a person. Put back; whatever the
            // plain recovery file was meanwhile, this copy's is its own
            // machine's from now on.
            const bool hadPlainJournal = keepsPlainJournal();
            m_heldFromStart = false;
            if (hadPlainJournal)
                emit lost();
            return;
        }
        // Another copy's now (or it cannot be made again): this copy's files
        // are no longer the lock holder's.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        const LockInfo info = parseLock(content);
        m_owner = {info.pid, info.host};
        m_state = State::HeldElsewhere;
        m_takenOver = false;
        m_heldFromStart = false;
        m_seen = content + '\n' + QByteArray::number(modified);
        m_seenSince.start();
        emit lost();
        return;
    }
    if (m_state != State::HeldElsewhere)
        return;
    if (!there) {
        // The other copy let it go: this one holds it for the rest of the run.
        if (create()) {
            m_state = State::Held;
            m_owner = {};
        }
        return;
    }
    const QByteArray stamp = content + '\n' + QByteArray::number(modified);
    if (stamp != m_seen) {
        m_seen = stamp;
        m_seenSince.restart();
    }
    const LockInfo info = parseLock(content);
    m_owner = {info.pid, info.host};
    if (onThisMachine(info))
        return; // its process decides, at the next start
    const LockSight sight{false, modified, QDateTime::currentMSecsSinceEpoch(), m_seenSince.elapsed()};
    if (lockIsStale(sight, m_times) && takeOverStale(content)) {
        m_state = State::Held;
        m_takenOver = true;
        emit tookOver();
    }
}

} // namespace snip
