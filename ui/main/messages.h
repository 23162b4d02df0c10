#pragma once
// The main window's messages about the library file and the printer, in the
// program's words, composed from what failed and the system's reason.

#include "library/libraryfile.h"
#include "platform/printer.h"

#include <QString>

namespace snip {

// What the user is told at start-up when the library could not be read.
QString readFailureText(const ReadOutcome &outcome);

QString saveFailureText(const Failure<SaveProblem> &failure);

QString printFailureText(const Failure<PrintProblem> &failure);

} // namespace snip
