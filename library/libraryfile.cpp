#include "library/libraryfile.h"

#include "library/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <csignal>
#include <cstring>

namespace snip {
namespace {

constexpr quint16 kTagInt32 = 3;         // 32-bit value; read, never written
constexpr quint16 kLongText = 0xFFFF;    // a 32-bit length follows

qint64 g_failAfter = -1;
bool g_killBeforeReplace = false;

class Reader
{
public:
    explicit Reader(const QByteArray &b) : m_data(b.constData()), m_size(b.size()) {}

    bool atEnd() const { return m_pos >= m_size; }
    qsizetype left() const { return m_size - m_pos; }

    // Reads n bytes, or what is left of them.
    QByteArray bytes(qsizetype n)
    {
        n = std::min(n, left());
        QByteArray out(m_data + m_pos, n);
        m_pos += n;
        return out;
    }
    bool u16(quint16 &v)
    {
        if (left() < 2) {
            m_pos = m_size;
            return false;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(m_data + m_pos);
        v = quint16(p[0] | (p[1] << 8));
        m_pos += 2;
        return true;
    }
    bool u32(quint32 &v)
    {
        if (left() < 4) {
            m_pos = m_size;
            return false;
        }
        const auto *p = reinterpret_cast<const unsigned char *>(m_data + m_pos);
        v = quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
        m_pos += 4;
        return true;
    }
    // A length-prefixed text; returns false when the file ended inside it.
    bool text(QString &out)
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
        out = decodeAnsi(m_data + m_pos, n);
        m_pos += n;
        return whole;
    }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// Encodes the text straight into the file's bytes, then fills in its length
// in front of it.
void putText(QByteArray &out, QStringView text)
{
    const qsizetype at = out.size();
    out.append(2, '\0');
    appendAnsi(out, text);
    const qsizetype n = out.size() - at - 2;
    if (n < kLongText) {
        out[at] = char(n & 0xFF);
        out[at + 1] = char(n >> 8);
        return;
    }
    QByteArray prefix;
    putU16(prefix, kLongText);
    for (int i = 0; i < 4; ++i)
        prefix.append(char((quint32(n) >> (8 * i)) & 0xFF));
    out.replace(at, 2, prefix);
}

QString libraryPath(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(kLibraryFileName));
}

// A free name beside the library for a file that could not be read.
QString asideName(const QString &path)
{
    QString candidate = path + QStringLiteral(".unreadable");
    for (int i = 2; QFileInfo::exists(candidate); ++i)
        candidate = path + QStringLiteral(".unreadable-%1").arg(i);
    return candidate;
}

} // namespace

ParseResult parseLibrary(const QByteArray &bytes, Library &lib)
{
    ParseResult result;
    Reader in(bytes);
    lib.FileStamp = decodeAnsi(in.bytes(10));

    TaggedIndex last;
    quint16 tag = 0;
    if (in.u16(tag)) {
        if (tag == kTagEmpty) {
            last = {};
        } else if (tag == kTagInt16) {
            quint16 v = 0;
            in.u16(v); // a missing value reads as 0
            last = TaggedIndex::of(qint16(v));
        } else if (tag == kTagInt32) {
            quint32 v = 0;
            in.u32(v);
            const auto value = qint32(v);
            if (value < 0 || value >= kMaxSnippets) {
                result.readable = false;
                result.problem = QStringLiteral("it names %1 as the index of its last snippet").arg(value);
            } else {
                last = TaggedIndex::of(value);
            }
        } else {
            result.readable = false;
            result.problem = QStringLiteral("its index has the unknown type %1").arg(tag);
        }
    }
    if (result.readable && last.tag == kTagInt16 && (last.value < 0 || last.value >= kMaxSnippets)) {
        result.readable = false;
        result.problem = QStringLiteral("it names %1 as the index of its last snippet").arg(last.value);
    }
    if (!result.readable) {
        lib.LastIndex = {};
        lib.Snippets.assign(1, SnippetRecord{});
        return result;
    }

    lib.LastIndex = last;
    lib.Snippets.assign(size_t(last.number()) + 1, SnippetRecord{});
    for (SnippetRecord &r : lib.Snippets) {
        if (in.atEnd())
            break; // what the file does not hold stays blank
        for (QString *t : {&r.Title, &r.Keywords, &r.Code}) {
            if (in.atEnd())
                break;
            if (!in.text(*t))
                result.cut = true;
        }
    }
    return result;
}

QByteArray serializeLibrary(const Library &lib)
{
    QByteArray out;
    qsizetype estimate = 14;
    for (const SnippetRecord &r : lib.Snippets)
        estimate += 6 + r.Title.size() + r.Keywords.size() + r.Code.size();
    out.reserve(estimate);
    out.append(kFileStamp, 10);
    if (lib.LastIndex.isEmpty()) {
        putU16(out, kTagEmpty);
    } else {
        putU16(out, kTagInt16);
        putU16(out, quint16(lib.LastIndex.value));
    }
    for (const SnippetRecord &r : lib.Snippets) {
        putText(out, r.Title);
        putText(out, r.Keywords);
        putText(out, r.Code);
    }
    return out;
}

int firstUnencodableSnippet(const Library &lib)
{
    for (int i = 0; i < lib.count(); ++i) {
        const SnippetRecord &r = lib.Snippets[size_t(i)];
        if (!isAnsiEncodable(r.Title) || !isAnsiEncodable(r.Keywords) || !isAnsiEncodable(r.Code))
            return i;
    }
    return -1;
}

ReadOutcome ReadLibraryFile(Library &lib, const QString &dir)
{
    ReadOutcome outcome;
    const QString path = libraryPath(dir);
    QFile file(path);
    // Opening for reading and writing creates a missing file, empty.
    if (!file.open(QIODevice::ReadWrite) && !file.open(QIODevice::ReadOnly)) {
        lib = Library{};
        outcome.status = ReadOutcome::Failed;
        outcome.message = QStringLiteral("The snippet library \"%1\" could not be opened or created: %2.\n\n"
                                         "The program starts with an empty library; saving will try again.")
                              .arg(QDir::toNativeSeparators(path), file.errorString());
        return outcome;
    }
    const QByteArray bytes = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();
    if (readFailed) {
        lib = Library{};
        outcome.status = ReadOutcome::Failed;
        outcome.message = QStringLiteral("The snippet library \"%1\" could not be read: %2.\n\n"
                                         "The program starts with an empty library; saving will try again.")
                              .arg(QDir::toNativeSeparators(path), readError);
        return outcome;
    }

    const bool dirty = lib.Dirty;
    const ParseResult parsed = parseLibrary(bytes, lib);
    lib.Dirty = dirty;
    if (parsed.readable)
        return outcome;

    // Not a library: keep its bytes under another name before anything can
    // overwrite them, and start with an empty file in its place.
    const QString aside = asideName(path);
    outcome.asidePath = aside;
    outcome.status = ReadOutcome::SetAside;
    if (QFile::rename(path, aside)) {
        QFile fresh(path);
        fresh.open(QIODevice::ReadWrite);
        outcome.message = QStringLiteral("The file \"%1\" is not a snippet library (%2).\n\n"
                                         "It has been kept unchanged as \"%3\", and the program starts with an empty library.")
                              .arg(QDir::toNativeSeparators(path), parsed.problem, QDir::toNativeSeparators(aside));
    } else {
        outcome.asidePath.clear();
        outcome.status = ReadOutcome::Failed;
        outcome.message = QStringLiteral("The file \"%1\" is not a snippet library (%2), and it could not be set aside.\n\n"
                                         "The program starts with an empty library. Move the file away before you save, "
                                         "or saving will replace it.")
                              .arg(QDir::toNativeSeparators(path), parsed.problem);
    }
    return outcome;
}

SaveOutcome WriteLibraryFile(Library &lib, const QString &dir)
{
    SaveOutcome outcome;
    const QString path = libraryPath(dir);
    const QByteArray bytes = serializeLibrary(lib);

    auto fail = [&](const QString &why) {
        outcome.ok = false;
        outcome.message = QStringLiteral("The snippet library could not be saved to \"%1\": %2.\n\n"
                                         "The file on disk is unchanged; your changes are still unsaved.")
                              .arg(QDir::toNativeSeparators(path), why);
        return outcome;
    };

    if (QFileInfo(path).isDir())
        return fail(QStringLiteral("a folder of that name is in the way"));

    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());

    qint64 limit = bytes.size();
    if (g_failAfter >= 0 && g_failAfter < limit)
        limit = g_failAfter;
    qint64 written = 0;
    while (written < limit) {
        const qint64 n = file.write(bytes.constData() + written, std::min<qint64>(limit - written, 1 << 20));
        if (n <= 0)
            break;
        written += n;
    }
    if (written != bytes.size()) {
        const QString why = file.error() != QFileDevice::NoError ? file.errorString()
                                                                 : QStringLiteral("No space left on device");
        file.cancelWriting();
        return fail(why);
    }
    if (!file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (g_killBeforeReplace)
        ::raise(SIGKILL);
    if (!file.commit())
        return fail(file.errorString());

    lib.FileStamp = QString::fromLatin1(kFileStamp);
    lib.Dirty = false;
    outcome.ok = true;
    return outcome;
}

namespace testing {
void setWriteFailureAfter(qint64 bytes) { g_failAfter = bytes; }
void setKillBeforeReplace(bool on) { g_killBeforeReplace = on; }
} // namespace testing

} // namespace snip
