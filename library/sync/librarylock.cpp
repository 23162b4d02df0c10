// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/sync/librarylock.h"

#include "library/base/fileops.h"
#include "library/base/posixfile.h"
#include "library/file/libraryformat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>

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
        info.machineId = lines[3].trimmed().toLower();
    if (lines.size() > 4)
        info.bootId = lines[4];
    return info;
}

// A lock whose holder this machine can look at: one naming this machine's
// id; in a lock naming none (an older program's, a system that kept none),
// one naming this host, or none.
bool onThisMachine(const LockInfo &info, const MachineIdentity &machine)
{
    if (!info.readable)
        return false;
    if (!info.machineId.isEmpty() && !machine.id.isEmpty())
        return info.machineId == machine.id;
    return info.host.isEmpty() || info.host == machine.host;
}

// A lock of this machine whose holder has ended: another boot, no such
// process (or a zombie), or another program under its number. One that
// names this very process, which no copy here holds, is an earlier run's
// under the same number (in a container or a pid namespace of its own, a
// program often runs as the same process each time).
bool holderEnded(const LockInfo &info, const MachineIdentity &machine, const QString &path)
{
    if (!info.bootId.isEmpty() && !machine.bootId.isEmpty() && info.bootId != machine.bootId)
        return true;
    if (info.pid == QCoreApplication::applicationPid())
        return !LockHolds::heldInThisProcess(path);
    if (processEnded(info.pid))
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
// is not there (or cannot be read). No lock is longer than this: a longer
// file is judged by its beginning.
bool readLock(const QString &path, QByteArray &content, qint64 &modifiedMs)
{
    constexpr qint64 kLongestRead = 65536;
    struct stat st {};
    if (!readSmallFile(QFile::encodeName(path), kLongestRead, content, &st))
        return false;
    modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return true;
}

QByteArray stampOf(const QByteArray &content, qint64 modifiedMs)
{
    return content + '\n' + QByteArray::number(modifiedMs);
}

// The one watch of the folders that hold locks, and the locks that look
// whenever their folder changes.
struct FolderWatch
{
    QFileSystemWatcher *watcher = nullptr;
    QMultiHash<QString, QPointer<LibraryLock>> locks;
};

FolderWatch &folderWatch()
{
    static FolderWatch watch;
    return watch;
}

void folderChanged(const QString &folder)
{
    // A look may end another lock (a handler of lost()): each is asked
    // while it is still there.
    const QList<QPointer<LibraryLock>> locks = folderWatch().locks.values(folder);
    for (const QPointer<LibraryLock> &lock : locks) {
        if (lock)
            lock->look();
    }
}

} // namespace

namespace {

QList<const LockHolds *> &allHolds()
{
    static QList<const LockHolds *> all;
    return all;
}

} // namespace

LockHolds::LockHolds() { allHolds().append(this); }

LockHolds::~LockHolds() { allHolds().removeOne(this); }

LockHolds &LockHolds::ofThisProcess()
{
    static LockHolds process;
    return process;
}

// A file a copy holds, with the bytes it wrote; removed when the last
// acquire that shares it lets go, unless another copy's lock took its
// place.
struct LockHolds::HeldFile
{
    LockHolds *holds = nullptr;
    QString path;
    QByteArray content;
    int fd = -1;

    ~HeldFile()
    {
        if (fd >= 0) {
            QByteArray now;
            qint64 modified = 0;
            if (readLock(path, now, modified) && now == content)
                ::unlink(QFile::encodeName(path).constData());
            ::close(fd);
        }
        auto &all = holds->m_held;
        if (const auto it = all.constFind(path); it != all.cend() && it->expired())
            all.erase(it);
    }

    // Makes the file anew (never over one there) holding content.
    bool create()
    {
        const QByteArray name = QFile::encodeName(path);
        const int made = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made < 0)
            return false;
        if (!writeAll(made, content)) {
            const int error = errno;
            ::close(made);
            ::unlink(name.constData());
            errno = error;
            return false;
        }
        // Held for the run: a copy on this machine that finds the file
        // cannot take it over while this one lives, whatever the file says.
        ::flock(made, LOCK_EX | LOCK_NB);
        if (fd >= 0)
            ::close(fd);
        fd = made;
        return true;
    }

    // The file names another copy now: nothing of it is this process's.
    void letGo()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

bool LockHolds::heldInThisProcess(const QString &path)
{
    for (const LockHolds *holds : allHolds()) {
        const std::shared_ptr<HeldFile> held = holds->m_held.value(path).lock();
        if (held && held->fd >= 0)
            return true;
    }
    return false;
}

bool processEnded(qint64 pid)
{
    if (pid <= 0)
        return false;
    // EPERM: it exists, another user's.
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // A zombie has ended; only its parent has not yet read its status. The
    // state is the field after the name in parentheses, which may itself
    // hold spaces and parentheses.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state == 'Z' || state == 'X';
}

