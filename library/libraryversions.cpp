// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/libraryversions.h"

#include "library/libraryformat.h"
#include "library/librarysave.h"
#include "library/posixfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace snip {

// Names library files by size and content hash, logs which version each save came from, and uses
// those logs to pick the base for a merge. addVersionRecord appends to a text file of records;
// versionRecordsIn gathers the records of such files in a folder. VersionHistory turns them into a
// graph from each version to the ones it came from. findMergeBase asks that graph for the nearest
// common versions, then has findLibraryVersion look for a file that still holds one. The names are
// the keys throughout, so the text form written here must stay the one isLibraryVersionName
// accepts.
QByteArray libraryVersionName(const FileVersion &version)
{
    return QByteArray::number(version.size) + ':' + version.hash.toHex();
}

QByteArray libraryVersionNameOf(const QString &path, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QByteArray bytes;
    const bool read = fd >= 0 && readWhole(fd, bytes);
    // Kept before close, which may set errno itself; it means something only when the open or the
    // read failed.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!read) {
        if (why)
            *why = systemErrorText(error);
        return {};
    }
    FileVersion version;
    // The size counts the bytes read, not a separate stat, so size and hash describe the same
    // content even if the file changes meanwhile.
    version.size = bytes.size();
    version.hash = ContentHash::of(bytes);
    return libraryVersionName(version);
}

std::optional<QString> findLibraryVersion(const QString &dir, const QByteArray &versionName)
{
    bool sized = false;
    const qint64 size = versionName.left(versionName.indexOf(':')).toLongLong(&sized);
    if (!sized || versionName.indexOf(':') < 0)
        return std::nullopt;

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
        // A cheap status check rules out most candidates before a file is read whole and hashed.
        if (QFileInfo(path).size() != size)
            continue;
        // An unreadable file yields an empty name, which cannot equal a name with a colon, so the
        // search just moves on.
        if (libraryVersionNameOf(path) == versionName)
            return path;
    }
    return std::nullopt;
}

bool isLibraryVersionName(QByteArrayView name)
{
    const qsizetype colon = name.indexOf(':');
    // One to 18 digits, which always fit a qint64, then the colon and exactly 32 hash digits. For
    // "1234:" plus the hash, colon is 4 and the size must be 37.
    if (colon < 1 || colon > 18 || name.size() != colon + 33)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Capitals are refused because toHex writes lower case and names are compared byte by
        // byte.
        const bool ok = i < colon ? (c >= '0' && c <= '9')
                                  : i == colon || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok)
            return false;
    }
    return true;
}

namespace {

// Its first field, "#", is no time ending in Z, so parseRecordLine passes over the header without
// a special case.
constexpr char kVersionsHeader[] =
    "# Snipwarden: the library versions saved on this machine (the time, the version written, the versions it "
    "came from)\n";

QByteArray recordLine(const VersionRecord &record)
{
    // The conversion to UTC makes the ISO time end in Z, which parseRecordLine insists on.
    QByteArray line = record.when.toUTC().toString(Qt::ISODate).toLatin1() + ' ' + record.written;
    for (const QByteArray &from : record.from)
        line += ' ' + from;
    return line + '\n';
}

// A line without its line end; nothing for a line that is no whole record.
std::optional<VersionRecord> parseRecordLine(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    // Two spaces in a row, or one at the end, give an empty field, which fails the checks below
    // and so rejects the line.
    for (qsizetype start = 0;;) {
        const qsizetype space = line.indexOf(' ', start);
        fields << line.sliced(start, (space < 0 ? line.size() : space) - start);
        if (space < 0)
            break;
        start = space + 1;
    }
    // The time, the version written and at least one version it came from.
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

// The records in a file's bytes: only lines that end in a line end (the
// last one may have been cut short).
std::vector<VersionRecord> parseRecords(const QByteArray &bytes)
{
    std::vector<VersionRecord> records;
    qsizetype start = 0;
    for (qsizetype end; (end = bytes.indexOf('\n', start)) >= 0; start = end + 1) {
        if (auto record = parseRecordLine(QByteArrayView(bytes).sliced(start, end - start)))
            records.push_back(std::move(*record));
    }
    return records;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure too, otherwise the loop could spin without
        // progress.
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

QString versionRecordPath(const QString &libraryPath, const MachineIdentity &machine)
{
    // The suffix and dash form the marker by which versionRecordsIn recognises these files.
    return libraryPath + QLatin1String(kVersionsSuffix) + QLatin1Char('-') + machine.fileNamePart();
}

bool addVersionRecord(const QString &path, const VersionRecord &record, QString *why, int keep)
{
    auto fail = [why](int error) {
        if (why)
            *why = systemErrorText(error);
        return false;
    };
    const QString dir = QFileInfo(path).absolutePath();
    // O_APPEND puts each write at the end of the file, wherever the read before it left the
    // offset.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(errno);
    QByteArray old;
    if (!readWhole(fd, old)) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    std::vector<VersionRecord> records = parseRecords(old);
    // The extra quarter keeps rewrites rare. With keep 100, up to 125 records are simply appended;
    // the 126th causes a rewrite down to 100, and the next 25 are appended again.
    if (qsizetype(records.size()) + 1 > keep + keep / 4) {
        // Written anew beside the old one and renamed over it: the newest
        // records, each whole.
        ::close(fd);
        records.push_back(record);
        QByteArray bytes(kVersionsHeader);
        // Skips the oldest: with 126 records and keep 100 it starts at index 26. The new record is
        // last, so it stays.
        for (size_t i = records.size() > size_t(keep) ? records.size() - size_t(keep) : 0; i < records.size(); ++i)
            bytes += recordLine(records[i]);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            if (why)
                *why = file.errorString();
            return false;
        }
        return syncFolder(dir, why);
    }
    QByteArray bytes;
    if (old.isEmpty())
        bytes = kVersionsHeader;
    else if (!old.endsWith('\n'))
        bytes = "\n"; // after a line cut short, which stays no record
    bytes += recordLine(record);
    const bool written = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written)
        return fail(error);
    // A file that was empty may have just been created, so its folder entry must reach the disk
    // too; otherwise fdatasync was enough.
    return !old.isEmpty() || syncFolder(dir, why);
}

// A file that cannot be opened gives the same empty result as one without records.
std::vector<VersionRecord> readVersionRecords(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseRecords(file.readAll());
}

std::vector<VersionRecord> versionRecordsIn(const QString &dir)
{
    // A sync tool's copy keeps the end of the name after its last dot:
    // snipward.dat.sync-conflict-20261226-045725-I3KZ65X.versions-laptop.
    const QString marker = QLatin1String(kVersionsSuffix) + QLatin1Char('-');
    std::vector<VersionRecord> all;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("snipward*")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!name.contains(marker))
            continue;
        std::vector<VersionRecord> records = readVersionRecords(QDir(dir).filePath(name));
        // Copies of one file bring the same records in again; VersionHistory drops the repeated
        // parents.
        std::move(records.begin(), records.end(), std::back_inserter(all));
    }
    return all;
}

