// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recovery/recoverynames.h"

#include "library/base/fileops.h"
#include "library/base/posixfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace snip {

// Builds the names of the recovery files from the library's path, lists the numbered ones that
// exist and hands the plain one to another machine. The machine, host and holder names all start
// from recoveryJournalPath(), so a change there carries through to them. Only
// numberedJournalsBeside() reads the folder and only giveJournalToHolder() changes it; the rest
// just build strings.
QString journalVersionPath(const QString &journalPath)
{
    return journalPath + QLatin1String(kVersionFileSuffix);
}

QString recoveryJournalPath(const QString &libraryPath)
{
    return libraryPath + QLatin1String(kJournalSuffix);
}

QString numberedJournalPath(const QString &path, int n)
{
    return n <= 1 ? path : path + QLatin1Char('.') + QString::number(n);
}

QStringList numberedJournalsBeside(const QString &path)
{
    const QFileInfo info(path);
    // The trailing dot keeps out names such as x.recovery-host; x.recovery.old does match the
    // filter and falls at the number test below.
    const QString prefix = info.fileName() + QLatin1Char('.');
    std::vector<std::pair<int, QString>> found;
    const QStringList names = QDir(info.absolutePath())
                                  .entryList({prefix + QLatin1Char('*')},
                                             QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString number = name.mid(prefix.size());
        bool ok = false;
        const int n = number.toInt(&ok);
        // Only the names numberedJournalPath makes: 2, 3, ..., no sign nor
        // leading zero.
        if (ok && n >= 2 && number == QString::number(n))
            found.emplace_back(n, numberedJournalPath(path, n));
    }
    // Sorted by number, not by text, so .10 comes after .2.
    std::sort(found.begin(), found.end());
    QStringList paths;
    for (const auto &f : found)
        paths << f.second;
    return paths;
}

QString machineRecoveryJournalPath(const QString &libraryPath, const MachineIdentity &machine)
{
    return recoveryJournalPath(libraryPath) + QLatin1Char('-') + machine.fileNamePart();
}

QString oldHostRecoveryJournalPath(const QString &libraryPath, const QString &host)
{
    return recoveryJournalPath(libraryPath) + QLatin1Char('-') + hostNamePart(host);
}

QString holderRecoveryJournalPath(const QString &libraryPath, const MachineIdentity &holder)
{
    if (!holder.id.isEmpty())
        return machineRecoveryJournalPath(libraryPath, holder);
    if (!holder.host.isEmpty())
        return oldHostRecoveryJournalPath(libraryPath, holder.host);
    return {};
}

void giveJournalToHolder(const QString &libraryPath, const MachineIdentity &holder)
{
    // Empty when the lock names neither an id nor a host: the file then stays where it is.
    const QString named = holderRecoveryJournalPath(libraryPath, holder);
    if (named.isEmpty())
        return;
    const QString plain = recoveryJournalPath(libraryPath);
    // The journal moves first; its version file follows only when that worked, so that the two
    // stay beside each other.
    if (moveNoReplace(QFile::encodeName(plain), QFile::encodeName(named)) != 0)
        return;
    // One that cannot be moved stays (the folder is searched for its
    // version too).
    (void)moveNoReplace(QFile::encodeName(journalVersionPath(plain)), QFile::encodeName(journalVersionPath(named)));
}

} // namespace snip
