// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A save that finds the library file changed on disk (another copy, on
// this machine or another, saved it since): the file as it is now, read
// for a merge with this copy's library, and the merge put into the library.

#include "library/filestate.h"
#include "library/librarymerge.h"
#include "library/recoveryformat.h"
#include "library/snippetlibrary.h"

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

// Edits that make `from` into `to`, replayed in order (recoverykeeper.h):
// snippets the two hold alike in the same order stay, and the rest are
// replaced, deleted or appended, so that replayed onto `from` they give
// exactly `to`.
std::vector<JournalEdit> editsBetween(const std::vector<StoredSnippet> &from, const std::vector<StoredSnippet> &to);

// Puts the library file other read from path into lib, as a start-up read
// would: its snippets, its base, and the file it knows. The changed flag
// stays as it is (for a library with nothing unsaved).
void takeOtherSave(SnippetLibrary &lib, const QString &path, OtherSave other);

} // namespace snip
