/*
 * Converts between UTF-16 text and bytes of a one-byte code page, by table for bytes 0x80 to 0x9F
 * and by equal number for the rest. Decoding indexes the table and encoding searches it, so a
 * decoded byte encodes back to itself. Encoding puts '?' for what has no byte; isAnsiEncodable
 * tells beforehand whether that would happen.
 */
#include "library/codepage.h"

#include <array>

namespace snip {
namespace {

// Bytes 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Byte for a character, or -1 when the code page has none.
inline int byteFor(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    if (c >= 0x80 && c <= 0x9F) {
        // Only the five undefined positions keep their own number.
        switch (c) {
        case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:
            return c;
        // Byte 0x80 decodes to U+20AC, so U+0080 has no byte of its own; returning 0x80 for it
        // would change the character.
        default:
            return -1;
        }
    }
    // U+20AC is entry 0 and gives 0x80; U+0178 is entry 31 and gives 0x9F.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

} // namespace

QString decodeAnsi(const char *data, qsizetype size)
{
    QString out(size, Qt::Uninitialized);
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    const auto *src = reinterpret_cast<const unsigned char *>(data);
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char b = src[i];
        dst[i] = (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : char16_t(b);
    }
    return out;
}

void appendAnsi(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
    // No character needs more than one byte, so this is room enough. The pointer is taken after
    // the resize, which may move the data.
    out.resize(start + text.size());
    char *dst = out.data() + start;
    qsizetype n = 0;
    const char16_t *src = reinterpret_cast<const char16_t *>(text.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = src[i];
        if (c < 0x80) {
            dst[n++] = char(c);
            continue;
        }
        const int b = byteFor(c);
        if (b >= 0) {
            dst[n++] = char(b);
            continue;
        }
        // One question mark per character, also for a surrogate pair.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(src[i + 1]))
            ++i;
        dst[n++] = '?';
    }
    // A surrogate pair uses two units but gives one byte: "a", a pair and "b" are 4 units and 3
    // bytes.
    out.resize(start + n);
}

QByteArray encodeAnsi(QStringView text)
{
    QByteArray out;
    appendAnsi(out, text);
    return out;
}

bool isAnsiEncodable(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80 && byteFor(c.unicode()) < 0)
            return false;
    return true;
}

} // namespace snip
