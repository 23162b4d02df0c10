// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library as a command of the command line reads and changes it,
// through the library's session opened for one command. A command never
// takes the library's lock and never touches a recovery file: a window may
// be running on the same library, here or on another machine, and keeps
// them. Reading takes no lock at all and changes nothing on disk. A change
// is saved by the session's save, as the window saves: merged with what
// another copy saved meanwhile, the whole file written beside the old one,
// the old one kept as the backup, the version noted in this machine's
// record of versions; only the save lock is held, for the command's read,
// change and save together.

#include "core/outcome.h"
#include "library/file/libraryformat.h"
#include "library/file/librarysave.h"
#include "library/file/snippetexchange.h"
#include "library/model/snippetlibrary.h"

#include <QString>
#include <functional>

namespace snip {

enum class CommandProblem {
    CannotRead,  // the library file could not be opened or read (reason)
    NotALibrary, // its bytes are no library (parsed says why); left as it is
    EndedEarly,  // it ends before the last snippet it names is whole; left as it is
    Busy,        // another copy of the program kept on saving it
    Refused,     // the change refused (refusal says why); nothing written
    SaveFailed,  // the save failed (saved says why); the file is as it was
};

struct CommandOutcome
{
    Outcome<CommandProblem> result; // detail: the library file
    ParseResult parsed;             // NotALibrary: what is wrong with it
    ExchangeOutcome refusal;        // Refused
    SaveOutcome saved;              // SaveFailed; CannotSync also when the result is ok
    QString recordNotWritten;       // why the record of versions could not be written (the save stands)
    QString keptCopy;               // the version on disk kept as a conflict copy before the save replaced it
    bool changed = false;           // a change was saved
};

// Reads dir/snipward.dat into lib, touching nothing on disk: a missing file
// reads as an empty library (one blank snippet); a file that is no whole
// library is refused.
CommandOutcome readLibraryForCommand(const QString &dir, SnippetLibrary &lib);

// A command's change of the library as it is on disk: refused (nothing is
// written then), or applied, *changed saying whether anything changed.
using LibraryChange = std::function<ExchangeOutcome(SnippetLibrary &lib, bool *changed)>;

// The one way a command writes the library in dir: under the save lock
// (and no other lock), read the file as it is, apply change, and save what
// changed through the session's save, with the backup and the record of
// versions. Another version that arrives meanwhile (a sync tool's) is
// merged in, conflicts keeping both; a merge past the most snippets a
// library holds, and a file that is then no whole library, are refused
// with nothing written. "?" for characters the file cannot hold only with
// replaceUnrepresentable.
CommandOutcome commitForCommand(const QString &dir, const LibraryChange &change, bool replaceUnrepresentable = false);

} // namespace snip
