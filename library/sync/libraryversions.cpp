// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/sync/libraryversions.h"

#include "library/base/posixfile.h"
#include "library/file/libraryformat.h"
#include "library/file/librarysave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

namespace snip {

namespace {

// The files beside the library that can hold a version, listed once, each
// read (for its version's name) at most once however many versions are
// looked for: the library file first, then its .bak, then the others in
// the order of their names.
class VersionFiles
{
public:
    explicit VersionFiles(const QString &dir)
    {
        const QString library = QLatin1String(kLibraryFileName);
        const QString backup = library + QLatin1String(kBackupSuffix);
        QStringList names = QDir(dir).entryList({QStringLiteral("snipward*")}, QDir::Files | QDir::Hidden, QDir::Name);
        // The library and its backup first: they hold the version most often.
        for (const QString &first : {backup, library}) {
            if (names.removeOne(first))
                names.prepend(first);
        }
        for (const QString &name : std::as_const(names)) {
            const QString path = QDir(dir).filePath(name);
            m_files.push_back({path, QFileInfo(path).size(), {}, false});
        }
    }

    std::optional<QString> find(const QByteArray &versionName)
    {
        bool sized = false;
        const qint64 size = versionName.left(versionName.indexOf(':')).toLongLong(&sized);
        if (!sized || versionName.indexOf(':') < 0)
            return std::nullopt;
        for (File &f : m_files) {
            if (f.size != size)
                continue;
            if (!f.named) {
                f.name = libraryVersionNameOf(f.path);
                f.named = true;
            }
            if (f.name == versionName)
                return f.path;
        }
        return std::nullopt;
    }

private:
    struct File
    {
        QString path;
        qint64 size;
        QByteArray name;
        bool named;
    };
    std::vector<File> m_files;
};

} // namespace

std::optional<QString> findLibraryVersion(const QString &dir, const QByteArray &versionName)
{
    return VersionFiles(dir).find(versionName);
}

bool isLibraryVersionName(QByteArrayView name)
{
    const qsizetype colon = name.indexOf(':');
    if (colon < 1 || colon > 18 || name.size() != colon + 33)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = i < colon ? (c >= '0' && c <= '9')
                                  : i == colon || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok)
            return false;
    }
    return true;
}

