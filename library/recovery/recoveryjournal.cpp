// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recovery/recoveryjournal.h"

#include "library/base/filestate.h"
#include "library/base/posixfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

using namespace recoveryformat;

namespace {

// Superseded editor texts below this many bytes are left in the file.
constexpr qint64 kCompactionFloor = 64 * 1024;
constexpr int kFormatVersion = kWritten;

QByteArray payloadOf(Kind kind, const int *position = nullptr, const SnippetRecord *record = nullptr,
                     const QByteArray *version = nullptr)
{
    return encodePayload({kind, QDateTime::currentMSecsSinceEpoch(), position, record, version});
}

// The folder's entries on disk (filestate.h): the failure to report, if any.
std::optional<Failure<JournalProblem>> folderNotSynced(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    const Outcome<FolderProblem> synced = syncFolder(dir);
    if (synced.ok())
        return std::nullopt;
    return Failure<JournalProblem>{JournalProblem::CannotSync, synced->reason, dir};
}

// The n-th name a journal is kept aside under: .old, .old-2, .old-3, ...
QString keptAsideName(const QString &path, int n)
{
    return numberedNameBeside(path, kKeptAsideSuffix, n);
}

// Gives the file at `from` the first free kept-aside name as well, never
// replacing a file there: a hard link (the file keeps its place too). 0, or
// errno; file systems without hard links give EPERM, ENOTSUP and so on.
int linkAside(const QString &from, const QString &path, QString *keptAs)
{
    const QByteArray source = QFile::encodeName(from);
    for (int n = 1; n < 100000; ++n) {
        const QString aside = keptAsideName(path, n);
        const int linked = hardLink(source, QFile::encodeName(aside));
        if (linked == 0) {
            if (keptAs)
                *keptAs = aside;
            return 0;
        }
        if (linked != EEXIST)
            return linked;
    }
    return EEXIST;
}

// Moves the journal file alone to the first free kept-aside name, never
// replacing a file there (moveToFreeNameBeside). 0, or errno.
int moveJournalAside(const QString &path, QString *keptAs)
{
    return moveToFreeNameBeside(QFile::encodeName(path), path, kKeptAsideSuffix, keptAs);
}

// Whether the entry at path is the open file fd.
bool isOpenFileAt(int fd, const QString &path)
{
    if (fd < 0)
        return false;
    const std::optional<FileIdentity> open = FileIdentity::ofOpen(fd);
    const std::optional<FileIdentity> there = FileIdentity::at(QFile::encodeName(path));
    return open && there && *open == *there;
}

bool nothingAt(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

// The version file of the journal at path goes with it to its kept-aside
// name (aside). Whatever lies at aside's version file name is no
// journal's: aside was free. One that cannot be moved stays (the folder is
// searched for its version too) until the next journal there makes its own.
void moveVersionFileAside(const QString &path, const QString &aside)
{
    ::rename(QFile::encodeName(journalVersionPath(path)).constData(),
             QFile::encodeName(journalVersionPath(aside)).constData());
}

// Moves the file at path to the first free kept-aside name, never replacing
// a file there, and its version file with it. 0, or errno.
int moveAside(const QString &path, QString *keptAs)
{
    QString aside;
    const int error = moveJournalAside(path, &aside);
    if (error == 0) {
        moveVersionFileAside(path, aside);
        if (keptAs)
            *keptAs = aside;
    }
    return error;
}

} // namespace

ssize_t JournalWriter::write(int fd, const char *data, size_t size, off_t offset)
{
    return ::pwrite(fd, data, size, offset);
}

int JournalWriter::sync(int fd)
{
    return ::fdatasync(fd);
}

int JournalWriter::remove(const char *path)
{
    return ::unlink(path);
}

RecoveryJournal::RecoveryJournal(QString path, std::shared_ptr<JournalWriter> writer)
    : m_home(path), m_path(std::move(path)), m_writer(writer ? std::move(writer) : std::make_shared<JournalWriter>()),
      m_compactFloor(kCompactionFloor)
{
}

RecoveryJournal::~RecoveryJournal()
{
    // A text handed to the writer thread is written before it ends.
    {
        const std::lock_guard lock(m_laterMutex);
        m_laterEnds = true;
    }
    m_laterChanged.notify_all();
    if (m_laterThread.joinable())
        m_laterThread.join();
    closeFile();
}

void RecoveryJournal::recordEditorTextLater(const EditorTexts &typed)
{
    {
        const std::lock_guard lock(m_laterMutex);
        // A text that will make the file: the version the journal names is
        // put beside it first, here, on the thread that owns the library it
        // is made from (once for each version: a hard link, or where the
        // folder has none, a copy); the writer thread then finds it kept.
        if (m_fd < 0 && !m_laterWriting && !m_laterText && !m_stopped) {
            chooseName();
            keepVersionFile();
        }
        m_laterText = typed;
        if (!m_laterThread.joinable())
            m_laterThread = std::thread(&RecoveryJournal::writeLater, this);
    }
    m_laterChanged.notify_all();
}

void RecoveryJournal::setLaterFailureHandler(std::function<void(const Failure<JournalProblem> &)> handler)
{
    const std::lock_guard lock(m_laterMutex);
    m_onLaterFailure = std::move(handler);
}

void RecoveryJournal::settle() const
{
    std::unique_lock lock(m_laterMutex);
    m_laterChanged.wait(lock, [this] { return !m_laterText && !m_laterWriting; });
}

// The writer thread: each text handed over, in turn, the latest waiting
// when several came meanwhile. While it writes, the other calls wait in
// settle(), so the journal's state is its alone.
void RecoveryJournal::writeLater()
{
    std::unique_lock lock(m_laterMutex);
    for (;;) {
        m_laterChanged.wait(lock, [this] { return m_laterText || m_laterEnds; });
        if (!m_laterText)
            return;
        const EditorTexts typed = std::move(*m_laterText);
        m_laterText.reset();
        m_laterWriting = true;
        const auto onFailure = m_onLaterFailure;
        lock.unlock();
        const Outcome<JournalProblem> done = writeEditorText(typed);
        if (done.failed() && onFailure)
            onFailure(done.failure());
        lock.lock();
        m_laterWriting = false;
        m_laterChanged.notify_all();
    }
}

void RecoveryJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_format = kFormatVersion;
    m_end = m_deadBytes = 0;
    m_dead.clear();
    m_snapshot.reset();
    m_snapshotText.reset();
    m_compactFloor = kCompactionFloor;
}

