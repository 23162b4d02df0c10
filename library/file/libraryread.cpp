// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/file/libraryread.h"

#include "library/base/filestate.h"
#include "library/base/posixfile.h"

#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <new>
#include <unistd.h>
#include <utility>

namespace snip {
namespace {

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
    bool keptEarlier = false;
    const QString candidate = freeNameBeside(path, kIncompleteSuffix, [&](const QString &taken) {
        const QFileInfo info(taken);
        bool ok = false;
        keptEarlier = info.isFile() && info.size() == bytes.size() && contentOf(taken, &ok) == bytes && ok;
        return keptEarlier;
    });
    if (keptEarlier)
        return candidate;
    QSaveFile copy(candidate);
    copy.setDirectWriteFallback(false);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
        *why = copy.errorString();
        copy.cancelWriting();
        return {};
    }
    // A folder that cannot be flushed leaves the copy in place, only not yet
    // sure to outlast a power cut: the library file still holds the same
    // bytes, and a save keeps them as the backup before it replaces it.
    (void)syncFolder(QFileInfo(path).absolutePath());
    return candidate;
}

// Reads up to size bytes of the open file from offset into data: the
// number read (0 at its end), or -1 and, when why is given, why.
using ReadAt = std::function<qint64(char *data, qint64 size, qint64 offset, QString *why)>;

// Reads the whole open file fd from its start, once, through readAt,
// taking the hash of the bytes as they come in. Its status before and after
// the read tells whether something wrote to it meanwhile. False (and, when
// why is given, why) when reading failed.
bool readWhole(int fd, const ReadAt &readAt, FileBytes &out, QString *why)
{
    // A file whose status cannot vouch for what it holds (coarse times, or
    // a change in the clock's tick of this look) may change again while it
    // is read without its status showing it (FileVersion::lookAt).
    const FileVersion before = FileVersion::lookAt(fd);
    if (!before.exists) {
        if (why)
            *why = systemErrorText(errno);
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
    out.version.raced = out.written || before.raced;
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
            if (why)
                *why = file.errorString();
            return qint64(-1);
        }
        const qint64 n = file.read(data, size);
        if (n < 0 && why)
            *why = file.errorString();
        return n;
    };
}

// Reading a file descriptor, without Qt's objects: the read ahead runs
// before the application object exists, and the thread that makes the
// first QObject becomes Qt's main thread. Nobody reads why: the start-up
// reads the file again itself and tells what went wrong.
ReadAt readerOf(int fd)
{
    return [fd](char *data, qint64 size, qint64 offset, QString *) { return readAt(fd, data, size, offset); };
}

} // namespace

LibraryReadAhead::LibraryReadAhead(const QString &dir)
    : m_read(std::async(std::launch::async, [path = libraryPath(dir)]() -> std::optional<ReadAheadResult> {
          const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
          if (fd < 0)
              return std::nullopt; // the start-up's own read tries again, and tells
          ReadAheadResult read;
          read.path = path;
          const bool whole = readSettled(fd, readerOf(fd), read.bytes, nullptr);
          ::close(fd);
          if (!whole)
              return std::nullopt;
          // What the bytes hold, parsed on the same thread (plain data: the
          // parse touches nothing but the bytes and the content it fills).
          read.parsed = parseLibrary(read.bytes.block, read.content);
          return read;
      }))
{
}

LibraryReadAhead::~LibraryReadAhead() = default; // the future waits for the reading to end

std::optional<ReadAheadResult> LibraryReadAhead::take()
{
    if (!m_read.valid())
        return std::nullopt; // taken already
    try {
        return m_read.get();
    } catch (const std::bad_alloc &) {
        return std::nullopt; // the start-up's own read tries again, and tells
    }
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
    std::optional<ReadAheadResult> readAhead = ahead && !open ? ahead->take() : std::nullopt;
    if (readAhead && readAhead->path == path) {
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
    const QString aside = freeNameBeside(path, kUnreadableSuffix);
    if (QFile::rename(path, aside)) {
        // An empty file in its place; where none can be made, the save
        // creates it, and a file that appears meanwhile counts as changed.
        QFile fresh(path);
        FileVersion empty = fresh.open(QIODevice::ReadWrite) ? FileVersion::statusOf(fresh.handle()) : FileVersion{};
        empty.hash = ContentHash::of({});
        lib.setFileState(LibraryFileState::whole(path, empty));
        // Not flushed, the move aside may be undone by a power cut: the
        // bytes are then back under the library's name, and nothing is lost.
        (void)syncFolder(dir);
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
