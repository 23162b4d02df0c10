// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/librarymerge.h"

#include "library/codepage.h"
#include "library/edits.h"

#include <QHash>
#include <QString>

#include <dtl/dtl.hpp>
#include <xxhash.h>

#include <algorithm>
#include <unordered_map>

namespace snip {

namespace {

bool sameView(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && (a.data() == b.data() || a == b);
}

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

QString decodedTitle(const StoredSnippet &s)
{
    return s.title();
}

// Gives each distinct snippet (by its texts) a number, the same on all
// sides.
class Identities
{
public:
    explicit Identities(size_t expected) { m_first.reserve(expected); }

    std::vector<int> of(const std::vector<StoredSnippet> &snippets)
    {
        std::vector<int> ids;
        ids.reserve(snippets.size());
        for (const StoredSnippet &s : snippets)
            ids.push_back(idOf(s));
        return ids;
    }
    int count() const { return int(m_snippets.size()); }

private:
    int idOf(const StoredSnippet &s)
    {
        // A hash taken twice by two different snippets (a collision) moves
        // on to the next hash value: the texts decide.
        for (quint64 h = textsHash(s);; ++h) {
            auto [it, inserted] = m_first.try_emplace(h, int(m_snippets.size()));
            if (inserted) {
                m_snippets.push_back(&s);
                return it->second;
            }
            if (sameTexts(*m_snippets[size_t(it->second)], s))
                return it->second;
        }
    }

