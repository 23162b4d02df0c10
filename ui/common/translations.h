// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's texts hold counts as %n with a form for one and for many;
// the English forms come from the translation built into the program.

namespace snip {

// Installs the program's translations in the application (call once, after
// the application object exists). False when they could not be loaded:
// the texts then show their source forms, "(s)" and all.
bool installTranslations();

} // namespace snip
