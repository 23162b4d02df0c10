// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/libraryread.h"

#include "library/filestate.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <new>
#include <unistd.h>
#include <utility>

namespace snip {
namespace {

// A free name beside the library: path + suffix, or with -2, -3, ...
QString asideName(const QString &path, const char *suffix)
{
    const QString base = path + QLatin1String(suffix);
    QString candidate = base;
    for (int i = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++i)
        candidate = base + QStringLiteral("-%1").arg(i);
    return candidate;
}

QByteArray contentOf(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    QByteArray bytes = *ok ? f.readAll() : QByteArray();
    *ok = *ok && f.error() == QFileDevice::NoError;
    return bytes;
}

// Keeps the bytes of a file that ends early beside it, once: a copy kept
// by an earlier start that holds the same bytes serves again. Returns where
// they lie, or an empty text (and why) when they could not be kept.
QString keepIncompleteBytes(const QString &path, const QByteArray &bytes, QString *why)
{
    const QString base = path + QLatin1String(kIncompleteSuffix);
    QString candidate = base;
    for (int i = 2;; ++i) {
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink())
            break;
        bool ok = false;
        if (info.isFile() && info.size() == bytes.size() && contentOf(candidate, &ok) == bytes && ok)
            return candidate;
        candidate = base + QStringLiteral("-%1").arg(i);
    }
    QSaveFile copy(candidate);
    copy.setDirectWriteFallback(false);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
        *why = copy.errorString();
        copy.cancelWriting();
        return {};
    }
    syncFolder(QFileInfo(path).absolutePath());
    return candidate;
}

