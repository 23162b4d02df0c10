// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/file/snippetexchange.h"

#include "library/base/posixfile.h"
#include "library/model/codepage.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace snip {
namespace {

// --- UTF-8 ---------------------------------------------------------------------

// The length of the UTF-8 character at b[i] (1 to 4) and the character,
// or 0 when the bytes there are no UTF-8 (overlong, a surrogate, past
// U+10FFFF, cut short).
int utf8CharacterAt(const unsigned char *b, qsizetype i, qsizetype size, char32_t *character)
{
    const unsigned char c = b[i];
    if (c < 0x80) {
        *character = c;
        return 1;
    }
    int more = 0;
    char32_t cp = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        more = 1, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3, cp = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (i + more >= size)
        return 0;
    for (int k = 1; k <= more; ++k) {
        if ((b[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *character = cp;
    return more + 1;
}

// Where the first byte that is no UTF-8 lies in b[from, to), or -1.
qsizetype firstBadUtf8(const unsigned char *b, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to;) {
        // Eight bytes of ASCII at a time.
        if (to - i >= 8) {
            quint64 word;
            std::memcpy(&word, b + i, 8);
            if (!(word & 0x8080808080808080ull)) {
                i += 8;
                continue;
            }
        }
        if (b[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t c = 0;
        const int n = utf8CharacterAt(b, i, to, &c);
        if (n == 0)
            return i;
        i += n;
    }
    return -1;
}

#if defined(__SSE2__)
// Whether 16 bytes that begin a character (high: the mask of those past
// ASCII) hold past ASCII only whole characters of two bytes (leads C2 to
// DF, each followed by one continuation byte).
inline bool twoByteCharacters(__m128i v, int high)
{
    // Signed: 80..BF are -128..-65, C2..DF are -62..-33.
    const int cont = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
    const int lead = _mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32))));
    return (high & ~(cont | lead)) == 0 && cont == ((lead << 1) & 0xFFFF) && !(lead & 0x8000);
}
#endif

// --- JSON, in the order of the text ------------------------------------------
// QJsonObject sorts its keys, and a VS Code file's snippets come in the
// order of their keys; it refuses comments and trailing commas too, which
// those files hold. So the text is read here, as its UTF-8 bytes, into a
// tree that keeps the order of every object's members and leaves each text
// where it lies: a text is decoded only when it is used, straight into the
// form it is used in (a QString, or the library file's code page).

// A text as the file holds it: the bytes between its quotes, escapes and all.
struct JsonSpan
{
    qsizetype at = 0, size = 0;
    bool escaped = false; // holds a backslash
};

struct JsonMember;

// Its special members are defined once JsonMember is complete: a member
// of a node holds a node.
struct JsonNode
{
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    JsonSpan text; // String: the value as written; Number, Bool and Null: the literal
    std::vector<JsonNode> items;
    std::vector<JsonMember> members;

    JsonNode();
    JsonNode(const JsonNode &);
    JsonNode(JsonNode &&) noexcept;
    ~JsonNode();
};

struct JsonMember
{
    JsonSpan first; // the name
    JsonNode second;
};

JsonNode::JsonNode() = default;
JsonNode::JsonNode(const JsonNode &) = default;
JsonNode::JsonNode(JsonNode &&) noexcept = default;
JsonNode::~JsonNode() = default;

// The four hex digits of an escape \u, read as the reader checked them.
bool hex4(QByteArrayView digits, char16_t &unit)
{
    bool ok = false;
    unit = char16_t(QString::fromLatin1(digits).toUInt(&ok, 16));
    return ok;
}

// Calls out.run(bytes, n) for each run of plain UTF-8 of a text as written
// (one the reader accepted) and out.character(c) for each escape.
template <typename Out>
void unescape(QByteArrayView raw, Out &out)
{
    const char *p = raw.data();
    const char *const end = p + raw.size();
    while (p < end) {
        const char *slash = static_cast<const char *>(std::memchr(p, '\\', size_t(end - p)));
        const char *runEnd = slash ? slash : end;
        if (runEnd > p)
            out.run(p, runEnd - p);
        if (!slash)
            return;
        p = slash + 2;
        switch (slash[1]) {
        case 'b': out.character(u'\b'); break;
        case 'f': out.character(u'\f'); break;
        case 'n': out.character(u'\n'); break;
        case 'r': out.character(u'\r'); break;
        case 't': out.character(u'\t'); break;
        case 'u': {
            char16_t unit = 0, low = 0;
            hex4(QByteArrayView(p, 4), unit);
            p += 4;
            if (QChar::isHighSurrogate(unit)) {
                hex4(QByteArrayView(p + 2, 4), low);
                p += 6;
                out.character(QChar::surrogateToUcs4(unit, low));
            } else {
                out.character(unit);
            }
            break;
        }
        default: out.character(char32_t(uchar(slash[1]))); break; // " \ /
        }
    }
}

// A text as UTF-8 bytes, escapes resolved.
struct Utf8Out
{
    QByteArray bytes;
    void run(const char *p, qsizetype n) { bytes.append(p, n); }
    void character(char32_t c)
    {
        if (c < 0x80) {
            bytes += char(c);
        } else if (c < 0x800) {
            bytes += char(0xC0 | (c >> 6));
            bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += char(0xE0 | (c >> 12));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        } else {
            bytes += char(0xF0 | (c >> 18));
            bytes += char(0x80 | ((c >> 12) & 0x3F));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        }
    }
};

// The UTF-8 bytes of a snippets file (a byte-order mark skipped) and the
// tree read from them.
class JsonText
{
public:
    explicit JsonText(QByteArrayView text) : m_s(text) {}

    QByteArrayView raw(const JsonSpan &span) const { return m_s.sliced(span.at, span.size); }

    QString string(const JsonSpan &span) const
    {
        if (!span.escaped)
            return QString::fromUtf8(raw(span));
        Utf8Out out;
        out.bytes.reserve(span.size);
        unescape(raw(span), out);
        return QString::fromUtf8(out.bytes);
    }

    // A node's text: a string's value, a literal as written; none for a
    // list or an object.
    QString text(const JsonNode &node) const
    {
        return node.kind == JsonNode::Array || node.kind == JsonNode::Object ? QString() : string(node.text);
    }

    bool is(const JsonSpan &span, QLatin1StringView key) const
    {
        return span.escaped ? string(span) == key : raw(span) == QByteArrayView(key.data(), key.size());
    }

    // The first member of that name.
    const JsonNode *member(const JsonNode &object, QLatin1StringView key) const
    {
        for (const auto &[name, value] : object.members) {
            if (is(name, key))
                return &value;
        }
        return nullptr;
    }

private:
    QByteArrayView m_s;
};

class JsonReader
{
public:
    explicit JsonReader(QByteArrayView text) : m_s(text), m_b(reinterpret_cast<const unsigned char *>(text.data())) {}

    // The one value the text holds; false and error() otherwise. It stops
    // at the first byte that is no UTF-8 too (with an error that does not
    // matter: such a text is refused for that byte, wherever it lies).
    bool read(JsonNode &out)
    {
        if (!skipSpace() || !value(out, 0) || !skipSpace())
            return false;
        if (m_i < m_s.size())
            return fail(QStringLiteral("more after the end of the data"));
        return true;
    }

    // "line 3, column 7: what", the column counted in UTF-16 code units.
    QString error() const
    {
        const qsizetype at = std::min(m_errorAt, m_s.size());
        qsizetype line = 1, column = 1;
        for (qsizetype i = 0; i < at; ++i) {
            const unsigned char c = m_b[i];
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                column += c >= 0xF0 ? 2 : 1; // a character past U+FFFF is two
            }
        }
        return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(m_error);
    }

private:
    static constexpr int kMaxDepth = 256; // deeper than any snippets file, shallow enough for the stack

    bool fail(const QString &what)
    {
        m_error = what;
        m_errorAt = m_i;
        return false;
    }

    bool utf8Until(qsizetype end)
    {
        if (const qsizetype bad = firstBadUtf8(m_b, m_i, end); bad >= 0) {
            m_i = bad;
            return fail(QString());
        }
        return true;
    }

    // White space and comments (// to the end of the line, /* to */).
    bool skipSpace()
    {
        while (m_i < m_s.size()) {
            const char c = m_s[m_i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++m_i;
            } else if (c == '/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '/') {
                qsizetype end = m_s.sliced(m_i).indexOf('\n');
                end = end < 0 ? m_s.size() : m_i + end;
                if (!utf8Until(end))
                    return false;
                m_i = end;
            } else if (c == '/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '*') {
                const qsizetype end = m_s.indexOf("*/", m_i + 2);
                if (end < 0)
                    return fail(QStringLiteral("a comment that does not end"));
                if (!utf8Until(end))
                    return false;
                m_i = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Whether the character at m_i belongs to a number (a digit of any
    // script, as QChar tells them, or a sign, a point, an exponent), and
    // its length; -1 at a byte that is no UTF-8.
    int numberCharacter(bool first)
    {
        char32_t c = 0;
        const int n = utf8CharacterAt(m_b, m_i, m_s.size(), &c);
        if (n == 0)
            return -1;
        const bool digit = c < 0x10000 && QChar::isDigit(c);
        if (first)
            return digit || c == u'-' ? n : 0;
        return digit || c == u'-' || c == u'+' || c == u'.' || c == u'e' || c == u'E' ? n : 0;
    }

    bool value(JsonNode &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested too deeply"));
        if (m_i >= m_s.size())
            return fail(QStringLiteral("the data ends where a value belongs"));
        const char c = m_s[m_i];
        if (c == '{')
            return object(out, depth);
        if (c == '[')
            return array(out, depth);
        if (c == '"') {
            out.kind = JsonNode::String;
            return string(out.text);
        }
        if (int n = numberCharacter(true); n != 0) {
            const qsizetype start = m_i;
            while (n > 0) {
                m_i += n;
                n = m_i < m_s.size() ? numberCharacter(false) : 0;
            }
            if (n < 0)
                return fail(QString());
            out.kind = JsonNode::Number;
            out.text = {start, m_i - start, false};
            return true;
        }
        for (const auto &[word, kind] : {std::pair{"true", JsonNode::Bool}, std::pair{"false", JsonNode::Bool},
                                         std::pair{"null", JsonNode::Null}}) {
            const QByteArrayView w(word);
            if (m_s.sliced(m_i).startsWith(w)) {
                out.kind = kind;
                out.text = {m_i, w.size(), false};
                m_i += w.size();
                return true;
            }
        }
        return fail(QStringLiteral("no value here"));
    }

    // The next quote or backslash from i on, or the next byte past ASCII
    // that needs a closer look (the end when there is none). Sixteen bytes
    // at a time pass whole when they hold no quote and no backslash, and
    // past ASCII only characters of two bytes, each whole.
    qsizetype nextSpecial(qsizetype i) const
    {
        const qsizetype size = m_s.size();
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
        while (i + 16 <= size) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m_b + i));
            const int special = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
            const int high = _mm_movemask_epi8(v);
            if (special)
                return i + __builtin_ctz(unsigned(special | high));
            if (high && !twoByteCharacters(v, high))
                return i + __builtin_ctz(unsigned(high));
            i += 16;
        }
#endif
        while (i < size && m_b[i] != '"' && m_b[i] != '\\' && m_b[i] < 0x80)
            ++i;
        return i;
    }

    bool string(JsonSpan &out)
    {
        ++m_i; // the opening quote
        const qsizetype start = m_i;
        out.escaped = false;
        for (;;) {
            m_i = nextSpecial(m_i);
            if (m_i >= m_s.size())
                break;
            const unsigned char c = m_b[m_i];
            if (c == '"') {
                out.at = start;
                out.size = m_i - start;
                ++m_i;
                return true;
            }
            if (c >= 0x80) {
                char32_t character = 0;
                const int n = utf8CharacterAt(m_b, m_i, m_s.size(), &character);
                if (n == 0)
                    return fail(QString());
                m_i += n;
                continue;
            }
            out.escaped = true;
            if (++m_i >= m_s.size())
                break;
            const char e = m_s[m_i++];
            switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                char16_t unit = 0;
                if (!escapeDigits(unit))
                    return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    if (!m_s.sliced(m_i).startsWith("\\u"))
                        return fail(QStringLiteral("half of a character (a lone surrogate)"));
                    m_i += 2;
                    if (!escapeDigits(low) || !QChar::isLowSurrogate(low))
                        return fail(QStringLiteral("half of a character (a lone surrogate)"));
                } else if (QChar::isLowSurrogate(unit)) {
                    return fail(QStringLiteral("half of a character (a lone surrogate)"));
                }
                break;
            }
            default: {
                --m_i;
                char32_t character = 0;
                const int n = utf8CharacterAt(m_b, m_i, m_s.size(), &character);
                if (n == 0)
                    return fail(QString());
                // The escape as the message shows it: its first UTF-16 code unit.
                const QChar shown = QString::fromUcs4(&character, 1).at(0);
                return fail(QStringLiteral("an unknown escape \\%1").arg(shown));
            }
            }
        }
        return fail(QStringLiteral("a text that does not end"));
    }

    bool escapeDigits(char16_t &unit)
    {
        if (m_i + 4 > m_s.size() || !hex4(m_s.sliced(m_i, 4), unit))
            return fail(QStringLiteral("an escape \\u without four hex digits"));
        m_i += 4;
        return true;
    }

    // Items separated by commas up to close; a comma before close is allowed.
    template <typename Item>
    bool sequence(char close, Item item)
    {
        ++m_i; // the opening bracket
        for (;;) {
            if (!skipSpace())
                return false;
            if (m_i < m_s.size() && m_s[m_i] == close) {
                ++m_i;
                return true;
            }
            if (!item() || !skipSpace())
                return false;
            if (m_i < m_s.size() && m_s[m_i] == ',') {
                ++m_i;
                continue;
            }
            if (m_i < m_s.size() && m_s[m_i] == close) {
                ++m_i;
                return true;
            }
            return fail(QStringLiteral("a comma or \"%1\" belongs here").arg(QLatin1Char(close)));
        }
    }

    bool array(JsonNode &out, int depth)
    {
        out.kind = JsonNode::Array;
        return sequence(']', [&] {
            out.items.emplace_back();
            return value(out.items.back(), depth + 1);
        });
    }

    bool object(JsonNode &out, int depth)
    {
        out.kind = JsonNode::Object;
        out.members.reserve(4); // a snippet's, at once
        return sequence('}', [&] {
            if (m_i >= m_s.size() || m_s[m_i] != '"')
                return fail(QStringLiteral("a key in quotes belongs here"));
            JsonSpan key;
            if (!string(key) || !skipSpace())
                return false;
            if (m_i >= m_s.size() || m_s[m_i] != ':')
                return fail(QStringLiteral("a colon belongs here"));
            ++m_i;
            if (!skipSpace())
                return false;
            out.members.push_back(JsonMember{key, JsonNode{}});
            return value(out.members.back().second, depth + 1);
        });
    }

    QByteArrayView m_s;
    const unsigned char *m_b;
    qsizetype m_i = 0;
    QString m_error;
    qsizetype m_errorAt = 0;
};

