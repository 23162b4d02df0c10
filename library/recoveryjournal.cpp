// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recoveryjournal.h"

#include "library/filestate.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace snip {

namespace {

constexpr char kMagic[8] = {'S', 'W', 'R', 'J', '\r', '\n', '\x1a', '\n'};
constexpr quint16 kFormatVersion = 1;
constexpr qsizetype kHeaderFixed = 8 + 2 + 2 + 4; // magic, version, reserved, version length
constexpr qsizetype kChecksumSize = 8;
constexpr qsizetype kSizeField = 4;
constexpr qsizetype kPayloadFixed = 1 + 8; // kind, time
// Superseded editor texts below this many bytes are left in the file.
constexpr qint64 kCompactionFloor = 64 * 1024;

enum TextForm : quint8 { kTextUtf8 = 0, kTextUtf16 = 1 };

enum Kind : quint8 {
    KindAppend = 1,
    KindReplace = 2,
    KindDelete = 3,
    KindSort = 4,
    KindEditorText = 5,
    KindEditorClosed = 6,
};

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

template <typename T>
void put(QByteArray &out, T value)
{
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// A text as the journal holds it: UTF-8, or UTF-16LE for a text that UTF-8
// cannot hold exactly (a lone surrogate).
struct EncodedText
{
    quint8 form = kTextUtf8;
    QByteArray bytes;
    QStringView utf16;
};

EncodedText encodeText(const QString &text)
{
    EncodedText e;
    if (QStringView(text).isValidUtf16()) {
        e.bytes = text.toUtf8();
    } else {
        e.form = kTextUtf16;
        e.utf16 = text;
    }
    return e;
}

qint64 encodedSize(const EncodedText &t)
{
    return 1 + 4 + (t.form == kTextUtf8 ? t.bytes.size() : 2 * t.utf16.size());
}

void putText(QByteArray &out, const EncodedText &t)
{
    put<quint8>(out, t.form);
    if (t.form == kTextUtf8) {
        put<quint32>(out, quint32(t.bytes.size()));
        out += t.bytes;
        return;
    }
    put<quint32>(out, quint32(2 * t.utf16.size()));
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        out.append(reinterpret_cast<const char *>(t.utf16.utf16()), 2 * t.utf16.size());
    } else {
        for (QChar c : t.utf16)
            put<quint16>(out, c.unicode());
    }
}

// One whole entry: its length, the payload, the checksum. Empty when the
// payload would not fit its 32-bit length.
QByteArray encodeEntry(Kind kind, const int *position, const SnippetRecord *record)
{
    EncodedText texts[3];
    qint64 payload = kPayloadFixed + (position ? 4 : 0);
    if (record) {
        texts[0] = encodeText(record->Title);
        texts[1] = encodeText(record->Keywords);
        texts[2] = encodeText(record->Code);
        for (const EncodedText &t : texts)
            payload += encodedSize(t);
    }
    if (payload > qint64(std::numeric_limits<quint32>::max()) - kSizeField - kChecksumSize)
        return {};
    QByteArray e;
    e.reserve(qsizetype(kSizeField + payload + kChecksumSize));
    put<quint32>(e, quint32(payload));
    put<quint8>(e, kind);
    put<qint64>(e, QDateTime::currentMSecsSinceEpoch());
    if (position)
        put<qint32>(e, qint32(*position));
    if (record) {
        for (const EncodedText &t : texts)
            putText(e, t);
    }
    put<quint64>(e, XXH3_64bits(e.constData(), size_t(e.size())));
    return e;
}

QByteArray encodeHeader(const QByteArray &libraryVersion)
{
    QByteArray h(kMagic, sizeof kMagic);
    put<quint16>(h, kFormatVersion);
    put<quint16>(h, 0);
    put<quint32>(h, quint32(libraryVersion.size()));
    h += libraryVersion;
    put<quint64>(h, XXH3_64bits(h.constData(), size_t(h.size())));
    return h;
}

// Reads little-endian values off bytes; once something is missing, ok is
// false and every later value is empty.
class Cursor
{
public:
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}

