// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The signals by which the desktop ends a program (SIGTERM at a logout or
// shutdown, SIGHUP when its terminal goes, SIGINT for Ctrl+C), turned into
// an event of the event loop. The signal handler only writes a byte to a
// pipe; everything else runs on the user-interface thread, also while a
// message box, the editor, About or the game runs its own event loop.

#include <QObject>

class QSocketNotifier;

namespace snip {

class EndSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; false (and nothing installed) when the pipe
    // could not be made.
    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void endRequested(int signal);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace snip
