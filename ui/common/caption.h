// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's name as window captions show it.

#include <QString>

namespace snip {

// The designed caption of the main window, also the caption of the splash
// and About windows and of messages that have no caption of their own.
QString programCaption();

// The main window's caption once loaded: "Tolvane Snipwarden   Version: 1.8.31".
QString mainCaption();

// The version as the splash window and the credits name it to people:
// "Version 1.8", its major and minor numbers. The main window's caption
// adds the revision (1.8.31, as designed); the archive and the software
// centre's metainfo carry the whole file version, 1.8.0.31. All of them
// come from project(VERSION) in CMakeLists.txt.
QString versionText();

} // namespace snip
