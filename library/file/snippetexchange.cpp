// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/file/snippetexchange.h"

#include "library/base/posixfile.h"
#include "library/model/codepage.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace snip {
namespace {

// --- JSON, in the order of the text ------------------------------------------
// QJsonObject sorts its keys, and a VS Code file's snippets come in the
// order of their keys; it refuses comments and trailing commas too, which
// those files hold. So the text is read here, into a tree that keeps the
// order of every object's members.

struct JsonNode
{
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    QString text; // String: the value; Number and Bool: the literal
    std::vector<JsonNode> items;
    std::vector<std::pair<QString, JsonNode>> members;

    const JsonNode *member(QStringView key) const
    {
        for (const auto &[name, value] : members) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }
};

class JsonReader
{
public:
    explicit JsonReader(QStringView text) : m_s(text) {}

    // The one value the text holds; false and error() otherwise.
    bool read(JsonNode &out)
    {
        if (!skipSpace() || !value(out, 0) || !skipSpace())
            return false;
        if (m_i < m_s.size())
            return fail(QStringLiteral("more after the end of the data"));
        return true;
    }

    // "line 3, column 7: what".
    QString error() const
    {
        const QStringView before = m_s.first(std::min(m_errorAt, m_s.size()));
        const qsizetype line = before.count(u'\n') + 1;
        const qsizetype column = before.size() - (before.lastIndexOf(u'\n') + 1) + 1;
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

    // White space and comments (// to the end of the line, /* to */).
    bool skipSpace()
    {
        while (m_i < m_s.size()) {
            const QChar c = m_s[m_i];
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
                ++m_i;
            } else if (c == u'/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == u'/') {
                while (m_i < m_s.size() && m_s[m_i] != u'\n')
                    ++m_i;
            } else if (c == u'/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == u'*') {
                const qsizetype end = m_s.indexOf(u"*/", m_i + 2);
                if (end < 0)
                    return fail(QStringLiteral("a comment that does not end"));
                m_i = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool value(JsonNode &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("nested too deeply"));
        if (m_i >= m_s.size())
            return fail(QStringLiteral("the data ends where a value belongs"));
        const QChar c = m_s[m_i];
        if (c == u'{')
            return object(out, depth);
        if (c == u'[')
            return array(out, depth);
        if (c == u'"') {
            out.kind = JsonNode::String;
            return string(out.text);
        }
        if (c == u'-' || c.isDigit()) {
            const qsizetype start = m_i;
            while (m_i < m_s.size()
                   && (m_s[m_i].isDigit() || m_s[m_i] == u'-' || m_s[m_i] == u'+' || m_s[m_i] == u'.'
                       || m_s[m_i] == u'e' || m_s[m_i] == u'E'))
                ++m_i;
            out.kind = JsonNode::Number;
            out.text = m_s.sliced(start, m_i - start).toString();
            return true;
        }
        for (const auto &[word, kind] : {std::pair{u"true", JsonNode::Bool}, std::pair{u"false", JsonNode::Bool},
                                         std::pair{u"null", JsonNode::Null}}) {
            const QStringView w(word);
            if (m_s.sliced(m_i).startsWith(w)) {
                m_i += w.size();
                out.kind = kind;
                out.text = w.toString();
                return true;
            }
        }
        return fail(QStringLiteral("no value here"));
    }

    bool string(QString &out)
    {
        ++m_i; // the opening quote
        while (m_i < m_s.size()) {
            // The run up to the next quote or backslash, in one piece.
            qsizetype end = m_i;
            while (end < m_s.size() && m_s[end] != u'"' && m_s[end] != u'\\')
                ++end;
            out += m_s.sliced(m_i, end - m_i);
            m_i = end;
            if (m_i >= m_s.size())
                break;
            if (m_s[m_i] == u'"') {
                ++m_i;
                return true;
            }
            if (++m_i >= m_s.size())
                break;
            const QChar e = m_s[m_i++];
            switch (e.unicode()) {
            case '"': out += u'"'; break;
            case '\\': out += u'\\'; break;
            case '/': out += u'/'; break;
            case 'b': out += u'\b'; break;
            case 'f': out += u'\f'; break;
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit))
                    return false;
                if (QChar::isHighSurrogate(unit)) {
                    char16_t low = 0;
                    if (!m_s.sliced(m_i).startsWith(u"\\u"))
                        return fail(QStringLiteral("half of a character (a lone surrogate)"));
                    m_i += 2;
                    if (!hex4(low) || !QChar::isLowSurrogate(low))
                        return fail(QStringLiteral("half of a character (a lone surrogate)"));
                    out += QChar(unit);
                    out += QChar(low);
                } else if (QChar::isLowSurrogate(unit)) {
                    return fail(QStringLiteral("half of a character (a lone surrogate)"));
                } else {
                    out += QChar(unit);
                }
                break;
            }
            default:
                --m_i;
                return fail(QStringLiteral("an unknown escape \\%1").arg(e));
            }
        }
        return fail(QStringLiteral("a text that does not end"));
    }

