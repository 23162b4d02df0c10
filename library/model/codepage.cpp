// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/model/codepage.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
        default:
            return -1;
        }
    }
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

} // namespace

char16_t ansiCharacter(unsigned char b)
{
    return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : char16_t(b);
}

int ansiByte(char16_t c)
{
    return byteFor(c);
}

void decodeAnsiInto(char16_t *dst, const char *data, qsizetype size)
{
    const auto *src = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: widen, and patch only where one of them lies
    // in 80..9F (subtracting 0x80 puts exactly those at 0..31, signed).
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const __m128i minusOne = _mm_set1_epi8(-1);
    const __m128i limit = _mm_set1_epi8(32);
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 8), _mm_unpackhi_epi8(v, zero));
        const __m128i t = _mm_sub_epi8(v, bias);
        int high = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(t, minusOne), _mm_cmplt_epi8(t, limit)));
        while (high) {
            const int k = __builtin_ctz(unsigned(high));
            dst[i + k] = kHigh[src[i + k] - 0x80];
            high &= high - 1;
        }
    }
#endif
    for (; i < size; ++i)
        dst[i] = ansiCharacter(src[i]);
}

QString decodeAnsi(const char *data, qsizetype size)
{
    if (size <= 0)
        return {};
    QString out(size, Qt::Uninitialized);
    decodeAnsiInto(reinterpret_cast<char16_t *>(out.data()), data, size);
    return out;
}

void appendAnsi(QByteArray &out, QStringView text)
{
    const qsizetype start = out.size();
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
    out.resize(start + n);
}

bool isAnsiEncodable(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80 && byteFor(c.unicode()) < 0)
            return false;
    return true;
}

} // namespace snip