void RecoveryJournal::openAt(const QString &file)
{
    settle();
    if (m_fd >= 0)
        return;
    m_path = file;
    m_found.reset();
    m_mayReplace.reset();
}

bool RecoveryJournal::ownsFile() const
{
    settle();
    return m_fd >= 0;
}

Outcome<JournalReadProblem> RecoveryJournal::readFound(RecoveredWork &out)
{
    settle();
    m_found.reset();
    return readRecoveryJournal(m_path, out, &m_found);
}

Outcome<JournalProblem> RecoveryJournal::removeFound()
{
    settle();
    const QByteArray name = QFile::encodeName(m_path);
    const std::optional<FileIdentity> there = FileIdentity::at(name);
    if (!there)
        return {};
    if (!m_found || !(*m_found == *there))
        return {}; // another file took its place since: not the one read
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return Failure<JournalProblem>{JournalProblem::CannotRemove, systemErrorText(errno), m_path};
    ::unlink(QFile::encodeName(m_path + QLatin1String(kCompactingSuffix)).constData());
    ::unlink(QFile::encodeName(journalVersionPath(m_path)).constData());
    m_found.reset();
    if (auto notSynced = folderNotSynced(m_path))
        return *notSynced;
    return {};
}

// The name the next file goes to: the journal's own file, or one it may
// take the place of, stays; else, where a file it does not own is at the
// name (one an earlier run left that could not be moved aside, anything of
// another's), the first free numbered name from its own.
void RecoveryJournal::chooseName()
{
    if (isOpenFileAt(m_fd, m_path) || nothingAt(m_path))
        return;
    if (m_mayReplace) {
        const std::optional<FileIdentity> there = FileIdentity::at(QFile::encodeName(m_path));
        if (there && *there == *m_mayReplace)
            return;
    }
    for (int n = 1; n < 100000; ++n) {
        const QString candidate = numberedJournalPath(m_home, n);
        if (nothingAt(candidate)) {
            m_path = candidate;
            return;
        }
    }
}

