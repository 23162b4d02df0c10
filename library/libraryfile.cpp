#include "library/libraryfile.h"

#include "library/codepage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace snip {
namespace {

constexpr quint16 kTagInt32 = 3;         // 32-bit value; read, never written
constexpr quint16 kLongText = 0xFFFF;    // a 32-bit length follows
constexpr char kSaveLockSuffix[] = ".save.lock"; // held for the length of one save

// The version of the file just written: its status now, and the hash of the
// bytes written.
FileVersion versionWritten(const QString &path, const QByteArray &bytes)
{
    FileVersion v = FileVersion::statusOf(path);
    v.sha256 = FileVersion::hashOf(bytes);
    return v;
}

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

// A free name beside the library: path + suffix, or with -2, -3, ...
QString asideName(const QString &path, const char *suffix)
{
    const QString base = path + QLatin1String(suffix);
    QString candidate = base;
    for (int i = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++i)
        candidate = base + QStringLiteral("-%1").arg(i);
    return candidate;
}

QByteArray contentOf(const QString &path, bool *ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    QByteArray bytes = *ok ? f.readAll() : QByteArray();
    *ok = *ok && f.error() == QFileDevice::NoError;
    return bytes;
}

// Keeps the bytes of a file that ends early beside it, once: a copy kept
// by an earlier start that holds the same bytes serves again. Returns where
// they lie, or an empty text (and why) when they could not be kept.
QString keepIncompleteBytes(const QString &path, const QByteArray &bytes, QString *why)
{
    const QString base = path + QLatin1String(kIncompleteSuffix);
    QString candidate = base;
    for (int i = 2;; ++i) {
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink())
            break;
        bool ok = false;
        if (info.isFile() && info.size() == bytes.size() && contentOf(candidate, &ok) == bytes && ok)
            return candidate;
        candidate = base + QStringLiteral("-%1").arg(i);
    }
    QSaveFile copy(candidate);
    copy.setDirectWriteFallback(false);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
        *why = copy.errorString();
        copy.cancelWriting();
        return {};
    }
    syncFolder(QFileInfo(path).absolutePath());
    return candidate;
}

// Reads the whole open file, chunk by chunk, so that an error part-way is
// seen. False (and why) when reading failed.
bool readWhole(QFile &file, QByteArray &bytes, QString *why)
{
    bytes.clear();
    const qint64 hint = file.size();
    if (hint > 0)
        bytes.reserve(qsizetype(hint));
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            *why = file.errorString();
            return false;
        }
        bytes.append(buffer, qsizetype(n));
    }
}

// The old library at path as target, until the new file has replaced it: a
// hard link where the file system allows, a copy otherwise. True, making
// nothing, when there is no old library; false and why when it cannot be
// kept.
bool linkOrCopyOld(const QString &path, const QString &target, QString *why)
{
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(target);
    ::unlink(to.constData()); // what an interrupted save left
    if (::link(from.constData(), to.constData()) == 0)
        return true;
    const int linkError = errno;
    if (linkError == ENOENT)
        return true; // no old library: nothing to keep
    if (QFile::copy(path, target))
        return true;
    QFile probe(path);
    *why = probe.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(std::strerror(linkError)) : probe.errorString();
    return false;
}

} // namespace

QString libraryPath(const QString &dir)
{
    return QDir(dir).filePath(QString::fromLatin1(kLibraryFileName));
}