    template <typename T>
    T get()
    {
        if (!m_ok || m_bytes.size() - m_at < qsizetype(sizeof(T))) {
            m_ok = false;
            return T{};
        }
        T v;
        std::memcpy(&v, m_bytes.data() + m_at, sizeof v);
        m_at += sizeof v;
        return qFromLittleEndian(v);
    }
    QString text()
    {
        const quint8 form = get<quint8>();
        const quint32 size = get<quint32>();
        if (!m_ok || m_bytes.size() - m_at < qsizetype(size) || (form != kTextUtf8 && form != kTextUtf16)
            || (form == kTextUtf16 && size % 2)) {
            m_ok = false;
            return {};
        }
        const char *at = m_bytes.data() + m_at;
        m_at += qsizetype(size);
        if (form == kTextUtf8)
            return QString::fromUtf8(at, qsizetype(size));
        QString s(qsizetype(size / 2), Qt::Uninitialized);
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            std::memcpy(s.data(), at, size);
        } else {
            for (qsizetype i = 0; i < s.size(); ++i)
                s[i] = QChar(qFromLittleEndian<quint16>(at + 2 * i));
        }
        return s;
    }
    SnippetRecord record()
    {
        SnippetRecord r;
        r.Title = text();
        r.Keywords = text();
        r.Code = text();
        return r;
    }
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_ok && m_at == m_bytes.size(); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

struct Entry
{
    qint64 offset = 0, size = 0; // in the file, the length field and the checksum included
    Kind kind = KindSort;
    qint64 time = 0;
    int position = -1;
    SnippetRecord record;
};

// What a journal's bytes hold.
struct Scan
{
    enum Status { Whole, HeaderCut, NotAJournal, UnknownFormat, Damaged } status = Whole;
    QByteArray libraryVersion;
    qint64 headerEnd = 0;
    qint64 end = 0; // the end of the last whole entry
    std::vector<Entry> entries;
    bool torn = false; // bytes after end
};

// The entry at offset, when it is whole and sound.
std::optional<Entry> entryAt(const QByteArray &bytes, qint64 offset)
{
    const qint64 left = bytes.size() - offset;
    if (left < kSizeField)
        return std::nullopt;
    const quint32 payload = qFromLittleEndian<quint32>(bytes.constData() + offset);
    if (payload < kPayloadFixed || qint64(payload) > left - kSizeField - kChecksumSize)
        return std::nullopt;
    const qint64 checked = kSizeField + qint64(payload);
    const quint64 sum = qFromLittleEndian<quint64>(bytes.constData() + offset + checked);
    if (XXH3_64bits(bytes.constData() + offset, size_t(checked)) != sum)
        return std::nullopt;

    Entry e;
    e.offset = offset;
    e.size = checked + kChecksumSize;
    Cursor c(QByteArrayView(bytes.constData() + offset + kSizeField, qsizetype(payload)));
    const quint8 kind = c.get<quint8>();
    e.time = c.get<qint64>();
    switch (kind) {
    case KindAppend:
    case KindEditorText:
        e.record = c.record();
        break;
    case KindReplace:
        e.position = c.get<qint32>();
        e.record = c.record();
        break;
    case KindDelete:
        e.position = c.get<qint32>();
        break;
    case KindSort:
    case KindEditorClosed:
        break;
    default:
        return std::nullopt;
    }
    if (!c.atEnd())
        return std::nullopt;
    e.kind = Kind(kind);
    return e;
}

Scan scanJournal(const QByteArray &bytes)
{
    Scan s;
    const qsizetype magicSeen = std::min<qsizetype>(bytes.size(), sizeof kMagic);
    if (std::memcmp(bytes.constData(), kMagic, size_t(magicSeen)) != 0) {
        s.status = Scan::NotAJournal;
        return s;
    }
    Cursor c(bytes);
    c.get<quint64>(); // the magic
    const quint16 version = c.get<quint16>();
    if (c.ok() && version != kFormatVersion) {
        s.status = Scan::UnknownFormat;
        return s;
    }
    c.get<quint16>();
    const quint32 versionSize = c.get<quint32>();
    const qint64 headerEnd = kHeaderFixed + qint64(versionSize) + kChecksumSize;
    if (!c.ok() || bytes.size() < headerEnd) {
        // Cut within the header: the first entry never reached the disk.
        s.status = Scan::HeaderCut;
        s.torn = !bytes.isEmpty();
        return s;
    }
    const qint64 checked = headerEnd - kChecksumSize;
    if (XXH3_64bits(bytes.constData(), size_t(checked)) != qFromLittleEndian<quint64>(bytes.constData() + checked)) {
        s.status = Scan::Damaged;
        return s;
    }
    s.libraryVersion = bytes.mid(kHeaderFixed, qsizetype(versionSize));
    s.headerEnd = headerEnd;
    qint64 at = headerEnd;
    while (at < bytes.size()) {
        std::optional<Entry> e = entryAt(bytes, at);
        if (!e)
            break;
        at += e->size;
        s.entries.push_back(std::move(*e));
    }
    s.end = at;
    s.torn = at < bytes.size();
    return s;
}