void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += text.sliced(i++, 2).toUtf8(); // one character, of two halves
            continue;
        }
        switch (c.unicode()) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c.unicode() < 0x20) {
                out += "\\u00";
                out += QByteArray::number(c.unicode(), 16).rightJustified(2, '0');
            } else {
                out += text.sliced(i, 1).toUtf8();
            }
        }
    }
    out += '"';
}

// --- The two kinds of snippets file ------------------------------------------

ExchangeOutcome badSnippet(const QString &path, const QString &what)
{
    return Failure<ExchangeProblem>{ExchangeProblem::BadSnippet, what, path};
}

// Where one snippet's texts lie in the tree. The program's JSON: the three
// texts (absent: empty). A VS Code file: the key, and prefix, description
// and body, each a text or a list of lines (absent: empty).
struct SnippetSource
{
    bool vsCode = false;
    const JsonNode *title = nullptr, *keywords = nullptr, *code = nullptr;
    const JsonSpan *name = nullptr;
    const JsonNode *prefix = nullptr, *description = nullptr, *body = nullptr;
};

bool isTextOrLines(const JsonNode *v)
{
    if (!v || v->kind == JsonNode::String)
        return true;
    return v->kind == JsonNode::Array
        && std::all_of(v->items.begin(), v->items.end(), [](const JsonNode &line) { return line.kind == JsonNode::String; });
}

