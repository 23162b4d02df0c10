// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's menu bar and its pop-up menu, built from one table of
// object names, captions, shortcuts and handlers.

class QAction;
class QMenu;
class QMenuBar;

namespace snip {

class frmMain;

// Every item, each member named as the item's object name.
struct MenuItems
{
    QAction *mnuFileNew = nullptr;
    QAction *mnuFileSave = nullptr;
    QAction *mnuFilePrintCode_1 = nullptr; // all
    QAction *mnuFilePrintCode_2 = nullptr; // the current snippet
    QAction *mnuFileExit = nullptr;
    QAction *mnuEditProperties = nullptr;
    QAction *mnuEditCopy = nullptr;
    QAction *mnuEditDelete = nullptr;
    QAction *mnuEditSort = nullptr;
    QAction *mnuOptionsMinimize = nullptr;
    QAction *mnuOptionsConfirm = nullptr;
    QAction *mnuOptionsTop = nullptr;
    QAction *mnuOptionsSearchChoice_0 = nullptr; // All
    QAction *mnuOptionsSearchChoice_1 = nullptr; // Key
    QAction *mnuOptionsSearchChoice_2 = nullptr; // Title
    QAction *mnuOptionsSearchChoice_3 = nullptr; // Code
    QAction *mnuOptionsStartTop = nullptr;
    QAction *mnuOptionsStartCurrent = nullptr;
    QAction *mnuHelpContent = nullptr;
    QAction *mnuHelpBreak = nullptr;
    QAction *mnuHelpAbout = nullptr;
    QAction *mnuListPopupNew = nullptr;
    QAction *mnuListPopUpCopy = nullptr;
    QAction *mnuListPopUpDelete = nullptr;
    QAction *mnuListPopUpEdit = nullptr;
    QAction *mnuListPopUpSort = nullptr;
    QAction *mnuListPopUpMinimize = nullptr;
};

// Fills the menu bar and the pop-up menu and connects every item to its
// handler on the window. Shortcuts act anywhere in the window. The radio
// sets of Options (Search Location, Search Starting Point) are exclusive
// action groups.
MenuItems buildMainMenus(frmMain &window, QMenuBar *bar, QMenu *popup);

} // namespace snip