bool RecoveryJournal::exists() const
{
    settle();
    struct stat st;
    return ::lstat(QFile::encodeName(m_path).constData(), &st) == 0;
}

Outcome<JournalProblem> RecoveryJournal::stop(Failure<JournalProblem> failure)
{
    m_stopped = failure;
    return failure;
}

bool RecoveryJournal::writeAll(int fd, const QByteArray &bytes, off_t at)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = m_writer->write(fd, bytes.constData() + done, size_t(bytes.size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Puts the version the journal names beside it, once for each version.
void RecoveryJournal::keepVersionFile()
{
    if (!m_versionKeeper)
        return;
    const QString versionFile = journalVersionPath(m_path);
    struct stat st;
    if (!m_versionKept.isEmpty() && m_versionKept == m_libraryVersion && m_versionKeptAt == versionFile
        && ::lstat(QFile::encodeName(versionFile).constData(), &st) == 0)
        return;
    m_versionKept = m_versionKeeper(versionFile) ? m_libraryVersion : QByteArray();
    m_versionKeptAt = versionFile;
}

Outcome<JournalProblem> RecoveryJournal::create(const QByteArray &entry)
{
    // A file already at the name that this journal does not own (one an
    // earlier run left and could not move aside) is never written over: the
    // journal goes on under a free numbered name, which the next start
    // offers too.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        chooseName();
        keepVersionFile(); // first: a journal is then never without the version it names
        fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    const QByteArray name = QFile::encodeName(m_path);
    if (fd < 0)
        return stop({JournalProblem::CannotCreate, systemErrorText(errno), m_path});
    m_mayReplace.reset();
    const QByteArray header = encodeHeader(m_libraryVersion, kFormatVersion, m_versionSnippets);
    const QByteArray first = header + entry;
    std::optional<Failure<JournalProblem>> failed;
    if (!writeAll(fd, first, 0))
        failed = Failure<JournalProblem>{JournalProblem::CannotWrite, systemErrorText(errno), m_path};
    else if (m_writer->sync(fd) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotSync, systemErrorText(errno), m_path};
    else
        failed = folderNotSynced(m_path);
    if (failed) {
        ::close(fd);
        ::unlink(name.constData()); // ours, just created: it holds nothing that was recorded
        return stop(*failed);
    }
    m_fd = fd;
    m_end = first.size();
    m_lastEntry = Range{header.size(), entry.size()};
    return {};
}

Outcome<JournalProblem> RecoveryJournal::append(const QByteArray &entry)
{
    std::optional<Failure<JournalProblem>> failed;
    if (!writeAll(m_fd, entry, off_t(m_end)))
        failed = Failure<JournalProblem>{JournalProblem::CannotWrite, systemErrorText(errno), m_path};
    else if (m_writer->sync(m_fd) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotSync, systemErrorText(errno), m_path};
    if (failed) {
        // What reached the file of this entry goes; a reader would drop it
        // as a torn entry anyway.
        while (::ftruncate(m_fd, off_t(m_end)) != 0 && errno == EINTR) {
        }
        return stop(*failed);
    }
    m_lastEntry = Range{m_end, entry.size()};
    m_end += entry.size();
    // Removed beneath this copy (a sync tool carrying another machine's
    // removal of it): what the open file holds is put back at the path.
    // The path itself is looked at, not the open file's count of links: a
    // FUSE file system (ntfs-3g) keeps a file removed while it is open under
    // a hidden name until it is closed, and drops it then.
    if (!isOpenFileAt(m_fd, m_path)) {
        QByteArray whole;
        if (readWhole(m_fd, whole) && whole.size() >= m_end)
            return replaceWith(whole.left(qsizetype(m_end)));
    }
    return {};
}

Outcome<JournalProblem> RecoveryJournal::record(const QByteArray &payload)
{
    if (m_stopped)
        return Failure<JournalProblem>{JournalProblem::Stopped, m_stopped->reason, m_stopped->detail};
    const QByteArray entry = frameEntry(m_fd < 0 ? kFormatVersion : m_format, payload);
    if (entry.isEmpty())
        return stop({JournalProblem::CannotWrite, systemErrorText(EFBIG), m_path});
    return m_fd < 0 ? create(entry) : append(entry);
}

// The editor text in effect is void: its entry (and so on) may go at the
// next compaction.
void RecoveryJournal::editorTextVoid()
{
    if (m_snapshot) {
        m_dead.push_back(*m_snapshot);
        m_deadBytes += m_snapshot->size;
    }
    m_snapshot.reset();
    m_snapshotText.reset();
}

Outcome<JournalProblem> RecoveryJournal::recordAppend(const SnippetRecord &record, bool closesEditor)
{
    settle();
    const bool closing = closesEditor && m_snapshot;
    Outcome<JournalProblem> done = this->record(payloadOf(closing ? KindAppendClosing : KindAppend, nullptr, &record));
    if (done.ok() && closing)
        editorTextVoid();
    return done;
}

Outcome<JournalProblem> RecoveryJournal::recordReplace(int position, const SnippetRecord &record, bool closesEditor)
{
    settle();
    const bool closing = closesEditor && m_snapshot;
    Outcome<JournalProblem> done =
        this->record(payloadOf(closing ? KindReplaceClosing : KindReplace, &position, &record));
    if (done.ok() && closing)
        editorTextVoid();
    return done;
}

Outcome<JournalProblem> RecoveryJournal::recordDelete(int position)
{
    settle();
    return record(payloadOf(KindDelete, &position));
}

Outcome<JournalProblem> RecoveryJournal::recordSort()
{
    settle();
    return record(payloadOf(KindSort));
}

Outcome<JournalProblem> RecoveryJournal::recordSaved(const QByteArray &libraryVersion)
{
    settle();
    if (m_fd < 0 && !m_stopped)
        return {};
    return record(payloadOf(KindSaved, nullptr, nullptr, &libraryVersion));
}

Outcome<JournalProblem> RecoveryJournal::recordEditorText(const EditorTexts &typed)
{
    settle();
    return writeEditorText(typed);
}

Outcome<JournalProblem> RecoveryJournal::writeEditorText(const EditorTexts &typed)
{
    if (!m_stopped && m_snapshotText && *m_snapshotText == typed)
        return {};
    const QByteArray payload = typed.isNewSnippet() ? payloadOf(KindEditorText, nullptr, &typed.record)
                                                    : payloadOf(KindPropertiesText, &typed.position, &typed.record);
    Outcome<JournalProblem> done = record(payload);
    if (done.failed())
        return done;
    if (m_snapshot) {
        m_dead.push_back(*m_snapshot);
        m_deadBytes += m_snapshot->size;
    }
    m_snapshot = m_lastEntry;
    m_snapshotText = typed;
    compactIfWorthIt();
    if (m_stopped)
        return *m_stopped;
    return {};
}

Outcome<JournalProblem> RecoveryJournal::recordEditorClosed()
{
    settle();
    if (!m_stopped && !m_snapshot)
        return {};
    Outcome<JournalProblem> done = record(payloadOf(KindEditorClosed));
    if (done.failed())
        return done;
    editorTextVoid();
    m_dead.push_back(m_lastEntry);
    m_deadBytes += m_lastEntry.size;
    compactIfWorthIt();
    if (m_stopped)
        return *m_stopped;
    return {};
}

// Rewrites the file with the header and the entries in effect when the
// superseded editor texts make up most of it. Until the new file has
// replaced the old one, the old one holds everything; a compaction that
// fails before leaves it as it is and is tried again once twice as much is
// superseded. Only a folder that cannot be synced after the replace stops
// the journal: later entries would go to a file that a power cut may take.
void RecoveryJournal::compactIfWorthIt()
{
    if (m_deadBytes < m_compactFloor || m_deadBytes <= m_end - m_deadBytes)
        return;
    const auto giveUp = [this] { m_compactFloor = 2 * m_deadBytes; };

    QByteArray old;
    if (!readWhole(m_fd, old) || old.size() < m_end)
        return giveUp();
    std::vector<Range> dead = m_dead;
    std::sort(dead.begin(), dead.end(), [](const Range &a, const Range &b) { return a.offset < b.offset; });
    QByteArray fresh;
    fresh.reserve(qsizetype(m_end - m_deadBytes));
    qint64 at = 0;
    for (const Range &d : dead) {
        fresh.append(old.constData() + at, qsizetype(d.offset - at));
        at = d.offset + d.size;
    }
    fresh.append(old.constData() + at, qsizetype(m_end - at));

    const QString tmp = m_path + QLatin1String(kCompactingSuffix);
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return giveUp();
    if (!writeAll(fd, fresh, 0) || m_writer->sync(fd) != 0
        || ::rename(tmpName.constData(), QFile::encodeName(m_path).constData()) != 0) {
        ::close(fd);
        ::unlink(tmpName.constData());
        return giveUp();
    }
    const int format = m_format;
    closeFile();
    m_fd = fd;
    m_format = format;
    takeState(fresh);
    if (auto notSynced = folderNotSynced(m_path))
        m_stopped = std::move(notSynced);
}

void RecoveryJournal::takeState(const QByteArray &bytes)
{
    const Scan s = scanJournal(bytes);
    m_format = s.format;
    m_end = s.end;
    m_dead.clear();
    m_deadBytes = 0;
    m_snapshot.reset();
    m_snapshotText.reset();
    const auto bury = [this](Range r) {
        m_dead.push_back(r);
        m_deadBytes += r.size;
    };
    for (const Entry &e : s.entries) {
        switch (e.kind) {
        case KindEditorText:
        case KindPropertiesText:
            if (m_snapshot)
                bury(*m_snapshot);
            m_snapshot = Range{e.offset, e.size};
            m_snapshotText = EditorTexts{e.kind == KindEditorText ? -1 : e.position, e.record};
            break;
        case KindEditorClosed:
            if (m_snapshot)
                bury(*m_snapshot);
            bury(Range{e.offset, e.size});
            m_snapshot.reset();
            m_snapshotText.reset();
            break;
        case KindAppendClosing:
        case KindReplaceClosing:
            if (m_snapshot)
                bury(*m_snapshot);
            m_snapshot.reset();
            m_snapshotText.reset();
            break;
        default:
            break;
        }
    }
}

// Opens the file at the path for writing and reads it whole.
Outcome<JournalProblem> RecoveryJournal::openWhole(int &fd, QByteArray &bytes)
{
    fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Failure<JournalProblem>{JournalProblem::CannotOpen, systemErrorText(errno), m_path};
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (!readWhole(fd, bytes))
        error = errno;
    if (error) {
        ::close(fd);
        fd = -1;
        return Failure<JournalProblem>{JournalProblem::CannotOpen, systemErrorText(error), m_path};
    }
    return {};
}

Outcome<JournalProblem> RecoveryJournal::adopt()
{
    settle();
    closeFile();
    m_stopped.reset();
    int fd = -1;
    QByteArray bytes;
    if (Outcome<JournalProblem> opened = openWhole(fd, bytes); opened.failed())
        return opened;
    const Scan s = scanJournal(bytes);
    // Format 1 does not check its lengths: an end inside an entry, or inside
    // the header past its format field, may be a damaged length, and
    // nothing is cut from such a file, nor is it removed, here.
    if (s.status == Scan::HeaderCut && s.format == 1) {
        ::close(fd);
        return Failure<JournalProblem>{JournalProblem::CannotOpen, QString(), m_path};
    }
    if (s.status == Scan::HeaderCut) {
        // Nothing was recorded in it: the next entry starts a new one.
        ::close(fd);
        if (::unlink(QFile::encodeName(m_path).constData()) != 0)
            return Failure<JournalProblem>{JournalProblem::CannotRemove, systemErrorText(errno), m_path};
        return {};
    }
    if (s.status != Scan::Whole || s.damagedAt >= 0 || (s.torn && s.format == 1)) {
        ::close(fd);
        return Failure<JournalProblem>{JournalProblem::CannotOpen, QString(), m_path};
    }
    if (s.torn) {
        int rc;
        while ((rc = ::ftruncate(fd, off_t(s.end))) != 0 && errno == EINTR) {
        }
        if (rc != 0 || m_writer->sync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return Failure<JournalProblem>{JournalProblem::CannotWrite, systemErrorText(error), m_path};
        }
        bytes.truncate(qsizetype(s.end));
    }
    m_fd = fd;
    takeState(bytes);
    return {};
}

// Puts a new file holding bytes in the journal's place, in one step
// (written beside it, synced, renamed over it, the folder synced), and goes
// on in it.
Outcome<JournalProblem> RecoveryJournal::replaceWith(const QByteArray &bytes)
{
    chooseName(); // only a file of its own, or one it may take the place of, is replaced
    closeFile();
    m_stopped.reset();
    m_mayReplace.reset();
    const QString tmp = m_path + QLatin1String(kCompactingSuffix);
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure<JournalProblem>{JournalProblem::CannotCreate, systemErrorText(errno), tmp};
    std::optional<Failure<JournalProblem>> failed;
    if (!writeAll(fd, bytes, 0))
        failed = Failure<JournalProblem>{JournalProblem::CannotWrite, systemErrorText(errno), tmp};
    else if (m_writer->sync(fd) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotSync, systemErrorText(errno), tmp};
    else if (::rename(tmpName.constData(), QFile::encodeName(m_path).constData()) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotCreate, systemErrorText(errno), m_path};
    if (failed) {
        ::close(fd);
        ::unlink(tmpName.constData());
        return *failed;
    }
    m_fd = fd;
    takeState(bytes);
    if (auto notSynced = folderNotSynced(m_path))
        return stop(*notSynced);
    return {};
}

Outcome<JournalProblem> RecoveryJournal::adoptBefore(qint64 end, QString *keptAs)
{
    settle();
    closeFile();
    m_stopped.reset();
    int fd = -1;
    QByteArray bytes;
    if (Outcome<JournalProblem> opened = openWhole(fd, bytes); opened.failed())
        return opened;
    const std::optional<FileIdentity> read = FileIdentity::ofOpen(fd);
    ::close(fd);
    const Scan s = scanJournal(bytes.left(qsizetype(std::clamp<qint64>(end, 0, bytes.size()))));
    if (s.status != Scan::Whole || s.torn || s.damagedAt >= 0 || s.end != end)
        return Failure<JournalProblem>{JournalProblem::CannotOpen, QString(), m_path};
    if (Outcome<JournalProblem> kept = keepCopyAside(bytes, read, keptAs); kept.failed())
        return kept;
    return replaceWith(bytes.left(qsizetype(end)));
}

// The file at the path (of: which file), whose bytes are these, gets a
// kept-aside name as well (keptAs), so that it is never without a name while
// its place is taken: a hard link, or where there are none, a copy made
// whole on disk and read back. The next file written may then take its place.
Outcome<JournalProblem> RecoveryJournal::keepCopyAside(const QByteArray &bytes, const std::optional<FileIdentity> &of,
                                                       QString *keptAs)
{
    QString keptName;
    const int linked = linkAside(m_path, m_path, &keptName);
    if (linked != 0) {
        // No hard links here: a copy of its bytes, made whole on disk.
        QString aside;
        int copyFd = -1;
        for (int n = 1; n < 100000 && copyFd < 0; ++n) {
            aside = keptAsideName(m_path, n);
            copyFd = ::open(QFile::encodeName(aside).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (copyFd < 0 && errno != EEXIST)
                return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemErrorText(errno), m_path};
        }
        if (copyFd < 0)
            return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemErrorText(EEXIST), m_path};
        bool copied = writeAll(copyFd, bytes, 0) && m_writer->sync(copyFd) == 0;
        int error = errno;
        if (copied) {
            QByteArray back;
            copied = readWhole(copyFd, back) && back == bytes;
            error = copied ? 0 : (errno != 0 ? errno : EIO);
        }
        ::close(copyFd);
        if (!copied) {
            ::unlink(QFile::encodeName(aside).constData());
            return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemErrorText(error), m_path};
        }
        keptName = aside;
    }
    if (keptAs)
        *keptAs = keptName;
    m_mayReplace = of;
    copyVersionFileAside(keptName);
    if (auto notSynced = folderNotSynced(m_path))
        return *notSynced;
    return {};
}

