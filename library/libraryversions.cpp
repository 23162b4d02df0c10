// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/libraryversions.h"

#include "library/libraryformat.h"
#include "library/librarysave.h"
#include "library/posixfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace snip {

QByteArray libraryVersionName(const FileVersion &version)
{
    return QByteArray::number(version.size) + ':' + version.hash.toHex();
}

QByteArray libraryVersionNameOf(const QString &path, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QByteArray bytes;
    const bool read = fd >= 0 && readWhole(fd, bytes);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!read) {
        if (why)
            *why = systemErrorText(error);
        return {};
    }
    FileVersion version;
    version.size = bytes.size();
    version.hash = ContentHash::of(bytes);
    return libraryVersionName(version);
}

std::optional<QString> findLibraryVersion(const QString &dir, const QByteArray &versionName)
{
    bool sized = false;
    const qint64 size = versionName.left(versionName.indexOf(':')).toLongLong(&sized);
    if (!sized || versionName.indexOf(':') < 0)
        return std::nullopt;

    const QString library = QLatin1String(kLibraryFileName);
    const QString backup = library + QLatin1String(kBackupSuffix);
    QStringList names = QDir(dir).entryList({QStringLiteral("snipward*")}, QDir::Files | QDir::Hidden, QDir::Name);
    // The library and its backup first: they hold the version most often.
    for (const QString &first : {backup, library}) {
        if (names.removeOne(first))
            names.prepend(first);
    }
    for (const QString &name : std::as_const(names)) {
        const QString path = QDir(dir).filePath(name);
        if (QFileInfo(path).size() != size)
            continue;
        if (libraryVersionNameOf(path) == versionName)
            return path;
    }
    return std::nullopt;
}

} // namespace snip
