// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recoveryjournal.h"

#include "library/edits.h"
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

// Encodes, scans and writes the journal: a header naming the library version, then framed,
// checksummed entries in the order they were recorded. A record call builds a payload, record()
// frames it, and create() or append() has it on disk before returning. m_end, m_snapshot and
// m_dead track the whole entries, the editor text in effect and what a compaction may drop;
// takeState() rebuilds them from bytes. A failed write sets m_stopped, and record() then refuses
// until the journal is adopted, replaced or discarded. Reading goes through the same scanJournal()
// and yields the edits that replayOnto() and summarizeEdits() work through.
constexpr char kMagic[8] = {'S', 'W', 'R', 'J', '\r', '\n', '\x1a', '\n'};
constexpr quint16 kFormatVersion = 2; // written; 1 is read and gone on with
// With a version of 50 bytes, a format 2 header takes 16 + 4 + 50 + 8 = 78 bytes; format 1 has no
// check and takes 74.
constexpr qsizetype kHeaderFixed = 8 + 2 + 2 + 4; // magic, version, reserved, version length
constexpr qsizetype kCheckSize = 4;               // format 2: the check of a length
constexpr qsizetype kChecksumSize = 8;
constexpr qsizetype kSizeField = 4;
// The least a payload can hold: a sort is just these 9 bytes, which format 2 frames as 4 + 4 + 9 +
// 8 = 25 bytes.
constexpr qsizetype kPayloadFixed = 1 + 8; // kind, time
// Superseded editor texts below this many bytes are left in the file.
constexpr qint64 kCompactionFloor = 64 * 1024;
// Format 1 has no check on its lengths. The library versions this program
// names are some 50 bytes, and the journal is not where snippets of
// hundreds of megabytes are kept: a length beyond these is damage, not a
// torn write. (Below them, a format 1 length past the end reads as torn,
// as it always did; format 2 tells the two apart by the length's check.)
constexpr quint32 kFormat1MaxVersion = 64;
constexpr quint32 kFormat1MaxPayload = 1u << 28;

// Stored as one byte before each text's length, so these values are part of the file format.
enum TextForm : quint8 { kTextUtf8 = 0, kTextUtf16 = 1 };

// These numbers are on disk: giving one another meaning would misread existing journals, and a
// number entryAt() does not know makes the entry read as damaged. The two Closing kinds carry an
// edit and void the editor's text in one entry, so a write cut short cannot keep one without the
// other.
enum Kind : quint8 {
    KindAppend = 1,
    KindReplace = 2,
    KindDelete = 3,
    KindSort = 4,
    KindEditorText = 5,
    KindEditorClosed = 6,
    KindSaved = 7,
    KindPropertiesText = 8,
    KindAppendClosing = 9,
    KindReplaceClosing = 10,
};

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Appends value in little-endian order whatever the machine's own. Callers name T, so that a
// field's width does not hang on the argument's type.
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
    // A view into the caller's string, not a copy: that string has to outlive this struct.
    QStringView utf16;
};

EncodedText encodeText(const QString &text)
{
    EncodedText e;
    // False for a lone surrogate, which toUtf8() would replace with another character, so that the
    // text would not come back as it was typed.
    if (QStringView(text).isValidUtf16()) {
        e.bytes = text.toUtf8();
    } else {
        e.form = kTextUtf16;
        e.utf16 = text;
    }
    return e;
}


// Writes the form, the length in bytes, then the bytes. A UTF-16 text of 3 code units has length 6
// and takes 1 + 4 + 6 = 11 bytes.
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

// The 64-bit hash cut to its low 32 bits. It guards the lengths only; whole headers and entries
// carry all 64 bits.
quint32 check32(const char *data, qsizetype size)
{
    return quint32(XXH3_64bits(data, size_t(size)));
}

// A payload framed as an entry of the format: its length (and the length's
// check), the payload, the checksum. Empty when the payload would not fit
// its 32-bit length.
QByteArray frameEntry(int format, const QByteArray &payload)
{
    // Stays 64 bytes below the largest 32-bit length. record() turns the empty result into an
    // EFBIG failure.
    if (qint64(payload.size()) > qint64(std::numeric_limits<quint32>::max()) - 64)
        return {};
    QByteArray e;
    e.reserve(kSizeField + kCheckSize + payload.size() + kChecksumSize);
    put<quint32>(e, quint32(payload.size()));
    // Taken over the 4 length bytes just written. entryAt() tests it before it uses the length,
    // which is how it tells a cut entry from a damaged one.
    if (format >= 2)
        put<quint32>(e, check32(e.constData(), kSizeField));
    e += payload;
    // Covers the length and its check as well as the payload, and is worked out before put() makes
    // e longer.
    put<quint64>(e, XXH3_64bits(e.constData(), size_t(e.size())));
    return e;
}

// The fields of one payload; a null pointer leaves its field out. The pointers are borrowed and
// must stay valid until encodePayload() returns.
struct PayloadParts
{
    Kind kind = KindSort;
    qint64 time = 0;
    const int *position = nullptr;
    const SnippetRecord *record = nullptr;
    const QByteArray *version = nullptr;
};

