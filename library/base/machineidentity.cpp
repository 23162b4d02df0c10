// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/base/machineidentity.h"

#include "library/base/fileops.h"
#include "library/base/posixfile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace snip {
namespace {

// This program's own application id: the machine id's hash is keyed for
// it, so that no other program's name for the machine matches this one's.
constexpr char kApplicationId[] = "4e8d5898a57841558098ac519db24f33";

constexpr qsizetype kLongestHostPart = 64;

QByteArray readKept(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(256).trimmed();
}

// Puts a new id in place at path, never over one there: the id in effect
// (the new one, or the one another start put there first); empty when no
// file can be kept.
QByteArray keepNewId(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray id = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return {};
    const bool written = writeAll(fd, id + '\n') && ::fsync(fd) == 0;
    ::close(fd);
    const QByteArray target = QFile::encodeName(path);
    int placed = -1;
    if (written) {
        placed = hardLink(temp, target);
        if (placed != 0 && errno != EEXIST) {
            // No hard links here: a rename that replaces nothing, and where
            // even that is refused, a plain rename onto a name still free.
            placed = renameWithFlags(temp, target, RENAME_NOREPLACE);
            if (placed != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP)
                && !QFileInfo::exists(path))
                placed = ::rename(temp.constData(), target.constData());
        }
    }
    ::unlink(temp.constData());
    if (placed == 0) {
        const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
        const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        return id;
    }
    const QByteArray there = readKept(path); // another start was first
    return isMachineId(there) ? there : QByteArray();
}

} // namespace

bool isMachineId(const QByteArray &id)
{
    if (id.size() != 32)
        return false;
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

QByteArray machineIdHash(const QByteArray &machineId)
{
    // As the system's own app-specific ids are made: HMAC-SHA256 keyed by
    // the machine id (its 16 bytes) over the application's id.
    const QByteArray key = isMachineId(machineId) ? QByteArray::fromHex(machineId) : machineId;
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArray::fromHex(kApplicationId), key,
                                                            QCryptographicHash::Sha256);
    return mac.left(4).toHex();
}

QString machineFileNamePart(const QString &host, const QByteArray &machineId)
{
    QString safe;
    safe.reserve(std::min(host.size(), kLongestHostPart));
    for (const QChar c : host.left(kLongestHostPart)) {
        const QChar lower = c.toLower();
        const bool kept = (lower >= u'a' && lower <= u'z') || (lower >= u'0' && lower <= u'9') || lower == u'-'
            || lower == u'_' || lower == u'.';
        safe += kept ? lower : QChar(u'_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("_");
    return safe + QLatin1Char('-') + QString::fromLatin1(machineIdHash(machineId));
}

QString MachineIdentity::fileNamePart() const { return machineFileNamePart(host, id); }

QByteArray machineIdOr(const QByteArray &systemId, const QString &keptFile, const QString &host)
{
    const QByteArray system = systemId.trimmed().toLower();
    if (isMachineId(system) && system != QByteArray(32, '0'))
        return system;
    if (!keptFile.isEmpty()) {
        const QByteArray kept = readKept(keptFile).toLower();
        if (isMachineId(kept))
            return kept;
        if (const QByteArray made = keepNewId(keptFile); !made.isEmpty())
            return made;
    }
    return QCryptographicHash::hash("snipwarden host " + host.toUtf8(), QCryptographicHash::Md5).toHex();
}

QString keptMachineIdPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/SnipWard/machine-id");
}

const MachineIdentity &MachineIdentity::thisMachine()
{
    static const MachineIdentity machine = [] {
        MachineIdentity m;
        m.host = QSysInfo::machineHostName();
        m.id = machineIdOr(QSysInfo::machineUniqueId(), keptMachineIdPath(), m.host);
        m.bootId = QSysInfo::bootUniqueId();
        return m;
    }();
    return machine;
}

} // namespace snip
