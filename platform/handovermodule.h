// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hand-over of a second start (runningcopy.h) goes over a QLocalSocket,
// which needs Qt's network library and the Kerberos and proxy libraries it
// pulls in. The program keeps it in a module beside itself,
// libsnipwarden-handover.so: a second start loads it to ask the running
// copy, and the running copy loads it to listen once its main window has
// drawn itself, so that starting the program loads none of them before.

#include <QString>
#include <functional>

class QObject;

namespace snip {

inline constexpr char kHandoverModule[] = "libsnipwarden-handover.so";

// Asks the copy running from programDir (the folder of the program and its
// library) to bring its window forward, through the module there. False
// when the module cannot be loaded, no copy listens, or it did not answer
// within the time.
bool handOverToRunningCopy(const QString &programDir, int timeoutMs = 2000);

// Listens for second starts from programDir through the module there;
// showRequested runs each time one asks. The listener lives as a child of
// parent; null when the module cannot be loaded or the socket not made.
QObject *listenForSecondStarts(const QString &programDir, std::function<void()> showRequested, QObject *parent);

} // namespace snip