// The journal's version file gets the version file name of its kept-aside
// copy (aside) as well: a hard link, or where there are none, a copy made
// whole on disk. One that cannot be given it leaves that copy to be merged
// without it.
void RecoveryJournal::copyVersionFileAside(const QString &aside)
{
    const QByteArray from = QFile::encodeName(journalVersionPath(m_path));
    const QByteArray to = QFile::encodeName(journalVersionPath(aside));
    ::unlink(to.constData()); // no journal's: aside was free
    if (const int linked = hardLink(from, to); linked == 0 || linked == ENOENT)
        return;
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    QByteArray bytes;
    const bool read = readWhole(in, bytes);
    ::close(in);
    const int out = read ? ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    if (out < 0)
        return;
    const bool copied = writeAll(out, bytes, 0) && m_writer->sync(out) == 0;
    ::close(out);
    if (!copied)
        ::unlink(to.constData());
}

Outcome<JournalProblem> RecoveryJournal::startAgain(const std::optional<EditorTexts> &typed)
{
    settle();
    if (!typed)
        return discard();
    chooseName();
    keepVersionFile();
    const QByteArray payload = typed->isNewSnippet()
                                   ? payloadOf(KindEditorText, nullptr, &typed->record)
                                   : payloadOf(KindPropertiesText, &typed->position, &typed->record);
    return replaceWith(encodeHeader(m_libraryVersion, kFormatVersion, m_versionSnippets)
                       + frameEntry(kFormatVersion, payload));
}

