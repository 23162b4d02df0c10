// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The default printer, used without a dialog: a document of lines goes to it
// as one job.

#include "core/outcome.h"
#include "platform/printdocument.h"

namespace snip {

enum class PrintProblem {
    NoPrinter,        // the print service runs and knows no printer at all
    NoDefaultPrinter, // printers exist, none is the default
    CannotOpen,       // the printer could not be opened
    CannotWriteFile,  // the output file could not be written
    CannotStartPage,  // a new page could not be started
    PrinterError,     // the printer reported an error at the end of the job
    Cancelled,        // the job was cancelled
    Refused,          // the print server refused the job (a queue that accepts no jobs, say)
    NotHandedOver,    // the job's document did not reach the print server in full
    NoPrintSupport,   // the program's print support could not be loaded (reason: why)
    NoPrintService,   // the print service could not be reached (reason: why; detail: where it was looked for)
};
using PrintOutcome = Outcome<PrintProblem>;

class Printer
{
public:
    virtual ~Printer() = default;
    // Sends the document to the default printer at once and returns once
    // the printer's server has taken the job or said why not. An empty
    // document prints nothing and succeeds.
    virtual PrintOutcome print(const PrintDocument &doc) = 0;
};

} // namespace snip
