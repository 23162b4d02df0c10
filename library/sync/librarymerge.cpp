// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/sync/librarymerge.h"

#include "library/model/codepage.h"
#include "library/model/titlesort.h"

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

// The snippets both sides hold in the same order, found by a diff after
// the stretches at both ends that stayed as they were: between two of
// them, what the base held there became what the side holds there now.
struct InOrder
{
    std::vector<int> baseOf;  // per side position: the base position; -1: none
    std::vector<char> taken;  // per base position: matched in order
    int count = 0;
};

InOrder matchInOrder(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &side, bool sorted)
{
    const size_t nb = base.size(), ns = side.size();
    InOrder m;
    m.baseOf.assign(ns, -1);
    m.taken.assign(nb, 0);
    if (sorted)
        return m; // the order of a sorted side says nothing
    auto match = [&m](size_t b, size_t s) {
        m.baseOf[s] = int(b);
        m.taken[b] = 1;
        ++m.count;
    };
    size_t head = 0, tail = 0;
    for (; head < nb && head < ns && sameTexts(base[head], side[head]); ++head)
        match(head, head);
    for (; tail < nb - head && tail < ns - head && sameTexts(base[nb - 1 - tail], side[ns - 1 - tail]); ++tail)
        match(nb - 1 - tail, ns - 1 - tail);
    std::vector<int> fromBase(nb - head - tail), fromSide(ns - head - tail);
    std::iota(fromBase.begin(), fromBase.end(), int(head));
    std::iota(fromSide.begin(), fromSide.end(), int(head));
    if (fromBase.empty() || fromSide.empty())
        return m;
    dtl::Diff<int, std::vector<int>, SameTextsAt> diff(fromBase, fromSide, SameTextsAt(&base, &side));
    diff.onUnserious(); // past its bound, the rest counts as deleted and added: matchMoved finds it
    diff.compose();
    for (const auto &[position, info] : diff.getSes().getSequence())
        if (info.type == dtl::SES_COMMON)
            match(size_t(fromBase[size_t(info.beforeIdx - 1)]), size_t(fromSide[size_t(info.afterIdx - 1)]));
    return m;
}

// The rest of the snippets both sides hold moved: each occurrence in the
// side matched with the base's occurrence of the same rank. Per side
// position, the base position it matches (in order or moved); moved counts
// the moved ones.
std::vector<int> matchMoved(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &side,
                            const InOrder &inOrder, int &moved)
{
    const size_t nb = base.size(), ns = side.size();
    std::vector<int> matchOf = inOrder.baseOf;
    moved = 0;
    Identities identities(64);
    std::vector<int> baseIds(nb, -1);
    for (size_t b = 0; b < nb; ++b)
        if (!inOrder.taken[b])
            baseIds[b] = identities.idOf(base[b]);
    // Per distinct snippet, its occurrences in the base as a list: the
    // first, and from each the next.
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
        if (inOrder.baseOf[s] >= 0)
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
    return matchOf;
}

// In a side that was sorted, the snippets left unmatched pair by title only.
void pairUnmatchedByTitle(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &side,
                          Derivation &d)
{
    std::vector<int> baseRun, sideRun;
    for (size_t b = 0; b < base.size(); ++b)
        if (d.fate[b] < 0)
            baseRun.push_back(int(b));
    for (size_t s = 0; s < side.size(); ++s)
        if (d.origin[s] < 0)
            sideRun.push_back(int(s));
    pairChanged(base, side, baseRun, sideRun, false, d);
}

