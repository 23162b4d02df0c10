// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding the next snippet whose chosen field contains the search text.

#include "library/model/snippetlibrary.h"

#include <QString>
#include <QStringView>

namespace snip {

enum class SearchLocation { All = 0, Key = 1, Title = 2, Code = 3 };

// Where a search begins: 0 from the top, otherwise after the selected
// position unless that is the last one (or nothing is selected).
int searchStartPosition(bool fromTop, int selected, int lastPosition);

// The search text lower-cased, with leading and trailing spaces removed.
QString searchNeedle(QStringView typed);

// The lower-case mapping used on both sides: one code point to one, the
// Unicode simple lower-case mapping.
QString lowerCased(QStringView text);

// True when needle (already lower-cased) occurs in the lower-cased candidate,
// which is the concatenation of the given parts. An empty candidate matches
// nothing, not even an empty needle.
bool candidateContains(std::initializer_list<QStringView> parts, QStringView needle);

// The first position from start to the last one whose candidate matches, or
// -1.
int findSnippet(const SnippetLibrary &lib, int start, QStringView needle, SearchLocation where);

} // namespace snip
