// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/libraryfile.h"

#include "library/codepage.h"
#include "library/fileimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QThread>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace snip {
namespace {

constexpr quint16 kTagInt32 = 3;         // 32-bit value; read, never written
constexpr quint16 kLongText = 0xFFFF;    // a 32-bit length follows
constexpr char kSaveLockSuffix[] = ".save.lock"; // held for the length of one save

// The version of the file just written: its status now, and the hash of the
// bytes written.
FileVersion versionWritten(const QString &path, const QByteArray &hash)
{
    FileVersion v = FileVersion::statusOf(path);
    v.knownHash = hash;
    return v;
}

class Reader
{
public:
    explicit Reader(QByteArrayView b) : m_data(b.data()), m_size(b.size()) {}

    bool atEnd() const { return m_pos >= m_size; }
    qsizetype left() const { return m_size - m_pos; }

    // Reads n bytes, or what is left of them.
    QByteArrayView bytes(qsizetype n)
    {
        n = std::min(n, left());
        QByteArrayView out(m_data + m_pos, n);
        m_pos += n;
        return out;
    }
    bool u16(quint16 &v)
    {
        if (left() < 2) {
            m_pos = m_size;
            return false;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(m_data + m_pos);
        v = quint16(p[0] | (p[1] << 8));
        m_pos += 2;
        return true;
    }
    bool u32(quint32 &v)
    {
        if (left() < 4) {
            m_pos = m_size;
            return false;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(m_data + m_pos);
        v = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
        m_pos += 4;
        return true;
    }
    // A length-prefixed text, as the bytes it lies in; returns false when
    // the file ended inside it.
    bool text(QByteArrayView &out)
    {
        quint16 n16 = 0;
        if (!u16(n16))
            return false;
        qsizetype n = n16;
        if (n16 == kLongText) {
            quint32 n32 = 0;
            if (!u32(n32))
                return false;
            n = qsizetype(n32);
        }
        const bool whole = n <= left();
        n = std::min(n, left());
        out = QByteArrayView(m_data + m_pos, n);
        m_pos += n;
        return whole;
    }
    qsizetype position() const { return m_pos; }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// Encodes the text straight into the file's bytes, then fills in its length
// in front of it.
void putText(QByteArray &out, QStringView text)
{
    const qsizetype at = out.size();
    out.append(2, '\0');
    appendAnsi(out, text);
    const qsizetype n = out.size() - at - 2;
    if (n < kLongText) {
        out[at] = char(n & 0xFF);
        out[at + 1] = char(n >> 8);
        return;
    }
    QByteArray prefix;
    putU16(prefix, kLongText);
    for (int i = 0; i < 4; ++i)
        prefix.append(char((quint32(n) >> (8 * i)) & 0xFF));
    out.replace(at, 2, prefix);
}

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

// Reads the whole open file, chunk by chunk, so that an error part-way is
// seen. False (and why) when reading failed.
bool readWhole(QFile &file, QByteArray &bytes, QString *why)
{
    // Straight into the array, a piece at a time: the size known now is a
    // hint, a file that grows meanwhile is read to its end and one that
    // shrinks to where it stops.
    constexpr qsizetype kPiece = 1 << 20;
    const qint64 hint = file.size() - file.pos();
    bytes = QByteArray(qsizetype(std::max<qint64>(hint, 0)), Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(used + kPiece);
        const qint64 n = file.read(bytes.data() + used, std::min(kPiece, bytes.size() - used));
        if (n < 0) {
            *why = file.errorString();
            return false;
        }
        if (n == 0)
            break;
        used += qsizetype(n);
    }
    bytes.truncate(used);
    if (bytes.capacity() - used > kPiece)
        bytes.squeeze();
    return true;
}

// The old library at path as target, until the new file has replaced it: a
// hard link where the file system allows, a copy otherwise. True, making
// nothing, when there is no old library; false and why when it cannot be
// kept.
bool linkOrCopyOld(const QString &path, const QString &target, QString *why)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(target);
    ::unlink(to.constData()); // what an interrupted save left
    if (::link(from.constData(), to.constData()) == 0)
        return true;
    const int linkError = errno;
    if (linkError == ENOENT)
        return true; // no old library: nothing to keep
    if (QFile::copy(path, target))
        return true;
    QFile probe(path);
    *why = probe.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(std::strerror(linkError)) : probe.errorString();
    return false;
}

} // namespace

QString libraryPath(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(kLibraryFileName));
}

namespace {

// Parses the block into content, whose snippets point into it. The block
// stays whole, bytes after the last snippet too: the library's file state
// keeps it as what the file held (filestate.h).
ParseResult parseBlock(const std::shared_ptr<const QByteArray> &block, StoredContent &content)
{
    ParseResult result;
    Reader in(*block);
    result.size = block->size();
    content.fileStamp = decodeAnsi(in.bytes(10));

    TaggedIndex last;
    quint16 tag = 0;
    if (in.u16(tag)) {
        if (tag == kTagEmpty) {
            last = {};
        } else if (tag == kTagInt16) {
            quint16 v = 0;
            in.u16(v); // a missing value reads as 0
            last = TaggedIndex::of(qint16(v));
            if (last.value < 0 || last.value >= kMaxSnippets) {
                result.problem = FormatProblem::IndexOutOfRange;
                result.problemValue = last.value;
            }
        } else if (tag == kTagInt32) {
            quint32 v = 0;
            in.u32(v);
            const auto value = qint32(v);
            if (value < 0 || value >= kMaxSnippets) {
                result.problem = FormatProblem::IndexOutOfRange;
                result.problemValue = value;
            } else {
                last = TaggedIndex::of(value);
            }
        } else {
            result.problem = FormatProblem::UnknownTag;
            result.problemValue = tag;
        }
    }
    if (!result.readable()) {
        content.lastIndex = {};
        content.snippets.assign(1, StoredSnippet{});
        return result;
    }

    content.lastIndex = last;
    const size_t count = size_t(last.number()) + 1;
    result.recordsNamed = int(count);
    content.snippets.clear();
    content.snippets.reserve(count);
    const std::shared_ptr<const void> owner = block;
    for (size_t i = 0; i < count && !in.atEnd(); ++i) {
        QByteArrayView t[3];
        bool whole = true;
        bool verbatim = true; // each length written as a save writes it
        for (QByteArrayView &v : t) {
            if (in.atEnd()) {
                whole = false;
                break;
            }
            const qsizetype lengthAt = in.position();
            if (!in.text(v)) {
                result.cut = true;
                whole = false;
                break;
            }
            const qsizetype lengthSize = (v.data() - block->constData()) - lengthAt;
            verbatim = verbatim && lengthSize == (v.size() < kLongText ? 2 : 6);
        }
        if (whole)
            ++result.wholeRecords;
        content.snippets.emplace_back(owner, t[0], t[1], t[2], true, whole && verbatim);
    }
    content.snippets.resize(count); // what the file does not hold stays blank
    return result;
}

// The whole rest of the file as one block that the snippets keep. A large
// library the program opens itself comes from the file cache, guarded by a
// read lease until its bytes are the program's own (fileimage.h); the rest
// is read into the program's memory.
bool readBlock(QFile &file, bool mayMap, std::shared_ptr<const QByteArray> &block, QString *why)
{
    constexpr qint64 kMapFrom = 4 << 20;
    if (mayMap && file.pos() == 0 && file.size() >= kMapFrom) {
        // A lease wants the file open for reading only, by this program too.
        if (file.openMode() & QIODevice::WriteOnly) {
            file.close();
            if (!file.open(QIODevice::ReadOnly)) {
                *why = file.errorString();
                return false;
            }
        }
        if ((block = mapFileImage(file.handle(), file.size())))
            return true;
    }
    QByteArray bytes;
    if (!readWhole(file, bytes, why))
        return false;
    block = std::make_shared<const QByteArray>(std::move(bytes));
    return true;
}

} // namespace

ParseResult parseLibrary(const QByteArray &bytes, StoredContent &content)
{
    // The snippets keep the bytes they lie in: the array's own data, shared,
    // or a copy when the array only borrows its data.
    const bool borrowed = !const_cast<QByteArray &>(bytes).data_ptr().d_ptr(); // fromRawData
    return parseBlock(std::make_shared<const QByteArray>(borrowed ? QByteArray(bytes.constData(), bytes.size()) : bytes),
                      content);
}

ParseResult parseLibrary(const QByteArray &bytes, LibraryContent &content)
{
    StoredContent stored;
    const ParseResult result = parseLibrary(bytes, stored);
    content.snippets.clear();
    content.snippets.reserve(stored.snippets.size());
    for (const StoredSnippet &s : stored.snippets)
        content.snippets.push_back(s.record());
    content.lastIndex = stored.lastIndex;
    content.fileStamp = std::move(stored.fileStamp);
    return result;
}

QByteArray serializeLibrary(const LibraryContent &content)
{
    QByteArray out;
    qsizetype estimate = 14;
    for (const SnippetRecord &r : content.snippets)
        estimate += 6 + r.Title.size() + r.Keywords.size() + r.Code.size();
    out.reserve(estimate);
    out.append(kFileStamp, 10);
    if (content.lastIndex.isEmpty()) {
        putU16(out, kTagEmpty);
    } else {
        putU16(out, kTagInt16);
        putU16(out, quint16(content.lastIndex.value));
    }
    for (const SnippetRecord &r : content.snippets) {
        putText(out, r.Title);
        putText(out, r.Keywords);
        putText(out, r.Code);
    }
    return out;
}

int firstUnencodableSnippet(const SnippetLibrary &lib)
{
    // Narrow snippets hold nothing but bytes of the code page.
    for (int i = 0; i < lib.count(); ++i) {
        const StoredSnippet &s = lib.stored(i);
        if (!s.isWide())
            continue;
        const SnippetRecord &r = s.wide();
        if (!isAnsiEncodable(r.Title) || !isAnsiEncodable(r.Keywords) || !isAnsiEncodable(r.Code))
            return i;
    }
    return -1;
}

namespace {

// The file's bytes for a library, handed to a sink in pieces: the small
// fields gather in a buffer, long texts go straight from where they lie,
// and so do runs of texts that still lie in the file they were read from
// exactly as a save writes them (length, then bytes), which for a library
// read and saved again is nearly all of it.
class LibraryBytes
{
public:
    using Sink = std::function<bool(const char *data, qsizetype size)>;
    explicit LibraryBytes(Sink sink) : m_sink(std::move(sink)), m_buffer(new char[kChunk]) {}