// The snippets a file's tree holds, in order; a refusal when it is neither
// kind, or an entry is not a snippet.
ExchangeOutcome snippetSources(const JsonText &json, const JsonNode &root, const QString &path,
                               std::vector<SnippetSource> &out)
{
    if (root.kind != JsonNode::Object)
        return Failure<ExchangeProblem>{ExchangeProblem::UnknownFormat, QString(), path};
    const JsonNode *format = json.member(root, QLatin1StringView("format"));
    if (format && format->kind == JsonNode::String) {
        if (json.string(format->text) != QLatin1String(kExchangeFormat))
            return Failure<ExchangeProblem>{ExchangeProblem::UnknownFormat, json.string(format->text), path};
        const JsonNode *version = json.member(root, QLatin1StringView("version"));
        if (!version || version->kind != JsonNode::Number
            || json.text(*version) != QString::number(kExchangeVersion))
            return Failure<ExchangeProblem>{ExchangeProblem::UnknownVersion, version ? json.text(*version) : QString(),
                                            path};
        const JsonNode *snippets = json.member(root, QLatin1StringView("snippets"));
        if (!snippets || snippets->kind != JsonNode::Array)
            return badSnippet(path, QStringLiteral("\"snippets\" is no list"));
        out.reserve(snippets->items.size());
        int number = 0;
        for (const JsonNode &entry : snippets->items) {
            ++number;
            SnippetSource s;
            if (entry.kind == JsonNode::Object) {
                s.title = json.member(entry, QLatin1StringView("title"));
                s.keywords = json.member(entry, QLatin1StringView("keywords"));
                s.code = json.member(entry, QLatin1StringView("code"));
            }
            const auto isText = [](const JsonNode *v) { return !v || v->kind == JsonNode::String; };
            if (entry.kind != JsonNode::Object || !isText(s.title) || !isText(s.keywords) || !isText(s.code)) {
                out.clear();
                return badSnippet(path, QStringLiteral("snippet %1").arg(number));
            }
            out.push_back(s);
        }
        return {};
    }
    out.reserve(root.members.size());
    for (const auto &[name, entry] : root.members) {
        SnippetSource s;
        s.vsCode = true;
        s.name = &name;
        if (entry.kind == JsonNode::Object) {
            s.prefix = json.member(entry, QLatin1StringView("prefix"));
            s.description = json.member(entry, QLatin1StringView("description"));
            s.body = json.member(entry, QLatin1StringView("body"));
        }
        if (!s.body || !isTextOrLines(s.prefix) || !isTextOrLines(s.description) || !isTextOrLines(s.body)) {
            out.clear();
            return badSnippet(path, QStringLiteral("\"%1\"").arg(json.string(name)));
        }
        out.push_back(s);
    }
    return {};
}

