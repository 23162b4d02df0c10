// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names of the recovery files beside the library, and which of them
// belongs to which machine: the plain one (snipward.dat.recovery) is the
// library lock's holder's; a copy that runs beside another machine's lock
// keeps its work under its own machine's name; the names earlier versions
// gave (a host name alone) are still found. Each recovery file has its
// version file beside it (".base": the library version its work was made
// on), which goes wherever the file goes.

#include "library/base/machineidentity.h"

#include <QString>
#include <QStringList>

namespace snip {

inline constexpr char kJournalSuffix[] = ".recovery"; // beside the library: snipward.dat.recovery
inline constexpr char kKeptAsideSuffix[] = ".old";    // a journal kept aside: snipward.dat.recovery.old, .old-2, ...
inline constexpr char kCompactingSuffix[] = ".new";   // the journal being rewritten
inline constexpr char kVersionFileSuffix[] = ".base"; // the version the journal's work was made on

// The file beside a journal (or one kept aside) that holds the version its
// work was made on.
QString journalVersionPath(const QString &journalPath);

// The journal's path for a library file's path.
QString recoveryJournalPath(const QString &libraryPath);
// The n-th name a journal may take when the ones before are taken by files
// it does not own (one kept where it could not be moved aside): the path
// itself for n <= 1, else path + ".n" (snipward.dat.recovery.2, .3, ...).
QString numberedJournalPath(const QString &path, int n);
// The files there under the numbered names beyond the path itself, in
// their order (the start offers them after the one at the path).
QStringList numberedJournalsBeside(const QString &path);
// The journal of a copy that runs beside another machine's lock, named for
// its own machine: snipward.dat.recovery-<host>-<hash> (machineidentity.h).
QString machineRecoveryJournalPath(const QString &libraryPath, const MachineIdentity &machine);
// The name earlier versions gave it: snipward.dat.recovery-<host>, the host
// name kept to letters, digits, '-', '_' and '.' (anything else becomes
// '_'). Taken over only when its lock names this machine's id.
QString oldHostRecoveryJournalPath(const QString &libraryPath, const QString &host);

// The name under which the machine a lock names (holder) finds its own
// recovery file: by its machine id; for a lock that names none, by its host
// name, as that machine's program names it. Empty when it names neither.
QString holderRecoveryJournalPath(const QString &libraryPath, const MachineIdentity &holder);

// The plain recovery file beside the library at libraryPath is the lock
// holder's. Once this copy took the lock over from another machine's copy
// (holder), that file is that machine's: it takes that machine's own name
// (holderRecoveryJournalPath), never over one there, so that this copy
// never offers it as its own, and that machine does; its version file
// goes with it. Without a rename that refuses a taken name or hard links, the file is
// copied there and then removed (moveNoReplace).
void giveJournalToHolder(const QString &libraryPath, const MachineIdentity &holder);

} // namespace snip
