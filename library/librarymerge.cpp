// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/librarymerge.h"

#include "library/codepage.h"
#include "library/titlesort.h"

#include <QHash>
#include <QString>

#include <dtl/dtl.hpp>
#include <xxhash.h>

#include <algorithm>
#include <numeric>
#include <unordered_map>

namespace snip {

namespace {

quint64 textsHash(const StoredSnippet &s)
{
    if (s.isWide()) {
        // Never equal to a narrow snippet: a wide one holds a character the
        // code page cannot.
        const SnippetRecord &r = s.wide();
        quint64 h = 0x9E3779B97F4A7C15ull;
        for (const QString *t : {&r.Title, &r.Keywords, &r.Code})
            h = XXH3_64bits_withSeed(t->constData(), size_t(t->size()) * sizeof(QChar), h ^ quint64(t->size()));
        return h;
    }
    quint64 h = 0;
    for (QByteArrayView t : {s.titleBytes(), s.keywordsBytes(), s.codeBytes()})
        h = XXH3_64bits_withSeed(t.data(), size_t(t.size()), h ^ quint64(t.size()));
    return h;
}

bool isBlank(const StoredSnippet &s)
{
    if (s.isWide())
        return false;
    return s.titleBytes().isEmpty() && s.keywordsBytes().isEmpty() && s.codeBytes().isEmpty();
}

// Gives each distinct snippet (by its texts) a number, the same on all
// sides. A snippet that shares its texts with one already numbered (this
// copy's library and its base share every text neither side changed) is
// known by where its texts lie, without reading them.
class Identities
{
public:
    explicit Identities(size_t expected)
    {
        m_first.reserve(expected);
        m_byPlace.reserve(expected);
    }

    std::vector<int> of(const std::vector<StoredSnippet> &snippets)
    {
        std::vector<int> ids;
        ids.reserve(snippets.size());
        for (const StoredSnippet &s : snippets)
            ids.push_back(idOf(s));
        return ids;
    }
    int count() const { return int(m_snippets.size()); }

    int idOf(const StoredSnippet &s)
    {
        const void *place = placeOf(s);
        if (place) {
            if (auto it = m_byPlace.find(place); it != m_byPlace.end() && sameTexts(*m_snippets[size_t(it->second)], s))
                return it->second;
        }
        // A hash taken twice by two different snippets (a collision) moves
        // on to the next hash value: the texts decide.
        for (quint64 h = textsHash(s);; ++h) {
            auto [it, inserted] = m_first.try_emplace(h, int(m_snippets.size()));
            if (inserted) {
                m_snippets.push_back(&s);
                if (place)
                    m_byPlace.emplace(place, it->second);
                return it->second;
            }
            if (sameTexts(*m_snippets[size_t(it->second)], s))
                return it->second;
        }
    }

private:
    static const void *placeOf(const StoredSnippet &s) { return s.isWide() ? nullptr : s.titleBytes().data(); }