namespace {

constexpr char kVersionsHeader[] =
    "# Snipwarden: the library versions saved on this machine (the time, the version written, the versions it "
    "came from)\n";

QByteArray recordLine(const VersionRecord &record)
{
    QByteArray line = record.when.toUTC().toString(Qt::ISODate).toLatin1() + ' ' + record.written;
    for (const QByteArray &from : record.from)
        line += ' ' + from;
    return line + '\n';
}

// A line without its line end; nothing for a line that is no whole record.
std::optional<VersionRecord> parseRecordLine(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    for (qsizetype start = 0;;) {
        const qsizetype space = line.indexOf(' ', start);
        fields << line.sliced(start, (space < 0 ? line.size() : space) - start);
        if (space < 0)
            break;
        start = space + 1;
    }
    if (fields.size() < 3)
        return std::nullopt;
    VersionRecord record;
    const QString when = QString::fromLatin1(fields[0]);
    record.when = QDateTime::fromString(when, Qt::ISODate);
    if (!when.endsWith(u'Z') || !record.when.isValid() || !isLibraryVersionName(fields[1]))
        return std::nullopt;
    record.written = fields[1].toByteArray();
    for (qsizetype i = 2; i < fields.size(); ++i) {
        if (!isLibraryVersionName(fields[i]))
            return std::nullopt;
        record.from << fields[i].toByteArray();
    }
    return record;
}

// The records in bytes that begin at the start of a line: only lines that
// end in a line end (the last one may have been cut short), of at most
// kMaxVersionLine bytes, the newest kReadVersionRecords of them.
std::vector<VersionRecord> parseLines(QByteArrayView bytes, bool &passedOver)
{
    std::deque<VersionRecord> records;
    qsizetype start = 0;
    for (qsizetype end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
        if (end - start > kMaxVersionLine) {
            passedOver = true;
            continue;
        }
        if (auto record = parseRecordLine(bytes.sliced(start, end - start))) {
            records.push_back(std::move(*record));
            if (records.size() > size_t(kReadVersionRecords)) {
                records.pop_front();
                passedOver = true;
            }
        }
    }
    return {std::make_move_iterator(records.begin()), std::make_move_iterator(records.end())};
}

// What a reader takes of the open file fd of size bytes: at most its last
// kReadVersionRecords lines of kMaxVersionLine bytes, from the start of a
// line. False with errno set when a read fails.
bool readTail(int fd, qint64 size, std::vector<VersionRecord> &records, bool &passedOver)
{
    constexpr qint64 kWindow = qint64(kReadVersionRecords) * (kMaxVersionLine + 1);
    // One byte more, to know whether the first line read begins there.
    const qint64 from = std::max<qint64>(0, size - kWindow - 1);
    QByteArray bytes(size - from, Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const qint64 n = readAt(fd, bytes.data() + got, bytes.size() - got, from + got);
        if (n < 0)
            return false;
        if (n == 0)
            break; // cut shorter meanwhile
        got += n;
    }
    bytes.truncate(got);
    QByteArrayView lines(bytes);
    if (from > 0) {
        passedOver = true;
        const qsizetype first = lines.indexOf('\n');
        lines = first < 0 ? QByteArrayView() : lines.sliced(first + 1);
    }
    records = parseLines(lines, passedOver);
    return true;
}

// Opens a file of records to read, never waiting (a FIFO in its place) and
// only a regular file: the descriptor and its status, or -1.
int openRecords(const QString &path, struct stat &st)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Writes bytes as the file at path anew: a new file beside it (a free name
// of its own), flushed to disk, renamed over it, and the folder flushed.
// The system's words when a step fails; the new file is then removed.
std::optional<QString> replaceRecords(const QString &path, const QByteArray &bytes, mode_t mode)
{
    const QString dir = QFileInfo(path).absolutePath();
    // Never a name that the readers take for a record.
    QByteArray name = QFile::encodeName(QDir(dir).filePath(QStringLiteral("snipward.dat.versions.new-XXXXXX")));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return systemErrorText(errno);
    const bool written = ::fchmod(fd, mode & 0777) == 0 && writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    int error = errno;
    ::close(fd);
    if (written && ::rename(name.constData(), QFile::encodeName(path).constData()) == 0) {
        if (const Outcome<FolderProblem> synced = syncFolder(dir); synced.failed())
            return synced->reason;
        return std::nullopt;
    }
    if (written)
        error = errno;
    ::unlink(name.constData());
    return systemErrorText(error);
}

} // namespace

QString versionRecordPath(const QString &libraryPath, const MachineIdentity &machine)
{
    return libraryPath + QLatin1String(kVersionsSuffix) + QLatin1Char('-') + machine.fileNamePart();
}

Outcome<VersionRecordProblem> addVersionRecord(const QString &path, const VersionRecord &record, int keep)
{
    auto failWith = [&path](const QString &why) {
        return Failure<VersionRecordProblem>{VersionRecordProblem::NotWritten, why, path};
    };
    auto fail = [&failWith](int error) { return failWith(systemErrorText(error)); };
    const QString dir = QFileInfo(path).absolutePath();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(errno);
    struct stat st;
    std::vector<VersionRecord> records;
    bool passedOver = false;
    char last = '\n';
    if (::fstat(fd, &st) != 0 || !readTail(fd, st.st_size, records, passedOver)
        || (st.st_size > 0 && readAt(fd, &last, 1, st.st_size - 1) != 1)) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    // A line no longer than a reader reads: the first versions it came
    // from that fit.
    VersionRecord added = record;
    while (added.from.size() > 1 && recordLine(added).size() - 1 > kMaxVersionLine)
        added.from.removeLast();
    if (passedOver || qsizetype(records.size()) + 1 > keep + keep / 4) {
        // Written anew: the newest records, each whole.
        ::close(fd);
        records.push_back(added);
        QByteArray bytes(kVersionsHeader);
        for (size_t i = records.size() > size_t(keep) ? records.size() - size_t(keep) : 0; i < records.size(); ++i)
            bytes += recordLine(records[i]);
        if (const std::optional<QString> why = replaceRecords(path, bytes, st.st_mode))
            return failWith(*why);
        return {};
    }
    QByteArray bytes;
    if (st.st_size == 0)
        bytes = kVersionsHeader;
    else if (last != '\n')
        bytes = "\n"; // after a line cut short, which stays no record
    bytes += recordLine(added);
    const bool written = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written)
        return fail(error);
    if (st.st_size == 0) {
        if (const Outcome<FolderProblem> synced = syncFolder(dir); synced.failed())
            return failWith(synced->reason);
    }
    return {};
}

std::vector<VersionRecord> readVersionRecords(const QString &path, bool *passedOver)
{
    struct stat st;
    const int fd = openRecords(path, st);
    if (fd < 0)
        return {};
    std::vector<VersionRecord> records;
    bool passed = false;
    const bool read = readTail(fd, st.st_size, records, passed);
    ::close(fd);
    if (passedOver)
        *passedOver = passed;
    return read ? records : std::vector<VersionRecord>{};
}

std::vector<VersionRecord> parseVersionRecords(QByteArrayView bytes, bool *passedOver)
{
    bool passed = false;
    std::vector<VersionRecord> records = parseLines(bytes, passed);
    if (passedOver)
        *passedOver = passed;
    return records;
}

std::vector<VersionRecord> versionRecordsIn(const QString &dir, QStringList *passedOver)
{
    // A sync tool's copy keeps the end of the name after its last dot:
    // snipward.dat.sync-conflict-20261226-045725-I3KZ65X.versions-laptop.
    const QString marker = QLatin1String(kVersionsSuffix) + QLatin1Char('-');
    std::vector<VersionRecord> all;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("snipward*")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!name.contains(marker))
            continue;
        const QString path = QDir(dir).filePath(name);
        bool passed = false;
        std::vector<VersionRecord> records = readVersionRecords(path, &passed);
        if (passed && passedOver)
            *passedOver << path;
        std::move(records.begin(), records.end(), std::back_inserter(all));
    }
    return all;
}

