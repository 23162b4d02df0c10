// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/sync/conflictcopies.h"

#include "library/base/fileops.h"
#include "library/base/filestate.h"
#include "library/base/posixfile.h"
#include "library/sync/libraryversions.h"
#include "library/sync/savemerge.h"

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

// Recognises sync tools' conflict copies by file name, merges their snippets into an in-memory
// library and renames merged copies out of the way. Names that match one of three patterns are
// listed, and mergeConflictCopies folds them in one after another, each result becoming the
// library the next copy meets. That merge writes nothing to disk; moving a copy aside is a
// separate call. A moved copy no longer ends in .dat, so a later listing passes it over.
std::optional<ConflictCopyName> conflictCopyName(const QString &fileName)
{
    // Syncthing's device ids are base32 (A-Z, 2-7); the short id is their
    // first seven characters.
    static const QRegularExpression syncthing(
        QStringLiteral(R"(^snipward\.sync-conflict-(\d{8})-(\d{6})-([A-Z2-7]{7})\.dat$)"));
    static const QRegularExpression nextcloud(
        QStringLiteral(R"(^snipward \(conflicted copy (?:(.+) )?(\d{4}-\d{2}-\d{2}) (\d{6})\)\.dat$)"));
    // The apostrophe may be straight or typographic. A counter such as " (1)" before the closing
    // parenthesis is accepted but not captured, so it never reaches the result.
    static const QRegularExpression dropbox(
        QStringLiteral(R"(^snipward \((.+)['\x{2019}]s conflicted copy (\d{4}-\d{2}-\d{2})(?: \(\d+\))?\)\.dat$)"));
    if (const auto m = syncthing.match(fileName); m.hasMatch())
        return ConflictCopyName{SyncTool::Syncthing, m.captured(1), m.captured(2), m.captured(3)};
    // The user stands before the date in this pattern, so group 1 is the source; it is empty when
    // the name gives no user.
    if (const auto m = nextcloud.match(fileName); m.hasMatch())
        return ConflictCopyName{SyncTool::Nextcloud, m.captured(2), m.captured(3), m.captured(1)};
    if (const auto m = dropbox.match(fileName); m.hasMatch())
        return ConflictCopyName{SyncTool::Dropbox, m.captured(2), {}, m.captured(1)};
    return std::nullopt;
}

QStringList findConflictCopies(const QString &dir)
{
    QStringList found;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (conflictCopyName(name))
            found << name;
    }
    return found;
}

QString mergedCopyName(const QString &fileName, const std::function<bool(const QString &)> &taken)
{
    // The names moveMergedCopyAside tries, in its order.
    QString candidate = numberedNameBeside(fileName, kMergedSuffix, 1);
    // Number 1 was tried above, so counting starts at 2. The loop ends only when taken() returns
    // false for some name.
    for (int n = 2; taken(candidate); ++n)
        candidate = numberedNameBeside(fileName, kMergedSuffix, n);
    return candidate;
}

Outcome<MergedCopyProblem> moveMergedCopyAside(const QString &dir, const QString &fileName, QString *movedAs)
{
    const QString path = QDir(dir).filePath(fileName);
    QString movedTo;
    // On failure the function returns here, with movedAs left untouched.
    if (const int error = moveToFreeNameBeside(QFile::encodeName(path), path, kMergedSuffix, &movedTo); error != 0)
        return Failure<MergedCopyProblem>{MergedCopyProblem::NotMoved, QString::fromLocal8Bit(std::strerror(error)),
                                          path};
    // Not flushed, the move may be undone by a power cut: the copy is then
    // offered again, and merging it again brings nothing new.
    (void)syncFolder(dir);
    if (movedAs)
        *movedAs = QFileInfo(movedTo).fileName();
    return {};
}

std::vector<ConflictCopyMerge> mergeConflictCopies(const QString &dir, const QStringList &names,
                                                   const std::vector<StoredSnippet> &library,
                                                   const QByteArrayList &libraryVersions, bool librarySorted,
                                                   QStringList *recordsPassedOver)
{
    const VersionHistory history(versionRecordsIn(dir, recordsPassedOver));
    std::vector<ConflictCopyMerge> merges;
    // These two grow together: with copies A and B, B is merged into the library plus A, and A's
    // version already counts as one the library came from.
    std::vector<StoredSnippet> merged = library;
    QByteArrayList versions = libraryVersions;
    for (const QString &name : names) {
        ConflictCopyMerge copy;
        copy.name = name;
        const OtherSave other = readOtherSave(QDir(dir).filePath(name));
        switch (other.state) {
        case OtherSave::State::Gone: copy.how = ConflictCopyMerge::How::Gone; break;
        case OtherSave::State::Unreadable:
            copy.how = ConflictCopyMerge::How::Unreadable;
            copy.reason = other.reason;
            break;
        case OtherSave::State::NotALibrary: copy.how = ConflictCopyMerge::How::NotALibrary; break;
        case OtherSave::State::Cut: copy.how = ConflictCopyMerge::How::Cut; break;
        case OtherSave::State::Library: {
            copy.version = libraryVersionName(other.version);
            const MergeBase base = findMergeBase(dir, history, copy.version, versions);
            std::optional<OtherSave> baseRead;
            if (base.kind == MergeBase::Kind::Found) {
                // Reading again and comparing versions keeps a file replaced since the search from
                // serving as the base; on a mismatch the copy falls through to the union below.
                baseRead = readOtherSave(base.path);
                // The file may have changed since it was found.
                if (baseRead->state != OtherSave::State::Library || libraryVersionName(baseRead->version) != base.version)
                    baseRead.reset();
            }
            if (base.kind == MergeBase::Kind::Ancestor) {
                copy.how = ConflictCopyMerge::How::Ancestor;
                copy.merge.snippets = merged;
                copy.merge.sorted = librarySorted;
            } else if (baseRead) {
                MergeResult result = mergeLibraries(baseRead->content.snippets, merged, other.content.snippets,
                                                    MergeHints{librarySorted});
                // This break leaves the switch before merged and versions are updated, so the next
                // copy meets the library without this one. The entry is still reported, with an
                // empty merge.
                if (!result.fits()) {
                    copy.how = ConflictCopyMerge::How::TooMany;
                    break;
                }
                copy.how = ConflictCopyMerge::How::ThreeWay;
                copy.basePath = base.path;
                copy.merge = std::move(result);
            } else {
                copy.how = ConflictCopyMerge::How::Union;
                copy.merge = unionLibraries(merged, other.content.snippets);
            }
            // Copied, not moved, because the entry keeps its own result; the last entry that
            // merges therefore holds the library with all merged copies in it.
            merged = copy.merge.snippets;
            if (!versions.contains(copy.version))
                versions << copy.version;
            break;
        }
        }
        // Reached in every state, so the result has one entry per name, in the same order.
        merges.push_back(std::move(copy));
    }
    return merges;
}

} // namespace snip
