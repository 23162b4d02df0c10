// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The versions of the library file, by name: a version is the file's size
// and the hash of its content ("1234:9f0c…"), as the recovery file records
// the version its work was made on. Finding a version again among the files
// beside the library (the library itself, its .bak, a sync tool's conflict
// copies of either, copies merged and moved aside) gives the base a merge
// needs.

#include "core/outcome.h"
#include "library/base/filestate.h"
#include "library/base/machineidentity.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <optional>
#include <vector>

namespace snip {

// A file in dir, beside the library and named like it ("snipward" first),
// that holds the version named: its path, the library file's own first,
// then its .bak, then the others in the order of their names. Only files of
// the version's size are read. Nothing when none does.
std::optional<QString> findLibraryVersion(const QString &dir, const QByteArray &versionName);

// Whether a text is a version's name: the size in decimal, ':', and the
// 32 hex digits of the hash.
bool isLibraryVersionName(QByteArrayView name);

// The record of the library's versions: each machine notes every save it
// made in a file of its own beside the library,
// snipward.dat.versions-<host>-<hash> (named for it as machineidentity.h says),
// which no other machine writes (so that a sync tool has no two saves of it
// to choose between), one line a save, its newest ones kept:
//   2026-12-26T09:44:06Z 1234:9f0c... 1200:77aa... 1250:03be...
// the time of the save, the version it wrote, and the versions that
// library came from: the one this copy last read or saved, and those it
// merged in since (another machine's save, a sync tool's conflict copy).
// Read together, the records of all machines tell which versions a
// conflict copy and the library share, and so the base of their merge.
// A file of another machine, a sync tool's copy of one, or one damaged or
// made by hand is read with bounded memory: its newest kReadVersionRecords
// records, in lines of at most kMaxVersionLine bytes; the rest is passed
// over, and the reader says so (the caller tells the user once).
inline constexpr char kVersionsSuffix[] = ".versions";
inline constexpr int kKeptVersionRecords = 500;
inline constexpr int kReadVersionRecords = kKeptVersionRecords + kKeptVersionRecords / 4;
inline constexpr int kMaxVersionLine = 4096;

struct VersionRecord
{
    QDateTime when;       // UTC, to the second
    QByteArray written;   // the version the save wrote
    QByteArrayList from;  // the versions it came from (never empty)

    bool operator==(const VersionRecord &) const = default;
};

// A machine's record beside the library file at libraryPath. (Earlier
// versions named it snipward.dat.versions-<host>: such a record is still
// read with the others, and no longer written.)
QString versionRecordPath(const QString &libraryPath, const MachineIdentity &machine);

// Adds a record to the file at path (made when missing): appended and
// flushed to disk; once the file holds more than keep and a quarter, or
// more than a reader reads, it is written anew with the newest keep
// (beside it and flushed, then renamed over it). Lines that are no record
// go then. A record whose line would be longer than a reader reads keeps
// the first of the versions it came from that fit. Failed when it cannot
// be written.
enum class VersionRecordProblem {
    NotWritten, // reason: the system's; detail: the record's path
};
Outcome<VersionRecordProblem> addVersionRecord(const QString &path, const VersionRecord &record,
                                               int keep = kKeptVersionRecords);

// The newest records a file holds (at most kReadVersionRecords, from its
// last kReadVersionRecords lines of kMaxVersionLine bytes), oldest first;
// lines that are no whole record (cut short, damaged, another program's)
// are passed over. None when the file cannot be read. passedOver is set
// when the file holds more than that: older records, or longer lines.
std::vector<VersionRecord> readVersionRecords(const QString &path, bool *passedOver = nullptr);

// The same for a file's bytes (the whole file).
std::vector<VersionRecord> parseVersionRecords(QByteArrayView bytes, bool *passedOver = nullptr);

// The records of every machine beside the library in dir: each
// snipward.dat.versions-<name>, and the copies a sync tool made of one
// (two machines of the same name and id, clones, both writing theirs).
// passedOver gets the paths of the files of which a part was passed over.
std::vector<VersionRecord> versionRecordsIn(const QString &dir, QStringList *passedOver = nullptr);

// The versions the records name and the ones each came from.
class VersionHistory
{
public:
    explicit VersionHistory(const std::vector<VersionRecord> &records);

    // Whether version is one of those or one they came from, however far back.
    bool isAncestor(const QByteArray &version, const QByteArrayList &of) const;

    // The versions both a and b came from (one of b will do) that neither
    // came from through another such version, nearest first (the fewest
    // saves from a and from b together). A version that is a or in b
    // counts. Empty when the records prove none.
    QByteArrayList nearestCommonVersions(const QByteArray &a, const QByteArrayList &b) const;

private:
    QHash<QByteArray, int> distances(const QByteArrayList &from) const;

    QHash<QByteArray, QByteArrayList> m_parents;
};

// The base of the merge of a conflict copy (of version copy) with the
// library (which came from the versions library), by the records beside it
// in dir.
struct MergeBase
{
    enum class Kind {
        Found,     // the nearest common version whose file was found: path
        Ancestor,  // the copy is a version the library came from: it brings nothing
        None,      // no common version is proven, or no file holds one
    };
    Kind kind = Kind::None;
    QByteArray version; // Found: the base's version
    QString path;       // Found: a file that holds it
};
MergeBase findMergeBase(const QString &dir, const VersionHistory &history, const QByteArray &copy,
                        const QByteArrayList &library);

} // namespace snip