    bool writeAll(const SnippetLibrary &lib)
    {
        put(kFileStamp, 10);
        const TaggedIndex last = lib.lastIndex();
        if (last.isEmpty()) {
            putU16(kTagEmpty);
        } else {
            putU16(kTagInt16);
            putU16(quint16(last.value));
        }
        QByteArray encoded;
        for (const StoredSnippet &s : lib.storedSnippets()) {
            if (!s.isWide()) {
                for (QByteArrayView t : {s.titleBytes(), s.keywordsBytes(), s.codeBytes()})
                    if (!(s.isVerbatim() && inRun(t)) && !text(t))
                        return false;
                continue;
            }
            for (const QString *t : {&s.wide().Title, &s.wide().Keywords, &s.wide().Code}) {
                encoded.clear();
                appendAnsi(encoded, *t);
                if (!text(encoded))
                    return false;
            }
        }
        return flush();
    }

    // How many bytes writeAll hands over (at most).
    static qint64 sizeOf(const SnippetLibrary &lib)
    {
        qint64 n = lib.lastIndex().isEmpty() ? 12 : 14;
        for (const StoredSnippet &s : lib.storedSnippets()) {
            if (s.isWide()) {
                for (const QString *t : {&s.wide().Title, &s.wide().Keywords, &s.wide().Code})
                    n += lengthSize(t->size()) + t->size(); // '?' for a pair: fewer
            } else {
                for (QByteArrayView t : {s.titleBytes(), s.keywordsBytes(), s.codeBytes()})
                    n += lengthSize(t.size()) + t.size();
            }
        }
        return n;
    }

private:
    static constexpr qsizetype kChunk = 1 << 20;
    static constexpr qsizetype kDirect = 1 << 16; // longer texts skip the buffer

