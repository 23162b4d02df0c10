#pragma once
// Changes to the library in memory: delete, sort by title, and the record
// half of storing the editor's texts. The title list and the labels are the
// main window's business.

#include "library/snippetlibrary.h"

#include <QStringView>
#include <vector>

namespace snip {

// Removes the snippet at position p (0 <= p <= LastIndex), moving the later
// ones down, and sets Dirty. The only snippet is not removed: its texts are
// emptied instead, so the library keeps one entry. Returns the position to
// select afterwards: p - 1, or 0.
int deleteSnippet(Library &lib, int p);

// Orders the records by title, character code by character code, exactly as
// the exchange procedure below would, equal titles included, but in
// O(n log n). Dirty is left alone.
void sortByTitle(Library &lib);

// The exchange procedure itself: for i < j, swap records i and j whenever
// title i compares greater than title j. Quadratic; kept as the reference.
void sortByTitleExchange(Library &lib);

// The permutation the exchange procedure gives: result[k] is the original
// position of the record that ends at position k.
std::vector<int> exchangeSortOrder(const std::vector<QStringView> &titles);

// Appends one blank record (LastIndex + 1) unless the library is full.
// Returns the new last position, or -1 when it already holds kMaxSnippets.
int appendBlankSnippet(Library &lib);

// True when storing from the editor adds a snippet rather than replacing one.
inline bool editModeAdds(QStringView editMode) { return editMode == u"new"; }

} // namespace snip
