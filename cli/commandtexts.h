// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the command line says, in the program's words: its usage, and the
// messages it puts on standard error.

#include "cli/commandlibrary.h"
#include "library/file/snippetexchange.h"

#include <QString>

namespace snip {

// The usage, as --help prints it and as wrong use shows it.
QString usageText();

// Wrong use: what was wrong, and a pointer to the usage.
QString wrongUseText(const QString &what);

// The texts of wrong use.
QString unknownCommandText(const QString &command);
QString missingArgumentText(const QString &what);
QString unknownOptionText(const QString &command, const QString &option);
QString argumentNotUtf8Text(int argument, qsizetype offset);
QString tooManyArgumentsText();
QString badNumberText(const QString &given);
QString badSearchLocationText(const QString &given);

// A command that could not read or change the library.
QString commandFailureText(const CommandOutcome &outcome);

// Input refused, or an export that could not be written.
QString exchangeFailureText(const Failure<ExchangeProblem> &f);

// What the commands found nothing for.
QString searchNotFoundText();
QString noSuchTitleText(const QString &title);
QString noSuchNumberText(int number, int count);

// What an import did.
QString importedText(const ImportCounts &counts);

// The save stands; the version it found on disk, which kept changing while
// it saved, was kept beside the library as the conflict copy `copy`.
QString versionKeptAsConflictCopyText(const QString &copy);

// The save stands, but this machine's record of versions could not note it.
QString versionRecordNotWrittenText(const QString &why);

// The name of standard input where a message names a file.
QString standardInputName();

} // namespace snip
