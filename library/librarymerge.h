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
// matched by count and position, never collapsed. Without a base (a sync
// tool's conflict copy whose base cannot be found) the merge is a union.
//
// The merge works on the texts as the library keeps them (the file's
// one-byte form): nothing is decoded or encoded, and the result's snippets
// share their texts with the inputs.

#include "library/snippetlibrary.h"

#include <vector>

namespace snip {

enum class MergeConflictKind {
    ChangedOnBoth,           // both versions are in the result
    ChangedHereDeletedThere, // this copy changed it, the file no longer holds it: this copy's version is kept
    DeletedHereChangedThere, // this copy deleted it, the file holds a changed version: the file's is kept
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
MergeResult mergeLibraries(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                           const std::vector<StoredSnippet> &file, MergeHints hints = {});

// The merge without a base: the library in its order, then every snippet of
// the copy that the library does not hold as often as the copy does, in the
// copy's order. A blank snippet (three empty texts) is nobody's work and is
// not added.
MergeResult unionLibraries(const std::vector<StoredSnippet> &library, const std::vector<StoredSnippet> &copy);

// Whether two snippets hold the same three texts.
bool sameTexts(const StoredSnippet &a, const StoredSnippet &b);

} // namespace snip
