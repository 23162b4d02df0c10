// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Watching the library file while the program runs: sync tools and other
// copies of the program write a new file beside it and rename it over, so
// the folder is watched (and the file itself, for a program that writes it
// in place). What changed is for the caller to find out: a look at the file
// costs a status call while it is as this copy knows it.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace snip {

class LibraryWatch : public QObject
{
    Q_OBJECT
public:
    explicit LibraryWatch(QString libraryPath, QObject *parent = nullptr);

    // Starts watching the file's folder (and the file, while it exists).
    void start();

signals:
    // Something in the folder or the file changed. A burst of changes (a
    // sync tool's temporary file, its rename, the backup a save keeps)
    // comes as one signal, after the burst.
    void folderChanged();

private:
    void changed();

    QString m_path;
    QFileSystemWatcher m_watcher;
    // The file the watch is on (device, inode): another file renamed over
    // the library while the old one lives on (kept as the backup, say)
    // leaves the watch on the old one.
    quint64 m_device = 0, m_inode = 0;
    QTimer m_burst;
};

} // namespace snip
