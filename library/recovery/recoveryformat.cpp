// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recovery/recoveryformat.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <xxhash.h>

namespace snip {

using namespace recoveryformat;

namespace {

// Turns library edits and editor text into the journal's bytes and back. For writing, encodeHeader
// starts the file, and each entry is built by encodePayload and then wrapped by frameEntry. For
// reading, scanJournal checks the header and steps through the entries with entryAt, which decodes
// payloads through a Cursor, until the bytes end or an entry is torn or damaged. readRecoveryBytes
// then replays the scanned entries in order into edits, saves and the editor text still in effect.
// Writer and reader must agree on field order, since the bytes carry no field names.
constexpr char kMagic[8] = {'S', 'W', 'R', 'J', '\r', '\n', '\x1a', '\n'};
// 16 bytes in all, the span that format 2's header check covers.
constexpr qsizetype kHeaderFixed = 8 + 2 + 2 + 4; // magic, version, reserved, version length
constexpr qsizetype kCheckSize = 4;               // format 2: the check of a length
constexpr qsizetype kChecksumSize = 8;
constexpr qsizetype kSizeField = 4;
constexpr qsizetype kPayloadFixed = 1 + 8; // kind, time
// Format 1 has no check on its lengths. The library versions this program
// names are some 50 bytes, and the journal is not where snippets of
// hundreds of megabytes are kept: a length beyond these is damage, not a
// torn write. (Below them, a format 1 length past the end reads as torn,
// as it always did; format 2 tells the two apart by the length's check.)
constexpr quint32 kFormat1MaxVersion = 64;
constexpr quint32 kFormat1MaxPayload = 1u << 28;

enum TextForm : quint8 { kTextUtf8 = 0, kTextUtf16 = 1 };

// T alone decides how many bytes are written, so callers name it explicitly instead of leaving it
// to the argument's type.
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
    // A view into the string given to encodeText, which must outlive this struct. It is set only
    // for kTextUtf16; otherwise the text is in bytes.
    QStringView utf16;
};

EncodedText encodeText(const QString &text)
{
    EncodedText e;
    // toUtf8 would put a replacement character where a lone surrogate stands, and the text would
    // not come back the same.
    if (QStringView(text).isValidUtf16()) {
        e.bytes = text.toUtf8();
    } else {
        e.form = kTextUtf16;
        e.utf16 = text;
    }
    return e;
}


void putText(QByteArray &out, const EncodedText &t)
{
    put<quint8>(out, t.form);
    if (t.form == kTextUtf8) {
        put<quint32>(out, quint32(t.bytes.size()));
        out += t.bytes;
        return;
    }
    // The length counts bytes, not UTF-16 units: 3 units are written as 6. Cursor::text halves it
    // again.
    put<quint32>(out, quint32(2 * t.utf16.size()));
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        out.append(reinterpret_cast<const char *>(t.utf16.utf16()), 2 * t.utf16.size());
    } else {
        for (QChar c : t.utf16)
            put<quint16>(out, c.unicode());
    }
}

quint32 check32(const char *data, qsizetype size)
{
    return quint32(XXH3_64bits(data, size_t(size)));
}

// A payload framed as an entry of the format: its length (and the length's
// check), the payload, the checksum. Empty when the payload would not fit
// its 32-bit length.
} // namespace

namespace recoveryformat {

QByteArray frameEntry(int format, const QByteArray &payload)
{
    // The margin of 64 is more than the framing needs (at most 4 + 4 + 8 bytes), so the size of
    // the whole entry fits in 32 bits too.
    if (qint64(payload.size()) > qint64(std::numeric_limits<quint32>::max()) - 64)
        return {};
    QByteArray e;
    e.reserve(kSizeField + kCheckSize + payload.size() + kChecksumSize);
    put<quint32>(e, quint32(payload.size()));
    // At this point e holds nothing but the 4 length bytes, which is exactly what entryAt hashes
    // for its comparison.
    if (format >= 2)
        put<quint32>(e, check32(e.constData(), kSizeField));
    e += payload;
    // The hash covers the length, its check when there is one, and the payload. It is computed
    // before put appends to e, so it does not include itself.
    put<quint64>(e, XXH3_64bits(e.constData(), size_t(e.size())));
    return e;
}

// Which fields are written depends on the pointers that are set, not on the kind. The caller must
// set just those its kind calls for, because entryAt reads by kind and rejects a payload with
// missing or leftover bytes. The position has to come before the record, as it is read back.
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

QByteArray encodeHeader(const QByteArray &libraryVersion, int format, int versionSnippets)
{
    QByteArray h(kMagic, sizeof kMagic);
    put<quint16>(h, quint16(format));
    // A negative count becomes 0, which reads as not recorded; one above kMaxSnippets is written
    // as kMaxSnippets.
    put<quint16>(h, quint16(std::clamp(versionSnippets, 0, kMaxSnippets)));
    put<quint32>(h, quint32(libraryVersion.size()));
    // Must come right after the version length, while h holds only the fixed 16 bytes: scanJournal
    // checks that same span before it relies on the length.
    if (format >= 2)
        put<quint32>(h, check32(h.constData(), h.size()));
    h += libraryVersion;
    put<quint64>(h, XXH3_64bits(h.constData(), size_t(h.size())));
    return h;
}

} // namespace recoveryformat

