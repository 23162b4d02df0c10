// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Printing through Qt's print support: the document is drawn for the default
// printer into a PDF file, which goes to the printer's CUPS queue through
// the CUPS API (cupsjob.h), so that a refused job is reported.

#include "platform/printer.h"

class QPrinter;

namespace snip {

class QtPrinter : public Printer
{
public:
    PrintOutcome print(const PrintDocument &doc) override;
};

// Draws the document on the printer, in the painter's default font, from the
// top-left corner of the printable area, one document line below the other;
// a new page starts whenever the next line would not fit. Lines are neither
// wrapped nor cut.
//
// A column step moves the print position to that column, counted in the
// font's average character width from the left edge, so that values after
// labels of different lengths start in the same place. When the position is
// already past that column, it moves on to the next multiple of the column
// (a step to column 15 at column 17 goes to column 30), as tab stops every
// 15 columns would; it never moves back. A step to column 0 or less does
// nothing.
//
// An empty document draws nothing and starts no job. The failure's detail
// names the printer or the output file.
PrintOutcome drawDocument(QPrinter &printer, const PrintDocument &doc);

} // namespace snip