// A text, or lines of text joined with joiner.
QString textOrLines(const JsonText &json, const JsonNode *v, const QString &joiner)
{
    if (!v)
        return {};
    if (v->kind == JsonNode::String)
        return json.string(v->text);
    QStringList lines;
    for (const JsonNode &line : v->items)
        lines << json.string(line.text);
    return lines.join(joiner);
}

// A snippet decoded: texts as the library keeps them (a VS Code body's
// lines joined with CR LF, every line break CR LF).
SnippetRecord recordOf(const JsonText &json, const SnippetSource &s)
{
    SnippetRecord r;
    if (!s.vsCode) {
        for (auto [node, text] : {std::pair{s.title, &r.Title}, std::pair{s.keywords, &r.Keywords},
                                  std::pair{s.code, &r.Code}}) {
            if (node)
                *text = json.string(node->text);
        }
        return r;
    }
    static const QString space = QStringLiteral(" "), crlf = QStringLiteral("\r\n");
    r.Title = json.string(*s.name);
    const QString prefix = textOrLines(json, s.prefix, space);
    const QString description = textOrLines(json, s.description, space);
    r.Keywords = prefix.isEmpty() || description.isEmpty() ? prefix + description : prefix + u' ' + description;
    // The lines are joined with CR LF already; a line break inside one
    // (or in a body given as one text) is an LF.
    r.Code = toLibraryLineEnds(textOrLines(json, s.body, crlf));
    return r;
}

// Texts written as a save writes them, as they are decoded: Windows-1252
// bytes, each text after its length, one after another in one block; a
// character the code page has no byte for becomes '?' (the first such
// character noted). Every text as recordOf() decodes it, put in the code
// page as fitToCodePage() does, without a QString between.
class CodePageBlock
{
public:
    explicit CodePageBlock(qsizetype expected) { m_bytes.resize(expected + kSlack); }

    void beginText()
    {
        reserve(2);
        m_used += 2;
        m_textAt = m_used;
    }
    // Ends the text begun last; where it lies in the block.
    std::pair<qsizetype, qsizetype> endText()
    {
        qsizetype size = m_used - m_textAt;
        char *length = m_bytes.data() + m_textAt - 2;
        if (size < 0xFFFF) {
            qToLittleEndian(quint16(size), length);
        } else {
            // A long text: 0xFFFF, then its length in 32 bits.
            reserve(4);
            length = m_bytes.data() + m_textAt - 2;
            std::memmove(length + 6, length + 2, size_t(size));
            qToLittleEndian(quint16(0xFFFF), length);
            qToLittleEndian(quint32(size), length + 2);
            m_textAt += 4;
            m_used += 4;
        }
        return {m_textAt, size};
    }

    // LF line ends as the library keeps them, from here on: every LF that
    // no CR stands before becomes CR LF.
    void setLibraryLineEnds(bool on) { m_lineEnds = on; }

    // Bytes of the code page as they stand (line ends not looked at).
    void plain(const char *bytes, qsizetype n)
    {
        reserve(n);
        std::memcpy(m_bytes.data() + m_used, bytes, size_t(n));
        m_used += n;
    }