ParseResult parseLibrary(const QByteArray &bytes, LibraryContent &content)
{
    ParseResult result;
    result.size = bytes.size();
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
    result.recordsNamed = int(content.snippets.size());
    for (SnippetRecord &r : content.snippets) {
        if (in.atEnd())
            break; // what the file does not hold stays blank
        bool whole = true;
        for (QString *t : {&r.Title, &r.Keywords, &r.Code}) {
            if (in.atEnd()) {
                whole = false;
                break;
            }
            if (!in.text(*t)) {
                result.cut = true;
                whole = false;
            }
        }
        if (whole)
            ++result.wholeRecords;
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

ReadOutcome ReadLibraryFile(SnippetLibrary &lib, const QString &dir, const ReadFileFactory &open)
{
    ReadOutcome outcome;
    const QString path = libraryPath(dir);
    auto fail = [&](ReadProblem what, const QString &reason, LibraryFileState state) {
        lib.loadContent(LibraryContent{});
        lib.setFileState(std::move(state));
        outcome.failure = Failure<ReadProblem>{what, reason, path};
        return outcome;
    };
    std::unique_ptr<QFile> file = open ? open(path) : std::make_unique<QFile>(path);
    // Opening for reading and writing creates a missing file, empty.
    if (!file->open(QIODevice::ReadWrite)) {
        const QString whyNotCreated = file->errorString();
        if (!file->open(QIODevice::ReadOnly)) {
            const FileVersion there = FileVersion::statusOf(path);
            if (!there.exists) {
                // No file, and the folder lets none be made: the first
                // attempt's reason (a read-only folder or file system) is the one.
                return fail(ReadProblem::CannotCreate, whyNotCreated, LibraryFileState::whole(path, {}));
            }
            const QString why = file->errorString();
            return fail(ReadProblem::CannotOpen, why, LibraryFileState::notRead(path, why));
        }
    }
    QByteArray bytes;
    QString whyNotRead;
    if (!readWhole(*file, bytes, &whyNotRead))
        return fail(ReadProblem::CannotRead, whyNotRead, LibraryFileState::notRead(path, whyNotRead));
    const FileVersion version = FileVersion::ofOpenFile(file->handle(), bytes);
    file->close();

    LibraryContent content;
    outcome.parsed = parseLibrary(bytes, content);
    lib.loadContent(std::move(content));
    lib.setFileState(LibraryFileState::whole(path, version));

    if (outcome.parsed.endedEarly()) {
        // Shown as far as it goes; its bytes stay safe beside it, whatever
        // a save does later.
        QString why;
        outcome.asidePath = keepIncompleteBytes(path, bytes, &why);
        if (outcome.asidePath.isEmpty()) {
            lib.setFileState(LibraryFileState::cutNotKept(path, why));
            outcome.failure = Failure<ReadProblem>{ReadProblem::EndedEarlyNotKept, why, path};
        } else {
            outcome.failure = Failure<ReadProblem>{ReadProblem::EndedEarly, {}, path};
        }
        return outcome;
    }
    if (outcome.parsed.readable())
        return outcome;

    // Not a library: keep its bytes under another name before anything can
    // overwrite them, and start with an empty file in its place.
    const QString aside = asideName(path, kUnreadableSuffix);
    if (QFile::rename(path, aside)) {
        QFile fresh(path);
        fresh.open(QIODevice::ReadWrite);
        lib.setFileState(LibraryFileState::whole(path, FileVersion::ofOpenFile(fresh.handle(), {})));
        syncFolder(dir);
        outcome.asidePath = aside;
        outcome.failure = Failure<ReadProblem>{ReadProblem::NotALibrary, {}, path};
    } else {
        // The file stays where it is, and what it holds is not shown.
        lib.setFileState(LibraryFileState::notRead(path, {}));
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

SaveOutcome WriteLibraryFile(SnippetLibrary &lib, const QString &dir, const SaveFileFactory &factory, Replace replace)
{
    const QString path = libraryPath(dir);
    auto fail = [&](SaveProblem what, const QString &reason) {
        return Failure<SaveProblem>{what, reason, path};
    };
    if (QFileInfo(path).isDir())
        return fail(SaveProblem::FolderInTheWay, {});

    // One save at a time among the copies of the program on this library,
    // so that the look at the file below still holds when it is replaced. A
    // folder that takes no lock file takes no library either: the save
    // itself reports why.
    QLockFile saving(path + QLatin1String(kSaveLockSuffix));
    saving.setStaleLockTime(60000);
    if (!saving.tryLock(5000) && saving.error() == QLockFile::LockFailedError)
        return fail(SaveProblem::Busy, {});

    const LibraryFileState &known = lib.fileState();
    if (replace == Replace::IfUnchanged && known.path == path) {
        switch (replaceDoubt(known)) {
        case ReplaceDoubt::None: break;
        case ReplaceDoubt::ChangedOnDisk: return fail(SaveProblem::ChangedOnDisk, {});
        case ReplaceDoubt::NotRead: return fail(SaveProblem::NotRead, known.reason);
        case ReplaceDoubt::CutNotKept: return fail(SaveProblem::CutNotKept, known.reason);
        }
    }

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

    // The library it replaces stays as snipward.dat.bak, made ready under
    // another name first so that a failed save leaves the last backup too.
    const QString backup = path + QLatin1String(kBackupSuffix);
    const QString backupNew = backup + QStringLiteral(".new");
    QString why;
    if (!linkOrCopyOld(path, backupNew, &why)) {
        file->cancel();
        QFile::remove(backupNew);
        return fail(SaveProblem::CannotKeepBackup, why);
    }
    const bool hasBackup = QFileInfo::exists(backupNew);

    if (!file->commit()) {
        const QString whyNot = file->errorString();
        QFile::remove(backupNew);
        return fail(SaveProblem::CannotReplace, whyNot);
    }
    if (hasBackup)
        std::rename(QFile::encodeName(backupNew).constData(), QFile::encodeName(backup).constData());

    // What this copy wrote is now the file it knows.
    lib.setFileState(LibraryFileState::whole(path, versionWritten(path, bytes)));

    // The replace is durable only once the folder's entries are on disk.
    if (!syncFolder(dir, &why))
        return fail(SaveProblem::CannotSync, why);

    lib.markSaved(QString::fromLatin1(kFileStamp));
    return std::nullopt;
}

} // namespace snip