Outcome<JournalProblem> RecoveryJournal::startAgainWith(const std::vector<JournalEdit> &edits,
                                                        const std::optional<EditorTexts> &typed)
{
    settle();
    chooseName();
    keepVersionFile();
    return replaceWith(encodeRecoveryJournal(m_libraryVersion, edits, typed, m_versionSnippets));
}

Outcome<JournalProblem> RecoveryJournal::startAgainKeepingAside(const std::vector<JournalEdit> &edits,
                                                                const std::optional<EditorTexts> &typed,
                                                                QString *keptAs)
{
    settle();
    closeFile();
    m_stopped.reset();
    if (edits.empty() && !typed)
        return keepAside(m_path, keptAs);
    if (exists()) {
        int fd = -1;
        QByteArray bytes;
        if (Outcome<JournalProblem> opened = openWhole(fd, bytes); opened.failed())
            return opened;
        const std::optional<FileIdentity> read = FileIdentity::ofOpen(fd);
        ::close(fd);
        if (Outcome<JournalProblem> kept = keepCopyAside(bytes, read, keptAs); kept.failed())
            return kept;
    }
    return startAgainWith(edits, typed);
}

Outcome<JournalProblem> RecoveryJournal::discard()
{
    settle();
    // Only the file this journal wrote goes: one at its name that it does
    // not hold open (an earlier run's that could not be moved aside,
    // another's put there meanwhile) may hold work not saved.
    const bool own = isOpenFileAt(m_fd, m_path);
    closeFile();
    m_stopped.reset();
    bool removed = false;
    std::optional<Failure<JournalProblem>> failed;
    if (own) {
        if (m_writer->remove(QFile::encodeName(m_path).constData()) == 0)
            removed = true;
        else if (errno != ENOENT)
            failed = Failure<JournalProblem>{JournalProblem::CannotRemove, systemErrorText(errno), m_path};
        if (::unlink(QFile::encodeName(m_path + QLatin1String(kCompactingSuffix)).constData()) == 0)
            removed = true;
    }
    // The version the work was made on is needed no more (the work is
    // saved or dropped), nor kept for a later file: the next is made anew.
    const QString versionFile = journalVersionPath(m_path);
    if ((own || (!m_versionKept.isEmpty() && m_versionKeptAt == versionFile))
        && ::unlink(QFile::encodeName(versionFile).constData()) == 0)
        removed = true;
    m_versionKept.clear();
    m_versionKeptAt.clear();
    m_mayReplace.reset();
    const QString dir = m_path;
    if (!failed)
        m_path = m_home; // the next file takes the journal's own name where it is free
    if (failed)
        return *failed;
    if (removed) {
        if (auto notSynced = folderNotSynced(dir))
            return *notSynced;
    }
    return {};
}

