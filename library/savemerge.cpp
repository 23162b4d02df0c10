// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/savemerge.h"

#include "library/libraryformat.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <memory>

namespace snip {

OtherSave readOtherSave(const QString &path, const std::function<void()> &afterStatus)
{
    OtherSave other;
    QFile file(path);
    if (!file.exists()) {
        other.state = OtherSave::State::Gone;
        return other;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        other.state = OtherSave::State::Unreadable;
        other.reason = file.errorString();
        return other;
    }
    // A sync tool that writes the file while it is read shows in its
    // status: read again, a few times at most.
    constexpr int kReadAttempts = 3;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const FileVersion before = FileVersion::statusOf(file.handle());
        if (afterStatus)
            afterStatus();
        if (!file.seek(0)) {
            other.state = OtherSave::State::Unreadable;
            other.reason = file.errorString();
            return other;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            other.state = OtherSave::State::Unreadable;
            other.reason = file.errorString();
            return other;
        }
        if (!before.exists || bytes.size() != before.size
            || !FileVersion::statusOf(file.handle()).sameStatusAs(before))
            continue;
        other.version = before;
        other.version.hash = ContentHash::of(bytes);
        // The status of a file written just before it was read cannot vouch
        // for its content: the save compares the content with the hash.
        other.version.raced = true;
        const qint64 size = bytes.size();
        const ParseResult parsed = parseLibrary(std::move(bytes), other.content);
        if (!parsed.readable())
            other.state = OtherSave::State::NotALibrary;
        else if (size == 0 || parsed.endedEarly())
            other.state = OtherSave::State::Cut;
        else
            other.state = OtherSave::State::Library;
        return other;
    }
    other.state = OtherSave::State::Unreadable;
    return other;
}

void takeMerge(SnippetLibrary &lib, const QString &path, MergeResult merged, const OtherSave &other)
{
    StoredContent content;
    const int count = int(merged.snippets.size());
    // An index with no value stays so while the library neither grew nor
    // shrank on either side.
    const bool empty = count == 1 && lib.lastIndex().isEmpty() && other.content.lastIndex.isEmpty();
    content.lastIndex = empty ? TaggedIndex{} : TaggedIndex::of(count - 1);
    content.snippets = std::move(merged.snippets);
    content.fileStamp = other.content.fileStamp;
    lib.loadContent(std::move(content));
    lib.setBase(other.content.snippets, std::move(merged.fileOrigins));
    lib.setFileState(LibraryFileState::whole(path, other.version));
}

std::optional<OtherSave> newerSave(const SnippetLibrary &lib, const QString &path)
{
    const LibraryFileState &known = lib.fileState();
    if (known.knowledge != LibraryFileState::Knowledge::Whole)
        return std::nullopt;
    if (!known.version.raced && FileVersion::statusOf(path).sameStatusAs(known.version))
        return std::nullopt;
    // Where the status cannot vouch, the content's hash is enough to tell
    // the same version; only another is read and parsed.
    if (known.version.raced && known.version.exists && contentHashOf(path) == known.version.hash)
        return std::nullopt;
    OtherSave other = readOtherSave(path);
    if (other.state != OtherSave::State::Library
        || (known.version.exists && other.version.hash == known.version.hash))
        return std::nullopt;
    return other;
}

std::vector<JournalEdit> editsBetween(const std::vector<StoredSnippet> &from, const std::vector<StoredSnippet> &to)
{
    std::vector<JournalEdit> edits;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto edit = [&](JournalEdit::Kind kind, int position, const StoredSnippet *s) {
        edits.push_back(JournalEdit{kind, position, s ? s->record() : SnippetRecord{}, now});
    };
    // Positions below p hold to[0 .. j) already; from[i] is at p.
    size_t i = 0, j = 0;
    int p = 0;
    while (i < from.size() && j < to.size()) {
        if (sameTexts(from[i], to[j])) {
            ++i, ++j, ++p;
        } else if (i + 1 < from.size() && sameTexts(from[i + 1], to[j])) {
            edit(JournalEdit::Kind::Delete, p, nullptr); // from[i] is gone
            ++i;
        } else {
            edit(JournalEdit::Kind::Replace, p, &to[j]);
            ++i, ++j, ++p;
        }
    }
    for (; j < to.size(); ++j)
        edit(JournalEdit::Kind::Append, -1, &to[j]);
    // What is left of from lies at p and after; to holds at least one
    // snippet, so none of these deletes is of the only one.
    for (; i < from.size(); ++i)
        edit(JournalEdit::Kind::Delete, p, nullptr);
    return edits;
}

void takeOtherSave(SnippetLibrary &lib, const QString &path, OtherSave other)
{
    const FileVersion version = other.version;
    lib.loadContent(std::move(other.content));
    lib.setFileState(LibraryFileState::whole(path, version));
}

void addEarlierRound(const MergeResult &earlier, MergeResult &later)
{
    later.added += earlier.added;
    later.changed += earlier.changed;
    later.removed += earlier.removed;
    // Where a snippet of the earlier result (the library the later merge
    // took as its own) went: -1 when it went, or cannot be told.
    const auto wentTo = [&later](int position) {
        return position >= 0 && size_t(position) < later.own.size() ? later.own[size_t(position)].position : -1;
    };
    std::vector<MergeConflict> conflicts;
    for (const MergeConflict &c : earlier.conflicts) {
        MergeConflict moved = c;
        moved.ownPosition = wentTo(c.ownPosition);
        moved.filePosition = wentTo(c.filePosition);
        if ((c.ownPosition >= 0 && moved.ownPosition < 0) || (c.filePosition >= 0 && moved.filePosition < 0))
            continue;
        if (std::find(later.conflicts.begin(), later.conflicts.end(), moved) == later.conflicts.end())
            conflicts.push_back(moved);
    }
    if (conflicts.empty())
        return;
    conflicts.insert(conflicts.end(), later.conflicts.begin(), later.conflicts.end());
    const auto at = [](const MergeConflict &c) { return c.ownPosition >= 0 ? c.ownPosition : c.filePosition; };
    std::stable_sort(conflicts.begin(), conflicts.end(),
                     [&at](const MergeConflict &a, const MergeConflict &b) { return at(a) < at(b); });
    later.conflicts = std::move(conflicts);
}

} // namespace snip