VersionHistory::VersionHistory(const std::vector<VersionRecord> &records)
{
    for (const VersionRecord &r : records) {
        QByteArrayList &parents = m_parents[r.written];
        for (const QByteArray &from : r.from) {
            if (from != r.written && !parents.contains(from))
                parents << from;
        }
    }
}

QHash<QByteArray, int> VersionHistory::distances(const QByteArrayList &from) const
{
    QHash<QByteArray, int> dist;
    QByteArrayList queue;
    for (const QByteArray &v : from) {
        if (!dist.contains(v)) {
            dist.insert(v, 0);
            queue << v;
        }
    }
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const QByteArray v = queue[i];
        const int next = dist.value(v) + 1;
        for (const QByteArray &p : m_parents.value(v)) {
            if (!dist.contains(p)) {
                dist.insert(p, next);
                queue << p;
            }
        }
    }
    return dist;
}

bool VersionHistory::isAncestor(const QByteArray &version, const QByteArrayList &of) const
{
    return distances(of).contains(version);
}

QByteArrayList VersionHistory::nearestCommonVersions(const QByteArray &a, const QByteArrayList &b) const
{
    const QHash<QByteArray, int> fromA = distances({a});
    const QHash<QByteArray, int> fromB = distances(b);
    // Every version that a common one came from is common too.
    QByteArrayList common;
    for (auto it = fromA.begin(); it != fromA.end(); ++it) {
        if (fromB.contains(it.key()))
            common << it.key();
    }
    // A library saved again with the same content is the same version, so
    // the versions can come from one another in a loop: those in one loop
    // are one step of the history (the strongly connected components,
    // Tarjan's way). The nearest are those no common version of another
    // step came from.
    // Depth first without recursion: a record of any length (another
    // machine's, a damaged one) never exhausts the stack.
    QHash<QByteArray, int> index, low, component;
    QByteArrayList stack;
    QSet<QByteArray> onStack;
    int counter = 0, components = 0;
    struct Step
    {
        QByteArray version;
        QByteArrayList parents;
        qsizetype next = 0; // the next parent to look at
    };
    std::vector<Step> path;
    auto enter = [&](const QByteArray &v) {
        index.insert(v, counter);
        low.insert(v, counter);
        ++counter;
        stack << v;
        onStack.insert(v);
        path.push_back({v, m_parents.value(v), 0});
    };
    for (const QByteArray &root : std::as_const(common)) {
        if (index.contains(root))
            continue;
        enter(root);
        while (!path.empty()) {
            Step &top = path.back();
            if (top.next < top.parents.size()) {
                const QByteArray p = top.parents[top.next++];
                if (!index.contains(p))
                    enter(p); // top is not used past this point: path may have moved
                else if (onStack.contains(p))
                    low[top.version] = std::min(low[top.version], index[p]);
                continue;
            }
            const QByteArray v = top.version;
            path.pop_back();
            if (low[v] == index[v]) {
                QByteArray w;
                do {
                    w = stack.takeLast();
                    onStack.remove(w);
                    component.insert(w, components);
                } while (w != v);
                ++components;
            }
            if (!path.empty()) {
                const QByteArray &parent = path.back().version;
                low[parent] = std::min(low[parent], low[v]);
            }
        }
    }
    QSet<int> behind; // components a common version of another one came from
    for (const QByteArray &v : std::as_const(common)) {
        for (const QByteArray &p : m_parents.value(v)) {
            if (component.value(p) != component.value(v))
                behind.insert(component.value(p));
        }
    }
    QByteArrayList nearest;
    for (const QByteArray &v : std::as_const(common)) {
        if (!behind.contains(component.value(v)))
            nearest << v;
    }
    std::sort(nearest.begin(), nearest.end(), [&](const QByteArray &x, const QByteArray &y) {
        const int dx = fromA.value(x) + fromB.value(x), dy = fromA.value(y) + fromB.value(y);
        return dx != dy ? dx < dy : x < y;
    });
    return nearest;
}

MergeBase findMergeBase(const QString &dir, const VersionHistory &history, const QByteArray &copy,
                        const QByteArrayList &library)
{
    MergeBase base;
    if (history.isAncestor(copy, library)) {
        base.kind = MergeBase::Kind::Ancestor;
        return base;
    }
    // Only the nearest: a version further back can hold a snippet that was
    // deleted and then added again on one side, which a merge from there
    // would take for one deleted.
    const QByteArrayList nearest = history.nearestCommonVersions(copy, library);
    if (nearest.isEmpty())
        return base;
    VersionFiles files(dir);
    for (const QByteArray &version : nearest) {
        if (const std::optional<QString> path = files.find(version)) {
            base.kind = MergeBase::Kind::Found;
            base.version = version;
            base.path = *path;
            return base;
        }
    }
    return base;
}

} // namespace snip