// The whole of an open file, from its start. False with errno set when a
// read fails.
bool readWhole(int fd, QByteArray &out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    out.clear();
    out.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, qsizetype(n));
        at += n;
    }
}

// The folder's entries on disk (filestate.h): the failure to report, if any.
std::optional<Failure<JournalProblem>> folderNotSynced(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    QString why;
    if (syncFolder(dir, &why))
        return std::nullopt;
    return Failure<JournalProblem>{JournalProblem::CannotSync, why, dir};
}

} // namespace

QString recoveryJournalPath(const QString &libraryPath)
{
    return libraryPath + QLatin1String(kJournalSuffix);
}

ssize_t JournalWriter::write(int fd, const char *data, size_t size, off_t offset)
{
    return ::pwrite(fd, data, size, offset);
}

int JournalWriter::sync(int fd)
{
    return ::fdatasync(fd);
}

RecoveryJournal::RecoveryJournal(QString path, std::shared_ptr<JournalWriter> writer)
    : m_path(std::move(path)), m_writer(writer ? std::move(writer) : std::make_shared<JournalWriter>()),
      m_compactFloor(kCompactionFloor)
{
}

RecoveryJournal::~RecoveryJournal()
{
    closeFile();
}

void RecoveryJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_end = m_headerEnd = m_deadBytes = 0;
    m_dead.clear();
    m_snapshot.reset();
    m_snapshotText.reset();
    m_compactFloor = kCompactionFloor;
}