    bool hex4(char16_t &unit)
    {
        if (m_i + 4 > m_s.size())
            return fail(QStringLiteral("an escape \\u without four hex digits"));
        bool ok = false;
        unit = char16_t(m_s.sliced(m_i, 4).toUInt(&ok, 16));
        if (!ok)
            return fail(QStringLiteral("an escape \\u without four hex digits"));
        m_i += 4;
        return true;
    }

    // Items separated by commas up to close; a comma before close is allowed.
    template <typename Item>
    bool sequence(char16_t close, Item item)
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
            if (m_i < m_s.size() && m_s[m_i] == u',') {
                ++m_i;
                continue;
            }
            if (m_i < m_s.size() && m_s[m_i] == close) {
                ++m_i;
                return true;
            }
            return fail(QStringLiteral("a comma or \"%1\" belongs here").arg(QChar(close)));
        }
    }

    bool array(JsonNode &out, int depth)
    {
        out.kind = JsonNode::Array;
        return sequence(u']', [&] {
            out.items.emplace_back();
            return value(out.items.back(), depth + 1);
        });
    }

    bool object(JsonNode &out, int depth)
    {
        out.kind = JsonNode::Object;
        return sequence(u'}', [&] {
            if (m_i >= m_s.size() || m_s[m_i] != u'"')
                return fail(QStringLiteral("a key in quotes belongs here"));
            QString key;
            if (!string(key) || !skipSpace())
                return false;
            if (m_i >= m_s.size() || m_s[m_i] != u':')
                return fail(QStringLiteral("a colon belongs here"));
            ++m_i;
            if (!skipSpace())
                return false;
            out.members.emplace_back(std::move(key), JsonNode{});
            return value(out.members.back().second, depth + 1);
        });
    }

    QStringView m_s;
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

// A text member: absent is empty, anything but a text is refused.
bool textMember(const JsonNode &entry, QStringView key, QString &out)
{
    const JsonNode *v = entry.member(key);
    if (!v)
        return true;
    if (v->kind != JsonNode::String)
        return false;
    out = v->text;
    return true;
}

// A text, or lines of text joined with joiner (VS Code's prefix, body and
// description take either).
bool textOrLines(const JsonNode *v, const QString &joiner, QString &out)
{
    if (!v)
        return true;
    if (v->kind == JsonNode::String) {
        out = v->text;
        return true;
    }
    if (v->kind != JsonNode::Array)
        return false;
    QStringList lines;
    for (const JsonNode &line : v->items) {
        if (line.kind != JsonNode::String)
            return false;
        lines << line.text;
    }
    out = lines.join(joiner);
    return true;
}

ReadSnippets readOwnFormat(const JsonNode &root, const QString &path)
{
    ReadSnippets read;
    const JsonNode *version = root.member(u"version");
    if (!version || version->kind != JsonNode::Number || version->text != QString::number(kExchangeVersion)) {
        read.result = Failure<ExchangeProblem>{ExchangeProblem::UnknownVersion,
                                               version ? version->text : QString(), path};
        return read;
    }
    const JsonNode *snippets = root.member(u"snippets");
    if (!snippets || snippets->kind != JsonNode::Array) {
        read.result = badSnippet(path, QStringLiteral("\"snippets\" is no list"));
        return read;
    }
    int number = 0;
    for (const JsonNode &entry : snippets->items) {
        ++number;
        SnippetRecord r;
        if (entry.kind != JsonNode::Object || !textMember(entry, u"title", r.Title)
            || !textMember(entry, u"keywords", r.Keywords) || !textMember(entry, u"code", r.Code)) {
            read.result = badSnippet(path, QStringLiteral("snippet %1").arg(number));
            read.snippets.clear();
            return read;
        }
        read.snippets.push_back(std::move(r));
    }
    return read;
}