Outcome<JournalReadProblem> readRecoveryJournal(const QString &path, RecoveredWork &out,
                                                std::optional<FileIdentity> *readFile)
{
    out = RecoveredWork{};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        out.found = true;
        return Failure<JournalReadProblem>{JournalReadProblem::CannotOpen, systemErrorText(errno), path};
    }
    out.found = true;
    struct stat st;
    QByteArray bytes;
    std::optional<Failure<JournalReadProblem>> failed;
    if (::fstat(fd, &st) != 0)
        failed = Failure<JournalReadProblem>{JournalReadProblem::CannotRead, systemErrorText(errno), path};
    else if (S_ISDIR(st.st_mode))
        failed = Failure<JournalReadProblem>{JournalReadProblem::CannotRead, systemErrorText(EISDIR), path};
    else if (!S_ISREG(st.st_mode))
        failed = Failure<JournalReadProblem>{JournalReadProblem::NotAJournal, QString(), path};
    else if (!readWhole(fd, bytes))
        failed = Failure<JournalReadProblem>{JournalReadProblem::CannotRead, systemErrorText(errno), path};
    if (readFile)
        *readFile = FileIdentity::ofOpen(fd);
    ::close(fd);
    if (failed)
        return *failed;
    Outcome<JournalReadProblem> read = readRecoveryBytes(bytes, out);
    if (read.failed())
        return Failure<JournalReadProblem>{read->what, read->reason, path};
    return {};
}

QString freeKeptAsideName(const QString &path)
{
    return freeNameBeside(path, kKeptAsideSuffix);
}

Outcome<JournalProblem> keepAside(const QString &path, QString *keptAs)
{
    const int error = moveAside(path, keptAs);
    if (error == ENOENT)
        return {};
    if (error != 0)
        return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemErrorText(error), path};
    if (auto notSynced = folderNotSynced(path))
        return *notSynced;
    return {};
}

} // namespace snip
