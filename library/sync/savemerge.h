// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A save that finds the library file changed on disk (another copy, on
// this machine or another, saved it since): the file as it is now, read
// for a merge with this copy's library, and the merge put into the library.

#include "library/base/filestate.h"
#include "library/model/snippetlibrary.h"
#include "library/recovery/recoveryformat.h"
#include "library/recovery/recoverykeeper.h"
#include "library/sync/librarymerge.h"

#include <QString>

#include <functional>
#include <optional>

namespace snip {

// The library file as another copy saved it.
struct OtherSave
{
    enum class State {
        Library,     // a whole library: it can be merged
        Gone,        // there is no file (nothing to merge: the save writes it anew)
        Unreadable,  // it could not be read (reason), or kept changing while it was read
        NotALibrary, // its bytes are no library
        Cut,         // it ends early, or is empty: what is missing cannot be told from what was deleted
    };
    State state = State::Gone;
    StoredContent content; // State::Library: the snippets it holds
    FileVersion version;   // State::Library: the file as read, and the hash of its bytes
    QString reason;
};

// Reads the library file at path whole, into memory of the program's own.
// A file written while it is read is read again (a few times at most), so
// that the version given is the status of the very bytes read. afterStatus
// runs between taking the status and reading (a test's seam).
OtherSave readOtherSave(const QString &path, const std::function<void()> &afterStatus = {});

// Puts the merge of lib with the file other read from path into lib: the
// merged snippets are the library's (unsaved, as they were), the file read
// is its base and the file it knows, so that the next save replaces that
// file without asking while nothing changed it again.
void takeMerge(SnippetLibrary &lib, const QString &path, MergeResult merged, const OtherSave &other);

// A save that merged more than once (the file changed again while it
// saved): later is the merge of the library that took earlier's result.
// later takes what came in with earlier, and earlier's conflicts at the
// places their snippets went (one whose snippets a later merge dropped is
// not named), in the order of the result.
void addEarlierRound(const MergeResult &earlier, MergeResult &later);

// The library file, when it is now a whole library with other bytes than
// the version lib knows (another copy saved it, or a sync tool brought
// another machine's save). Nothing when it is as lib knows it (this copy's
// own save, a touch), when lib knows no whole file, and when the file is
// gone, cannot be read, is no library or ends early: a save handles those.
std::optional<OtherSave> newerSave(const SnippetLibrary &lib, const QString &path);

// Puts the library file other read from path into lib, as a start-up read
// would: its snippets, its base, and the file it knows. The changed flag
// stays as it is (for a library with nothing unsaved).
void takeOtherSave(SnippetLibrary &lib, const QString &path, OtherSave other);

// Work made on another version of the library than the one now read, where
// that version is still in a file: the journal's own version file (keptVersionFile, read
// and checked again as it is now), or one beside the library
// (findLibraryVersion in dir: the library's .bak, a conflict copy, a copy
// moved aside): the three-way merge of that version, it with the work,
// and the library.
struct WorkMerge
{
    QString basePath;    // the file that holds the version
    size_t from = 0;     // the first edit not in it
    WorkSummary summary; // what the work makes of it
    MergeResult merged;  // conflicts are the work's ("own") against the library's ("file")
};
std::optional<WorkMerge> mergeWorkOfAnotherVersion(const RecoveredWork &work, const QString &dir,
                                                   const std::vector<StoredSnippet> &library,
                                                   const QString &keptVersionFile = QString());

// Work made on a version of the library that is gone: the snippets it added,
// in the order added, with their later changes where the edits' positions
// can be followed (a journal that records its version's number of
// snippets, up to a sort); one added and then deleted is not among them.
// notApplied: the changes, deletions and sorts that concern snippets that
// were there, or that can no longer be followed; they cannot be applied.
struct AddedWork
{
    std::vector<SnippetRecord> added;
    int notApplied = 0;
};
AddedWork addedSnippets(const RecoveredWork &work);

// What to make of work an earlier run left that was made on another version
// of the library (saved since): where that version is still in a file, the
// work merged into the library as it is now; where it is gone, the snippets
// the work added that the library does not hold, as many as fit. The
// editor's typed text comes back in the New Snippet editor either way.
struct OtherVersionWorkPlan
{
    enum class Kind {
        TooLarge,     // merged, the library would hold more than it can: nothing is offered but the editor text
        Merge,        // the version is still there: the work merged in (basePath, summary, merged)
        Adds,         // the version is gone: the snippets it added (added)
        NothingToAdd, // the version is gone, and nothing it added is missing from the library
    };
    Kind kind = Kind::NothingToAdd;
    QString basePath;                   // TooLarge, Merge: the file that holds the version
    WorkSummary summary;                // Merge: what the work makes of that version
    MergeResult merged;                 // TooLarge, Merge: the merge (its conflicts: the work's against the library's)
    QStringList added;                  // Adds: the titles of the snippets added, in order
    int alreadyThere = 0;               // Adds, NothingToAdd: added snippets the library holds already
    int notFitting = 0;                 // ... added snippets past the most a library holds
    int notApplied = 0;                 // ... changes to snippets that were there, which cannot be applied
    std::vector<StoredSnippet> result;  // Merge, Adds: the library as it is to be
    bool changesLibrary = false;        // Merge, Adds: result differs from the library
    std::optional<EditorTexts> typed;   // the editor's text, as a new snippet
};
OtherVersionWorkPlan planOtherVersionWork(const RecoveredWork &work, const QString &dir,
                                          const std::vector<StoredSnippet> &library, const QString &keptVersionFile);

} // namespace snip