bool RecoveryJournal::exists() const
{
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

Outcome<JournalProblem> RecoveryJournal::create(const QByteArray &entry)
{
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return stop({JournalProblem::CannotCreate, systemReason(errno), m_path});
    const QByteArray header = encodeHeader(m_base);
    const QByteArray first = header + entry;
    std::optional<Failure<JournalProblem>> failed;
    if (!writeAll(fd, first, 0))
        failed = Failure<JournalProblem>{JournalProblem::CannotWrite, systemReason(errno), m_path};
    else if (m_writer->sync(fd) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotSync, systemReason(errno), m_path};
    else
        failed = folderNotSynced(m_path);
    if (failed) {
        ::close(fd);
        ::unlink(name.constData()); // ours, just created: it holds nothing that was recorded
        return stop(*failed);
    }
    m_fd = fd;
    m_headerEnd = header.size();
    m_end = first.size();
    return {};
}

Outcome<JournalProblem> RecoveryJournal::append(const QByteArray &entry)
{
    std::optional<Failure<JournalProblem>> failed;
    if (!writeAll(m_fd, entry, off_t(m_end)))
        failed = Failure<JournalProblem>{JournalProblem::CannotWrite, systemReason(errno), m_path};
    else if (m_writer->sync(m_fd) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotSync, systemReason(errno), m_path};
    if (failed) {
        // What reached the file of this entry goes; a reader would drop it
        // as a torn entry anyway.
        while (::ftruncate(m_fd, off_t(m_end)) != 0 && errno == EINTR) {
        }
        return stop(*failed);
    }
    m_end += entry.size();
    return {};
}

Outcome<JournalProblem> RecoveryJournal::record(const QByteArray &entry)
{
    if (m_stopped)
        return Failure<JournalProblem>{JournalProblem::Stopped, m_stopped->reason, m_stopped->detail};
    if (entry.isEmpty())
        return stop({JournalProblem::CannotWrite, systemReason(EFBIG), m_path});
    return m_fd < 0 ? create(entry) : append(entry);
}

Outcome<JournalProblem> RecoveryJournal::recordAppend(const SnippetRecord &record)
{
    return this->record(encodeEntry(KindAppend, nullptr, &record));
}

Outcome<JournalProblem> RecoveryJournal::recordReplace(int position, const SnippetRecord &record)
{
    return this->record(encodeEntry(KindReplace, &position, &record));
}

Outcome<JournalProblem> RecoveryJournal::recordDelete(int position)
{
    return record(encodeEntry(KindDelete, &position, nullptr));
}

Outcome<JournalProblem> RecoveryJournal::recordSort()
{
    return record(encodeEntry(KindSort, nullptr, nullptr));
}

Outcome<JournalProblem> RecoveryJournal::recordEditorText(const SnippetRecord &typed)
{
    if (!m_stopped && m_snapshotText && *m_snapshotText == typed)
        return {};
    const QByteArray entry = encodeEntry(KindEditorText, nullptr, &typed);
    Outcome<JournalProblem> done = record(entry);
    if (done.failed())
        return done;
    if (m_snapshot) {
        m_dead.push_back(*m_snapshot);
        m_deadBytes += m_snapshot->size;
    }
    m_snapshot = Range{m_end - entry.size(), entry.size()};
    m_snapshotText = typed;
    compactIfWorthIt();
    if (m_stopped)
        return *m_stopped;
    return {};
}

Outcome<JournalProblem> RecoveryJournal::recordEditorClosed()
{
    if (!m_stopped && !m_snapshot)
        return {};
    const QByteArray entry = encodeEntry(KindEditorClosed, nullptr, nullptr);
    Outcome<JournalProblem> done = record(entry);
    if (done.failed())
        return done;
    m_dead.push_back(*m_snapshot);
    m_dead.push_back(Range{m_end - entry.size(), entry.size()});
    m_deadBytes += m_snapshot->size + entry.size();
    m_snapshot.reset();
    m_snapshotText.reset();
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
    QByteArray fresh;
    fresh.reserve(qsizetype(m_end - m_deadBytes));
    qint64 at = 0;
    for (const Range &dead : m_dead) {
        fresh.append(old.constData() + at, qsizetype(dead.offset - at));
        at = dead.offset + dead.size;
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
    closeFile();
    m_fd = fd;
    takeState(fresh);
    if (auto notSynced = folderNotSynced(m_path))
        m_stopped = std::move(notSynced);
}

void RecoveryJournal::takeState(const QByteArray &bytes)
{
    const Scan s = scanJournal(bytes);
    m_headerEnd = s.headerEnd;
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
        if (e.kind == KindEditorText) {
            if (m_snapshot)
                bury(*m_snapshot);
            m_snapshot = Range{e.offset, e.size};
            m_snapshotText = e.record;
        } else if (e.kind == KindEditorClosed) {
            if (m_snapshot)
                bury(*m_snapshot);
            bury(Range{e.offset, e.size});
            m_snapshot.reset();
            m_snapshotText.reset();
        }
    }
}

Outcome<JournalProblem> RecoveryJournal::adopt()
{
    closeFile();
    m_stopped.reset();
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Failure<JournalProblem>{JournalProblem::CannotOpen, systemReason(errno), m_path};
    struct stat st;
    QByteArray bytes;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (!readWhole(fd, bytes))
        error = errno;
    if (error) {
        ::close(fd);
        return Failure<JournalProblem>{JournalProblem::CannotOpen, systemReason(error), m_path};
    }
    const Scan s = scanJournal(bytes);
    if (s.status == Scan::HeaderCut) {
        // Nothing was recorded in it: the next entry starts a new one.
        ::close(fd);
        if (::unlink(name.constData()) != 0)
            return Failure<JournalProblem>{JournalProblem::CannotRemove, systemReason(errno), m_path};
        return {};
    }
    if (s.status != Scan::Whole) {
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
            return Failure<JournalProblem>{JournalProblem::CannotWrite, systemReason(error), m_path};
        }
        bytes.truncate(qsizetype(s.end));
    }
    m_fd = fd;
    takeState(bytes);
    return {};
}

