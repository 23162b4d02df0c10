// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/model/search.h"

#include "library/model/codepage.h"

#include <array>
#include <atomic>
#include <future>
#include <limits>
#include <system_error>
#include <thread>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace snip {
namespace {

struct AsciiLower
{
    std::array<char16_t, 128> map{};
    constexpr AsciiLower()
    {
        for (int c = 0; c < 128; ++c)
            map[size_t(c)] = char16_t((c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
};
constexpr AsciiLower kAscii;


// Walks the code points of several strings as one, lower-cased.
class JoinedText
{
public:
    explicit JoinedText(std::initializer_list<QStringView> parts) : m_parts(parts) {}

    bool empty() const
    {
        for (QStringView p : m_parts)
            if (!p.isEmpty())
                return false;
        return true;
    }

    // Lower-cased text into a buffer; surrogate pairs stay pairs.
    void lowerInto(QString &buffer) const
    {
        qsizetype total = 0;
        for (QStringView p : m_parts)
            total += p.size();
        buffer.resize(total);
        char16_t *out = reinterpret_cast<char16_t *>(buffer.data());
        qsizetype n = 0;
        for (QStringView p : m_parts) {
            const char16_t *s = reinterpret_cast<const char16_t *>(p.data());
            const qsizetype len = p.size();
            for (qsizetype i = 0; i < len; ++i) {
                const char16_t c = s[i];
                if (c < 128) {
                    out[n++] = kAscii.map[c];
                } else if (QChar::isHighSurrogate(c) && i + 1 < len && QChar::isLowSurrogate(s[i + 1])) {
                    const char32_t lc = QChar::toLower(QChar::surrogateToUcs4(c, s[i + 1]));
                    out[n++] = QChar::highSurrogate(lc);
                    out[n++] = QChar::lowSurrogate(lc);
                    ++i;
                } else {
                    out[n++] = char16_t(QChar::toLower(char32_t(c)));
                }
            }
        }
        buffer.resize(n);
    }

private:
    std::initializer_list<QStringView> m_parts;
};

} // namespace

int searchStartPosition(bool fromTop, int selected, int lastPosition)
{
    if (fromTop)
        return 0;
    if (selected >= 0 && selected < lastPosition)
        return selected + 1;
    return 0;
}

QString lowerCased(QStringView text)
{
    QString out;
    JoinedText({text}).lowerInto(out);
    return out;
}

QString searchNeedle(QStringView typed)
{
    const QString lower = lowerCased(typed);
    qsizetype b = 0, e = lower.size();
    while (b < e && lower[b] == u' ')
        ++b;
    while (e > b && lower[e - 1] == u' ')
        --e;
    return lower.mid(b, e - b);
}

bool candidateContains(std::initializer_list<QStringView> parts, QStringView needle)
{
    JoinedText text(parts);
    if (text.empty())
        return false;
    if (needle.isEmpty())
        return true;
    thread_local QString buffer;
    text.lowerInto(buffer);
    return QStringView(buffer).contains(needle);
}

namespace {

// The lower-case rule over one-byte texts: byte b of the code page,
// lower-cased, is the character of fold[b]. Every character of the code
// page lower-cases to one that has a byte too (tests check it), so a narrow
// text is searched byte by byte.
struct FoldTable
{
    std::array<unsigned char, 256> fold{};
    bool complete = true;

    FoldTable()
    {
        for (int b = 0; b < 256; ++b) {
            const auto lower = char16_t(QChar::toLower(char32_t(ansiCharacter(uchar(b)))));
            const int back = ansiByte(lower);
            complete = complete && back >= 0;
            fold[size_t(b)] = uchar(back >= 0 ? back : b);
        }
    }
};

const FoldTable &foldTable()
{
    static const FoldTable table;
    return table;
}

// The needle in the form a narrow text is searched for.
class NarrowNeedle
{
public:
    explicit NarrowNeedle(QStringView needle) : m_fold(foldTable().fold)
    {
        m_usable = foldTable().complete;
        m_bytes.reserve(size_t(needle.size()));
        for (QChar c : needle) {
            const int b = ansiByte(c.unicode());
            if (b < 0) {
                m_possible = false; // no narrow text holds that character
                return;
            }
            m_bytes.push_back(uchar(b));
        }
        if (m_bytes.empty())
            return;
        m_possible = collect(m_bytes.front(), m_first) && collect(m_bytes.back(), m_last);
    }

    // Whether narrow texts are searched here at all (else as UTF-16).
    bool usable() const { return m_usable; }
    // Whether any narrow text can hold the needle.
    bool possible() const { return m_possible; }
    qsizetype size() const { return qsizetype(m_bytes.size()); }

    // True when the needle occurs in the n bytes at s, lower-cased.
    bool occursIn(const unsigned char *s, qsizetype n) const
    {
        const qsizetype m = size();
        if (n < m)
            return false;
        const qsizetype starts = n - m + 1; // positions where a match may begin
        qsizetype i = 0;
#if defined(__SSE2__)
        // Sixteen starting positions at a time: the first and the last byte
        // of a match must fold to the needle's; only those are verified.
        if (m_first.size() <= kLanes && m_last.size() <= kLanes) {
            __m128i first[kLanes], last[kLanes];
            for (size_t k = 0; k < m_first.size(); ++k)
                first[k] = _mm_set1_epi8(char(m_first[k]));
            for (size_t k = 0; k < m_last.size(); ++k)
                last[k] = _mm_set1_epi8(char(m_last[k]));
            for (; i + 16 <= starts; i += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
                const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + m - 1));
                __m128i ea = _mm_cmpeq_epi8(a, first[0]);
                for (size_t k = 1; k < m_first.size(); ++k)
                    ea = _mm_or_si128(ea, _mm_cmpeq_epi8(a, first[k]));
                __m128i ez = _mm_cmpeq_epi8(z, last[0]);
                for (size_t k = 1; k < m_last.size(); ++k)
                    ez = _mm_or_si128(ez, _mm_cmpeq_epi8(z, last[k]));
                int hits = _mm_movemask_epi8(_mm_and_si128(ea, ez));
                while (hits) {
                    if (matchesAt(s + i + __builtin_ctz(unsigned(hits))))
                        return true;
                    hits &= hits - 1;
                }
            }
        }
#endif
        for (; i < starts; ++i)
            if (m_fold[s[i]] == m_bytes.front() && m_fold[s[i + m - 1]] == m_bytes.back() && matchesAt(s + i))
                return true;
        return false;
    }

private:
    static constexpr size_t kLanes = 4;

    // Every byte that folds to b; false when none does.
    bool collect(unsigned char b, std::vector<unsigned char> &out) const
    {
        for (int x = 0; x < 256; ++x)
            if (m_fold[size_t(x)] == b)
                out.push_back(uchar(x));
        return !out.empty();
    }

    // The first and last bytes are known to match.
    bool matchesAt(const unsigned char *s) const
    {
        const qsizetype m = size();
        for (qsizetype j = 1; j + 1 < m; ++j)
            if (m_fold[s[j]] != m_bytes[size_t(j)])
                return false;
        return true;
    }

    const std::array<unsigned char, 256> &m_fold;
    std::vector<unsigned char> m_bytes, m_first, m_last;
    bool m_usable = true;
    bool m_possible = true;
};

const unsigned char *bytesOf(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char *>(v.data());
}

// The candidate made of narrow parts joined without separator: each part
// alone, then, for a needle of m bytes, the 2(m - 1) bytes around each
// joint, which hold every match that runs across it.
bool narrowCandidateContains(std::initializer_list<QByteArrayView> parts, const NarrowNeedle &needle,
                             bool needleEmpty)
{
    qsizetype total = 0;
    for (QByteArrayView p : parts)
        total += p.size();
    if (total == 0)
        return false;
    if (needleEmpty)
        return true;
    if (!needle.possible())
        return false;
    for (QByteArrayView p : parts)
        if (needle.occursIn(bytesOf(p), p.size()))
            return true;
    const qsizetype reach = needle.size() - 1;
    if (reach == 0 || parts.size() < 2)
        return false;
    thread_local std::vector<unsigned char> window;
    qsizetype joint = 0;
    for (auto it = parts.begin(); it + 1 != parts.end(); ++it) {
        joint += it->size();
        if (joint == 0 || joint == total)
            continue;
        const qsizetype from = std::max<qsizetype>(0, joint - reach);
        const qsizetype to = std::min(total, joint + reach);
        window.resize(size_t(to - from));
        qsizetype at = 0; // offset of the current part in the joined text
        for (QByteArrayView p : parts) {
            const qsizetype b = std::max(from, at), e = std::min(to, at + p.size());
            if (b < e)
                std::memcpy(window.data() + (b - from), p.data() + (b - at), size_t(e - b));
            at += p.size();
        }
        if (needle.occursIn(window.data(), qsizetype(window.size())))
            return true;
    }
    return false;
}

// Whether the candidate for the location holds the needle: All joins the
// keywords, the code and the title; the others are one text each.
template <class Text, class Contains>
bool locationContains(SearchLocation where, Text keywords, Text code, Text title, Contains contains)
{
    switch (where) {
    case SearchLocation::All:
        return contains({keywords, code, title});
    case SearchLocation::Key:
        return contains({keywords});
    case SearchLocation::Title:
        return contains({title});
    case SearchLocation::Code:
        return contains({code});
    }
    return false;
}

bool wideContains(const SnippetRecord &r, QStringView needle, SearchLocation where)
{
    return locationContains<QStringView>(where, r.Keywords, r.Code, r.Title,
                                         [needle](std::initializer_list<QStringView> parts) {
                                             return candidateContains(parts, needle);
                                         });
}

bool narrowContains(const StoredSnippet &s, const NarrowNeedle &needle, bool needleEmpty, SearchLocation where)
{
    return locationContains<QByteArrayView>(where, s.keywordsBytes(), s.codeBytes(), s.titleBytes(),
                                            [&needle, needleEmpty](std::initializer_list<QByteArrayView> parts) {
                                                return narrowCandidateContains(parts, needle, needleEmpty);
                                            });
}

} // namespace

namespace {

// Whether the snippet at position i holds the needle where asked.
bool snippetContains(const SnippetLibrary &lib, int i, const NarrowNeedle &narrow, QStringView needle,
                     SearchLocation where)
{
    const StoredSnippet &s = lib.stored(i);
    if (s.isWide())
        return wideContains(s.wide(), needle, where);
    if (narrow.usable())
        return narrowContains(s, narrow, needle.isEmpty(), where);
    return wideContains(s.record(), needle, where);
}

// Positions searched on the calling thread before the rest is shared out:
// a match close to the start (the next one, most of the time) is found
// without starting a thread.
constexpr int kAloneFirst = 1024;
// Fewer positions than this after them are searched alone too.
constexpr int kLeastShared = 2048;
constexpr unsigned kMostThreads = 8;

// The first position of from..to that matches, searched in equal parts on
// several threads (the calling one among them): the lowest match of all
// parts, so the same position as a search from the front. A part stops
// once a match before its current position is known.
int findShared(const SnippetLibrary &lib, int from, int to, const NarrowNeedle &narrow, QStringView needle,
               SearchLocation where, unsigned threads)
{
    std::atomic<int> best{std::numeric_limits<int>::max()};
    auto searchPart = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            if ((i & 63) == 0 && best.load(std::memory_order_relaxed) < i)
                return;
            if (snippetContains(lib, i, narrow, needle, where)) {
                int known = best.load(std::memory_order_relaxed);
                while (i < known && !best.compare_exchange_weak(known, i, std::memory_order_relaxed)) {
                }
                return;
            }
        }
    };
    const int count = to - from + 1;
    const int part = (count + int(threads) - 1) / int(threads);
    std::vector<std::future<void>> others;
    for (int first = from + part; first <= to; first += part)
        others.push_back(std::async(std::launch::async, searchPart, first, std::min(to, first + part - 1)));
    searchPart(from, std::min(to, from + part - 1));
    for (std::future<void> &f : others)
        f.get(); // waits for the part, and hands on what it threw
    const int found = best.load();
    return found == std::numeric_limits<int>::max() ? -1 : found;
}

} // namespace

int findSnippet(const SnippetLibrary &lib, int start, QStringView needle, SearchLocation where)
{
    const NarrowNeedle narrow(needle);
    const int last = lib.lastPosition();
    const int from = std::max(start, 0);
    const int aloneTo = std::min(last, from + kAloneFirst - 1);
    for (int i = from; i <= aloneTo; ++i) {
        if (snippetContains(lib, i, narrow, needle, where))
            return i;
    }
    const int rest = last - aloneTo;
    const unsigned threads = std::min(std::thread::hardware_concurrency(), kMostThreads);
    if (rest >= kLeastShared && threads >= 2) {
        try {
            return findShared(lib, aloneTo + 1, last, narrow, needle, where, threads);
        } catch (const std::system_error &) {
            // No thread could be started (the system's limit): the parts
            // already started have ended, and the rest is searched here.
        }
    }
    for (int i = aloneTo + 1; i <= last; ++i) {
        if (snippetContains(lib, i, narrow, needle, where))
            return i;
    }
    return -1;
}

} // namespace snip