ReadSnippets readVsCode(const JsonNode &root, const QString &path)
{
    ReadSnippets read;
    static const QString crlf = QStringLiteral("\r\n");
    for (const auto &[name, entry] : root.members) {
        SnippetRecord r;
        r.Title = name;
        QString prefix, description, body;
        const JsonNode *bodyNode = entry.kind == JsonNode::Object ? entry.member(u"body") : nullptr;
        if (!bodyNode || !textOrLines(entry.member(u"prefix"), QStringLiteral(" "), prefix)
            || !textOrLines(entry.member(u"description"), QStringLiteral(" "), description)
            || !textOrLines(bodyNode, crlf, body)) {
            read.result = badSnippet(path, QStringLiteral("\"%1\"").arg(name));
            read.snippets.clear();
            return read;
        }
        r.Keywords = prefix.isEmpty() || description.isEmpty() ? prefix + description : prefix + u' ' + description;
        // The lines are joined with CR LF already; a line break inside one
        // (or in a body given as one text) is an LF.
        r.Code = toLibraryLineEnds(std::move(body));
        read.snippets.push_back(std::move(r));
    }
    return read;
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
    qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    for (qsizetype i = start; i < size;) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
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
            *badOffset = i;
            return std::nullopt;
        }
        qsizetype j = i + 1;
        for (int k = 0; k < more; ++k, ++j) {
            if (j >= size || (b[j] & 0xC0) != 0x80) {
                *badOffset = i;
                return std::nullopt;
            }
            cp = (cp << 6) | (b[j] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *badOffset = i;
            return std::nullopt;
        }
        i = j;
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
    qsizetype bad = 0;
    const std::optional<QString> text = decodeUtf8Text(bytes, &bad);
    if (!text) {
        read.result = Failure<ExchangeProblem>{ExchangeProblem::NotUtf8, QString::number(bad), path};
        return read;
    }
    JsonNode root;
    JsonReader reader(*text);
    if (!reader.read(root)) {
        read.result = Failure<ExchangeProblem>{ExchangeProblem::NotJson, reader.error(), path};
        return read;
    }
    if (root.kind != JsonNode::Object) {
        read.result = Failure<ExchangeProblem>{ExchangeProblem::UnknownFormat, QString(), path};
        return read;
    }
    const JsonNode *format = root.member(u"format");
    if (format && format->kind == JsonNode::String) {
        if (format->text == QLatin1String(kExchangeFormat))
            return readOwnFormat(root, path);
        read.result = Failure<ExchangeProblem>{ExchangeProblem::UnknownFormat, format->text, path};
        return read;
    }
    return readVsCode(root, path);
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

// One key for the three texts together, each after its length: their
// bytes in the file's code page for a snippet that has them (every one read
// from the file), so that the library's texts need no decoding; UTF-16
// otherwise.
QByteArray textsKey(QByteArrayView title, QByteArrayView keywords, QByteArrayView code, char kind)
{
    QByteArray key;
    key.reserve(title.size() + keywords.size() + code.size() + 24);
    key += kind;
    key += QByteArray::number(title.size()) + ':';
    key += title;
    key += QByteArray::number(keywords.size()) + ':';
    key += keywords;
    key += code;
    return key;
}

QByteArray textsKey(const StoredSnippet &s)
{
    if (!s.isWide())
        return textsKey(s.titleBytes(), s.keywordsBytes(), s.codeBytes(), 'a');
    const SnippetRecord &r = s.wide();
    auto bytes = [](const QString &t) { return QByteArrayView(reinterpret_cast<const char *>(t.utf16()), t.size() * 2); };
    return textsKey(bytes(r.Title), bytes(r.Keywords), bytes(r.Code), 'w');
}

QByteArray textsKey(const SnippetRecord &r)
{
    if (isAnsiEncodable(r.Title) && isAnsiEncodable(r.Keywords) && isAnsiEncodable(r.Code)) {
        QByteArray title, keywords, code;
        appendAnsi(title, r.Title);
        appendAnsi(keywords, r.Keywords);
        appendAnsi(code, r.Code);
        return textsKey(title, keywords, code, 'a');
    }
    return textsKey(StoredSnippet(r));
}

} // namespace

ExchangeOutcome importSnippets(SnippetLibrary &lib, const std::vector<SnippetRecord> &snippets,
                               ImportCounts *counts)
{
    const bool placeholder = holdsOnlyPlaceholder(lib);
    QHash<QByteArray, int> held; // how many times the library holds each snippet, not yet matched
    if (!placeholder) {
        for (const StoredSnippet &s : lib.storedSnippets())
            ++held[textsKey(s)];
    }
    std::vector<const SnippetRecord *> added;
    ImportCounts c;
    for (const SnippetRecord &r : snippets) {
        auto it = held.find(textsKey(r));
        if (it != held.end() && *it > 0) {
            --*it;
            ++c.skipped;
        } else {
            added.push_back(&r);
        }
    }
    c.added = int(added.size());
    const qsizetype total = (placeholder ? 0 : lib.count()) + qsizetype(added.size());
    if (total > kMaxSnippets)
        return Failure<ExchangeProblem>{ExchangeProblem::TooMany, QString::number(total), {}};
    auto next = added.begin();
    if (placeholder && next != added.end())
        lib.replaceSnippet(0, **next++);
    for (; next != added.end(); ++next)
        lib.appendSnippet(**next);
    if (counts)
        *counts = c;
    return {};
}

} // namespace snip
