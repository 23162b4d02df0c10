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
// never deleted.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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
// the move durable. Returns the new bare name, or an empty text and why.
QString moveMergedCopyAside(const QString &dir, const QString &fileName, QString *why);

} // namespace snip