VersionHistory::VersionHistory(const std::vector<VersionRecord> &records)
{
    for (const VersionRecord &r : records) {
        QByteArrayList &parents = m_parents[r.written];
        for (const QByteArray &from : r.from) {
            // A save that left the content unchanged names itself as its source; that link would
            // say nothing about ancestry.
            if (from != r.written && !parents.contains(from))
                parents << from;
        }
    }
}

// Breadth-first walk towards older versions, so the first distance found is the shortest. If C
// came from B and B from A, starting at C gives C 0, B 1, A 2.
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
        // A copy, not a reference, because appending to queue below may move its elements.
        const QByteArray v = queue[i];
        const int next = dist.value(v) + 1;
        for (const QByteArray &p : m_parents.value(v)) {
            // Also what ends the walk when versions come from one another in a loop.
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
    // The starting versions are in the result at distance 0, so a version counts as its own
    // ancestor.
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
    QHash<QByteArray, int> index, low, component;
    QByteArrayList stack;
    QSet<QByteArray> onStack;
    int counter = 0, components = 0;
    // Since the parents of a common version are common too, the walk never leaves that set, and
    // each parent gets a component.
    std::function<void(const QByteArray &)> visit = [&](const QByteArray &v) {
        index.insert(v, counter);
        low.insert(v, counter);
        ++counter;
        stack << v;
        onStack.insert(v);
        for (const QByteArray &p : m_parents.value(v)) {
            if (!index.contains(p)) {
                visit(p);
                low[v] = std::min(low[v], low[p]);
            } else if (onStack.contains(p)) {
                // A parent already off the stack belongs to a finished component and must not
                // lower this one.
                low[v] = std::min(low[v], index[p]);
            }
        }
        // v is the first visited of its component, and everything above it on the stack belongs
        // with it. If A and B came from each other, B's low drops to A's index 0, and both are
        // popped at A as one component.
        if (low[v] == index[v]) {
            QByteArray w;
            do {
                w = stack.takeLast();
                onStack.remove(w);
                component.insert(w, components);
            } while (w != v);
            ++components;
        }
    };
    for (const QByteArray &v : std::as_const(common)) {
        if (!index.contains(v))
            visit(v);
    }
    QSet<int> behind; // components a common version of another one came from
    for (const QByteArray &v : std::as_const(common)) {
        for (const QByteArray &p : m_parents.value(v)) {
            // Links inside one loop do not count, or every version in it would put the others
            // behind.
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
        // Smallest total distance from both sides first. Equal totals go by name, because the
        // hash's iteration order is not fixed.
        const int dx = fromA.value(x) + fromB.value(x), dy = fromA.value(y) + fromB.value(y);
        return dx != dy ? dx < dy : x < y;
    });
    return nearest;
}

MergeBase findMergeBase(const QString &dir, const VersionHistory &history, const QByteArray &copy,
                        const QByteArrayList &library)
{
    MergeBase base;
    // Also true when copy is itself one of the library's versions. No path is set, since no base
    // file was looked for.
    if (history.isAncestor(copy, library)) {
        base.kind = MergeBase::Kind::Ancestor;
        return base;
    }
    // Only the nearest: a version further back can hold a snippet that was
    // deleted and then added again on one side, which a merge from there
    // would take for one deleted.
    for (const QByteArray &version : history.nearestCommonVersions(copy, library)) {
        // The history may name versions whose files are gone, so the next nearest is tried until
        // one is found.
        if (const std::optional<QString> path = findLibraryVersion(dir, version)) {
            base.kind = MergeBase::Kind::Found;
            base.version = version;
            base.path = *path;
            return base;
        }
    }
    return base;
}

} // namespace snip
