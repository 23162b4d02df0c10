// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A large library file's bytes, mapped from the system's file cache so that
// reading it copies nothing before the main window shows, and kept exactly
// as read.
//
// The mapping holds a read lease on the file (fcntl F_SETLEASE): no program
// can open the file for writing or cut it short while the lease stands
// without the system telling this one first and holding the other back.
// Told, the program moves every byte still mapped into memory of its own at
// once, then lets the lease go and the other program on. Without being
// told, it moves the bytes piece by piece while it is idle and lets the
// lease go when the last piece has moved. A file that cannot be leased (a
// writer has it open, another user owns it, a file system without leases)
// is not mapped: it is read.

#include <QByteArray>
#include <QtGlobal>
#include <memory>

namespace snip {

// The size bytes from the start of the file open read-only at fd, or null
// when the file cannot be leased and mapped, or no longer has that size
// (read it then). The array borrows the mapping, which lives as long as
// the array; the caller may close fd.
std::shared_ptr<const QByteArray> mapFileImage(int fd, qint64 size);

// Moves what is still mapped from files into the program's own memory at
// once and lets their leases go (for the tests and benchmarks; the program
// does it while idle).
void settleFileImages();

// True while some bytes still come from a mapped file.
bool fileImagesPending();

} // namespace snip