    // UTF-8, as a reader accepted it.
    void run(const char *bytes, qsizetype n)
    {
        reserve(m_lineEnds ? 2 * n : n);
        const auto *p = reinterpret_cast<const unsigned char *>(bytes);
        const unsigned char *const end = p + n;
        char *const begin = m_bytes.data();
        char *o = begin + m_used;
        while (p < end) {
#if defined(__SSE2__)
            // Sixteen bytes at a time (the last few of a run padded with
            // NUL, which they do not count): ASCII, and characters of two
            // bytes up to U+00FF that are their own byte in the code page
            // (A0..FF).
            while (p < end) {
                const qsizetype n = std::min<qsizetype>(16, end - p);
                alignas(16) unsigned char tail[16] = {};
                const unsigned char *q = p;
                if (n < 16) {
                    std::memcpy(tail, p, size_t(n));
                    q = tail;
                }
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
                const int high = _mm_movemask_epi8(v);
                if (m_lineEnds && _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))))
                    break;
                if (!high) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
                    o += n;
                    p += n;
                    continue;
                }
                const int c2 = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC2))));
                const int c3 = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(0xC3))));
                const int below = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(char(0xA0)))); // 80..9F too
                const int lead = c2 | c3;
                const int cont = high & ~lead;
                // A lead at the end of the sixteen (or of the run, before
                // the padding) has its continuation byte past them.
                if (cont != ((lead << 1) & 0xFFFF) || (lead & (1 << (n - 1))) || ((c2 << 1) & below & 0xFFFF))
                    break;
                // Each continuation byte takes the two low bits of its lead
                // above its own six (16-bit shifts: each byte's bits 0-1
                // land at its bits 6-7); the leads are then left out.
                const __m128i prev = _mm_slli_si128(v, 1);
                const __m128i isCont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
                const __m128i joined = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(prev, 6), _mm_set1_epi8(char(0xC0))),
                                                    _mm_and_si128(v, _mm_set1_epi8(0x3F)));
                alignas(16) char bytes[32];
                _mm_store_si128(reinterpret_cast<__m128i *>(bytes),
                                _mm_or_si128(_mm_and_si128(isCont, joined), _mm_andnot_si128(isCont, v)));
                int start = 0;
                for (int leads = lead; leads; leads &= leads - 1) {
                    const int at = __builtin_ctz(unsigned(leads));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + start)));
                    o += at - start;
                    start = at + 1;
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + start)));
                o += n - start;
                p += n;
            }
            if (p >= end)
                break;
#endif
            if (!m_lineEnds) {
                // Eight bytes of ASCII at a time.
                while (end - p >= 8) {
                    quint64 word;
                    std::memcpy(&word, p, 8);
                    if (word & 0x8080808080808080ull)
                        break;
                    std::memcpy(o, p, 8);
                    o += 8;
                    p += 8;
                }
                if (p >= end)
                    break;
            }
            const unsigned char c = *p;
            if (c < 0x80) {
                if (c == '\n' && m_lineEnds && (o == begin + m_textAt || o[-1] != '\r'))
                    *o++ = '\r';
                *o++ = char(c);
                ++p;
                continue;
            }
            char32_t cp;
            if (c < 0xE0) {
                cp = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
                p += 2;
            } else if (c < 0xF0) {
                cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                p += 3;
            } else {
                cp = (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6)
                    | (p[3] & 0x3F);
                p += 4;
            }
            *o++ = byteFor(cp);
        }
        m_used = o - begin;
    }

    // One character (an escape's).
    void character(char32_t c)
    {
        reserve(2);
        char *const begin = m_bytes.data();
        if (c == u'\n' && m_lineEnds && (m_used == m_textAt || begin[m_used - 1] != '\r'))
            begin[m_used++] = '\r';
        begin[m_used++] = byteFor(c);
    }

    qsizetype used() const { return m_used; }
    void truncate(qsizetype used) { m_used = used; }
    // The first character the code page had no byte for, or 0.
    char32_t firstUnfit() const { return m_unfit; }
    bool anyUnfit() const { return m_anyUnfit; }

    std::shared_ptr<const QByteArray> take()
    {
        m_bytes.truncate(m_used);
        return std::make_shared<const QByteArray>(std::move(m_bytes));
    }

private:
    static constexpr qsizetype kSlack = 64;

    void reserve(qsizetype n)
    {
        if (m_used + n + kSlack > m_bytes.size())
            m_bytes.resize(std::max(m_bytes.size() * 2, m_used + n + kSlack));
    }

    char byteFor(char32_t c)
    {
        const int b = c < 0x10000 ? ansiByte(char16_t(c)) : -1;
        if (b >= 0)
            return char(b);
        if (!m_anyUnfit) {
            m_anyUnfit = true;
            m_unfit = c;
        }
        return '?'; // as a save writes it, one for a character past U+FFFF too
    }

    QByteArray m_bytes;
    qsizetype m_used = 0;
    qsizetype m_textAt = 0;
    bool m_lineEnds = false;
    bool m_anyUnfit = false;
    char32_t m_unfit = 0;
};

void writeText(const JsonText &json, const JsonSpan &span, CodePageBlock &out)
{
    if (span.escaped)
        unescape(json.raw(span), out);
    else
        out.run(json.raw(span).data(), span.size);
}

void writeTextOrLines(const JsonText &json, const JsonNode *v, QByteArrayView joiner, CodePageBlock &out)
{
    if (!v)
        return;
    if (v->kind == JsonNode::String) {
        writeText(json, v->text, out);
        return;
    }
    bool first = true;
    for (const JsonNode &line : v->items) {
        if (!first)
            out.plain(joiner.data(), joiner.size());
        first = false;
        writeText(json, line.text, out);
    }
}

// Where a snippet's three texts lie in its block.
struct TextPlaces
{
    std::pair<qsizetype, qsizetype> title, keywords, code;
};