void takeOverFileOfEndedCopy(const QString &file, const QString &newName, const MachineIdentity &machine)
{
    // Never over a file of the new name: the file waits for a later start,
    // its lock as it is.
    if (file == newName || !QFileInfo::exists(file) || QFileInfo::exists(newName) || QFileInfo(newName).isSymLink())
        return;
    const QString fileLock = file + QLatin1String(kLockFileSuffix);
    QByteArray content;
    qint64 modified = 0;
    if (!readLock(fileLock, content, modified) || parseLock(content).machineId != machine.id)
        return;
    // Its lock names this machine: held, it is a copy that still runs here
    // (an earlier version's) and keeps it; ended, it is taken over.
    const std::unique_ptr<LibraryLock> lock = LibraryLock::onFile(fileLock, LockTimes{}, machine);
    if (lock->acquire() != LibraryLock::State::Held)
        return;
    // One that cannot be moved waits for a later start.
    (void)moveNoReplace(QFile::encodeName(file), QFile::encodeName(newName));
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

LibraryLock::LibraryLock(const QString &dir, LockTimes times, MachineIdentity machine, LockHolds &holds)
    : LibraryLock(libraryPath(dir) + QLatin1String(kLockFileSuffix), times, std::move(machine), holds, true)
{
}

std::unique_ptr<LibraryLock> LibraryLock::onFile(const QString &lockFile, LockTimes times, MachineIdentity machine,
                                                 LockHolds &holds)
{
    return std::unique_ptr<LibraryLock>(new LibraryLock(lockFile, times, std::move(machine), holds, true));
}

LibraryLock::LibraryLock(QString lockFile, LockTimes times, MachineIdentity machine, LockHolds &holds, bool)
    : m_path(QFileInfo(lockFile).absoluteFilePath()), m_times(times), m_machine(std::move(machine)), m_holds(holds)
{
    m_timer.setInterval(int(std::clamp<qint64>(m_times.renewal, 1, std::numeric_limits<int>::max())));
    connect(&m_timer, &QTimer::timeout, this, [this] { check(true); });
}

LibraryLock::~LibraryLock() { release(); }

void LibraryLock::watchFolder(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    FolderWatch &watch = folderWatch();
    const QString folder = QFileInfo(m_path).absolutePath();
    if (on) {
        if (!watch.watcher) {
            watch.watcher = new QFileSystemWatcher;
            QObject::connect(watch.watcher, &QFileSystemWatcher::directoryChanged, watch.watcher, &folderChanged);
        }
        if (!watch.locks.contains(folder))
            watch.watcher->addPath(folder);
        watch.locks.insert(folder, this);
        return;
    }
    watch.locks.remove(folder, this);
    for (auto it = watch.locks.begin(); it != watch.locks.end();)
        it = it.value() ? std::next(it) : watch.locks.erase(it);
    if (watch.watcher && !watch.locks.contains(folder))
        watch.watcher->removePath(folder);
    if (watch.locks.isEmpty()) {
        delete watch.watcher;
        watch.watcher = nullptr;
    }
}

void LibraryLock::setOwner(const QByteArray &content)
{
    const LockInfo info = parseLock(content);
    m_owner = {info.pid, info.host, info.machineId};
    m_ownerHere = onThisMachine(info, m_machine);
}

void LibraryLock::release()
{
    m_timer.stop();
    watchFolder(false);
    // Only this copy's own lock goes (once no acquire in this process
    // shares it): one that another copy put in its place stays.
    m_held.reset();
}

bool LibraryLock::create()
{
    if (!m_held) {
        // As QLockFile writes it, and a token of this run, so that no other
        // run's lock reads as this one's.
        m_held = std::make_shared<HeldFile>();
        m_held->holds = &m_holds;
        m_held->path = m_path;
        m_held->content = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' + m_machine.host.toUtf8()
            + '\n' + m_machine.id + '\n' + m_machine.bootId + '\n'
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16) + '\n';
    }
    if (!m_held->create())
        return false;
    m_holds.m_held.insert(m_path, m_held);
    return true;
}

// Removes the stale lock that was seen (its bytes and time), unless it
// changed since or a copy on this machine holds it, and puts this copy's
// in its place.
bool LibraryLock::takeOverStale(const QByteArray &seenStamp)
{
    if (m_beforeTakeOver)
        m_beforeTakeOver();
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT && create();
    bool gone = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        QByteArray now;
        qint64 modified = 0;
        if (readLock(m_path, now, modified) && stampOf(now, modified) == seenStamp)
            gone = ::unlink(name.constData()) == 0;
    }
    ::close(fd);
    return gone && create();
}

LibraryLock::State LibraryLock::acquire()
{
    if (m_state != State::NotTried)
        return m_state;
    // Held in this copy already: the hold is shared, never made twice.
    if (const std::shared_ptr<HeldFile> held = m_holds.m_held.value(m_path).lock(); held && held->fd >= 0) {
        m_held = held;
        m_state = State::Held;
        m_heldFromStart = true;
        m_timer.start();
        watchFolder(true);
        return m_state;
    }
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
        m_seen = stampOf(content, modified);
        m_seenSince.start();
        setOwner(content);
        const LockInfo info = parseLock(content);
        const bool here = m_ownerHere;
        watchedHere = here;
        const bool stale = here ? holderEnded(info, m_machine, m_path)
                                : lockIsStale({false, modified, QDateTime::currentMSecsSinceEpoch(), 0}, m_times);
        if (stale && takeOverStale(m_seen)) {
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
        watchFolder(true);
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
        if (there && m_held && content == m_held->content) {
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
        // are no longer the lock holder's, nor those of any acquire here
        // that shares the hold.
        if (m_held)
            m_held->letGo();
        m_held.reset();
        setOwner(content);
        m_state = State::HeldElsewhere;
        m_takenOver = false;
        m_heldFromStart = false;
        m_seen = stampOf(content, modified);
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
            m_ownerHere = false;
        }
        return;
    }
    const QByteArray stamp = stampOf(content, modified);
    if (stamp != m_seen) {
        m_seen = stamp;
        m_seenSince.restart();
    }
    setOwner(content);
    if (m_ownerHere)
        return; // its process decides, at the next start
    const LockSight sight{false, modified, QDateTime::currentMSecsSinceEpoch(), m_seenSince.elapsed()};
    if (lockIsStale(sight, m_times) && takeOverStale(stamp)) {
        m_state = State::Held;
        m_takenOver = true;
        emit tookOver();
    }
}

} // namespace snip
