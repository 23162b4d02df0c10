// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ordering snippets by title, exactly as the exchange procedure does: for
// i < j, swap snippets i and j whenever title i compares greater than title
// j. SnippetLibrary::sortByTitle uses these.

#include <QStringView>
#include <vector>

namespace snip {

// The permutation the exchange procedure gives, in O(n log n): result[k] is
// the original position of the title that ends at position k.
std::vector<int> exchangeSortOrder(const std::vector<QStringView> &titles);

// Puts the items in that order: item k of the result is items[order[k]].
template <class T>
void applyOrder(std::vector<T> &items, const std::vector<int> &order)
{
    std::vector<T> ordered;
    ordered.reserve(order.size());
    for (int from : order)
        ordered.push_back(std::move(items[size_t(from)]));
    items = std::move(ordered);
}

} // namespace snip
