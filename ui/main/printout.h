// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The printout of the library: a heading, then one block of lines for each
// snippet printed.

#include "library/model/snippetlibrary.h"
#include "platform/printdocument.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace snip {

// Indexes of the entries of the File > Print submenu.
constexpr int kPrintAll = 1;     // "&All"
constexpr int kPrintCurrent = 2; // "&Current Snippet"; any index but 1 means this

// The column the values after "Title:" and "Keywords:" start in.
constexpr int kPrintValueColumn = 15;

// The pieces of a text between its line breaks: CR LF, a lone LF and a lone
// CR each end a line. A text without breaks is one piece; a break at the end
// leaves an empty last piece, since the next text starts on a new line.
QStringList splitLineBreaks(const QString &text);

// The lines printed by File > Print: for index 1 every snippet in library
// order, for any other index the snippet at selectedPosition (the selected
// line of the title list) alone. The heading ("Tolvane Snipwarden") and two
// empty lines come first; then for each snippet: "Title:", a step to column
// 15 and the title; "Keywords:", the step and the keywords; an empty line;
// the code, one line for each of its lines; an empty line; the separator
// (fifty equals signs); an empty line.
//
// Texts are split at their line breaks (CR LF, lone LF, lone CR), so every
// line of the result is one printed line; empty texts add no item, and an
// empty line has no items (empty code gives one empty line).
//
// Empty (std::nullopt) when there is nothing to print: a current snippet was
// asked for with no selection (selectedPosition < 0) or a position outside
// the library. The caller then prints nothing and says nothing.
std::optional<PrintDocument> composePrintout(const SnippetLibrary &lib, int index, int selectedPosition);

} // namespace snip
