// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The copies of the library that sync tools leave beside it when two
// machines saved it while apart, known by their names:
//   Syncthing             snipward.sync-conflict-20261226-045725-I3KZ65X.dat
//   Nextcloud, ownCloud   snipward (conflicted copy 2026-12-26 045725).dat
//                         (newer clients put the user's name before the date)
//   Dropbox               snipward (laptop's conflicted copy 2026-12-26).dat
//                         (a second one of the same day ends in " (1)")
// and the name such a copy is moved aside under once it was merged: it is
// never deleted. Also the merge of such copies into the library: three-way
// where the records of the library's versions prove a common base that a
// file beside the library still holds, else a union.

#include "core/outcome.h"
#include "library/model/snippetlibrary.h"
#include "library/sync/librarymerge.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace snip {

inline constexpr char kMergedSuffix[] = ".merged";

enum class SyncTool { Syncthing, Nextcloud, Dropbox };

struct ConflictCopyName
{
    SyncTool tool = SyncTool::Syncthing;
    QString date;   // as the name has it: 20261226 or 2026-12-26
    QString time;   // 045725, or empty (Dropbox names none)
    QString source; // the machine or user that made the copy, when the name says: a device id, a user, a machine
};

// The conflict copy of the library a bare file name stands for, if any.
std::optional<ConflictCopyName> conflictCopyName(const QString &fileName);

// The bare names of the library's conflict copies in dir, in the order of
// their names.
QStringList findConflictCopies(const QString &dir);

// The bare name a merged copy is moved aside under: the copy's name with
// ".merged" after it, or ".merged-2", ".merged-3", ... when taken() says a
// name is in use.
QString mergedCopyName(const QString &fileName, const std::function<bool(const QString &)> &taken);

// Moves the conflict copy dir/fileName aside under mergedCopyName, never
// over another file (a name taken meanwhile gives the next one), and makes
// the move durable; where the file system has neither a rename that refuses
// a taken name nor hard links, the copy is copied and then removed
// (moveToFreeNameBeside). The new bare name in movedAs.
enum class MergedCopyProblem {
    NotMoved, // reason: the system's; detail: the copy's path
};
Outcome<MergedCopyProblem> moveMergedCopyAside(const QString &dir, const QString &fileName, QString *movedAs = nullptr);

// One conflict copy merged into the library, after the copies before it.
struct ConflictCopyMerge
{
    enum class How {
        ThreeWay,     // over the common base the records prove (basePath holds it)
        Union,        // no common base is proven, or no file holds it
        Ancestor,     // the library came from this very version: it brings nothing
        Gone,         // the copy went since its name was listed
        Unreadable,   // it could not be read (reason; empty: it kept changing while it was read)
        NotALibrary,  // its bytes are no library
        Cut,          // it ends early, or is empty
        TooMany,      // merged three-way, the library would hold more snippets than it can
    };
    QString name;        // bare file name
    How how = How::Gone;
    QByteArray version;  // the copy's version, once read
    QString basePath;    // ThreeWay: the file that holds the base
    QString reason;      // Unreadable: the system's words
    // ThreeWay, Union, Ancestor: the library with this copy merged in (and
    // the copies before it), and what came in from the copy. A union may
    // hold more snippets than a library can: those past the last are not
    // added.
    MergeResult merge;

    bool merges() const { return how == How::ThreeWay || how == How::Union || how == How::Ancestor; }
};

// Merges the conflict copies names (in dir, beside the library) one after
// another into library, which came from the versions libraryVersions (the
// library file as this copy last read, saved or merged it) and was sorted
// since when librarySorted. Each copy merged counts as a version the
// library came from for the copies after it. Nothing is written.
// recordsPassedOver gets the records of versions of which a part was not
// read (versionRecordsIn).
std::vector<ConflictCopyMerge> mergeConflictCopies(const QString &dir, const QStringList &names,
                                                   const std::vector<StoredSnippet> &library,
                                                   const QByteArrayList &libraryVersions, bool librarySorted,
                                                   QStringList *recordsPassedOver = nullptr);

} // namespace snip
