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

} // namespace snip
