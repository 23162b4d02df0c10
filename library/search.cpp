/*
 * Finds the next snippet whose text holds what was typed, whatever the case. searchNeedle lowers
 * and trims the typed text, searchStartPosition picks where to begin, and findSnippet goes from
 * there to the end, asking candidateContains about the chosen fields. Needle and fields are
 * lowered by the same JoinedText code, so the last comparison is case-sensitive and a needle
 * passed in with capitals would miss.
 */
#include "library/search.h"

#include <array>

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
    // The list only points at the views in the caller's braces, so this object must not outlive
    // the expression that holds them.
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
                    // A pair is lowered as one code point, since its halves have no case of their
                    // own. A lone half takes the branch below.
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

// With last position 9, selected 4 gives 5, while 9 or -1 gives 0: after the last snippet the
// search starts over.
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
    // Only plain spaces at the ends go: "  Foo Bar " gives "foo bar", and spaces alone give an
    // empty needle.
    while (b < e && lower[b] == u' ')
        ++b;
    while (e > b && lower[e - 1] == u' ')
        --e;
    return lower.mid(b, e - b);
}

bool candidateContains(std::initializer_list<QStringView> parts, QStringView needle)
{
    JoinedText text(parts);
    // Tested before the needle: a snippet with nothing in these fields is no hit even for an empty
    // needle.
    if (text.empty())
        return false;
    if (needle.isEmpty())
        return true;
    // Kept between calls so that a scan can reuse its memory, and one per thread so that searches
    // do not share it.
    thread_local QString buffer;
    text.lowerInto(buffer);
    return QStringView(buffer).contains(needle);
}

int findSnippet(const SnippetLibrary &lib, int start, QStringView needle, SearchLocation where)
{
    const int last = lib.lastPosition();
    for (int i = std::max(start, 0); i <= last; ++i) {
        const SnippetRecord &r = lib.snippet(i);
        const QStringView title = r.Title;
        bool hit = false;
        switch (where) {
        case SearchLocation::All:
            // Joined with no separator, so a match can cross a seam: keywords "ab" and code "cd"
            // hold "bc".
            hit = candidateContains({r.Keywords, r.Code, title}, needle);
            break;
        case SearchLocation::Key:
            hit = candidateContains({r.Keywords}, needle);
            break;
        case SearchLocation::Title:
            hit = candidateContains({title}, needle);
            break;
        case SearchLocation::Code:
            hit = candidateContains({r.Code}, needle);
            break;
        }
        if (hit)
            return i;
    }
    return -1;
}

} // namespace snip
