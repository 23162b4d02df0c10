// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/file/libraryformat.h"

#include "library/model/codepage.h"

#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace snip {
namespace {

constexpr quint16 kTagInt32 = 3;         // 32-bit value; read, never written
constexpr quint16 kLongText = 0xFFFF;    // a 32-bit length follows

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
        v = qFromLittleEndian<quint16>(m_data + m_pos);
        m_pos += 2;
        return true;
    }
    bool u32(quint32 &v)
    {
        if (left() < 4) {
            m_pos = m_size;
            return false;
        }
        v = qFromLittleEndian<quint32>(m_data + m_pos);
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

} // namespace

QString libraryPath(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(kLibraryFileName));
}

// The snippets point into the block. It stays whole, bytes after the last
// snippet too.
ParseResult parseLibrary(const std::shared_ptr<const QByteArray> &block, StoredContent &content)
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
        content.snippets.emplace_back(owner, t[0], t[1], t[2], whole && verbatim);
    }
    content.snippets.resize(count); // what the file does not hold stays blank
    return result;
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
    explicit LibraryBytes(const ByteSink &sink) : m_sink(sink), m_buffer(new char[kChunk]) {}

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
        char b[2];
        qToLittleEndian(v, b);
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
            char b[4];
            qToLittleEndian(quint32(n), b);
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

    const ByteSink &m_sink;
    const char *m_runBegin = nullptr, *m_runEnd = nullptr; // file bytes still to hand over
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
};

} // namespace

bool writeLibraryBytes(const SnippetLibrary &lib, const ByteSink &sink)
{
    return LibraryBytes(sink).writeAll(lib);
}

} // namespace snip