namespace {

// Reads little-endian values off bytes; once something is missing, ok is
// false and every later value is empty.
class Cursor
{
public:
    // Keeps only a view, so the bytes must outlive the cursor. The values handed out are copies.
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}

    template <typename T>
    T get()
    {
        // The failure is sticky: callers can read several fields in a row and ask ok() or atEnd()
        // once at the end, since nothing is read past the view in between.
        if (!m_ok || m_bytes.size() - m_at < qsizetype(sizeof(T))) {
            m_ok = false;
            return T{};
        }
        T v;
        // Fields follow each other without padding, so a value may lie at an unaligned address;
        // memcpy can read it where a cast pointer could not.
        std::memcpy(&v, m_bytes.data() + m_at, sizeof v);
        m_at += sizeof v;
        return qFromLittleEndian(v);
    }
    QByteArray bytes()
    {
        const quint32 size = get<quint32>();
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
        // The size is compared with what is left before anything is allocated. An odd size cannot
        // be UTF-16, whose units take two bytes.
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
    // Asks for an exact fit: leftover bytes fail just as missing ones do.
    bool atEnd() const { return m_ok && m_at == m_bytes.size(); }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// Whether bytes that do not start as a journal of a format this program
// knows are a format 2 header whose magic or format field was damaged: the
// check of its fixed part matches once they are put back as written. A
// header that matches its check as it stands (a newer format) is not.
bool damagedFormatTwoStart(QByteArrayView bytes)
{
    constexpr qsizetype kFormatAt = sizeof kMagic;
    if (bytes.size() < kHeaderFixed + kCheckSize)
        return false;
    const quint32 check = qFromLittleEndian<quint32>(bytes.data() + kHeaderFixed);
    // A check that matches as it stands means the fixed part is intact, so the unfamiliar format
    // number is what was really written.
    if (check32(bytes.data(), kHeaderFixed) == check)
        return false;
    char fixed[kHeaderFixed];
    std::memcpy(fixed, bytes.data(), sizeof fixed);
    // Only the magic and the format number are put back. Damage to the count, the version length
    // or the check itself still gives a mismatch, and the answer is false.
    std::memcpy(fixed, kMagic, sizeof kMagic);
    qToLittleEndian<quint16>(quint16(2), fixed + kFormatAt);
    return check32(fixed, kHeaderFixed) == check;
}

enum class EntryState { Sound, Torn, Damaged };

// The entry at offset: sound, cut short by the end of the bytes, or damaged.
EntryState entryAt(QByteArrayView bytes, qint64 offset, int format, Entry &e)
{
    const qint64 left = bytes.size() - offset;
    const qint64 framing = kSizeField + (format >= 2 ? kCheckSize : 0);
    // Too few bytes even for the length and its check, which is 8 in format 2 and 4 in format 1.
    if (left < framing)
        return EntryState::Torn;
    const quint32 payload = qFromLittleEndian<quint32>(bytes.data() + offset);
    // The length is verified before it is used. Once it matches its check, a payload reaching past
    // the end can be taken as a cut file and not as a wrong length.
    if (format >= 2) {
        if (check32(bytes.data() + offset, kSizeField) != qFromLittleEndian<quint32>(bytes.data() + offset + kSizeField))
            return EntryState::Damaged;
    } else if (payload > kFormat1MaxPayload) {
        return EntryState::Damaged;
    }
    if (payload < kPayloadFixed)
        return EntryState::Damaged;
    // In format 2 with 40 bytes left, 8 go to the framing and 8 to the checksum, leaving 24: a
    // payload of 30 is torn, one of 24 fits exactly.
    if (qint64(payload) > left - framing - kChecksumSize)
        return EntryState::Torn;
    const qint64 checked = framing + qint64(payload);
    const quint64 sum = qFromLittleEndian<quint64>(bytes.data() + offset + checked);
    if (XXH3_64bits(bytes.data() + offset, size_t(checked)) != sum)
        return EntryState::Damaged;

    e = Entry{};
    e.offset = offset;
    e.size = checked + kChecksumSize;
    // The cursor sees this payload only, so a wrong length inside it cannot reach into the
    // checksum or the next entry.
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
    // An unknown kind stops the scan even though its checksum matched.
    default:
        return EntryState::Damaged;
    }
    if (!c.atEnd())
        return EntryState::Damaged;
    // Set last, after the switch has accepted the number, so the cast yields a named Kind.
    e.kind = Kind(kind);
    return EntryState::Sound;
}

} // namespace

