// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/conflictcopies.h"

#include "library/filestate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace snip {

// Each pattern covers the name from its start to ".dat", so a copy moved aside, which ends in
// ".merged" or a numbered form of it, is not taken for a conflict copy again.
std::optional<ConflictCopyName> conflictCopyName(const QString &fileName)
{
    // Syncthing's device ids are base32 (A-Z, 2-7); the short id is their
    // first seven characters.
    static const QRegularExpression syncthing(
        QStringLiteral(R"(^snipward\.sync-conflict-(\d{8})-(\d{6})-([A-Z2-7]{7})\.dat$)"));
    static const QRegularExpression nextcloud(
        QStringLiteral(R"(^snipward \(conflicted copy (?:(.+) )?(\d{4}-\d{2}-\d{2}) (\d{6})\)\.dat$)"));
    // Either form of apostrophe is taken. The greedy first group runs to the last "'s conflicted
    // copy", so "anna's laptop's conflicted copy" gives "anna's laptop". A counter such as " (1)"
    // after the date is matched but not kept.
    static const QRegularExpression dropbox(
        QStringLiteral(R"(^snipward \((.+)['\x{2019}]s conflicted copy (\d{4}-\d{2}-\d{2})(?: \(\d+\))?\)\.dat$)"));
    if (const auto m = syncthing.match(fileName); m.hasMatch())
        return ConflictCopyName{SyncTool::Syncthing, m.captured(1), m.captured(2), m.captured(3)};
    // The optional name is group 1 here, so the groups go in as 2, 3, 1. Without a name, source is
    // empty.
    if (const auto m = nextcloud.match(fileName); m.hasMatch())
        return ConflictCopyName{SyncTool::Nextcloud, m.captured(2), m.captured(3), m.captured(1)};
    if (const auto m = dropbox.match(fileName); m.hasMatch())
        return ConflictCopyName{SyncTool::Dropbox, m.captured(2), {}, m.captured(1)};
    return std::nullopt;
}

QStringList findConflictCopies(const QString &dir)
{
    QStringList found;
    // A folder that is missing or cannot be read gives an empty list, the same as one without
    // conflict copies.
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (conflictCopyName(name))
            found << name;
    }
    return found;
}

QString mergedCopyName(const QString &fileName, const std::function<bool(const QString &)> &taken)
{
    const QString base = fileName + QLatin1String(kMergedSuffix);
    QString candidate = base;
    // The plain name counts as the first, so numbering starts at 2: with ".merged" and ".merged-2"
    // taken, the result ends in ".merged-3". The loop ends only when taken() returns false.
    for (int i = 2; taken(candidate); ++i)
        candidate = base + QStringLiteral("-%1").arg(i);
    return candidate;
}

QString moveMergedCopyAside(const QString &dir, const QString &fileName, QString *why)
{
    const QByteArray from = QFile::encodeName(QDir(dir).filePath(fileName));
    auto exists = [&](const QString &name) {
        const QFileInfo info(QDir(dir).filePath(name));
        return info.exists() || info.isSymLink();
    };
    // The name can be taken between the check and the move. The move then fails with EEXIST and
    // the next round looks for a free name again, at most 100 times in all.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = mergedCopyName(fileName, exists);
        const QByteArray to = QFile::encodeName(QDir(dir).filePath(name));
        // Never over a file that took the name since it was found free.
        int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without that kind of rename: a second link that
            // fails on a taken name, then the first one goes.
            rc = ::link(from.constData(), to.constData());
            if (rc == 0 && ::unlink(from.constData()) != 0) {
                // The old name could not be removed, so the new link is taken back rather than
                // leaving the file under two names. That unlink can change errno, so the first
                // reason is put back for the test below.
                const int error = errno;
                ::unlink(to.constData());
                errno = error;
                rc = -1;
            }
        }
        if (rc == 0) {
            syncFolder(dir);
            return name;
        }
        // Another name helps only against a taken one; other errors, such as a folder without
        // write permission, end the attempt at once.
        if (errno != EEXIST) {
            if (why)
                *why = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
    }
    // Reached only when every attempt found its name taken.
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(EEXIST));
    return {};
}

} // namespace snip
