#include "library/libraryfile.h"

#include "library/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>

namespace snip {
namespace {

constexpr quint16 kTagInt32 = 3;         // 32-bit value; read, never written
constexpr quint16 kLongText = 0xFFFF;    // a 32-bit length follows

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

// A free name beside the library for a file that could not be read.
QString asideName(const QString &path)
{
    QString candidate = path + QStringLiteral(".unreadable");
    for (int i = 2; QFileInfo::exists(candidate); ++i)
        candidate = path + QStringLiteral(".unreadable-%1").arg(i);
    return candidate;
}

} // namespace

QString libraryPath(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(kLibraryFileName));
}

ParseResult parseLibrary(const QByteArray &bytes, LibraryContent &content)
{
    ParseResult result;
    Reader in(bytes);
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
        content.snippets.assign(1, SnippetRecord{});
        return result;
    }

    content.lastIndex = last;
    content.snippets.assign(size_t(last.number()) + 1, SnippetRecord{});
    for (SnippetRecord &r : content.snippets) {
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

QByteArray serializeLibrary(const LibraryContent &content)
{
    QByteArray out;
    qsizetype estimate = 14;
    for (const SnippetRecord &r : content.snippets)
        estimate += 6 + r.Title.size() + r.Keywords.size() + r.Code.size();
    out.reserve(estimate);
    out.append(kFileStamp, 10);
    if (content.lastIndex.isEmpty()) {
        putU16(out, kTagEmpty);
    } else {
        putU16(out, kTagInt16);
        putU16(out, quint16(content.lastIndex.value));
    }
    for (const SnippetRecord &r : content.snippets) {
        putText(out, r.Title);
        putText(out, r.Keywords);
        putText(out, r.Code);
    }
    return out;
}

int firstUnencodableSnippet(const SnippetLibrary &lib)
{
    for (int i = 0; i < lib.count(); ++i) {
        const SnippetRecord &r = lib.snippet(i);
        if (!isAnsiEncodable(r.Title) || !isAnsiEncodable(r.Keywords) || !isAnsiEncodable(r.Code))
            return i;
    }
    return -1;
}

ReadOutcome ReadLibraryFile(SnippetLibrary &lib, const QString &dir)
{
    ReadOutcome outcome;
    const QString path = libraryPath(dir);
    auto fail = [&](ReadProblem what, const QString &reason) {
        lib.loadContent(LibraryContent{});
        outcome.failure = Failure<ReadProblem>{what, reason, path};
        return outcome;
    };
    QFile file(path);
    // Opening for reading and writing creates a missing file, empty.
    if (!file.open(QIODevice::ReadWrite) && !file.open(QIODevice::ReadOnly))
        return fail(ReadProblem::CannotOpen, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(ReadProblem::CannotRead, file.errorString());
    file.close();

    LibraryContent content;
    outcome.parsed = parseLibrary(bytes, content);
    lib.loadContent(std::move(content));
    if (outcome.parsed.readable())
        return outcome;

    // Not a library: keep its bytes under another name before anything can
    // overwrite them, and start with an empty file in its place.
    const QString aside = asideName(path);
    if (QFile::rename(path, aside)) {
        QFile fresh(path);
        fresh.open(QIODevice::ReadWrite);
        outcome.asidePath = aside;
        outcome.failure = Failure<ReadProblem>{ReadProblem::NotALibrary, {}, path};
    } else {
        outcome.failure = Failure<ReadProblem>{ReadProblem::CannotSetAside, {}, path};
    }
    return outcome;
}

struct QSaveFileTarget::Private
{
    explicit Private(const QString &path) : file(path) {}
    QSaveFile file;
};

QSaveFileTarget::QSaveFileTarget(const QString &path) : d(std::make_unique<Private>(path))
{
    d->file.setDirectWriteFallback(false);
}
QSaveFileTarget::~QSaveFileTarget() = default;
bool QSaveFileTarget::open() { return d->file.open(QIODevice::WriteOnly); }
qint64 QSaveFileTarget::write(const char *data, qint64 size) { return d->file.write(data, size); }
bool QSaveFileTarget::flush() { return d->file.flush(); }
bool QSaveFileTarget::commit() { return d->file.commit(); }
void QSaveFileTarget::cancel() { d->file.cancelWriting(); }
QString QSaveFileTarget::errorString() const { return d->file.errorString(); }

SaveOutcome WriteLibraryFile(SnippetLibrary &lib, const QString &dir, const SaveFileFactory &factory)
{
    const QString path = libraryPath(dir);
    auto fail = [&](SaveProblem what, const QString &reason) {
        return Failure<SaveProblem>{what, reason, path};
    };
    if (QFileInfo(path).isDir())
        return fail(SaveProblem::FolderInTheWay, {});

    const QByteArray bytes = serializeLibrary(lib.content());
    std::unique_ptr<SaveFile> file = factory ? factory(path) : std::make_unique<QSaveFileTarget>(path);
    if (!file->open())
        return fail(SaveProblem::CannotOpen, file->errorString());

    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file->write(bytes.constData() + written, std::min<qint64>(bytes.size() - written, 1 << 20));
        if (n <= 0)
            break;
        written += n;
    }
    if (written != bytes.size() || !file->flush()) {
        const QString why = file->errorString();
        file->cancel();
        return fail(SaveProblem::CannotWrite, why);
    }
    if (!file->commit())
        return fail(SaveProblem::CannotReplace, file->errorString());

    lib.markSaved(QString::fromLatin1(kFileStamp));
    return std::nullopt;
}

} // namespace snip
