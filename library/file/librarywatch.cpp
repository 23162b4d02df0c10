// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/file/librarywatch.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace snip {

namespace {
// Changes that follow one another this closely are one burst: a sync tool
// writes its temporary file and renames it within a few milliseconds.
constexpr int kBurstMs = 100;
} // namespace

LibraryWatch::LibraryWatch(QString libraryPath, QObject *parent) : QObject(parent), m_path(std::move(libraryPath))
{
    m_burst.setSingleShot(true);
    m_burst.setInterval(kBurstMs);
    connect(&m_burst, &QTimer::timeout, this, &LibraryWatch::folderChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &LibraryWatch::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &LibraryWatch::changed);
}

void LibraryWatch::start()
{
    const QString dir = QFileInfo(m_path).absolutePath();
    if (!m_watcher.directories().contains(dir))
        m_watcher.addPath(dir);
    struct stat st;
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return; // gone: its watch went with it
    const bool watched = m_watcher.files().contains(m_path);
    if (watched && quint64(st.st_dev) == m_device && quint64(st.st_ino) == m_inode)
        return;
    // Another file in its place: the watch moves to it.
    if (watched)
        m_watcher.removePath(m_path);
    if (m_watcher.addPath(m_path)) {
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
    }
}

void LibraryWatch::changed()
{
    // A file renamed over the library is a new file: the watch is renewed
    // on it.
    start();
    m_burst.start();
}

} // namespace snip