// Writes the fields in a fixed order: kind, time, version, position, record. entryAt() reads them
// back in the same order and refuses leftover bytes, so a change here needs the matching change
// there.
QByteArray encodePayload(const PayloadParts &p)
{
    QByteArray e;
    put<quint8>(e, p.kind);
    put<qint64>(e, p.time);
    if (p.version) {
        put<quint32>(e, quint32(p.version->size()));
        e += *p.version;
    }
    if (p.position)
        put<qint32>(e, qint32(*p.position));
    if (p.record) {
        for (const QString *t : {&p.record->Title, &p.record->Keywords, &p.record->Code})
            putText(e, encodeText(*t));
    }
    return e;
}

// Stamps the entry with the present time; encodeRecoveryJournal() fills PayloadParts itself, to
// keep the times the edits already have.
QByteArray payloadOf(Kind kind, const int *position = nullptr, const SnippetRecord *record = nullptr,
                     const QByteArray *version = nullptr)
{
    return encodePayload({kind, QDateTime::currentMSecsSinceEpoch(), position, record, version});
}

QByteArray encodeHeader(const QByteArray &libraryVersion, int format = kFormatVersion)
{
    QByteArray h(kMagic, sizeof kMagic);
    put<quint16>(h, quint16(format));
    put<quint16>(h, 0);
    put<quint32>(h, quint32(libraryVersion.size()));
    // At this point h holds just the 16 fixed bytes, the same ones scanJournal() checks before it
    // uses the version's length.
    if (format >= 2)
        put<quint32>(h, check32(h.constData(), h.size()));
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
        // Copied out because a value may start at any byte of the file, not only at an aligned
        // address.
        std::memcpy(&v, m_bytes.data() + m_at, sizeof v);
        m_at += sizeof v;
        return qFromLittleEndian(v);
    }
    QByteArray bytes()
    {
        const quint32 size = get<quint32>();
        // The size is held against what is left before anything is allocated, so a wrong one can
        // neither read past the end nor ask for a huge buffer.
        if (!m_ok || m_bytes.size() - m_at < qsizetype(size)) {
            m_ok = false;
            return {};
        }
        QByteArray b(m_bytes.data() + m_at, qsizetype(size));
        m_at += qsizetype(size);
        return b;
    }
    QString text()
    {
        const quint8 form = get<quint8>();
        const quint32 size = get<quint32>();
        // An unknown form, or an odd byte count for UTF-16, fails the cursor just as missing bytes
        // do.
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
    // True only when each read succeeded and nothing is left over; entryAt() takes leftover bytes
    // for damage.
    bool atEnd() const { return m_ok && m_at == m_bytes.size(); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

struct Entry
{
    // takeState() turns these into the ranges a compaction cuts out, so size has to include the
    // framing and the checksum.
    qint64 offset = 0, size = 0; // in the file, the framing included
    Kind kind = KindSort;
    qint64 time = 0;
    int position = -1;
    SnippetRecord record;
    QByteArray version; // KindSaved
};

// What a journal's bytes hold.
struct Scan
{
    enum Status { Whole, HeaderCut, NotAJournal, UnknownFormat, Damaged } status = Whole;
    int format = 0;
    QByteArray libraryVersion;
    qint64 headerEnd = 0;
    qint64 end = 0; // the end of the last whole entry
    std::vector<Entry> entries;
    bool torn = false;     // the file ends inside the entry after end
    qint64 damagedAt = -1; // the entry at end is damaged (Whole), or the header is (Damaged)
};

enum class EntryState { Sound, Torn, Damaged };

// The entry at offset: sound, cut short by the end of the bytes, or damaged.
EntryState entryAt(QByteArrayView bytes, qint64 offset, int format, Entry &e)
{
    const qint64 left = bytes.size() - offset;
    const qint64 framing = kSizeField + (format >= 2 ? kCheckSize : 0);
    if (left < framing)
        return EntryState::Torn;
    const quint32 payload = qFromLittleEndian<quint32>(bytes.data() + offset);
    if (format >= 2) {
        // A length that fails its check says nothing about where the entry ends, so this is damage
        // even if the file seems to stop inside the entry.
        if (check32(bytes.data() + offset, kSizeField) != qFromLittleEndian<quint32>(bytes.data() + offset + kSizeField))
            return EntryState::Damaged;
    } else if (payload > kFormat1MaxPayload) {
        return EntryState::Damaged;
    }
    if (payload < kPayloadFixed)
        return EntryState::Damaged;
    // The sum is signed because left may be less than framing and checksum together. A 25-byte
    // sort entry cut to 20 bytes compares 9 with 20 - 8 - 8 = 4 and is torn; cut to 10 bytes it
    // compares 9 with -6 and is torn too.
    if (qint64(payload) > left - framing - kChecksumSize)
        return EntryState::Torn;
    const qint64 checked = framing + qint64(payload);
    const quint64 sum = qFromLittleEndian<quint64>(bytes.data() + offset + checked);
    if (XXH3_64bits(bytes.data() + offset, size_t(checked)) != sum)
        return EntryState::Damaged;

    e = Entry{};
    e.offset = offset;
    e.size = checked + kChecksumSize;
    Cursor c(QByteArrayView(bytes.data() + offset + framing, qsizetype(payload)));
    const quint8 kind = c.get<quint8>();
    e.time = c.get<qint64>();
    switch (kind) {
    case KindAppend:
    case KindAppendClosing:
    case KindEditorText:
        e.record = c.record();
        break;
    case KindReplace:
    case KindReplaceClosing:
    case KindPropertiesText:
        e.position = c.get<qint32>();
        e.record = c.record();
        break;
    case KindDelete:
        e.position = c.get<qint32>();
        break;
    case KindSaved:
        e.version = c.bytes();
        break;
    case KindSort:
    case KindEditorClosed:
        break;
    default:
        // The checksum matched but the kind is unknown. The entry cannot be passed over, because
        // the positions in later edits may depend on what it did.
        return EntryState::Damaged;
    }
    if (!c.atEnd())
        return EntryState::Damaged;
    e.kind = Kind(kind);
    return EntryState::Sound;
}

// Reads the header, then entry after entry until the end or the first that is not sound; nothing
// behind that one is looked at. A sound entry takes at least 21 bytes, so the loop moves on each
// time.
Scan scanJournal(QByteArrayView bytes)
{
    Scan s;
    // Compares only as much of the magic as the file has: one cut after 3 matching bytes is a cut
    // header, not a foreign file. An empty file passes too and ends as HeaderCut with torn false.
    const qsizetype magicSeen = std::min<qsizetype>(bytes.size(), sizeof kMagic);
    if (magicSeen > 0 && std::memcmp(bytes.data(), kMagic, size_t(magicSeen)) != 0) {
        s.status = Scan::NotAJournal;
        return s;
    }
    Cursor c(bytes);
    c.get<quint64>(); // the magic
    const quint16 format = c.get<quint16>();
    // The test of c.ok() matters: a file that ends before this field gives format 0, which has to
    // go on to HeaderCut instead of counting as an unknown format.
    if (c.ok() && format != 1 && format != 2) {
        s.status = Scan::UnknownFormat;
        return s;
    }
    s.format = format;
    c.get<quint16>();
    const quint32 versionSize = c.get<quint32>();
    qint64 fixed = kHeaderFixed;
    if (c.ok() && format >= 2) {
        const quint32 check = c.get<quint32>();
        fixed += kCheckSize;
        // Checked before versionSize is used; otherwise a damaged length could make a damaged
        // header look like one cut short.
        if (c.ok() && check != check32(bytes.data(), kHeaderFixed)) {
            s.status = Scan::Damaged;
            s.damagedAt = 0;
            return s;
        }
    } else if (c.ok() && versionSize > kFormat1MaxVersion) {
        s.status = Scan::Damaged;
        s.damagedAt = 0;
        return s;
    }
    // When the cursor has run out, versionSize may be 0 and this sum means nothing; the test of
    // c.ok() that follows covers that case.
    const qint64 headerEnd = fixed + qint64(versionSize) + kChecksumSize;
    if (!c.ok() || bytes.size() < headerEnd) {
        // Cut within the header: the first entry never reached the disk.
        s.status = Scan::HeaderCut;
        s.torn = !bytes.isEmpty();
        return s;
    }
    const qint64 checked = headerEnd - kChecksumSize;
    if (XXH3_64bits(bytes.data(), size_t(checked)) != qFromLittleEndian<quint64>(bytes.data() + checked)) {
        s.status = Scan::Damaged;
        s.damagedAt = 0;
        return s;
    }
    s.libraryVersion = QByteArray(bytes.data() + fixed, qsizetype(versionSize));
    s.headerEnd = headerEnd;
    qint64 at = headerEnd;
    while (at < bytes.size()) {
        Entry e;
        const EntryState state = entryAt(bytes, at, format, e);
        if (state == EntryState::Torn) {
            s.torn = true;
            break;
        }
        if (state == EntryState::Damaged) {
            s.damagedAt = at;
            break;
        }
        at += e.size;
        s.entries.push_back(std::move(e));
    }
    // With a bad tail this is where the bad entry starts: adopt() cuts a torn file here, and for a
    // damaged entry damagedAt has the same value.
    s.end = at;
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
    // The size only guides the reservation: the loop reads until pread() returns 0, so a file that
    // changes length meanwhile is still read to its end.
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
    // The detail names the folder, not the journal, as it is the folder that could not be flushed.
    return Failure<JournalProblem>{JournalProblem::CannotSync, why, dir};
}

// The n-th name a journal is kept aside under: .old, .old-2, .old-3, ...
QString keptAsideName(const QString &path, int n)
{
    const QString first = path + QLatin1String(kKeptAsideSuffix);
    return n <= 1 ? first : first + QLatin1Char('-') + QString::number(n);
}

// Gives the file at `from` the first free kept-aside name as well, never
// replacing a file there: a hard link (the file keeps its place too). 0, or
// errno; EXDEV-like refusals of hard links give EPERM, ENOTSUP and so on.
int linkAside(const QString &from, const QString &path, QString *keptAs)
{
    const QByteArray source = QFile::encodeName(from);
    // link() refuses a taken name with EEXIST, so finding a free name and taking it are one step.
    // Only that error leads on to the next name; with all 99,999 taken, the result is EEXIST.
    for (int n = 1; n < 100000; ++n) {
        const QString aside = keptAsideName(path, n);
        if (::link(source.constData(), QFile::encodeName(aside).constData()) == 0) {
            if (keptAs)
                *keptAs = aside;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Moves the file at path to the first free kept-aside name, never replacing
// a file there. 0, or errno.
int moveAside(const QString &path, QString *keptAs)
{
    const QByteArray source = QFile::encodeName(path);
    for (int n = 1; n < 100000; ++n) {
        const QString aside = keptAsideName(path, n);
        const QByteArray target = QFile::encodeName(aside);
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
            if (keptAs)
                *keptAs = aside;
            return 0;
        }
        if (errno == EEXIST)
            continue;
        // EINVAL and ENOSYS say that this kind of rename is not supported here, which the hard
        // link below makes up for. Other errors would not be cured by another name, so they end
        // the search.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system that cannot rename without replacing: a hard link,
        // then the old name goes.
        const int linked = linkAside(path, path, keptAs);
        if (linked != 0)
            return linked;
        // If the old name cannot be removed, the file has both names: keptAs is already set, yet
        // an error is returned.
        return ::unlink(source.constData()) == 0 ? 0 : errno;
    }
    return EEXIST;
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
    // Flushes the bytes and the file's new length, but not the folder's entry for a new file;
    // create() syncs the folder for that.
    return ::fdatasync(fd);
}

// Opens nothing: the file comes with the first recorded entry, or from a call that adopts or
// replaces one.
RecoveryJournal::RecoveryJournal(QString path, std::shared_ptr<JournalWriter> writer)
    : m_path(std::move(path)), m_writer(writer ? std::move(writer) : std::make_shared<JournalWriter>()),
      m_compactFloor(kCompactionFloor)
{
}

RecoveryJournal::~RecoveryJournal()
{
    closeFile();
}

// Forgets the open file and what is tracked about it, and puts m_format back to the one create()
// writes. m_stopped is left alone; callers that begin afresh reset it themselves.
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

// lstat() does not follow links, so a symbolic link counts as there even when its target is gone,
// just as it does for the O_EXCL open in create().
bool RecoveryJournal::exists() const
{
    struct stat st;
    return ::lstat(QFile::encodeName(m_path).constData(), &st) == 0;
}

// Ends recording. The caller gets this failure as it is; later calls get Stopped with the same
// reason and detail.
Outcome<JournalProblem> RecoveryJournal::stop(Failure<JournalProblem> failure)
{
    m_stopped = failure;
    return failure;
}

// Goes on after a short write and repeats an interrupted one. On false the reason is in errno, so
// callers read it before they make another system call.
bool RecoveryJournal::writeAll(int fd, const QByteArray &bytes, off_t at)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = m_writer->write(fd, bytes.constData() + done, size_t(bytes.size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write that takes nothing would be repeated without end, so it is reported as a full
        // disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Starts the file with header and first entry written together. With a 78-byte header and a
// 25-byte sort entry, m_lastEntry becomes {78, 25} and m_end 103.
Outcome<JournalProblem> RecoveryJournal::create(const QByteArray &entry)
{
    const QByteArray name = QFile::encodeName(m_path);
    // O_EXCL refuses a name already taken, so a journal left by an earlier run is not overwritten.
    // Mode 0600 gives access to the file's owner alone.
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
    m_end = first.size();
    m_lastEntry = Range{header.size(), entry.size()};
    return {};
}

// m_end and m_lastEntry move only once the entry is synced, so after a failure they still describe
// the last whole one.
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
    m_lastEntry = Range{m_end, entry.size()};
    m_end += entry.size();
    return {};
}

Outcome<JournalProblem> RecoveryJournal::record(const QByteArray &payload)
{
    // After a failed write nothing more may be added: a later edit would stand in the journal
    // without the one before it, and its position could then mean another snippet.
    if (m_stopped)
        return Failure<JournalProblem>{JournalProblem::Stopped, m_stopped->reason, m_stopped->detail};
    // An open file gets entries in its own format, so a journal adopted at format 1 stays format 1
    // throughout; a new file gets the current one.
    const QByteArray entry = frameEntry(m_fd < 0 ? kFormatVersion : m_format, payload);
    if (entry.isEmpty())
        return stop({JournalProblem::CannotWrite, systemReason(EFBIG), m_path});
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
    // With no text in effect there is nothing to void, and the plain kind is used. The text counts
    // as dead only once the entry is on disk. This call does not compact; that waits for a later
    // editor entry.
    const bool closing = closesEditor && m_snapshot;
    Outcome<JournalProblem> done = this->record(payloadOf(closing ? KindAppendClosing : KindAppend, nullptr, &record));
    if (done.ok() && closing)
        editorTextVoid();
    return done;
}

// The position is written unchecked. It counts in the library as the earlier edits leave it, which
// is how replayOnto() applies it.
Outcome<JournalProblem> RecoveryJournal::recordReplace(int position, const SnippetRecord &record, bool closesEditor)
{
    const bool closing = closesEditor && m_snapshot;
    Outcome<JournalProblem> done =
        this->record(payloadOf(closing ? KindReplaceClosing : KindReplace, &position, &record));
    if (done.ok() && closing)
        editorTextVoid();
    return done;
}

Outcome<JournalProblem> RecoveryJournal::recordDelete(int position)
{
    return record(payloadOf(KindDelete, &position));
}

// Holds no order: replaying it sorts the library again at this point.
Outcome<JournalProblem> RecoveryJournal::recordSort()
{
    return record(payloadOf(KindSort));
}

Outcome<JournalProblem> RecoveryJournal::recordSaved(const QByteArray &libraryVersion)
{
    // Without a file there are no edits to mark as saved, so none is created for this. A stopped
    // journal still goes on to record(), which reports it.
    if (m_fd < 0 && !m_stopped)
        return {};
    return record(payloadOf(KindSaved, nullptr, nullptr, &libraryVersion));
}

Outcome<JournalProblem> RecoveryJournal::recordEditorText(const EditorTexts &typed)
{
    // An unchanged text costs no write. When the journal is stopped this shortcut is not taken, so
    // that the caller still hears of the failure.
    if (!m_stopped && m_snapshotText && *m_snapshotText == typed)
        return {};
    const QByteArray payload = typed.isNewSnippet() ? payloadOf(KindEditorText, nullptr, &typed.record)
                                                    : payloadOf(KindPropertiesText, &typed.position, &typed.record);
    Outcome<JournalProblem> done = record(payload);
    if (done.failed())
        return done;
    // Only now is the earlier text superseded; until the new entry was on disk, it was the one a
    // reader would bring back.
    if (m_snapshot) {
        m_dead.push_back(*m_snapshot);
        m_deadBytes += m_snapshot->size;
    }
    // create() or append() has just set m_lastEntry to this entry. A compaction may move the
    // entry, and takeState() then sets m_snapshot anew.
    m_snapshot = m_lastEntry;
    m_snapshotText = typed;
    compactIfWorthIt();
    // The text itself is on disk by now; what is reported here is a compaction that could not sync
    // the folder.
    if (m_stopped)
        return *m_stopped;
    return {};
}

Outcome<JournalProblem> RecoveryJournal::recordEditorClosed()
{
    if (!m_stopped && !m_snapshot)
        return {};
    Outcome<JournalProblem> done = record(payloadOf(KindEditorClosed));
    if (done.failed())
        return done;
    editorTextVoid();
    // The closing entry matters only as long as the text it voids is in the file, so both are dead
    // and leave in the same compaction.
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
    // With 70,000 dead bytes of 100,000 the rewrite goes ahead: that is over the floor of 65,536
    // and over the 30,000 in effect. With 70,000 of 150,000, the 80,000 in effect outweigh them
    // and the file stays.
    if (m_deadBytes < m_compactFloor || m_deadBytes <= m_end - m_deadBytes)
        return;
    const auto giveUp = [this] { m_compactFloor = 2 * m_deadBytes; };

    QByteArray old;
    if (!readWhole(m_fd, old) || old.size() < m_end)
        return giveUp();
    std::vector<Range> dead = m_dead;
    // The copy below needs the ranges in ascending order; otherwise d.offset - at could be
    // negative.
    std::sort(dead.begin(), dead.end(), [](const Range &a, const Range &b) { return a.offset < b.offset; });
    QByteArray fresh;
    fresh.reserve(qsizetype(m_end - m_deadBytes));
    qint64 at = 0;
    // Copies what lies between the dead ranges. With m_end 100,000 and one dead range {78,
    // 70,000}, it copies 78 bytes and sets at to 70,078; the append after the loop adds 29,922,
    // which makes 30,000.
    for (const Range &d : dead) {
        fresh.append(old.constData() + at, qsizetype(d.offset - at));
        at = d.offset + d.size;
    }
    fresh.append(old.constData() + at, qsizetype(m_end - at));

    const QString tmp = m_path + QLatin1String(kCompactingSuffix);
    const QByteArray tmpName = QFile::encodeName(tmp);
    // O_TRUNC takes over whatever an interrupted rewrite left under this name.
    const int fd = ::open(tmpName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return giveUp();
    // The sync comes before the rename: the other way round, a power cut could leave the journal's
    // name on a file whose bytes never reached the disk.
    if (!writeAll(fd, fresh, 0) || m_writer->sync(fd) != 0
        || ::rename(tmpName.constData(), QFile::encodeName(m_path).constData()) != 0) {
        ::close(fd);
        ::unlink(tmpName.constData());
        return giveUp();
    }
    // The copied bytes keep the old header, and with it the old format, while closeFile() resets
    // m_format. fd already is the file under the journal's name, so it is not opened again.
    const int format = m_format;
    closeFile();
    m_fd = fd;
    m_format = format;
    // The entries have moved, so each tracked offset is worked out again from the new bytes.
    takeState(fresh);
    if (auto notSynced = folderNotSynced(m_path))
        m_stopped = std::move(notSynced);
}

// Sets the format, the end and the editor text's ranges as if the entries had just been recorded
// one by one. bytes must be what m_fd holds, since append() writes at the m_end found here.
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
            // The closing entry is dead along with the text it voided, as in recordEditorClosed().
            bury(Range{e.offset, e.size});
            m_snapshot.reset();
            m_snapshotText.reset();
            break;
        // These entries carry an edit and stay; only the text before them is dead.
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
    // O_NONBLOCK keeps the open from waiting on a special file, which the test for a regular file
    // then turns away.
    fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Failure<JournalProblem>{JournalProblem::CannotOpen, systemReason(errno), m_path};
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
        // On failure the caller has nothing to close; on success the descriptor is the caller's.
        fd = -1;
        return Failure<JournalProblem>{JournalProblem::CannotOpen, systemReason(error), m_path};
    }
    return {};
}

Outcome<JournalProblem> RecoveryJournal::adopt()
{
    closeFile();
    m_stopped.reset();
    int fd = -1;
    QByteArray bytes;
    if (Outcome<JournalProblem> opened = openWhole(fd, bytes); opened.failed())
        return opened;
    const Scan s = scanJournal(bytes);
    if (s.status == Scan::HeaderCut) {
        // Nothing was recorded in it: the next entry starts a new one.
        ::close(fd);
        if (::unlink(QFile::encodeName(m_path).constData()) != 0)
            return Failure<JournalProblem>{JournalProblem::CannotRemove, systemReason(errno), m_path};
        return {};
    }
    // Damage is refused, not cut off, as sound entries may lie behind it. adoptBefore() goes on
    // from a point before the damage and keeps the whole file aside first.
    if (s.status != Scan::Whole || s.damagedAt >= 0) {
        ::close(fd);
        return Failure<JournalProblem>{JournalProblem::CannotOpen, QString(), m_path};
    }
    // The torn rest has to go: if the next entry were shorter, old bytes would remain behind it
    // and read as damage. bytes is cut as well, so that takeState() sees what the file holds.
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

// Puts a new file holding bytes in the journal's place, in one step
// (written beside it, synced, renamed over it, the folder synced), and goes
// on in it.
Outcome<JournalProblem> RecoveryJournal::replaceWith(const QByteArray &bytes)
{
    // What is tracked belongs to the old file, so it is dropped first. A failure up to the rename
    // leaves that file at the path, with the journal no longer open on it.
    closeFile();
    m_stopped.reset();
    const QString tmp = m_path + QLatin1String(kCompactingSuffix);
    const QByteArray tmpName = QFile::encodeName(tmp);
    const int fd = ::open(tmpName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Failure<JournalProblem>{JournalProblem::CannotCreate, systemReason(errno), tmp};
    std::optional<Failure<JournalProblem>> failed;
    if (!writeAll(fd, bytes, 0))
        failed = Failure<JournalProblem>{JournalProblem::CannotWrite, systemReason(errno), tmp};
    else if (m_writer->sync(fd) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotSync, systemReason(errno), tmp};
    else if (::rename(tmpName.constData(), QFile::encodeName(m_path).constData()) != 0)
        failed = Failure<JournalProblem>{JournalProblem::CannotCreate, systemReason(errno), m_path};
    if (failed) {
        ::close(fd);
        ::unlink(tmpName.constData());
        return *failed;
    }
    m_fd = fd;
    takeState(bytes);
    // The new file has the name by now, but a power cut could still bring the old one back and
    // lose later entries, so recording stops.
    if (auto notSynced = folderNotSynced(m_path))
        return stop(*notSynced);
    return {};
}

Outcome<JournalProblem> RecoveryJournal::adoptBefore(qint64 end, QString *keptAs)
{
    closeFile();
    m_stopped.reset();
    int fd = -1;
    QByteArray bytes;
    if (Outcome<JournalProblem> opened = openWhole(fd, bytes); opened.failed())
        return opened;
    ::close(fd);
    // The bytes before end must read as a whole journal that stops exactly there. With a 78-byte
    // header and 25-byte entries, 78, 103 and 128 pass; 110 leaves a torn entry and is refused. An
    // end beyond the file is refused too, as s.end then differs from it.
    const Scan s = scanJournal(bytes.left(qsizetype(std::clamp<qint64>(end, 0, bytes.size()))));
    if (s.status != Scan::Whole || s.torn || s.damagedAt >= 0 || s.end != end)
        return Failure<JournalProblem>{JournalProblem::CannotOpen, QString(), m_path};
    // The file as it is gets a kept-aside name first, so that it is never
    // without a name while its place is taken.
    const int linked = linkAside(m_path, m_path, keptAs);
    if (linked != 0) {
        // No hard links here: a copy of its bytes, made whole on disk.
        QString aside;
        int copyFd = -1;
        for (int n = 1; n < 100000 && copyFd < 0; ++n) {
            aside = keptAsideName(m_path, n);
            // O_EXCL finds and takes a free name in one step, as link() does above.
            copyFd = ::open(QFile::encodeName(aside).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (copyFd < 0 && errno != EEXIST)
                return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemReason(errno), m_path};
        }
        if (copyFd < 0)
            return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemReason(EEXIST), m_path};
        // The copy takes the whole file, not just the part before end: the rest is what the
        // journal itself is about to lose.
        const bool copied = writeAll(copyFd, bytes, 0) && m_writer->sync(copyFd) == 0;
        // Kept before close() and unlink(), either of which may change errno.
        const int error = errno;
        ::close(copyFd);
        if (!copied) {
            ::unlink(QFile::encodeName(aside).constData());
            return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemReason(error), m_path};
        }
        if (keptAs)
            *keptAs = aside;
    }
    // The kept-aside name has to be on disk before replaceWith() takes the journal's name away
    // from the old bytes.
    if (auto notSynced = folderNotSynced(m_path))
        return *notSynced;
    return replaceWith(bytes.left(qsizetype(end)));
}

Outcome<JournalProblem> RecoveryJournal::startAgain(const std::optional<EditorTexts> &typed)
{
    // With nothing typed there is nothing to hold: the file goes, and the next recorded entry
    // creates a new one with m_base in its header.
    if (!typed)
        return discard();
    const QByteArray payload = typed->isNewSnippet()
                                   ? payloadOf(KindEditorText, nullptr, &typed->record)
                                   : payloadOf(KindPropertiesText, &typed->position, &typed->record);
    // Put in place by a single rename, so the path holds either the old journal or the new one
    // with the editor's text, and nothing in between.
    return replaceWith(encodeHeader(m_base) + frameEntry(kFormatVersion, payload));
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
    // A leftover of an interrupted rewrite goes too; that it cannot be removed is not reported.
    if (::unlink(QFile::encodeName(m_path + QLatin1String(kCompactingSuffix)).constData()) == 0)
        removed = true;
    if (failed)
        return *failed;
    // Without this sync a power cut could bring the removed file back, and its entries would read
    // as unsaved work.
    if (removed) {
        if (auto notSynced = folderNotSynced(m_path))
            return *notSynced;
    }
    return {};
}

std::optional<size_t> RecoveredWork::editsFrom(const QByteArray &version) const
{
    // Searched from the newest save, so a version saved twice counts from its later save. With 5
    // edits and saves {2, A} and {4, B}, B gives 4, A gives 2, the version in the header gives 0
    // and an unknown one gives nothing.
    for (auto s = saves.rbegin(); s != saves.rend(); ++s) {
        if (s->version == version)
            return s->editsBefore;
    }
    if (found && libraryVersion == version)
        return 0;
    return std::nullopt;
}

bool RecoveredWork::holdsWorkFor(const QByteArray &version) const
{
    if (editorText)
        return true;
    const std::optional<size_t> from = editsFrom(version);
    // For an unknown version any edit counts as work. For a known one only the edits after it do:
    // start 4 of 5 edits is work, start 5 of 5 is none.
    return from ? *from < edits.size() : !edits.empty();
}

Outcome<JournalReadProblem> readRecoveryBytes(QByteArrayView bytes, RecoveredWork &out)
{
    out = RecoveredWork{};
    out.found = true;
    Scan s = scanJournal(bytes);
    out.format = s.format;
    switch (s.status) {
    case Scan::NotAJournal:
        return Failure<JournalReadProblem>{JournalReadProblem::NotAJournal, QString(), QString()};
    case Scan::UnknownFormat:
        return Failure<JournalReadProblem>{JournalReadProblem::UnknownFormat, QString(), QString()};
    case Scan::Damaged:
        out.damagedAt = s.damagedAt;
        return Failure<JournalReadProblem>{JournalReadProblem::Damaged, QString(), QString()};
    case Scan::HeaderCut:
        out.tornTail = s.torn;
        // No entry was ever whole: this is success with found set, but without edits, texts or a
        // library version.
        return {};
    case Scan::Whole:
        break;
    }
    out.libraryVersion = std::move(s.libraryVersion);
    out.tornTail = s.torn;
    // Damage behind the header is not a failure: the entries before it are returned, and the
    // caller has to look at damagedAt to learn of it.
    out.damagedAt = s.damagedAt;
    // The end of the last whole entry, which is a point adoptBefore() accepts.
    out.wholeEnd = s.end;
    const auto editorGone = [&out] {
        out.editorText.reset();
        out.editorPosition = -1;
    };
    for (Entry &e : s.entries) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(e.time, Qt::UTC);
        // Each entry sets this, saves and editor entries included, so it ends as the time stored
        // in the last whole one.
        out.lastChange = when;
        switch (e.kind) {
        case KindAppend:
        case KindAppendClosing:
            out.edits.push_back({JournalEdit::Kind::Append, -1, std::move(e.record), when});
            if (e.kind == KindAppendClosing)
                editorGone();
            break;
        case KindReplace:
        case KindReplaceClosing:
            out.edits.push_back({JournalEdit::Kind::Replace, e.position, std::move(e.record), when});
            if (e.kind == KindReplaceClosing)
                editorGone();
            break;
        case KindDelete:
            out.edits.push_back({JournalEdit::Kind::Delete, e.position, {}, when});
            break;
        case KindSort:
            out.edits.push_back({JournalEdit::Kind::Sort, -1, {}, when});
            break;
        case KindSaved:
            // The number of edits so far: a save after 4 edits stores 4, which is also the index
            // of the first edit that the saved file lacks.
            out.saves.push_back({out.edits.size(), std::move(e.version)});
            break;
        case KindEditorText:
        case KindPropertiesText:
            // A later text takes the place of an earlier one, so only the last one not voided
            // comes out.
            out.editorText = std::move(e.record);
            out.editorPosition = e.kind == KindEditorText ? -1 : e.position;
            break;
        case KindEditorClosed:
            editorGone();
            break;
        }
    }
    return {};
}

Outcome<JournalReadProblem> readRecoveryJournal(const QString &path, RecoveredWork &out)
{
    out = RecoveredWork{};
    // With O_NONBLOCK, opening a named pipe returns at once instead of waiting for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // No file means nothing to recover, and found stays false. Any other error sets found,
        // since there may be work that cannot be read.
        if (errno == ENOENT)
            return {};
        out.found = true;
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
    Outcome<JournalReadProblem> read = readRecoveryBytes(bytes, out);
    // readRecoveryBytes() knows no path, so its failures get theirs here.
    if (read.failed())
        return Failure<JournalReadProblem>{read->what, read->reason, path};
    return {};
}

// Builds in memory a journal that scanJournal() reads back: the header, the edits in order, then
// the editor's text, last so that no entry after it voids it. Save marks are not among what it
// writes.
QByteArray encodeRecoveryJournal(const QByteArray &libraryVersion, const std::vector<JournalEdit> &edits,
                                 const std::optional<EditorTexts> &typed)
{
    QByteArray out = encodeHeader(libraryVersion);
    for (const JournalEdit &e : edits) {
        PayloadParts p;
        p.time = e.time.toMSecsSinceEpoch();
        switch (e.kind) {
        case JournalEdit::Kind::Append: p.kind = KindAppend; p.record = &e.record; break;
        case JournalEdit::Kind::Replace: p.kind = KindReplace; p.position = &e.position; p.record = &e.record; break;
        case JournalEdit::Kind::Delete: p.kind = KindDelete; p.position = &e.position; break;
        case JournalEdit::Kind::Sort: p.kind = KindSort; break;
        }
        out += frameEntry(kFormatVersion, encodePayload(p));
    }
    if (typed) {
        PayloadParts p;
        p.kind = typed->isNewSnippet() ? KindEditorText : KindPropertiesText;
        p.position = typed->isNewSnippet() ? nullptr : &typed->position;
        p.record = &typed->record;
        out += frameEntry(kFormatVersion, encodePayload(p));
    }
    return out;
}

ReplayResult replayOnto(const RecoveredWork &work, SnippetLibrary &lib, size_t from)
{
    ReplayResult result;
    for (size_t i = from; i < work.edits.size(); ++i) {
        const JournalEdit &edit = work.edits[i];
        bool applied = true;
        switch (edit.kind) {
        case JournalEdit::Kind::Append:
            // A negative result means the library took no snippet, so the edit counts as skipped.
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
        // The conditional yields the counter itself, not a copy, so ++ raises the one chosen.
        ++(applied ? result.applied : result.skipped);
    }
    return result;
}

// Plays the edits on a list of places instead of the library, so lib must be as it was before
// them. For a library A, B and the edits append C, delete 0, replace 1 with D, the places become
// B, D: D is listed as added, A as deleted, and nothing as changed.
WorkSummary summarizeEdits(const std::vector<JournalEdit> &edits, size_t from, const SnippetLibrary &lib)
{
    // Each place of the library as the edits leave it: the snippet of the
    // library it holds (-1: one added), and its texts once an edit set them.
    struct Place
    {
        int origin = -1;
        std::optional<SnippetRecord> record;
    };
    std::vector<Place> places(size_t(lib.count()));
    for (int i = 0; i < lib.count(); ++i)
        places[size_t(i)].origin = i;
    // A place with origin -1 has a record in each case below, so lib.title() is not asked for
    // position -1.
    const auto titleOf = [&lib](const Place &p) {
        return p.record ? p.record->Title : lib.title(p.origin);
    };
    WorkSummary summary;
    std::vector<bool> gone(size_t(lib.count()), false);
    const auto valid = [&places](int p) { return p >= 0 && size_t(p) < places.size(); };
    for (size_t i = from; i < edits.size(); ++i) {
        const JournalEdit &e = edits[i];
        switch (e.kind) {
        case JournalEdit::Kind::Append:
            // A full library takes no append in a replay either; adding a place here would shift
            // the positions that later edits name.
            if (places.size() < size_t(kMaxSnippets))
                places.push_back({-1, e.record});
            break;
        case JournalEdit::Kind::Replace:
            if (valid(e.position))
                places[size_t(e.position)].record = e.record;
            break;
        case JournalEdit::Kind::Delete:
            if (!valid(e.position))
                break;
            // Notes the loss of one of the library's own snippets. One added by these edits has
            // origin -1 and leaves no trace.
            if (places[size_t(e.position)].origin >= 0)
                gone[size_t(places[size_t(e.position)].origin)] = true;
            if (places.size() == 1)
                places[0] = {-1, SnippetRecord{}}; // the only one is emptied, as the library does
            else
                places.erase(places.begin() + e.position);
            break;
        case JournalEdit::Kind::Sort: {
            summary.sorted = true;
            std::vector<QString> titles;
            titles.reserve(places.size());
            for (const Place &p : places)
                titles.push_back(titleOf(p));
            // The views point into titles, so titles has to stay unchanged until the order is
            // worked out.
            std::vector<QStringView> views(titles.begin(), titles.end());
            applyOrder(places, exchangeSortOrder(views));
            break;
        }
        }
    }
    for (const Place &p : places) {
        if (p.origin < 0) {
            // An empty record, such as the one left by deleting the only snippet, does not count
            // as added.
            if (p.record && *p.record != SnippetRecord{})
                summary.added << p.record->Title;
        } else if (p.record && *p.record != lib.snippet(p.origin)) {
            // Compared with the library's own texts, so a snippet changed and then changed back is
            // not listed.
            summary.changed << p.record->Title;
        }
    }
    for (size_t i = 0; i < gone.size(); ++i) {
        // Read from lib, so a snippet changed and then deleted is listed under the title it had
        // before.
        if (gone[i])
            summary.deleted << lib.title(int(i));
    }
    return summary;
}

QString freeKeptAsideName(const QString &path)
{
    struct stat st;
    for (int n = 1;; ++n) {
        const QString aside = keptAsideName(path, n);
        // The name is looked up, not taken: another process may take it first, so whoever uses it
        // must still refuse to replace a file there.
        if (::lstat(QFile::encodeName(aside).constData(), &st) != 0)
            return aside;
    }
}

Outcome<JournalProblem> keepAside(const QString &path, QString *keptAs)
{
    const int error = moveAside(path, keptAs);
    // With no file there is nothing to keep: success, and keptAs stays as it was.
    if (error == ENOENT)
        return {};
    if (error != 0)
        return Failure<JournalProblem>{JournalProblem::CannotKeepAside, systemReason(error), path};
    // The file has moved and keptAs is set by now; a failure here means that a power cut could
    // still undo the move.
    if (auto notSynced = folderNotSynced(path))
        return *notSynced;
    return {};
}

} // namespace snip