    static qsizetype lengthSize(qsizetype n) { return n < kLongText ? 2 : 6; }

    // Small pieces only (at most kDirect bytes).
    void put(const char *data, qsizetype n)
    {
        if (n == 0)
            return; // an empty text may have no bytes at all
        std::memcpy(m_buffer.get() + m_used, data, size_t(n));
        m_used += n;
    }
    void putU16(quint16 v)
    {
        const char b[2] = {char(v & 0xFF), char(v >> 8)};
        put(b, 2);
    }

    // Extends or starts the run of file bytes with a text of a verbatim
    // snippet (its length lies in front of it as a save writes it).
    bool inRun(QByteArrayView t)
    {
        const char *begin = t.data() - lengthSize(t.size());
        if (m_runEnd != begin) {
            if (!flush())
                return false;
            m_runBegin = begin;
        }
        m_runEnd = t.data() + t.size();
        return true;
    }

    bool text(QByteArrayView t)
    {
        if (!flushRun())
            return false;
        const qsizetype n = t.size();
        if (m_used + 6 + std::min(n, kDirect) > kChunk && !flush())
            return false;
        if (n < kLongText) {
            putU16(quint16(n));
        } else {
            putU16(kLongText);
            const char b[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF),
                               char((quint32(n) >> 24) & 0xFF)};
            put(b, 4);
        }
        if (n >= kDirect)
            return flush() && m_sink(t.data(), n);
        put(t.data(), n);
        return true;
    }

