// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Handing a second start over to the copy of the program that already has
// the library open. The copy that holds the library's lock (LibraryLock)
// listens on a local socket named after the program's folder and the user;
// a second start on the same folder asks it to bring its window forward and
// then ends, so that one library is open in one window.

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace snip {

class RunningCopyListener : public QObject
{
    Q_OBJECT
public:
    // showRequested runs each time a second start asks.
    explicit RunningCopyListener(std::function<void()> showRequested, QObject *parent = nullptr);
    ~RunningCopyListener() override;

    // Listens for second starts on dir. Call it only while holding the lock:
    // a socket left by a copy that has ended is removed first.
    bool listen(const QString &dir);

private:
    QLocalServer *m_server = nullptr;
    std::function<void()> m_showRequested;
};

// Asks the running copy on dir to bring its window forward. True when it
// answered within the time; false when no copy listens or it did not answer.
bool askRunningCopyToShow(const QString &dir, int timeoutMs = 2000);

} // namespace snip
