// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers over the system's file calls that the library's reading,
// saving and file checks share: the system's words for an error, times in
// nanoseconds, reading an open file whole, writing all of some bytes, and
// free names beside a file.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <time.h>

struct stat;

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

// The file at path from its start, at most cap bytes of it (a longer file
// is judged by its beginning), and its status when status is given. False
// with errno set when it cannot be opened or read.
bool readSmallFile(const QByteArray &path, qint64 cap, QByteArray &out, struct stat *status = nullptr);

// Writes all of bytes to the open file fd at its offset, going on after a
// signal and after a short write. False with errno set when a write fails
// (ENOSPC when the system takes nothing and names no error).
bool writeAll(int fd, QByteArrayView bytes);

// The n-th name beside a file: path + suffix for n <= 1, else
// path + suffix + "-n" (".old", ".old-2", ".old-3", ...).
QString numberedNameBeside(const QString &path, const char *suffix, int n);

// A free name beside a file: path + suffix, or path + suffix + "-2", "-3",
// and so on. A name counts as taken while anything is there, a dangling
// link too; when serves is given, the first taken name it accepts is
// returned instead (a copy kept earlier that can serve again).
QString freeNameBeside(const QString &path, const char *suffix,
                       const std::function<bool(const QString &taken)> &serves = {});

// A host name as earlier versions made it part of a file name beside the
// library (the files each machine kept for itself, found again by that
// name): letters, digits, '-', '_' and '.' stay, anything else becomes '_';
// an empty name is "_". Names made now: machineidentity.h.
QString hostNamePart(const QString &host);

} // namespace snip
