// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's messages about the library file and the printer, in the
// program's words, composed from what failed and the system's reason.

#include "library/file/libraryfile.h"
#include "library/sync/librarylock.h"
#include "library/sync/librarymerge.h"
#include "library/sync/librarysession.h"
#include "platform/printer.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace snip {

// What the user is told at start-up when the library could not be read.
QString readFailureText(const ReadOutcome &outcome);

// What a second copy of the program is told at start-up.
QString secondCopyText(const LibraryLock &lock, const QString &libraryFile);
// This copy took the lock over from another machine's copy that had
// stopped renewing it (owner()); keptIn: the recovery file this copy keeps
// (empty: none, as another copy here keeps this machine's). Or it lost the
// lock to another copy.
QString lockTakenOverText(const LibraryLock &lock, const QString &libraryFile, const QString &keptIn);
// What became of the unsaved work when the lock was lost: the recovery file
// that keeps it now (empty: this copy keeps none), whether that is this
// machine's own one (moved there, or there already), and, where it could
// not go there because another copy on this machine keeps that file, that
// copy's process. Where it did not go there, keptIn is the file where it was
// recorded until then, and the copy records no more of it.
QString lockLostText(const LibraryLock &lock, const QString &libraryFile, const LockLostMove &move);
// The same for a copy beside another machine's lock whose recovery file,
// named for this machine, another copy running here (process holder) keeps.
QString secondCopyOnThisMachineText(const LibraryLock &lock, const QString &libraryFile, qint64 holder);

// The question before a save replaces a file that holds what this copy
// does not show (ChangedOnDisk, NotRead, CutNotKept).
QString replaceQuestionText(const Failure<SaveProblem> &failure);

QString saveFailureText(const Failure<SaveProblem> &failure);

// The question before a save merges with the file another copy saved, when
// the two disagree about some snippets (the merge's conflicts).
QString mergeConflictQuestionText(const QString &libraryFile, const MergeResult &merge);

// The question before a save replaces a file another copy saved whose
// merge with this library would hold more snippets than a library can
// (merged: how many): OK saves this library and keeps the file as a
// conflict copy, offered again; Cancel leaves it.
QString mergeTooLargeQuestionText(const QString &libraryFile, int merged);

// The file kept as a conflict copy (copyName) before a save replaced it:
// because the merge would not fit (tooLarge), or because it kept changing
// while the save merged it.
QString keptAsConflictCopyText(const QString &libraryFile, const QString &copyName, bool tooLarge);
// Another version arrived just after this copy's save, and merged with it
// the library would pass the most snippets it holds: it is kept as the
// conflict copy copyName, and the library shown is not in the file now.
QString arrivalKeptPastTheLimitText(const QString &libraryFile, const QString &copyName);
// The same, where the copy could not be made (reason: the system's).
QString arrivalNotKeptText(const QString &libraryFile, const QString &reason);

// What a save that merged says came in from the file, or an empty text
// when nothing did.
QString mergedText(const MergeResult &merge);

// A conflict copy a sync tool left beside the library, as the start-up
// found it: the snippets it would add, or why it cannot be merged.
struct ConflictCopyFound
{
    QString name;        // bare file name
    int adds = 0;        // snippets the library does not hold (merged three-way: the copy added)
    QString unreadable;  // not empty: it is no whole library (the words say why)
    // Merged three-way, over the version the copy and the library both
    // came from: what the copy changed and deleted since, and the titles of
    // the snippets kept in both versions (mergeConflictTitles).
    bool threeWay = false;
    bool seen = false; // the library came from this very version: nothing comes in
    int changed = 0;
    int removed = 0;
    QString bothKept; // mergeConflictsKeptText, or empty
};

// The titles of the snippets a merge kept in two versions (or one the other
// side deleted), each once, the first few of them.
QString mergeConflictTitles(const MergeResult &merge);

// What a merge kept of the snippets in conflict, one sentence a kind: both
// versions (and which one is this copy's, "yours"), this copy's version of
// one the other side deleted, the other side's of one deleted here.
QString mergeConflictsKeptText(const MergeResult &merge);

// Some of the records of versions beside the library (paths) hold more than
// a reader reads: the rest was passed over.
QString versionRecordsPassedOverText(const QStringList &paths);

// How the question about unsaved work of a run that ended begins: the
// program closed before it was saved, and the time of its last change.
QString closedBeforeSavedText(const QDateTime &lastChange);

// A save could not note the version it wrote in the record of versions
// beside the library (why: the system's words).
QString versionRecordFailedText(const QString &recordPath, const QString &why);

// The start-up question about the conflict copies beside the library
// (Yes merges them), and what it says of those that cannot be merged.
QString conflictCopiesQuestionText(const QString &libraryFile, const std::vector<ConflictCopyFound> &copies);
QString conflictCopiesLeftText(const QString &libraryFile, const std::vector<ConflictCopyFound> &copies);

// A merged conflict copy that could not be moved aside (why: the system's words).
QString conflictCopyNotMovedText(const QString &path, const QString &why);

// The library is full: the conflict copy's snippets from this one on were not added.
QString conflictCopyFullText(const QString &name, int added, int notAdded);

QString printFailureText(const Failure<PrintProblem> &failure);

} // namespace snip