    std::unordered_map<quint64, int> m_first;
    std::unordered_map<const void *, int> m_byPlace;
    std::vector<const StoredSnippet *> m_snippets;
};

// How one side came from the base.
struct Derivation
{
    std::vector<int> fate;     // per base position: the side's position of it, as it was or changed; -1: deleted
    std::vector<char> changed; // per base position with a fate: the side holds another version
    std::vector<int> origin;   // per side position: the base position it came from; -1: added there
    bool reordered = false;    // the side was sorted: its positions say nothing of where its snippets came from
};

// Pairs unmatched base positions with unmatched side positions of the same
// title (the first with the first), then, when inOrder, the rest one by one
// in order: in a library that was not sorted, a snippet changed in place
// keeps its position between the snippets that stayed as they were.
void pairChanged(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &side,
                 const std::vector<int> &baseRun, const std::vector<int> &sideRun, bool inOrder, Derivation &d)
{
    if (baseRun.empty() || sideRun.empty())
        return;
    auto pair = [&](int b, int s) {
        d.fate[size_t(b)] = s;
        d.changed[size_t(b)] = 1;
        d.origin[size_t(s)] = b;
    };
    if (inOrder && baseRun.size() == 1 && sideRun.size() == 1) {
        pair(baseRun[0], sideRun[0]);
        return;
    }
    QMultiHash<QString, int> byTitle;
    byTitle.reserve(qsizetype(baseRun.size()));
    // Inserted last to first, so that values() lists the first one first
    // and take() below takes from the front.
    for (auto it = baseRun.rbegin(); it != baseRun.rend(); ++it)
        byTitle.insert(base[size_t(*it)].title(), *it);
    for (int s : sideRun) {
        auto it = byTitle.find(side[size_t(s)].title());
        if (it == byTitle.end())
            continue;
        pair(it.value(), s);
        byTitle.erase(it);
    }
    if (!inOrder)
        return;
    auto b = baseRun.begin();
    for (int s : sideRun) {
        if (d.origin[size_t(s)] >= 0)
            continue;
        while (b != baseRun.end() && d.fate[size_t(*b)] >= 0)
            ++b;
        if (b == baseRun.end())
            break;
        pair(*b++, s);
    }
}

// The diff's equality: base position a and side position b hold the same
// texts.
class SameTextsAt : public dtl::Compare<int>
{
public:
    SameTextsAt() = default;
    SameTextsAt(const std::vector<StoredSnippet> *base, const std::vector<StoredSnippet> *side)
        : m_base(base), m_side(side)
    {
    }
    bool impl(const int &a, const int &b) const override { return sameTexts((*m_base)[size_t(a)], (*m_side)[size_t(b)]); }

private:
    const std::vector<StoredSnippet> *m_base = nullptr;
    const std::vector<StoredSnippet> *m_side = nullptr;
};

// Compares the side with the base. sorted: the side was sorted since the
// base, so the order of its snippets says nothing.
Derivation derive(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &side, bool sorted)
{
    const size_t nb = base.size(), ns = side.size();
    Derivation d;
    d.fate.assign(nb, -1);
    d.changed.assign(nb, 0);
    d.origin.assign(ns, -1);

    // The snippets both sides hold in the same order (per side position,
    // the base position; -1: none): between two of them, what the base held
    // there became what the side holds there now. A diff finds them, after
    // the stretches at both ends that stayed as they were.
    std::vector<int> inOrder(ns, -1);
    std::vector<char> taken(nb, 0);
    int common = 0;
    auto match = [&](size_t b, size_t s) {
        inOrder[s] = int(b);
        taken[b] = 1;
        ++common;
    };
    if (!sorted) {
        size_t head = 0, tail = 0;
        for (; head < nb && head < ns && sameTexts(base[head], side[head]); ++head)
            match(head, head);
        for (; tail < nb - head && tail < ns - head && sameTexts(base[nb - 1 - tail], side[ns - 1 - tail]); ++tail)
            match(nb - 1 - tail, ns - 1 - tail);
        std::vector<int> fromBase(nb - head - tail), fromSide(ns - head - tail);
        std::iota(fromBase.begin(), fromBase.end(), int(head));
        std::iota(fromSide.begin(), fromSide.end(), int(head));
        if (!fromBase.empty() && !fromSide.empty()) {
            dtl::Diff<int, std::vector<int>, SameTextsAt> diff(fromBase, fromSide, SameTextsAt(&base, &side));
            diff.onUnserious(); // past its bound, the rest counts as deleted and added: the matching below finds it
            diff.compose();
            for (const auto &[position, info] : diff.getSes().getSequence())
                if (info.type == dtl::SES_COMMON)
                    match(size_t(fromBase[size_t(info.beforeIdx - 1)]), size_t(fromSide[size_t(info.afterIdx - 1)]));
        }
    }

    // The rest of the snippets both sides hold moved: each occurrence in the
    // side matched with the base's occurrence of the same rank.
    std::vector<int> matchOf = inOrder;
    int moved = 0;
    {
        Identities identities(64);
        std::vector<int> baseIds(nb, -1);
        for (size_t b = 0; b < nb; ++b)
            if (!taken[b])
                baseIds[b] = identities.idOf(base[b]);
        const int known = identities.count();
        std::vector<int> firstAt(size_t(known), -1), nextAt(nb, -1), lastAt(size_t(known), -1);
        for (size_t b = 0; b < nb; ++b) {
            const int id = baseIds[b];
            if (id < 0)
                continue;
            if (lastAt[size_t(id)] < 0)
                firstAt[size_t(id)] = int(b);
            else
                nextAt[size_t(lastAt[size_t(id)])] = int(b);
            lastAt[size_t(id)] = int(b);
        }
        for (size_t s = 0; s < ns; ++s) {
            if (inOrder[s] >= 0)
                continue;
            const int id = identities.idOf(side[s]);
            if (id >= known)
                continue; // the base does not hold it
            int &at = firstAt[size_t(id)];
            if (at < 0)
                continue;
            matchOf[s] = at;
            at = nextAt[size_t(at)];
            ++moved;
        }
    }
    // A sort moves most snippets; duplicates moving, or a changed snippet
    // that became the copy of another, move a few.
    d.reordered = sorted || moved > std::max(2, (common + moved) / 4);
    for (size_t s = 0; s < ns; ++s)
        if (matchOf[s] >= 0) {
            d.fate[size_t(matchOf[s])] = int(s);
            d.origin[s] = matchOf[s];
        }

    if (d.reordered) {
        std::vector<int> baseRun, sideRun;
        for (size_t b = 0; b < nb; ++b)
            if (d.fate[b] < 0)
                baseRun.push_back(int(b));
        for (size_t s = 0; s < ns; ++s)
            if (d.origin[s] < 0)
                sideRun.push_back(int(s));
        pairChanged(base, side, baseRun, sideRun, false, d);
        return d;
    }
    // Between two snippets that stayed, what the base held there and what
    // the side holds there now.
    std::vector<int> baseRun, sideRun;
    int b = 0;
    for (size_t s = 0; s <= ns; ++s) {
        const int anchor = s < ns ? inOrder[s] : int(nb);
        if (s < ns && anchor < 0) {
            if (d.origin[s] < 0)
                sideRun.push_back(int(s));
            continue;
        }
        for (; b < anchor; ++b)
            if (d.fate[size_t(b)] < 0)
                baseRun.push_back(b);
        // After the last of them, the side's own additions follow what it
        // changed: only a title pairs the two there.
        pairChanged(base, side, baseRun, sideRun, s < ns, d);
        baseRun.clear();
        sideRun.clear();
        b = anchor + 1;
    }
    return d;
}

// How this copy's library came from the base, as the library kept it.
Derivation fromOrigins(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                       const std::vector<BaseOrigin> &origins, bool sorted)
{
    const size_t nb = base.size(), ns = own.size();
    Derivation d;
    d.fate.assign(nb, -1);
    d.changed.assign(nb, 0);
    d.origin.assign(ns, -1);
    d.reordered = sorted;
    for (size_t s = 0; s < ns && s < origins.size(); ++s) {
        const int b = origins[s].position;
        if (b < 0 || size_t(b) >= nb || d.fate[size_t(b)] >= 0)
            continue; // added here (each base snippet has one heir at most)
        d.fate[size_t(b)] = int(s);
        d.origin[s] = b;
        // Replaced by the same texts is no change.
        d.changed[size_t(b)] = origins[s].replaced && !sameTexts(base[size_t(b)], own[s]);
    }
    return d;
}

// The merge, once both sides' derivations from the base are known.
MergeResult mergeDerived(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                         const Derivation &mine, const std::vector<StoredSnippet> &file, const Derivation &theirs,
                         bool sortResult)
{
    MergeResult result;
    result.snippets.clear();
    result.fileOrigins.clear();
    result.snippets.reserve(std::max(own.size(), file.size()) + 16);
    result.fileOrigins.reserve(result.snippets.capacity());
    result.own.assign(own.size(), OwnOutcome{});
    auto put = [&](const StoredSnippet &s, BaseOrigin from) {
        result.snippets.push_back(s);
        result.fileOrigins.push_back(from);
        return int(result.snippets.size()) - 1;
    };

    // This copy's version of a snippet the file deleted goes where the
    // snippet was: after what the file still holds of the snippets before it.
    const size_t nb = base.size();
    std::vector<std::vector<int>> keptAfter(file.size() + 1); // [0]: before the first
    int lastKept = -1;                                        // the file's position of the last base snippet it holds
    for (size_t b = 0; b < nb; ++b) {
        if (theirs.fate[b] >= 0) {
            if (!theirs.reordered)
                lastKept = theirs.fate[b];
            continue;
        }
        const int o = mine.fate[b];
        if (o >= 0 && mine.changed[b])
            keptAfter[size_t(lastKept + 1)].push_back(int(b));
        else if (o >= 0 && !isBlank(base[b]))
            ++result.removed; // (the blank snippet of an empty library is nobody's work)
    }
    auto putKeptAfter = [&](size_t slot) {
        for (int b : keptAfter[slot]) {
            const int o = mine.fate[size_t(b)];
            const int at = put(own[size_t(o)], {}); // the file holds nothing of it
            result.own[size_t(o)].position = at;
            result.conflicts.push_back({MergeConflictKind::ChangedHereDeletedThere, -1, at});
        }
    };

    // What the file brings in, added or changed there: a snippet this copy
    // added with the same texts is the same addition (both machines took
    // in the same conflict copy, say), taken as many times as the side that
    // added it most often. Per distinct texts, where the file's lie in the
    // result, and whether each was an addition there.
    struct CameIn
    {
        int at;
        bool added;
    };
    Identities cameInIds(64);
    std::vector<std::vector<CameIn>> cameIn;
    auto noteCameIn = [&](const StoredSnippet &s, int at, bool added) {
        const size_t id = size_t(cameInIds.idOf(s));
        if (cameIn.size() <= id)
            cameIn.resize(id + 1);
        cameIn[id].push_back({at, added});
    };

    putKeptAfter(0);
    for (size_t f = 0; f < file.size(); ++f) {
        const int b = theirs.origin[f];
        if (b < 0 && isBlank(file[f])) {
            // The blank snippet that deleting the last one leaves is
            // nobody's work: it is not added (an empty result gets one).
        } else if (b < 0) {
            noteCameIn(file[f], put(file[f], {int(f), false}), true);
            ++result.added;
        } else if (!theirs.changed[size_t(b)]) {
            if (const int o = mine.fate[size_t(b)]; o >= 0)
                result.own[size_t(o)].position = put(own[size_t(o)], {int(f), bool(mine.changed[size_t(b)])});
        } else {
            const int o = mine.fate[size_t(b)];
            const int at = put(file[f], {int(f), false});
            const bool alike = o >= 0 && sameTexts(own[size_t(o)], file[f]);
            result.changed += !alike;
            if (o < 0) {
                result.conflicts.push_back({MergeConflictKind::DeletedHereChangedThere, at, -1});
                noteCameIn(file[f], at, false);
            } else if (alike) {
                result.own[size_t(o)].position = at;
            } else if (mine.changed[size_t(b)]) {
                const int ownAt = put(own[size_t(o)], {});
                result.own[size_t(o)].position = ownAt;
                result.conflicts.push_back({MergeConflictKind::ChangedOnBoth, at, ownAt});
                noteCameIn(file[f], at, false);
            } else {
                result.own[size_t(o)] = {at, true};
                noteCameIn(file[f], at, false);
            }
        }
        putKeptAfter(f + 1);
    }
    for (size_t o = 0; o < own.size(); ++o) {
        if (mine.origin[o] >= 0)
            continue;
        if (isBlank(own[o]))
            continue; // nobody's work, as above
        if (const size_t id = size_t(cameInIds.idOf(own[o])); id < cameIn.size() && !cameIn[id].empty()) {
            const CameIn same = cameIn[id].front();
            cameIn[id].erase(cameIn[id].begin());
            result.own[o].position = same.at;
            if (same.added)
                --result.added; // it came from both sides: nothing new came in
            continue;
        }
        result.own[o].position = put(own[o], {});
    }

    if (sortResult) {
        result.sorted = true;
        const std::vector<int> order = titleSortOrder(result.snippets);
        std::vector<int> where(order.size());
        for (size_t k = 0; k < order.size(); ++k)
            where[size_t(order[k])] = int(k);
        applyOrder(result.snippets, order);
        applyOrder(result.fileOrigins, order);
        for (MergeConflict &c : result.conflicts) {
            if (c.filePosition >= 0)
                c.filePosition = where[size_t(c.filePosition)];
            if (c.ownPosition >= 0)
                c.ownPosition = where[size_t(c.ownPosition)];
        }
        std::sort(result.conflicts.begin(), result.conflicts.end(), [](const MergeConflict &a, const MergeConflict &b) {
            return std::max(a.filePosition, a.ownPosition) < std::max(b.filePosition, b.ownPosition);
        });
        for (OwnOutcome &o : result.own)
            if (o.position >= 0)
                o.position = where[size_t(o.position)];
    }
    if (result.snippets.empty()) {
        result.snippets.resize(1);
        result.fileOrigins.assign(1, BaseOrigin{});
    }
    return result;
}

} // namespace

MergeResult mergeLibraries(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                           const std::vector<StoredSnippet> &file, MergeHints hints)
{
    const Derivation mine = derive(base, own, hints.ownSorted);
    return mergeDerived(base, own, mine, file, derive(base, file, false), hints.ownSorted || mine.reordered);
}

MergeResult mergeLibraries(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                           const std::vector<BaseOrigin> &ownOrigins, const std::vector<StoredSnippet> &file,
                           bool ownSorted)
{
    return mergeDerived(base, own, fromOrigins(base, own, ownOrigins, ownSorted), file, derive(base, file, false),
                        ownSorted);
}

MergeResult mergeWithFile(const SnippetLibrary &lib, const std::vector<StoredSnippet> &file)
{
    if (lib.origins().empty())
        return mergeLibraries(lib.base(), lib.storedSnippets(), file, MergeHints{lib.sortedSinceBase()});
    return mergeLibraries(lib.base(), lib.storedSnippets(), lib.origins(), file, lib.sortedSinceBase());
}

MergeResult unionLibraries(const std::vector<StoredSnippet> &library, const std::vector<StoredSnippet> &copy)
{
    Identities identities(library.size() + copy.size() / 64 + 16);
    const std::vector<int> libraryIds = identities.of(library);
    const std::vector<int> copyIds = identities.of(copy);
    std::vector<int> held(size_t(identities.count()), 0);
    for (int id : libraryIds)
        ++held[size_t(id)];

    MergeResult result;
    result.snippets = library;
    for (size_t c = 0; c < copy.size(); ++c) {
        if (int &n = held[size_t(copyIds[c])]; n > 0) {
            --n;
            continue;
        }
        if (isBlank(copy[c]))
            continue;
        result.snippets.push_back(copy[c]);
        ++result.added;
    }
    if (result.snippets.empty())
        result.snippets.resize(1);
    return result;
}

} // namespace snip
