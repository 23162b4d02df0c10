// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/sync/savemerge.h"

#include "library/file/libraryformat.h"
#include "library/model/titlesort.h"
#include "library/sync/libraryversions.h"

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

std::optional<WorkMerge> mergeWorkOfAnotherVersion(const RecoveredWork &work, const QString &dir,
                                                   const std::vector<StoredSnippet> &library,
                                                   const QString &keptVersionFile)
{
    // The merge over the file at path, read again for its snippets: it must
    // be that version now, whatever it was when it was found.
    const auto mergeOver = [&](const QString &path, const QByteArray &name, size_t from) -> std::optional<WorkMerge> {
        OtherSave found = readOtherSave(path);
        if ((found.state != OtherSave::State::Library && found.state != OtherSave::State::Cut)
            || libraryVersionName(found.version) != name)
            return std::nullopt;
        WorkMerge m;
        m.basePath = path;
        m.from = from;
        SnippetLibrary withWork;
        withWork.loadContent(found.content);
        m.summary = summarizeEdits(work.edits, from, withWork);
        replayOnto(work, withWork, from);
        const bool sorted = std::any_of(work.edits.begin() + qsizetype(from), work.edits.end(),
                                        [](const JournalEdit &e) { return e.kind == JournalEdit::Kind::Sort; });
        m.merged = mergeLibraries(found.content.snippets, withWork.storedSnippets(), library, MergeHints{sorted});
        return m;
    };
    // The versions the work knows, the last save first: the fewest edits
    // are then replayed.
    std::vector<std::pair<QByteArray, size_t>> versions;
    for (auto s = work.saves.rbegin(); s != work.saves.rend(); ++s)
        versions.emplace_back(s->version, s->editsBefore);
    versions.emplace_back(work.libraryVersion, 0);
    for (const auto &[name, from] : versions) {
        // The journal's own base holds the version it names, unless it
        // changed since: then the folder is searched, as for the others.
        if (name == work.libraryVersion && !keptVersionFile.isEmpty()) {
            if (std::optional<WorkMerge> m = mergeOver(keptVersionFile, name, from))
                return m;
        }
        if (const std::optional<QString> path = findLibraryVersion(dir, name)) {
            if (std::optional<WorkMerge> m = mergeOver(*path, name, from))
                return m;
        }
    }
    return std::nullopt;
}

AddedWork addedSnippets(const RecoveredWork &work)
{
    // Each place of the library as the edits leave it: one the work added
    // (its texts as they are now), or another, which the work did not add
    // or can no longer follow.
    struct Place
    {
        bool added = false;
        SnippetRecord record;
    };
    AddedWork result;
    // Without the number of snippets the version held (a file of an
    // earlier version), an edit's position cannot be told from those of
    // the snippets added: the first such edit ends the following.
    const bool counted = work.versionSnippets > 0;
    std::vector<Place> places(size_t(work.versionSnippets));
    // The snippets added so far are taken as they are, and no place is
    // followed any further.
    const auto stopFollowing = [&] {
        for (Place &p : places) {
            if (p.added && p.record != SnippetRecord{})
                result.added.push_back(p.record);
            p = Place{};
        }
    };
    const auto valid = [&](int p) { return p >= 0 && size_t(p) < places.size(); };
    for (const JournalEdit &e : work.edits) {
        switch (e.kind) {
        case JournalEdit::Kind::Append:
            if (!counted || places.size() < size_t(kMaxSnippets))
                places.push_back({true, e.record});
            break;
        case JournalEdit::Kind::Replace:
            if (!counted)
                stopFollowing();
            if (counted && valid(e.position) && places[size_t(e.position)].added)
                places[size_t(e.position)].record = e.record;
            else
                ++result.notApplied;
            break;
        case JournalEdit::Kind::Delete:
            if (!counted) {
                stopFollowing();
                ++result.notApplied;
                break;
            }
            if (!valid(e.position))
                break;
            if (!places[size_t(e.position)].added)
                ++result.notApplied;
            if (places.size() == 1)
                places[0] = {true, SnippetRecord{}}; // the only one is emptied, as the library does
            else
                places.erase(places.begin() + e.position);
            break;
        case JournalEdit::Kind::Sort:
            // The order depends on the titles of snippets that are gone.
            stopFollowing();
            ++result.notApplied;
            break;
        }
    }
    stopFollowing();
    return result;
}

OtherVersionWorkPlan planOtherVersionWork(const RecoveredWork &work, const QString &dir,
                                          const std::vector<StoredSnippet> &library, const QString &keptVersionFile)
{
    OtherVersionWorkPlan plan;
    plan.typed = work.editor();
    if (plan.typed)
        plan.typed->position = -1;
    if (std::optional<WorkMerge> m = mergeWorkOfAnotherVersion(work, dir, library, keptVersionFile)) {
        plan.basePath = m->basePath;
        plan.merged = std::move(m->merged);
        if (!plan.merged.fits()) {
            plan.kind = OtherVersionWorkPlan::Kind::TooLarge;
            return plan;
        }
        plan.kind = OtherVersionWorkPlan::Kind::Merge;
        plan.summary = std::move(m->summary);
        plan.result = plan.merged.snippets;
    } else {
        const AddedWork added = addedSnippets(work);
        std::vector<StoredSnippet> adds;
        adds.reserve(added.added.size());
        for (const SnippetRecord &r : added.added)
            adds.emplace_back(r);
        MergeResult merged = unionLibraries(library, adds);
        // A library that cannot take them all takes those that fit.
        if (merged.snippets.size() > size_t(kMaxSnippets))
            merged.snippets.resize(size_t(kMaxSnippets));
        for (size_t i = library.size(); i < merged.snippets.size(); ++i)
            plan.added << merged.snippets[i].title();
        plan.alreadyThere = int(added.added.size()) - merged.added;
        plan.notFitting = merged.added - int(plan.added.size());
        plan.notApplied = added.notApplied;
        if (plan.added.isEmpty())
            return plan; // NothingToAdd
        plan.kind = OtherVersionWorkPlan::Kind::Adds;
        plan.result = std::move(merged.snippets);
    }
    plan.changesLibrary = plan.result.size() != library.size()
        || !std::equal(plan.result.begin(), plan.result.end(), library.begin(), sameTexts);
    return plan;
}

} // namespace snip