    // Hands over what is pending: the buffer's bytes or the run's.
    bool flush()
    {
        if (!flushRun())
            return false;
        if (m_used == 0)
            return true;
        const bool ok = m_sink(m_buffer.get(), m_used);
        m_used = 0;
        return ok;
    }

    bool flushRun()
    {
        if (m_runBegin == m_runEnd)
            return true;
        const bool ok = m_sink(m_runBegin, m_runEnd - m_runBegin);
        m_runBegin = m_runEnd = nullptr;
        return ok;
    }

    Sink m_sink;
    const char *m_runBegin = nullptr, *m_runEnd = nullptr; // file bytes still to hand over
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
};

// Held for the length of one save: an advisory lock (flock) on the lock file
// beside the library. The system drops it when its holder ends, so no lock
// outlives a copy that crashed, and holding it writes and syncs nothing (a
// QLockFile syncs its file to disk, which cost a save of the largest
// library a fifth of its time). A QLockFile on the same file, which locks
// it the same way, is waited for too.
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

// Writes the library's bytes to the file, taking their hash as they go;
// false when a write fails.
bool writeLibrary(const SnippetLibrary &lib, SaveFile &file, ContentHash &hash)
{
    LibraryBytes out([&file, &hash](const char *data, qsizetype size) {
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
    return out.writeAll(lib);
}

} // namespace

QByteArray serializeLibrary(const SnippetLibrary &lib)
{
    QByteArray bytes;
    bytes.reserve(LibraryBytes::sizeOf(lib));
    LibraryBytes out([&bytes](const char *data, qsizetype size) {
        bytes.append(data, size);
        return true;
    });
    out.writeAll(lib);
    return bytes;
}

ReadOutcome ReadLibraryFile(SnippetLibrary &lib, const QString &dir, const ReadFileFactory &open)
{
    ReadOutcome outcome;
    const QString path = libraryPath(dir);
    auto fail = [&](ReadProblem what, const QString &reason, LibraryFileState state) {
        lib.loadContent(LibraryContent{});
        lib.setFileState(std::move(state));
        outcome.result = Failure<ReadProblem>{what, reason, path};
        return outcome;
    };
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
    std::shared_ptr<const QByteArray> block;
    QString whyNotRead;
    if (!readBlock(*file, !open, block, &whyNotRead))
        return fail(ReadProblem::CannotRead, whyNotRead, LibraryFileState::notRead(path, whyNotRead));
    const QByteArray &bytes = *block;
    const FileVersion version = FileVersion::ofOpenFile(file->handle(), block);
    file->close();

    StoredContent content;
    outcome.parsed = parseBlock(block, content);

    lib.loadContent(std::move(content));
    lib.setFileState(LibraryFileState::whole(path, version));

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
        lib.setFileState(LibraryFileState::whole(path, FileVersion::ofOpenFile(fresh.handle(), {})));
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
bool QSaveFileTarget::open() { return d->file.open(QIODevice::WriteOnly); }
qint64 QSaveFileTarget::write(const char *data, qint64 size) { return d->file.write(data, size); }
bool QSaveFileTarget::flush() { return d->file.flush(); }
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

    ContentHash written;
    if (!writeLibrary(lib, *file, written) || !file->flush()) {
        const QString why = file->errorString();
        file->cancel();
        return fail(SaveProblem::CannotWrite, why);
    }

    // The library it replaces stays as snipward.dat.bak, made ready under
    // another name first so that a failed save leaves the last backup too.
    const QString backup = path + QLatin1String(kBackupSuffix);
    const QString backupNew = backup + QStringLiteral(".new");
    QString why;
    if (!linkOrCopyOld(path, backupNew, &why)) {
        file->cancel();
        QFile::remove(backupNew);
        return fail(SaveProblem::CannotKeepBackup, why);
    }
    const bool hasBackup = QFileInfo::exists(backupNew);

    if (!file->commit()) {
        const QString whyNot = file->errorString();
        QFile::remove(backupNew);
        return fail(SaveProblem::CannotReplace, whyNot);
    }
    if (hasBackup)
        std::rename(QFile::encodeName(backupNew).constData(), QFile::encodeName(backup).constData());

    // What this copy wrote is now the file it knows.
    lib.setFileState(LibraryFileState::whole(path, versionWritten(path, written.result())));

    // The replace is durable only once the folder's entries are on disk.
    if (!syncFolder(dir, &why))
        return fail(SaveProblem::CannotSync, why);

    lib.markSaved(QString::fromLatin1(kFileStamp));
    return {};
}

} // namespace snip