Outcome<JournalProblem> RecoveryJournal::discard()
{
    closeFile();
    m_stopped.reset();
    bool removed = false;
    std::optional<Failure<JournalProblem>> failed;
    if (::unlink(QFile::encodeName(m_path).constData()) == 0)
        removed = true;
    else if (errno != ENOENT)
        failed = Failure<JournalProblem>{JournalProblem::CannotRemove, systemReason(errno), m_path};
    if (::unlink(QFile::encodeName(m_path + QLatin1String(kCompactingSuffix)).constData()) == 0)
        removed = true;
    if (failed)
        return *failed;
    if (removed) {
        if (auto notSynced = folderNotSynced(m_path))
            return *notSynced;
    }
    return {};
}

Outcome<JournalReadProblem> readRecoveryJournal(const QString &path, RecoveredWork &out)
{
    out = RecoveredWork{};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        return Failure<JournalReadProblem>{JournalReadProblem::CannotOpen, systemReason(errno), path};
    }
    out.found = true;
    struct stat st;
    QByteArray bytes;
    std::optional<Failure<JournalReadProblem>> failed;
    if (::fstat(fd, &st) != 0)
        failed = Failure<JournalReadProblem>{JournalReadProblem::CannotRead, systemReason(errno), path};
    else if (S_ISDIR(st.st_mode))
        failed = Failure<JournalReadProblem>{JournalReadProblem::CannotRead, systemReason(EISDIR), path};
    else if (!S_ISREG(st.st_mode))
        failed = Failure<JournalReadProblem>{JournalReadProblem::NotAJournal, QString(), path};
    else if (!readWhole(fd, bytes))
        failed = Failure<JournalReadProblem>{JournalReadProblem::CannotRead, systemReason(errno), path};
    ::close(fd);
    if (failed)
        return *failed;

    Scan s = scanJournal(bytes);
    switch (s.status) {
    case Scan::NotAJournal:
        return Failure<JournalReadProblem>{JournalReadProblem::NotAJournal, QString(), path};
    case Scan::UnknownFormat:
        return Failure<JournalReadProblem>{JournalReadProblem::UnknownFormat, QString(), path};
    case Scan::Damaged:
        return Failure<JournalReadProblem>{JournalReadProblem::Damaged, QString(), path};
    case Scan::HeaderCut:
        out.tornTail = s.torn;
        return {};
    case Scan::Whole:
        break;
    }
    out.libraryVersion = std::move(s.libraryVersion);
    out.tornTail = s.torn;
    for (Entry &e : s.entries) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(e.time, Qt::UTC);
        out.lastChange = when;
        switch (e.kind) {
        case KindAppend:
            ++out.added;
            out.edits.push_back({JournalEdit::Kind::Append, -1, std::move(e.record), when});
            break;
        case KindReplace:
            ++out.changed;
            out.edits.push_back({JournalEdit::Kind::Replace, e.position, std::move(e.record), when});
            break;
        case KindDelete:
            ++out.deleted;
            out.edits.push_back({JournalEdit::Kind::Delete, e.position, {}, when});
            break;
        case KindSort:
            out.sorted = true;
            out.edits.push_back({JournalEdit::Kind::Sort, -1, {}, when});
            break;
        case KindEditorText:
            out.editorText = std::move(e.record);
            break;
        case KindEditorClosed:
            out.editorText.reset();
            break;
        }
    }
    return {};
}

ReplayResult replayOnto(const RecoveredWork &work, SnippetLibrary &lib)
{
    ReplayResult result;
    for (const JournalEdit &edit : work.edits) {
        bool applied = true;
        switch (edit.kind) {
        case JournalEdit::Kind::Append:
            applied = lib.appendSnippet(edit.record) >= 0;
            break;
        case JournalEdit::Kind::Replace:
            if ((applied = lib.isValidPosition(edit.position)))
                lib.replaceSnippet(edit.position, edit.record);
            break;
        case JournalEdit::Kind::Delete:
            if ((applied = lib.isValidPosition(edit.position)))
                lib.deleteSnippet(edit.position);
            break;
        case JournalEdit::Kind::Sort:
            lib.sortByTitle();
            break;
        }
        ++(applied ? result.applied : result.skipped);
    }
    return result;
}

Outcome<JournalProblem> keepAside(const QString &path)
{
    const QString aside = path + QLatin1String(kKeptAsideSuffix);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        if (errno == ENOENT)
            return {};
        return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemReason(errno), path};
    }
    if (auto notSynced = folderNotSynced(path))
        return *notSynced;
    return {};
}

} // namespace snip