TextPlaces writeSnippet(const JsonText &json, const SnippetSource &s, CodePageBlock &out)
{
    TextPlaces at;
    if (!s.vsCode) {
        for (auto [node, place] : {std::pair{s.title, &at.title}, std::pair{s.keywords, &at.keywords},
                                   std::pair{s.code, &at.code}}) {
            out.beginText();
            if (node)
                writeText(json, node->text, out);
            *place = out.endText();
        }
        return at;
    }
    out.beginText();
    writeText(json, *s.name, out);
    at.title = out.endText();
    out.beginText();
    const qsizetype start = out.used();
    writeTextOrLines(json, s.prefix, " ", out);
    const qsizetype afterPrefix = out.used();
    if (afterPrefix > start)
        out.plain(" ", 1);
    const qsizetype beforeDescription = out.used();
    writeTextOrLines(json, s.description, " ", out);
    if (out.used() == beforeDescription)
        out.truncate(afterPrefix); // no space after a prefix alone
    at.keywords = out.endText();
    out.beginText();
    out.setLibraryLineEnds(true);
    writeTextOrLines(json, s.body, "\r\n", out);
    out.setLibraryLineEnds(false);
    at.code = out.endText();
    return at;
}

// A snippets file's bytes read into a tree; the refusal otherwise.
ExchangeOutcome readJson(QByteArrayView bytes, const QString &path, QByteArrayView &text, JsonNode &root)
{
    const qsizetype bom = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    text = bytes.sliced(bom);
    JsonReader reader(text);
    if (reader.read(root))
        return {};
    // A byte that is no UTF-8 refuses the file wherever it lies, before
    // anything the JSON does wrong.
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    if (const qsizetype bad = firstBadUtf8(b, bom, bytes.size()); bad >= 0)
        return Failure<ExchangeProblem>{ExchangeProblem::NotUtf8, QString::number(bad), path};
    return Failure<ExchangeProblem>{ExchangeProblem::NotJson, reader.error(), path};
}

// --- File names ----------------------------------------------------------------

bool refusedInName(char32_t c)
{
    return c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"'
        || c == u'<' || c == u'>' || c == u'|';
}

// Windows keeps these names for devices, with any extension.
bool isDeviceName(const QString &name)
{
    static const QSet<QString> devices = [] {
        QSet<QString> d{QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"), QStringLiteral("nul")};
        for (int n = 1; n <= 9; ++n) {
            d << QStringLiteral("com%1").arg(n) << QStringLiteral("lpt%1").arg(n);
        }
        return d;
    }();
    const QString stem = name.section(u'.', 0, 0).trimmed().toLower();
    return devices.contains(stem);
}

// name cut to at most bytes bytes of UTF-8, at a character's end, and
// without the trailing dots and spaces a cut may leave.
QString cutToBytes(QString name, int bytes)
{
    while (name.toUtf8().size() > bytes) {
        name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
    }
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    return name;
}

QString numberedName(const QString &base, int n)
{
    if (n <= 1)
        return base;
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    return cutToBytes(base, kMaxFileNameBytes - int(suffix.toUtf8().size())) + suffix;
}

bool writeAllTo(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

std::optional<QString> decodeUtf8Text(QByteArrayView bytes, qsizetype *badOffset)
{
    const qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (const qsizetype bad = firstBadUtf8(reinterpret_cast<const unsigned char *>(bytes.data()), start, bytes.size());
        bad >= 0) {
        *badOffset = bad;
        return std::nullopt;
    }
    return QString::fromUtf8(bytes.sliced(start));
}

QString toLibraryLineEnds(QString text)
{
    qsizetype lone = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            ++lone;
    }
    if (lone == 0)
        return text;
    QString out;
    out.reserve(text.size() + lone);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            out += u'\r';
        out += text[i];
    }
    return out;
}

ReadSnippets readSnippetFile(QByteArrayView bytes, const QString &path)
{
    ReadSnippets read;
    QByteArrayView text;
    JsonNode root;
    if (read.result = readJson(bytes, path, text, root); read.result.failed())
        return read;
    const JsonText json(text);
    std::vector<SnippetSource> sources;
    if (read.result = snippetSources(json, root, path, sources); read.result.failed())
        return read;
    read.snippets.reserve(sources.size());
    for (const SnippetSource &s : sources)
        read.snippets.push_back(recordOf(json, s));
    return read;
}

ExchangeOutcome readSnippetFileInto(QByteArrayView bytes, const QString &path, bool replace, SnippetsToImport &into)
{
    QByteArrayView text;
    JsonNode root;
    if (ExchangeOutcome read = readJson(bytes, path, text, root); read.failed())
        return read;
    const JsonText json(text);
    std::vector<SnippetSource> sources;
    if (ExchangeOutcome found = snippetSources(json, root, path, sources); found.failed())
        return found;
    if (into.unfit.failed())
        return {}; // refused already: the rest is only read for what else it refuses
    // The code page's texts are no longer than the UTF-8 they come from.
    CodePageBlock block(text.size());
    std::vector<TextPlaces> places;
    places.reserve(sources.size());
    for (const SnippetSource &s : sources) {
        places.push_back(writeSnippet(json, s, block));
        if (!replace && block.anyUnfit()) {
            const char32_t c = block.firstUnfit();
            into.unfit = Failure<ExchangeProblem>{ExchangeProblem::Unrepresentable, QString::fromUcs4(&c, 1),
                                                  recordOf(json, s).Title};
            return {};
        }
    }
    const std::shared_ptr<const QByteArray> bytesOfBlock = block.take();
    const std::shared_ptr<const void> owner = bytesOfBlock;
    const char *base = bytesOfBlock->constData();
    auto view = [base](std::pair<qsizetype, qsizetype> at) { return QByteArrayView(base + at.first, at.second); };
    into.snippets.reserve(into.snippets.size() + places.size());
    for (const TextPlaces &at : places)
        into.snippets.emplace_back(owner, view(at.title), view(at.keywords), view(at.code), true);
    return {};
}

