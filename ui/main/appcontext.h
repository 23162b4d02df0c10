// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the main window and the program's entry share for the whole run:
// the library, the edit mode, the settings, the desktop services, the
// printer, the message boxes, the program's folder, the lock on its
// library and the files its session reads and writes. The other windows
// get only the parts they use.

#include "library/file/libraryfile.h"
#include "library/model/snippetlibrary.h"
#include "library/sync/librarylock.h"
#include "library/sync/librarysession.h"
#include "ui/dialogs/editorhost.h"

#include <QString>

namespace snip {

class SettingsStore;
class Desktop;
class Printer;
class Prompter;

struct AppContext
{
    AppContext(SettingsStore &settings, Desktop &desktop, Printer &printer, Prompter &prompter,
               QString programDir)
        : settings(settings), desktop(desktop), printer(printer), prompter(prompter),
          programDir(std::move(programDir)),
          libraryLock(this->programDir, LockTimes::fromEnvironment(), MachineIdentity::thisMachine(), lockHolds)
    {
    }

    SettingsStore &settings;
    Desktop &desktop;
    Printer &printer;
    Prompter &prompter;
    QString programDir; // the folder of the executable: library, credits, sound
    LockHolds lockHolds;     // the locks this copy holds, each held once (the library's, a recovery file's)
    LibraryLock libraryLock; // marks the library as open in this copy (taken at start-up)

    SnippetLibrary library;
    EditMode editMode = EditMode::Edit; // set just before the editor opens
    SessionFiles files; // the files the library's session reads and writes
    SaveFileFactory &saveFile = files.saveFile;             // the file a save writes; the real one when empty
    ReadFileFactory &readFile = files.readFile;             // the file the start-up reads; the real one when empty
    LibraryReadAhead *&libraryReadAhead = files.readAhead; // its bytes read while the program started, if any
};

} // namespace snip
