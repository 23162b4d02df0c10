// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers over the system's file calls that the library's reading,
// saving and file checks share: the system's words for an error, times in
// nanoseconds, reading an open file whole, and free names beside a file.

#include <QByteArray>
#include <QString>
#include <functional>
#include <time.h>

namespace snip {

// The system's words for an errno value (as Qt's own file classes give
// them; safe on any thread).
QString systemErrorText(int error);

// A time of the system's clocks or of a file's status, in nanoseconds.
inline qint64 nanoseconds(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Reads up to size bytes of the open file fd from offset into data, going
// on after a signal: the number read (0 at its end), or -1 with errno set.
qint64 readAt(int fd, char *data, qint64 size, qint64 offset);

// The whole of the open file fd, from its start. False with errno set when
// a read fails.
bool readWhole(int fd, QByteArray &out);

// The n-th name beside a file: path + suffix for n <= 1, else
// path + suffix + "-n" (".old", ".old-2", ".old-3", ...).
QString numberedNameBeside(const QString &path, const char *suffix, int n);

// A free name beside a file: path + suffix, or path + suffix + "-2", "-3",
// and so on. A name counts as taken while anything is there, a dangling
// link too; when serves is given, the first taken name it accepts is
// returned instead (a copy kept earlier that can serve again).
QString freeNameBeside(const QString &path, const char *suffix,
                       const std::function<bool(const QString &taken)> &serves = {});

// The plainer steps a move may be kept to: the tests switch the first ones
// off to take the ones a file system without them is left with.
struct MoveSteps
{
    bool renameFlags = true; // renameat2(RENAME_NOREPLACE)
    bool links = true;       // link, then unlink
};

// Moves the file from to the name to, never over anything there: a rename
// that refuses a taken name, else a second link and then the first one
// goes, else (a file system with neither, such as FAT or exFAT) a copy made
// with O_EXCL, synced and read back, and only then the original removed.
// 0, or the errno of the step that failed (EEXIST when to is taken), with
// from where it was and nothing left at to. The folder is not synced.
int moveWithoutReplacing(const QByteArray &from, const QByteArray &to, const MoveSteps &steps = {});

// A host name as earlier versions made it part of a file name beside the
// library (the files each machine kept for itself, found again by that
// name): letters, digits, '-', '_' and '.' stay, anything else becomes '_';
// an empty name is "_". Names made now: machineidentity.h.
QString hostNamePart(const QString &host);

} // namespace snip
