// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's messages about the library file and the printer, in the
// program's words, composed from what failed and the system's reason.

#include "library/libraryfile.h"
#include "library/librarymerge.h"
#include "library/librarylock.h"
#include "platform/printer.h"

#include <QString>

namespace snip {

// What the user is told at start-up when the library could not be read.
QString readFailureText(const ReadOutcome &outcome);

// What a second copy of the program is told at start-up.
QString secondCopyText(const LibraryLock &lock, const QString &libraryFile);

// The question before a save replaces a file that holds what this copy
// does not show (ChangedOnDisk, NotRead, CutNotKept).
QString replaceQuestionText(const Failure<SaveProblem> &failure);

QString saveFailureText(const Failure<SaveProblem> &failure);

// The question before a save merges with the file another copy saved, when
// the two disagree about some snippets (the merge's conflicts).
QString mergeConflictQuestionText(const QString &libraryFile, const MergeResult &merge);

// What a save that merged says came in from the file, or an empty text
// when nothing did.
QString mergedText(const MergeResult &merge);

QString printFailureText(const Failure<PrintProblem> &failure);

} // namespace snip
