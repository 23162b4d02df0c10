#pragma once
// What the windows share for the whole run: the library, the edit mode, the
// settings, the desktop services, the printer, the message boxes and the
// program's folder.

#include "library/libraryfile.h"
#include "library/snippetlibrary.h"

#include <QString>

namespace snip {

class SettingsStore;
class Desktop;
class Printer;
class Prompter;

// How the open editor was filled, and what its Save does: New adds a
// snippet, Edit replaces the selected one.
enum class EditMode { New, Edit };

struct AppContext
{
    AppContext(SettingsStore &settings, Desktop &desktop, Printer &printer, Prompter &prompter,
               QString programDir)
        : settings(settings), desktop(desktop), printer(printer), prompter(prompter),
          programDir(std::move(programDir))
    {
    }

    SettingsStore &settings;
    Desktop &desktop;
    Printer &printer;
    Prompter &prompter;
    QString programDir; // the folder of the executable: library, credits, sound

    SnippetLibrary library;
    EditMode editMode = EditMode::Edit; // set just before the editor opens
    SaveFileFactory saveFile;           // the file a save writes; the real one when empty
};

} // namespace snip