    std::unordered_map<quint64, int> m_first;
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
        byTitle.insert(decodedTitle(base[size_t(*it)]), *it);
    for (int s : sideRun) {
        auto it = byTitle.find(decodedTitle(side[size_t(s)]));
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

// Compares the side with the base by the snippets' identities.
Derivation derive(const std::vector<StoredSnippet> &base, const std::vector<int> &baseIds,
                  const std::vector<StoredSnippet> &side, const std::vector<int> &sideIds, int idCount, bool sorted)
{
    const size_t nb = baseIds.size(), ns = sideIds.size();
    Derivation d;
    d.reordered = sorted;
    d.fate.assign(nb, -1);
    d.changed.assign(nb, 0);
    d.origin.assign(ns, -1);

    // Each occurrence in the side matched with the base's occurrence of the
    // same rank, over the base positions that want a match: the most
    // snippets any matching can keep.
    auto matchByRank = [&](const std::vector<int> &baseTaken, std::vector<int> &match) {
        std::vector<int> firstAt(size_t(idCount), -1), nextAt(nb, -1), lastAt(size_t(idCount), -1);
        for (size_t b = 0; b < nb; ++b) {
            if (baseTaken[b])
                continue;
            const int id = baseIds[b];
            if (lastAt[size_t(id)] < 0)
                firstAt[size_t(id)] = int(b);
            else
                nextAt[size_t(lastAt[size_t(id)])] = int(b);
            lastAt[size_t(id)] = int(b);
        }
        int matched = 0, descents = 0, previous = -1;
        for (size_t s = 0; s < ns; ++s) {
            if (match[s] >= 0)
                continue;
            int &at = firstAt[size_t(sideIds[s])];
            if (at < 0)
                continue;
            match[s] = at;
            descents += at < previous;
            previous = at;
            at = nextAt[size_t(at)];
            ++matched;
        }
        return std::pair{matched, descents};
    };
    std::vector<int> matchOf(ns, -1); // per side position: the matched base position
    const auto [matched, descents] = matchByRank(std::vector<int>(nb, 0), matchOf);

    // The matched snippets that both sides hold in the same order: between
    // two of them, what the base held there became what the side holds
    // there now.
    std::vector<int> inOrder = matchOf;
    if (descents > 0) {
        // Duplicates that moved, or a sort: the longest run from a diff of
        // the snippets both hold (the others cannot be in it).
        std::vector<int> fromBase, fromSide, atBase, atSide;
        std::vector<char> shared(size_t(idCount), 0);
        for (size_t s = 0; s < ns; ++s)
            if (matchOf[s] >= 0)
                shared[size_t(sideIds[s])] = 1;
        for (size_t b = 0; b < nb; ++b)
            if (shared[size_t(baseIds[b])]) {
                fromBase.push_back(baseIds[b]);
                atBase.push_back(int(b));
            }
        for (size_t s = 0; s < ns; ++s)
            if (shared[size_t(sideIds[s])]) {
                fromSide.push_back(sideIds[s]);
                atSide.push_back(int(s));
            }
        dtl::Diff<int> diff(fromBase, fromSide);
        diff.onUnserious(); // past its bound, the rest counts as deleted and added: nothing is lost
        diff.compose();
        inOrder.assign(ns, -1);
        std::vector<int> taken(nb, 0);
        int common = 0;
        for (const auto &[id, info] : diff.getSes().getSequence()) {
            if (info.type != dtl::SES_COMMON)
                continue;
            const int b = atBase[size_t(info.beforeIdx - 1)];
            inOrder[size_t(atSide[size_t(info.afterIdx - 1)])] = b;
            taken[size_t(b)] = 1;
            ++common;
        }
        // A sort moves most snippets; duplicates moving, or a changed
        // snippet that became the copy of another, move a few.
        d.reordered = d.reordered || matched - common > std::max(2, matched / 4);
        // The rest of the snippets both hold moved, as they were.
        matchOf = inOrder;
        matchByRank(taken, matchOf);
    }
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

// The order of the title sort for these snippets.
std::vector<int> titleOrder(const std::vector<StoredSnippet> &snippets)
{
    qsizetype total = 0;
    for (const StoredSnippet &s : snippets)
        total += s.isWide() ? s.wide().Title.size() : s.titleBytes().size();
    std::vector<char16_t> chars(size_t(total) + 1);
    std::vector<QStringView> titles;
    titles.reserve(snippets.size());
    char16_t *at = chars.data();
    for (const StoredSnippet &s : snippets) {
        if (s.isWide()) {
            titles.emplace_back(s.wide().Title);
        } else {
            const QByteArrayView t = s.titleBytes();
            decodeAnsiInto(at, t.data(), t.size());
            titles.emplace_back(at, t.size());
            at += t.size();
        }
    }
    return exchangeSortOrder(titles);
}

bool isBlank(const StoredSnippet &s)
{
    if (s.isWide())
        return false;
    return s.titleBytes().isEmpty() && s.keywordsBytes().isEmpty() && s.codeBytes().isEmpty();
}

} // namespace

bool sameTexts(const StoredSnippet &a, const StoredSnippet &b)
{
    if (a.isWide() != b.isWide())
        return false;
    if (a.isWide())
        return a.wide() == b.wide();
    return sameView(a.titleBytes(), b.titleBytes()) && sameView(a.keywordsBytes(), b.keywordsBytes())
        && sameView(a.codeBytes(), b.codeBytes());
}

MergeResult mergeLibraries(const std::vector<StoredSnippet> &base, const std::vector<StoredSnippet> &own,
                           const std::vector<StoredSnippet> &file, MergeHints hints)
{
    Identities identities(base.size() + own.size() / 64 + file.size() / 64 + 16);
    const std::vector<int> baseIds = identities.of(base);
    const std::vector<int> ownIds = identities.of(own);
    const std::vector<int> fileIds = identities.of(file);
    const Derivation mine = derive(base, baseIds, own, ownIds, identities.count(), hints.ownSorted);
    const Derivation theirs = derive(base, baseIds, file, fileIds, identities.count(), false);

    MergeResult result;
    result.snippets.clear();
    result.snippets.reserve(std::max(own.size(), file.size()) + 16);
    auto put = [&](const StoredSnippet &s) {
        result.snippets.push_back(s);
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
        else if (o >= 0)
            ++result.removed;
    }
    auto putKeptAfter = [&](size_t slot) {
        for (int b : keptAfter[slot]) {
            const int at = put(own[size_t(mine.fate[size_t(b)])]);
            result.conflicts.push_back({MergeConflictKind::ChangedHereDeletedThere, -1, at});
        }
    };

    // Additions both sides made alike are one addition.
    std::vector<int> addedByFile(size_t(identities.count()), 0);
    putKeptAfter(0);
    for (size_t f = 0; f < file.size(); ++f) {
        const int b = theirs.origin[f];
        if (b < 0) {
            put(file[f]);
            ++addedByFile[size_t(fileIds[f])];
            ++result.added;
        } else if (!theirs.changed[size_t(b)]) {
            if (const int o = mine.fate[size_t(b)]; o >= 0)
                put(own[size_t(o)]);
        } else {
            const int o = mine.fate[size_t(b)];
            const int at = put(file[f]);
            const bool alike = o >= 0 && ownIds[size_t(o)] == fileIds[f];
            result.changed += !alike;
            if (o < 0) {
                result.conflicts.push_back({MergeConflictKind::DeletedHereChangedThere, at, -1});
            } else if (mine.changed[size_t(b)] && !alike) {
                const int ownAt = put(own[size_t(o)]);
                result.conflicts.push_back({MergeConflictKind::ChangedOnBoth, at, ownAt});
            }
        }
        putKeptAfter(f + 1);
    }
    for (size_t o = 0; o < own.size(); ++o) {
        if (mine.origin[o] >= 0)
            continue;
        if (int &same = addedByFile[size_t(ownIds[o])]; same > 0) {
            --same;
            --result.added; // it came from both sides: nothing new came in
            continue;
        }
        put(own[o]);
    }

    if (hints.ownSorted || mine.reordered) {
        result.sorted = true;
        const std::vector<int> order = titleOrder(result.snippets);
        std::vector<int> where(order.size());
        for (size_t k = 0; k < order.size(); ++k)
            where[size_t(order[k])] = int(k);
        applyOrder(result.snippets, order);
        for (MergeConflict &c : result.conflicts) {
            if (c.filePosition >= 0)
                c.filePosition = where[size_t(c.filePosition)];
            if (c.ownPosition >= 0)
                c.ownPosition = where[size_t(c.ownPosition)];
        }
        std::sort(result.conflicts.begin(), result.conflicts.end(), [](const MergeConflict &a, const MergeConflict &b) {
            return std::max(a.filePosition, a.ownPosition) < std::max(b.filePosition, b.ownPosition);
        });
    }
    if (result.snippets.empty())
        result.snippets.resize(1);
    return result;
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
