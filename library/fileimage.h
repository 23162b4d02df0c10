#pragma once
// A large library file's bytes, mapped from the system's file cache so that
// reading it copies nothing before the main window shows. Afterwards, while
// the program is idle, the bytes move piece by piece into the program's own
// memory at the same addresses; from then on the file no longer backs them,
// and changing or removing it cannot touch them. Until then, a file that
// another program cuts short reads as zeros past its new end instead of
// stopping this one.

#include <QByteArray>
#include <QtGlobal>
#include <memory>

class QFile;

namespace snip {

// The size bytes of the open file from its current position, or null when
// the file cannot be mapped (read it then). The array borrows the mapping,
// which lives as long as the array.
std::shared_ptr<const QByteArray> mapFileImage(QFile &file, qint64 size);

// Moves what is still mapped from a file into the program's own memory at
// once (for the tests; the program does it while idle).
void settleFileImages();

} // namespace snip
