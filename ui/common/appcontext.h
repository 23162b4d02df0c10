#pragma once
// What the windows share for the whole run: the library, the edit mode, the
// settings, the desktop services, the message boxes and the program's folder.

#include "library/snippetlibrary.h"

#include <QString>

namespace snip {

class SettingsStore;
class Desktop;
class Prompter;

struct AppContext
{
    SettingsStore &settings;
    Desktop &desktop;
    Prompter &prompter;
    QString programDir; // the folder of the executable: library, credits, sound

    Library library;
    QString EditMode; // "new" or "edit", set just before the editor opens
};

} // namespace snip