QByteArray writeSnippetJson(const std::vector<SnippetRecord> &snippets)
{
    QByteArray out;
    out += "{\n  \"format\": \"";
    out += kExchangeFormat;
    out += "\",\n  \"version\": " + QByteArray::number(kExchangeVersion) + ",\n  \"snippets\": [";
    bool first = true;
    for (const SnippetRecord &r : snippets) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"title\": ";
        appendJsonString(out, r.Title);
        out += ", \"keywords\": ";
        appendJsonString(out, r.Keywords);
        out += ", \"code\": ";
        appendJsonString(out, r.Code);
        out += '}';
    }
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

ReadSnippets readSnippetFolder(const QString &dir)
{
    ReadSnippets read;
    auto failWith = [&](ExchangeProblem what, const QString &reason, const QString &detail) {
        read.result = Failure<ExchangeProblem>{what, reason, detail};
        read.snippets.clear();
        return read;
    };
    const int dirfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return failWith(ExchangeProblem::CannotRead, systemErrorText(errno), dir);
    DIR *listing = ::fdopendir(::dup(dirfd));
    if (!listing) {
        const int error = errno;
        ::close(dirfd);
        return failWith(ExchangeProblem::CannotRead, systemErrorText(error), dir);
    }
    std::vector<QByteArray> names;
    while (const struct dirent *e = ::readdir(listing)) {
        if (e->d_name[0] == '.')
            continue; // ".", "..", and the hidden files tools keep (.git, .DS_Store)
        struct stat st;
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end()); // bytes of UTF-8: the order of the characters
    for (const QByteArray &name : names) {
        const QString shown = QDir(dir).filePath(QString::fromUtf8(name));
        qsizetype bad = 0;
        const std::optional<QString> title = decodeUtf8Text(name, &bad);
        if (!title) {
            ::close(dirfd);
            return failWith(ExchangeProblem::NotUtf8, QString::number(bad), shown);
        }
        const int fd = ::openat(dirfd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        QByteArray bytes;
        if (fd < 0 || !readWhole(fd, bytes)) {
            const int error = errno;
            if (fd >= 0)
                ::close(fd);
            ::close(dirfd);
            return failWith(ExchangeProblem::CannotRead, systemErrorText(error), shown);
        }
        ::close(fd);
        const std::optional<QString> code = decodeUtf8Text(bytes, &bad);
        if (!code) {
            ::close(dirfd);
            return failWith(ExchangeProblem::NotUtf8, QString::number(bad), shown);
        }
        read.snippets.push_back(SnippetRecord{*title, QString(), toLibraryLineEnds(*code)});
    }
    ::close(dirfd);
    return read;
}

QString safeFileName(const QString &title)
{
    QString name;
    name.reserve(title.size());
    for (qsizetype i = 0; i < title.size(); ++i) {
        const QChar c = title[i];
        if (c.isHighSurrogate() && i + 1 < title.size() && title[i + 1].isLowSurrogate()) {
            name += c;
            name += title[++i];
        } else if (c.isSurrogate()) {
            name += u'_'; // half a character has no UTF-8
        } else {
            name += refusedInName(c.unicode()) ? QChar(u'_') : c;
        }
    }
    qsizetype dots = 0;
    while (dots < name.size() && name[dots] == u'.')
        ++dots;
    name.replace(0, dots, QString(dots, u'_'));
    name = cutToBytes(std::move(name), kMaxFileNameBytes);
    if (name.isEmpty())
        return QString::fromLatin1(kUntitledFileName);
    if (isDeviceName(name))
        name = cutToBytes(u'_' + name, kMaxFileNameBytes);
    return name;
}

ExchangeOutcome writeSnippetFolder(const QString &dir, const std::vector<SnippetRecord> &snippets)
{
    const QByteArray folder = QFile::encodeName(dir);
    if (::mkdir(folder.constData(), 0777) != 0 && errno != EEXIST)
        return Failure<ExchangeProblem>{ExchangeProblem::CannotWrite, systemErrorText(errno), dir};
    const int dirfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return Failure<ExchangeProblem>{ExchangeProblem::CannotWrite, systemErrorText(errno), dir};
    // Case-folded, the files there included: a folder on FAT, exFAT or
    // NTFS (or one copied there) has one file for both.
    QSet<QString> used;
    for (const QString &there : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        used.insert(there.toCaseFolded());
    for (const SnippetRecord &r : snippets) {
        const QString base = safeFileName(r.Title);
        int fd = -1;
        QString name;
        for (int n = 1; fd < 0; ++n) {
            name = numberedName(base, n);
            const QString folded = name.toCaseFolded();
            if (used.contains(folded))
                continue;
            // O_EXCL: a file there (of an earlier export, of the user's) is
            // never replaced; a name without '/' never leaves the folder.
            fd = ::openat(dirfd, QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                const int error = errno;
                ::close(dirfd);
                return Failure<ExchangeProblem>{ExchangeProblem::CannotWrite, systemErrorText(error),
                                                QDir(dir).filePath(name)};
            }
            used.insert(folded);
        }
        const bool written = writeAllTo(fd, QString(r.Code).replace(QLatin1String("\r\n"), QLatin1String("\n")).toUtf8());
        const int error = errno;
        if (::close(fd) != 0 || !written) {
            ::close(dirfd);
            return Failure<ExchangeProblem>{ExchangeProblem::CannotWrite, systemErrorText(written ? errno : error),
                                            QDir(dir).filePath(name)};
        }
    }
    ::close(dirfd);
    return {};
}

ExchangeOutcome fitToCodePage(std::vector<SnippetRecord> &snippets, bool replace)
{
    for (SnippetRecord &r : snippets) {
        for (QString *text : {&r.Title, &r.Keywords, &r.Code}) {
            if (isAnsiEncodable(*text))
                continue;
            if (replace) {
                QByteArray bytes;
                appendAnsi(bytes, *text); // as a save writes it
                *text = decodeAnsi(bytes);
                continue;
            }
            for (qsizetype i = 0; i < text->size(); ++i) {
                if (ansiByte((*text)[i].unicode()) >= 0)
                    continue;
                const qsizetype n = (*text)[i].isHighSurrogate() && i + 1 < text->size() ? 2 : 1;
                return Failure<ExchangeProblem>{ExchangeProblem::Unrepresentable, text->mid(i, n), r.Title};
            }
        }
    }
    return {};
}

void addSnippetsInto(std::vector<SnippetRecord> snippets, bool replace, SnippetsToImport &into)
{
    if (into.unfit.failed())
        return;
    if (ExchangeOutcome fit = fitToCodePage(snippets, replace); fit.failed()) {
        into.unfit = std::move(fit);
        return;
    }
    into.snippets.reserve(into.snippets.size() + snippets.size());
    for (const SnippetRecord &r : snippets)
        into.snippets.emplace_back(r);
}

bool holdsOnlyPlaceholder(const SnippetLibrary &lib)
{
    return lib.count() == 1 && lib.snippet(0) == SnippetRecord{};
}

std::vector<SnippetRecord> snippetsOf(const SnippetLibrary &lib)
{
    std::vector<SnippetRecord> all;
    if (holdsOnlyPlaceholder(lib))
        return all;
    all.reserve(size_t(lib.count()));
    for (int i = 0; i < lib.count(); ++i)
        all.push_back(lib.snippet(i));
    return all;
}

namespace {

// A hash of the three texts together, each after its length: their bytes
// in the file's code page for a narrow snippet (every one read from the
// file), so that the library's texts need no decoding; UTF-16 otherwise.
size_t textsHash(const StoredSnippet &s)
{
    if (s.isWide()) {
        // Never equal to a narrow snippet: a wide one holds a character
        // the code page cannot.
        const SnippetRecord &r = s.wide();
        size_t h = 0x9E3779B9u;
        for (const QString *t : {&r.Title, &r.Keywords, &r.Code})
            h = qHash(QByteArrayView(reinterpret_cast<const char *>(t->utf16()), t->size() * 2), h ^ size_t(t->size()));
        return h;
    }
    size_t h = 0;
    for (QByteArrayView t : {s.titleBytes(), s.keywordsBytes(), s.codeBytes()})
        h = qHash(t, h ^ size_t(t.size()));
    return h;
}

} // namespace

ExchangeOutcome importSnippets(SnippetLibrary &lib, const std::vector<StoredSnippet> &snippets,
                               ImportCounts *counts)
{
    const bool placeholder = holdsOnlyPlaceholder(lib);
    // The input's distinct snippets (alike in all three texts), found by
    // their hash and told apart by their texts; and how many times the
    // library holds each, not yet matched.
    struct Kind
    {
        size_t first; // the input's first snippet of the kind
        int held = 0;
        int next = -1; // the next kind of the same hash
    };
    std::vector<Kind> kinds;
    std::vector<int> kindOf(snippets.size());
    QHash<size_t, int> byHash;
    byHash.reserve(qsizetype(snippets.size()));
    // The kind of these texts, -1 for none; last: the last kind of the hash.
    auto find = [&](const StoredSnippet &s, size_t h, int *last) {
        *last = -1;
        const auto it = byHash.constFind(h);
        for (int k = it == byHash.cend() ? -1 : *it; k >= 0; *last = k, k = kinds[size_t(k)].next) {
            if (sameTexts(snippets[kinds[size_t(k)].first], s))
                return k;
        }
        return -1;
    };
    for (size_t i = 0; i < snippets.size(); ++i) {
        const size_t h = textsHash(snippets[i]);
        int last = -1;
        int k = find(snippets[i], h, &last);
        if (k < 0) {
            k = int(kinds.size());
            kinds.push_back({i});
            if (last >= 0)
                kinds[size_t(last)].next = k;
            else
                byHash.insert(h, k);
        }
        kindOf[i] = k;
    }
    if (!placeholder && !kinds.empty()) {
        for (const StoredSnippet &s : lib.storedSnippets()) {
            int last = -1;
            if (const int k = find(s, textsHash(s), &last); k >= 0)
                ++kinds[size_t(k)].held;
        }
    }
    std::vector<size_t> added;
    added.reserve(snippets.size());
    ImportCounts c;
    for (size_t i = 0; i < snippets.size(); ++i) {
        Kind &kind = kinds[size_t(kindOf[i])];
        if (kind.held > 0) {
            --kind.held;
            ++c.skipped;
        } else {
            added.push_back(i);
        }
    }
    c.added = int(added.size());
    const qsizetype total = (placeholder ? 0 : lib.count()) + qsizetype(added.size());
    if (total > kMaxSnippets)
        return Failure<ExchangeProblem>{ExchangeProblem::TooMany, QString::number(total), {}};
    if (counts)
        *counts = c;
    if (added.empty())
        return {};
    // The library's snippets and the new ones after them, as changes on
    // the file the library knows: the placeholder is replaced by the first.
    std::vector<StoredSnippet> all;
    all.reserve(size_t(total));
    if (!placeholder)
        all = lib.storedSnippets();
    for (size_t i : added)
        all.push_back(snippets[i]);
    std::vector<BaseOrigin> origins = lib.origins();
    if (!origins.empty()) {
        if (placeholder)
            origins[0].replaced = true;
        origins.resize(all.size());
    }
    lib.takeChanges(std::move(all), std::move(origins));
    return {};
}

ExchangeOutcome importSnippets(SnippetLibrary &lib, const std::vector<SnippetRecord> &snippets,
                               ImportCounts *counts)
{
    std::vector<StoredSnippet> stored;
    stored.reserve(snippets.size());
    for (const SnippetRecord &r : snippets)
        stored.emplace_back(r);
    return importSnippets(lib, stored, counts);
}

} // namespace snip