qint64 nanoseconds(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The bytes of one read of a file, and what the file was.
struct FileBytes
{
    std::shared_ptr<const QByteArray> block;
    FileVersion version; // the status before the read, the hash of the bytes read
    bool written = true; // the status shows a write while the file was read
};

// Reads up to size bytes of the open file from offset into data: the
// number read (0 at its end), or -1 and why.
using ReadAt = std::function<qint64(char *data, qint64 size, qint64 offset, QString *why)>;

// Reads the whole open file fd from its start, once, through readAt,
// taking the hash of the bytes as they come in. Its status before and after
// the read tells whether something wrote to it meanwhile. False (and why)
// when reading failed.
bool readWhole(int fd, const ReadAt &readAt, FileBytes &out, QString *why)
{
    // The file system stamps a change with the coarse clock: a file whose
    // inode changed at or after this moment may change again while it is
    // read without its status showing it.
    struct timespec start;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
    const FileVersion before = FileVersion::statusOf(fd);
    if (!before.exists) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const qsizetype size = qsizetype(before.size);
    QByteArray bytes(size, Qt::Uninitialized); // the program's own memory
    char *data = bytes.data();
    ContentHash hash;
    constexpr qsizetype kPiece = 256 << 10; // hashed while it is still in the cache
    qsizetype done = 0;
    while (done < size) {
        const qint64 n = readAt(data + done, std::min(kPiece, size - done), done, why);
        if (n < 0)
            return false;
        if (n == 0)
            break; // cut short meanwhile: the status after tells
        hash.add(QByteArrayView(data + done, qsizetype(n)));
        done += qsizetype(n);
    }
    bytes.truncate(done); // cut short meanwhile
    out.block = std::make_shared<const QByteArray>(std::move(bytes));
    out.version = before;
    out.version.hash = hash.result();
    out.written = !(done == size && FileVersion::statusOf(fd).sameStatusAs(before));
    out.version.raced = out.written || before.changedNs >= nanoseconds(start);
    return true;
}

// Reads the open file whole. A write that lands while the file is read
// shows in its status: the file is read again, a few times at most. What
// the last read found is kept; when its status cannot vouch for it
// (FileVersion::raced), a save compares what the file holds then with the
// hash of what was read and asks when they differ.
bool readSettled(int fd, const ReadAt &readAt, FileBytes &read, QString *why)
{
    constexpr int kReadAttempts = 3;
    for (int attempt = 0; attempt < kReadAttempts && read.written; ++attempt) {
        if (!readWhole(fd, readAt, read, why))
            return false;
    }
    return true;
}

// Reading through a QFile (the tests' seam is one).
ReadAt readerOf(QFile &file)
{
    return [&file](char *data, qint64 size, qint64 offset, QString *why) {
        if (file.pos() != offset && !file.seek(offset)) {
            *why = file.errorString();
            return qint64(-1);
        }
        const qint64 n = file.read(data, size);
        if (n < 0)
            *why = file.errorString();
        return n;
    };
}

// Reading a file descriptor, without Qt's objects: the read ahead runs
// before the application object exists, and the thread that makes the
// first QObject becomes Qt's main thread.
ReadAt readerOf(int fd)
{
    return [fd](char *data, qint64 size, qint64 offset, QString *why) {
        ssize_t n;
        do {
            n = ::pread(fd, data, size_t(size), off_t(offset));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return qint64(n);
    };
}

} // namespace

struct LibraryReadAhead::Read
{
    QString path;
    bool done = false; // the file was opened and read whole
    FileBytes bytes;
    // What the bytes hold, parsed on the same thread (plain data: the
    // parse touches nothing but the bytes and the content it fills).
    StoredContent content;
    ParseResult parsed;
};

LibraryReadAhead::LibraryReadAhead(const QString &dir) : m_read(std::make_unique<Read>())
{
    m_read->path = libraryPath(dir);
    m_thread = std::thread([read = m_read.get()] {
        const int fd = ::open(QFile::encodeName(read->path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return; // the start-up's own read tries again, and tells
        try {
            QString why;
            read->done = readSettled(fd, readerOf(fd), read->bytes, &why);
            if (read->done)
                read->parsed = parseLibrary(read->bytes.block, read->content);
        } catch (const std::bad_alloc &) {
            read->done = false;
        }
        ::close(fd);
    });
}

LibraryReadAhead::~LibraryReadAhead()
{
    if (m_thread.joinable())
        m_thread.join();
}

LibraryReadAhead::Read *LibraryReadAhead::finished()
{
    if (!m_thread.joinable())
        return nullptr; // taken already
    m_thread.join();
    return m_read.get();
}

ReadOutcome ReadLibraryFile(SnippetLibrary &lib, const QString &dir, const ReadFileFactory &open,
                            LibraryReadAhead *ahead)
{
    ReadOutcome outcome;
    const QString path = libraryPath(dir);
    auto fail = [&](ReadProblem what, const QString &reason, LibraryFileState state) {
        lib.loadContent(StoredContent{});
        lib.setFileState(std::move(state));
        outcome.result = Failure<ReadProblem>{what, reason, path};
        return outcome;
    };
    FileBytes read;
    StoredContent content;
    bool parsed = false;
    LibraryReadAhead::Read *readAhead = ahead && !open ? ahead->finished() : nullptr;
    if (readAhead && readAhead->done && readAhead->path == path) {
        read = std::move(readAhead->bytes);
        content = std::move(readAhead->content);
        outcome.parsed = readAhead->parsed;
        parsed = true;
    } else {
        std::unique_ptr<QFile> file = open ? open(path) : std::make_unique<QFile>(path);
        // Opening for reading and writing creates a missing file, empty.
        if (!file->open(QIODevice::ReadWrite)) {
            const QString whyNotCreated = file->errorString();
            if (!file->open(QIODevice::ReadOnly)) {
                const FileVersion there = FileVersion::statusOf(path);
                if (!there.exists) {
                    // No file, and the folder lets none be made: the first
                    // attempt's reason (a read-only folder or file system) is the one.
                    return fail(ReadProblem::CannotCreate, whyNotCreated, LibraryFileState::whole(path, {}));
                }
                const QString why = file->errorString();
                return fail(ReadProblem::CannotOpen, why, LibraryFileState::notRead(path, why));
            }
        }
        QString whyNotRead;
        if (!readSettled(file->handle(), readerOf(*file), read, &whyNotRead))
            return fail(ReadProblem::CannotRead, whyNotRead, LibraryFileState::notRead(path, whyNotRead));
    }
    const QByteArray &bytes = *read.block;

    if (!parsed)
        outcome.parsed = parseLibrary(read.block, content);

    lib.loadContent(std::move(content));
    lib.setFileState(LibraryFileState::whole(path, read.version));

    if (outcome.parsed.endedEarly()) {
        // Shown as far as it goes; its bytes stay safe beside it, whatever
        // a save does later.
        QString why;
        outcome.asidePath = keepIncompleteBytes(path, bytes, &why);
        if (outcome.asidePath.isEmpty()) {
            lib.setFileState(LibraryFileState::cutNotKept(path, why));
            outcome.result = Failure<ReadProblem>{ReadProblem::EndedEarlyNotKept, why, path};
        } else {
            outcome.result = Failure<ReadProblem>{ReadProblem::EndedEarly, {}, path};
        }
        return outcome;
    }
    if (outcome.parsed.readable())
        return outcome;

    // Not a library: keep its bytes under another name before anything can
    // overwrite them, and start with an empty file in its place.
    const QString aside = asideName(path, kUnreadableSuffix);
    if (QFile::rename(path, aside)) {
        QFile fresh(path);
        fresh.open(QIODevice::ReadWrite);
        FileVersion empty = FileVersion::statusOf(fresh.handle());
        empty.hash = ContentHash::of({});
        lib.setFileState(LibraryFileState::whole(path, empty));
        syncFolder(dir);
        outcome.asidePath = aside;
        outcome.result = Failure<ReadProblem>{ReadProblem::NotALibrary, {}, path};
    } else {
        // The file stays where it is, and what it holds is not shown.
        lib.setFileState(LibraryFileState::notRead(path, {}));
        outcome.result = Failure<ReadProblem>{ReadProblem::CannotSetAside, {}, path};
    }
    return outcome;
}

} // namespace snip