// In a side that kept its order, what the base held between two snippets
// that stayed pairs with what the side holds there now.
void pairBetweenStayed(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &side,
                       const InOrder &inOrder, Derivation &d)
{
    const size_t nb = base.size(), ns = side.size();
    std::vector<int> baseRun, sideRun;
    int b = 0;
    for (size_t s = 0; s <= ns; ++s) {
        const int anchor = s < ns ? inOrder.baseOf[s] : int(nb);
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
}

// Compares the side with the base. sorted: the side was sorted since the
// base, so the order of its snippets says nothing.
Derivation derive(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &side, bool sorted)
{
    Derivation d;
    d.fate.assign(base.size(), -1);
    d.changed.assign(base.size(), 0);
    d.origin.assign(side.size(), -1);

    const InOrder inOrder = matchInOrder(base, side, sorted);
    int moved = 0;
    const std::vector<int> matchOf = matchMoved(base, side, inOrder, moved);
    // A sort moves most snippets; duplicates moving, or a changed snippet
    // that became the copy of another, move a few.
    d.reordered = sorted || moved > std::max(2, (inOrder.count + moved) / 4);
    for (size_t s = 0; s < side.size(); ++s)
        if (matchOf[s] >= 0) {
            d.fate[size_t(matchOf[s])] = int(s);
            d.origin[s] = matchOf[s];
        }
    if (d.reordered)
        pairUnmatchedByTitle(base, side, d);
    else
        pairBetweenStayed(base, side, inOrder, d);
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

// The merge's result as it is put together, once both sides' derivations
// from the base are known: the file's snippets in its order, with this
// copy's versions of those the file deleted where they were, then this
// copy's additions.
class MergeBuilder
{
public:
    MergeBuilder(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own, const Derivation &mine,
                 const std::vector<StoredSnippet> &file, const Derivation &theirs)
        : m_base(base), m_own(own), m_mine(mine), m_file(file), m_theirs(theirs), m_cameInIds(64)
    {
        m_result.snippets.clear();
        m_result.fileOrigins.clear();
        m_result.snippets.reserve(std::max(own.size(), file.size()) + 16);
        m_result.fileOrigins.reserve(m_result.snippets.capacity());
        m_result.own.assign(own.size(), OwnOutcome{});
    }

    MergeResult take(bool sortResult)
    {
        placeDeletedThere();
        putKeptAfter(0);
        for (size_t f = 0; f < m_file.size(); ++f) {
            putFromFile(f);
            putKeptAfter(f + 1);
        }
        putOwnAdditions();
        if (sortResult)
            sortByTitle(m_result);
        if (m_result.snippets.empty()) {
            m_result.snippets.resize(1);
            m_result.fileOrigins.assign(1, BaseOrigin{});
        }
        return std::move(m_result);
    }

private:
    // What the file brings in, added or changed there, per distinct texts:
    // where it lies in the result, and whether it was an addition there.
    struct CameIn
    {
        int at;
        bool added;
    };

    int put(const StoredSnippet &s, BaseOrigin from)
    {
        m_result.snippets.push_back(s);
        m_result.fileOrigins.push_back(from);
        return int(m_result.snippets.size()) - 1;
    }

    // This copy's version of a snippet the file deleted goes where the
    // snippet was: after what the file still holds of the snippets before
    // it. One this copy left as it was is counted as removed.
    void placeDeletedThere()
    {
        m_keptAfter.assign(m_file.size() + 1, {}); // [0]: before the first
        int lastKept = -1; // the file's position of the last base snippet it holds
        for (size_t b = 0; b < m_base.size(); ++b) {
            if (m_theirs.fate[b] >= 0) {
                if (!m_theirs.reordered)
                    lastKept = m_theirs.fate[b];
                continue;
            }
            const int o = m_mine.fate[b];
            if (o >= 0 && m_mine.changed[b])
                m_keptAfter[size_t(lastKept + 1)].push_back(int(b));
            else if (o >= 0 && !isBlank(m_base[b]))
                ++m_result.removed; // (the blank snippet of an empty library is nobody's work)
        }
    }

    void putKeptAfter(size_t slot)
    {
        for (int b : m_keptAfter[slot]) {
            const int o = m_mine.fate[size_t(b)];
            const int at = put(m_own[size_t(o)], {}); // the file holds nothing of it
            m_result.own[size_t(o)].position = at;
            m_result.conflicts.push_back({MergeConflictKind::ChangedHereDeletedThere, -1, at});
        }
    }

    // A snippet this copy added with the same texts as one the file brings
    // in is the same addition (both machines took in the same conflict
    // copy, say), taken as many times as the side that added it most often.
    void noteCameIn(const StoredSnippet &s, int at, bool added)
    {
        const size_t id = size_t(m_cameInIds.idOf(s));
        if (m_cameIn.size() <= id)
            m_cameIn.resize(id + 1);
        m_cameIn[id].push_back({at, added});
    }

    void putFromFile(size_t f)
    {
        const int b = m_theirs.origin[f];
        if (b < 0 && isBlank(m_file[f]))
            return; // the blank snippet that deleting the last one leaves is nobody's work (an empty result gets one)
        if (b < 0) {
            noteCameIn(m_file[f], put(m_file[f], {int(f), false}), true);
            ++m_result.added;
            return;
        }
        const int o = m_mine.fate[size_t(b)];
        if (!m_theirs.changed[size_t(b)]) {
            if (o >= 0)
                m_result.own[size_t(o)].position = put(m_own[size_t(o)], {int(f), bool(m_mine.changed[size_t(b)])});
            return;
        }
        putChangedThere(f, b, o);
    }

    // The file changed base snippet b, which this copy holds at o (-1: it
    // deleted it).
    void putChangedThere(size_t f, int b, int o)
    {
        const int at = put(m_file[f], {int(f), false});
        const bool alike = o >= 0 && sameTexts(m_own[size_t(o)], m_file[f]);
        m_result.changed += !alike;
        if (o < 0) {
            m_result.conflicts.push_back({MergeConflictKind::DeletedHereChangedThere, at, -1});
            noteCameIn(m_file[f], at, false);
        } else if (alike) {
            m_result.own[size_t(o)].position = at;
        } else if (m_mine.changed[size_t(b)]) {
            const int ownAt = put(m_own[size_t(o)], {});
            m_result.own[size_t(o)].position = ownAt;
            m_result.conflicts.push_back({MergeConflictKind::ChangedOnBoth, at, ownAt});
            noteCameIn(m_file[f], at, false);
        } else {
            m_result.own[size_t(o)] = {at, true};
            noteCameIn(m_file[f], at, false);
        }
    }

    void putOwnAdditions()
    {
        for (size_t o = 0; o < m_own.size(); ++o) {
            if (m_mine.origin[o] >= 0 || isBlank(m_own[o]))
                continue; // not added here, or nobody's work
            const size_t id = size_t(m_cameInIds.idOf(m_own[o]));
            if (id < m_cameIn.size() && !m_cameIn[id].empty()) {
                const CameIn same = m_cameIn[id].front();
                m_cameIn[id].erase(m_cameIn[id].begin());
                m_result.own[o].position = same.at;
                if (same.added)
                    --m_result.added; // it came from both sides: nothing new came in
                continue;
            }
            m_result.own[o].position = put(m_own[o], {});
        }
    }

    static void sortByTitle(MergeResult &result)
    {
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

    const std::vector<StoredSnippet> &m_base;
    const std::vector<StoredSnippet> &m_own;
    const Derivation &m_mine;
    const std::vector<StoredSnippet> &m_file;
    const Derivation &m_theirs;
    MergeResult m_result;
    std::vector<std::vector<int>> m_keptAfter; // per file position + 1: base snippets kept after it
    Identities m_cameInIds;
    std::vector<std::vector<CameIn>> m_cameIn;
};

MergeResult mergeDerived(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                         const Derivation &mine, const std::vector<StoredSnippet> &file, const Derivation &theirs,
                         bool sortResult)
{
    return MergeBuilder(base, own, mine, file, theirs).take(sortResult);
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
