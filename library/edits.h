// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ordering snippets by title. SnippetLibrary::sortByTitle uses these; the
// exchange procedure itself is kept as the reference that defines the order.

#include "library/snippetlibrary.h"

#include <QStringView>
#include <vector>

namespace snip {

// Orders the records by title, character code by character code, exactly as
// the exchange procedure below would, equal titles included, but in
// O(n log n).
void sortRecordsByTitle(std::vector<SnippetRecord> &records);

// The exchange procedure itself: for i < j, swap records i and j whenever
// title i compares greater than title j. Quadratic; kept as the reference.
void sortRecordsByTitleExchange(std::vector<SnippetRecord> &records);

// The permutation the exchange procedure gives: result[k] is the original
// position of the record that ends at position k.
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