namespace recoveryformat {

Scan scanJournal(QByteArrayView bytes)
{
    Scan s;
    // Compares only as many bytes as there are. A file holding just the first 3 bytes of the magic
    // passes here and ends up as HeaderCut, as does an empty one.
    const qsizetype magicSeen = std::min<qsizetype>(bytes.size(), sizeof kMagic);
    if (magicSeen > 0 && std::memcmp(bytes.data(), kMagic, size_t(magicSeen)) != 0) {
        s.status = damagedFormatTwoStart(bytes) ? Scan::Damaged : Scan::NotAJournal;
        s.damagedAt = s.status == Scan::Damaged ? 0 : -1;
        return s;
    }
    Cursor c(bytes);
    // Read as one 8-byte number merely to step over it; the comparison above has dealt with its
    // content.
    c.get<quint64>(); // the magic
    const quint16 format = c.get<quint16>();
    // When the file ends before the format field, ok() is false and the 0 that get returned is not
    // taken for an unknown format; the HeaderCut branch below handles it.
    if (c.ok() && format != 1 && format != 2) {
        s.status = damagedFormatTwoStart(bytes) ? Scan::Damaged : Scan::UnknownFormat;
        s.damagedAt = s.status == Scan::Damaged ? 0 : -1;
        return s;
    }
    s.format = format;
    const int versionSnippets = c.get<quint16>();
    s.versionSnippets = versionSnippets <= kMaxSnippets ? versionSnippets : 0; // no library holds more: not recorded
    const quint32 versionSize = c.get<quint32>();
    qint64 fixed = kHeaderFixed;
    // Either branch vets versionSize before headerEnd is computed from it: format 2 by the check,
    // format 1 by the upper limit. Otherwise a damaged length would look like a cut header.
    if (c.ok() && format >= 2) {
        const quint32 check = c.get<quint32>();
        fixed += kCheckSize;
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
    // For format 2 and a 50-byte version this is 20 + 50 + 8 = 78. The 64-bit sum cannot overflow,
    // as versionSize has 32 bits.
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
    // A sound entry has a size above zero, so each pass either moves on or breaks out. The status
    // stays Whole even when the loop stops early; callers have to look at torn and damagedAt as
    // well.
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
    // The end of the last sound entry, or headerEnd when there is none.
    s.end = at;
    return s;
}

} // namespace recoveryformat

std::optional<size_t> RecoveredWork::editsFrom(const QByteArray &version) const
{
    // Goes from the latest save backwards, so a version recorded twice gives the later count. A
    // save also takes precedence over the starting version: with 3 edits and that version saved
    // after the second, the result is 2, not 0.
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
    // For a version the journal does not know, any edit at all counts as work. For a known one,
    // edits must remain after its last save: with 2 edits and a result of 2, nothing is left.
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
    // Counts as success with no edits. The version fields stay at their defaults, because the
    // header was not complete enough to be verified.
    case Scan::HeaderCut:
        out.tornTail = s.torn;
        return {};
    case Scan::Whole:
        break;
    }
    out.libraryVersion = std::move(s.libraryVersion);
    out.versionSnippets = s.versionSnippets;
    out.tornTail = s.torn;
    out.damagedAt = s.damagedAt;
    out.wholeEnd = s.end;
    // Text and position are reset together, so that a position cannot outlive the text it belongs
    // to.
    const auto editorGone = [&out] {
        out.editorText.reset();
        out.editorPosition = -1;
    };
    for (Entry &e : s.entries) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(e.time, Qt::UTC);
        // Updated for every kind of entry, saves and a closed editor included, not only for edits.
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
            // The number of edits replayed so far, so it depends on going through the entries in
            // file order. editsFrom later returns it as the index of the first edit not in that
            // version.
            out.saves.push_back({out.edits.size(), std::move(e.version)});
            break;
        case KindEditorText:
        case KindPropertiesText:
            // Replaces an earlier text, whichever editor that came from, so the last one wins.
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

// Takes no save marks, so when the result is read back, all its edits count as made after
// libraryVersion.
QByteArray encodeRecoveryJournal(const QByteArray &libraryVersion, const std::vector<JournalEdit> &edits,
                                 const std::optional<EditorTexts> &typed, int versionSnippets)
{
    QByteArray out = encodeHeader(libraryVersion, kWritten, versionSnippets);
    for (const JournalEdit &e : edits) {
        PayloadParts p;
        p.time = e.time.toMSecsSinceEpoch();
        switch (e.kind) {
        // The parts only point into e, which is enough because encodePayload copies the values out
        // within the same pass.
        case JournalEdit::Kind::Append: p.kind = KindAppend; p.record = &e.record; break;
        case JournalEdit::Kind::Replace: p.kind = KindReplace; p.position = &e.position; p.record = &e.record; break;
        case JournalEdit::Kind::Delete: p.kind = KindDelete; p.position = &e.position; break;
        case JournalEdit::Kind::Sort: p.kind = KindSort; break;
        }
        out += frameEntry(kWritten, encodePayload(p));
    }
    // Written after the edits, so that on reading it is the last entry and no later one can void
    // it.
    if (typed) {
        PayloadParts p;
        p.kind = typed->isNewSnippet() ? KindEditorText : KindPropertiesText;
        p.position = typed->isNewSnippet() ? nullptr : &typed->position;
        p.record = &typed->record;
        out += frameEntry(kWritten, encodePayload(p));
    }
    return out;
}

} // namespace snip
