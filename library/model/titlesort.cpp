// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/model/titlesort.h"

#include <algorithm>
#include <numeric>

namespace snip {

namespace {

// Counts of marked positions, for "how many smaller titles lie between".
class Fenwick
{
public:
    explicit Fenwick(int n) : m_tree(size_t(n) + 1, 0) {}
    void add(int pos)
    {
        for (int i = pos + 1; i < int(m_tree.size()); i += i & -i)
            ++m_tree[size_t(i)];
    }
    int prefix(int pos) const // marks at positions < pos
    {
        int sum = 0;
        for (int i = pos; i > 0; i -= i & -i)
            sum += m_tree[size_t(i)];
        return sum;
    }
    int between(int lo, int hi) const { return hi > lo ? prefix(hi) - prefix(lo) : 0; } // [lo, hi)

private:
    std::vector<int> m_tree;
};

} // namespace

// How the exchange procedure treats equal titles.
//
// Pass i carries the smallest title of positions i.. to position i; on the way
// every strictly smaller title found ("record low") takes the place of the one
// before it. A title k only ever moves as a record low, and restricted to the
// records whose titles are <= k the procedure behaves exactly like the same
// procedure run on that subsequence alone. There, a record with title k can be
// a record low only at the head; it then jumps to the first smaller title
// behind it, past the other k's in front of that one. So the records with
// title k form a run that starts at the first of them; each smaller title
// that comes after the run has started rotates the run by one (its first
// record goes to its end), and each further k joins the run at its end. The
// order of the run once every smaller title has been carried out is the final
// order of the k's. Only the number of smaller titles between two k's matters,
// which a Fenwick tree over positions gives when the groups are taken in
// ascending order.
std::vector<int> exchangeSortOrder(const std::vector<QStringView> &titles)
{
    const int n = int(titles.size());
    std::vector<int> byTitle(static_cast<size_t>(n));
    std::iota(byTitle.begin(), byTitle.end(), 0);
    std::stable_sort(byTitle.begin(), byTitle.end(),
                     [&](int a, int b) { return titles[size_t(a)].compare(titles[size_t(b)]) < 0; });

    std::vector<int> result;
    result.reserve(size_t(n));
    Fenwick smaller(n);
    // The run as a circular doubly linked list over group members.
    std::vector<int> next, prev;
    for (int g = 0; g < n;) {
        int e = g + 1;
        while (e < n && titles[size_t(byTitle[size_t(g)])] == titles[size_t(byTitle[size_t(e)])])
            ++e;
        const int m = e - g;
        if (m == 1) {
            result.push_back(byTitle[size_t(g)]);
        } else {
            const int *pos = &byTitle[size_t(g)]; // ascending original positions
            next.assign(size_t(m), 0);
            prev.assign(size_t(m), 0);
            int head = 0;
            int size = 1;
            next[0] = prev[0] = 0;
            auto rotate = [&](long long r) {
                r %= size;
                if (r <= size / 2) {
                    while (r-- > 0)
                        head = next[size_t(head)];
                } else {
                    for (long long back = size - r; back > 0; --back)
                        head = prev[size_t(head)];
                }
            };
            for (int k = 1; k < m; ++k) {
                rotate(smaller.between(pos[k - 1] + 1, pos[k]));
                // Join at the end of the run: just before its head.
                const int tail = prev[size_t(head)];
                next[size_t(tail)] = k;
                prev[size_t(k)] = tail;
                next[size_t(k)] = head;
                prev[size_t(head)] = k;
                ++size;
            }
            rotate(smaller.between(pos[m - 1] + 1, n));
            for (int k = 0, at = head; k < m; ++k, at = next[size_t(at)])
                result.push_back(pos[at]);
        }
        for (int k = g; k < e; ++k)
            smaller.add(byTitle[size_t(k)]);
        g = e;
    }
    return result;
}

} // namespace snip
