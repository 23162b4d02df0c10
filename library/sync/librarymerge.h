// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Merging two libraries that went apart, so that neither side's work is
// lost: this copy's library and the library file as another copy (another
// machine, through a sync tool) saved it since.
//
// A snippet is known by its three texts. With the base (the library as this
// copy last read or saved it) the merge is three-way: each side's additions
// are kept, the file's in its order, then this copy's (as the program
// appends); a snippet that one side deleted and the other left as it was
// goes; a snippet changed on one side only takes the change; a snippet
// changed differently on both sides, or changed on one and deleted on the
// other, is kept in every version anyone made, side by side, and the result
// names it as a conflict. Equal snippets that appear several times are
// matched by count and position, never collapsed; a snippet that both
// sides added (or that this copy added and the file changed another one
// into) is kept as many times as the side that added it most often. The
// blank snippet (three empty texts) that deleting the last snippet leaves
// is nobody's work: added on either side, it is not added (a result left
// with nothing holds one blank snippet, as a library does).
// Without a base (a sync tool's conflict copy whose base cannot be found)
// the merge is a union.
//
// The merge works on the texts as the library keeps them (the file's
// one-byte form): nothing is decoded or encoded, and the result's snippets
// share their texts with the inputs.

#include "library/model/snippetlibrary.h"

#include <vector>

namespace snip {

enum class MergeConflictKind {
    ChangedOnBoth,           // both versions are in the result
    ChangedHereDeletedThere, // this copy changed it, the file no longer holds it: this copy's version is kept
    DeletedHereChangedThere, // this copy deleted it, the file holds a changed version: the file's is kept
};

// What became of one of this copy's snippets.
struct OwnOutcome
{
    // Where it is in the result: its own version, or the file's when the
    // file changed it and this copy did not (changedThere); -1 when the
    // file deleted it and this copy had not changed it.
    int position = -1;
    bool changedThere = false;

    bool operator==(const OwnOutcome &) const = default;
};

// One snippet the two sides disagree about, by its positions in the result.
struct MergeConflict
{
    MergeConflictKind kind = MergeConflictKind::ChangedOnBoth;
    int filePosition = -1; // the file's version, or -1 (the file deleted it)
    int ownPosition = -1;  // this copy's version, or -1 (this copy deleted it)

    bool operator==(const MergeConflict &) const = default;
};

struct MergeResult
{
    std::vector<StoredSnippet> snippets{1}; // never empty: one blank snippet when nothing is left
    std::vector<MergeConflict> conflicts;   // in the order of the result
    // What came in from the file (for the union: from the copy).
    int added = 0;   // snippets the file added
    int changed = 0; // snippets the file changed
    int removed = 0; // snippets the file deleted that this copy still held as they were (blank ones aside)
    bool sorted = false; // this copy sorted since the base, so the result is in title order
    // The three-way merge only (empty for the union):
    // per snippet of the result, where it came from in the file, for a
    // library that takes the result with its changes unsaved and the file
    // as its base (SnippetLibrary::setBase);
    std::vector<BaseOrigin> fileOrigins;
    // per snippet of this copy's library, in its order, where it went.
    std::vector<OwnOutcome> own;

    bool hasConflicts() const { return !conflicts.empty(); }
    // More snippets than a library holds: the result cannot be kept as it is.
    bool fits() const { return snippets.size() <= size_t(kMaxSnippets); }
};

struct MergeHints
{
    // This copy sorted its library since the base (its sorted() signal): the
    // result is sorted by title. Without it the merge finds a sort from the
    // order of the snippets alone, which cannot see a sort that moved
    // almost nothing.
    bool ownSorted = false;
};

// The three-way merge: base is the library as this copy last read or saved
// it, own the library as it is now, file the library file as it is now.
// What own changed since the base is found by a diff of the two (for a
// library that does not know it: a conflict copy, a recovery file).
MergeResult mergeLibraries(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                           const std::vector<StoredSnippet> &file, MergeHints hints = {});

// The same with what own changed since the base known exactly: per snippet
// of own, where it came from in the base (SnippetLibrary::origins()). Only
// the file is compared with the base. A diff cannot tell which of equal
// snippets was deleted or changed, nor follow a change that made a snippet
// equal to another, nor one made after a sort.
MergeResult mergeLibraries(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                           const std::vector<BaseOrigin> &ownOrigins, const std::vector<StoredSnippet> &file,
                           bool ownSorted);

// The library merged with the file as it is now: over what the library
// knows of its changes since its base, or (a base set without that) by a
// diff.
MergeResult mergeWithFile(const SnippetLibrary &lib, const std::vector<StoredSnippet> &file);

// The merge without a base: the library in its order, then every snippet of
// the copy that the library does not hold as often as the copy does, in the
// copy's order. A blank snippet (three empty texts) is nobody's work and is
// not added.
MergeResult unionLibraries(const std::vector<StoredSnippet> &library, const std::vector<StoredSnippet> &copy);

} // namespace snip
