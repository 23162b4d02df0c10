// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line: snipwarden list, find, show, add, export and import,
// --help and --version. A command runs without a window and without a
// display, prints in UTF-8 whatever the locale, says what went wrong on
// standard error in the program's words, and ends with its status.

namespace snip {

// The exit statuses of a command.
enum CommandStatus {
    kStatusDone = 0,
    kStatusNotFound = 1,
    kStatusWrongUse = 2,
    kStatusFailed = 3, // the library could not be read or written, or the input was refused
};

// Whether these arguments name a command (or --help, --version). No
// arguments, and options of the toolkit's own (-platform, -display, ...),
// start the window.
bool isCommandLine(int argc, char **argv);

// Runs the command the arguments name on the library beside the program,
// and returns its exit status. Makes its own application object (no
// window system); nothing of the toolkit's own goes to standard error.
int runCommand(int argc, char **argv);

} // namespace snip
