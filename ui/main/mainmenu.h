// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's menu bar and its pop-up menu, built from one table of
// object names, captions, shortcuts and handlers.

#include <QHash>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;

namespace snip {

class frmMain;

// Every item by its object name ("mnuFileNew", "mnuFilePrintCode_1", ...).
using MenuItems = QHash<QString, QAction *>;

// Fills the menu bar and the pop-up menu and connects every item to its
// handler on the window. Shortcuts act anywhere in the window.
MenuItems buildMainMenus(frmMain &window, QMenuBar *bar, QMenu *popup);

} // namespace snip
