// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/mainmenu.h"

#include "ui/main/frmmain.h"
#include "ui/main/printout.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <vector>

namespace snip {
namespace {

using Handler = void (*)(frmMain &);
using IndexedHandler = void (*)(frmMain &, int);

// A handler of the window as a plain function; what it returns is not used.
template <auto method>
void call(frmMain &w)
{
    (w.*method)();
}
// The same for a handler that takes an item's number. The method is a template argument, so each
// use gives a distinct plain function whose address can stand in the table.
template <auto method>
void callIndexed(frmMain &w, int index)
{
    (w.*method)(index);
}

// One row of the menu table. The kind decides which fields count: Menu and SubMenu rows use only
// name and caption, End rows use neither, and the item rows also need a member to store the action
// in and one of the two handlers.
struct MenuEntry
{
    // Radio: a checkable item of the radio set that the items of the same
    // kind in a row make; PopupCheck: a checkable pop-up item.
    enum Kind { Menu, SubMenu, End, Item, Check, Radio, Popup, PopupCheck };
    Kind kind;
    // Becomes the object name of the menu or action; null only in End rows.
    const char *name;
    // The untranslated source text; caption() looks up the translation.
    const char *caption;
    // The member of MenuItems that receives the action. buildMainMenus writes through it without a
    // check, so every row that makes an action must set it.
    QAction *MenuItems::*item = nullptr;
    // The default equals none and means that no shortcut is set.
    QKeyCombination shortcut = {};
    // Tried before indexed: in a row that set both, only this one would be connected.
    Handler handler = nullptr;
    IndexedHandler indexed = nullptr; // item arrays: the handler receives the index
    int index = 0;
};

// Fills the shortcut column of rows that have no shortcut but need the columns after it, since the
// rows are initialized by position. It is also the value that a row's shortcut is compared with.
constexpr QKeyCombination none{};

// Menus nest until their End; the pop-up menu's items come last. The
// captions are texts of the main window, translated as it shows them.
const MenuEntry kMenuTree[] = {
    {MenuEntry::Menu, "mnuFile", QT_TRANSLATE_NOOP("snip::frmMain", "&File")},
    {MenuEntry::Item, "mnuFileNew", QT_TRANSLATE_NOOP("snip::frmMain", "&New Snippet"), &MenuItems::mnuFileNew, Qt::CTRL | Qt::Key_N, &call<&frmMain::mnuFileNew_Click>},
    {MenuEntry::Item, "mnuFileSave", QT_TRANSLATE_NOOP("snip::frmMain", "&Save"), &MenuItems::mnuFileSave, Qt::CTRL | Qt::Key_S, &call<&frmMain::mnuFileSave_Click>},
    {MenuEntry::SubMenu, "mnuFilePrint", QT_TRANSLATE_NOOP("snip::frmMain", "&Print")},
    {MenuEntry::Item, "mnuFilePrintCode_1", QT_TRANSLATE_NOOP("snip::frmMain", "&All"), &MenuItems::mnuFilePrintCode_1, none, nullptr, &callIndexed<&frmMain::mnuFilePrintCode_Click>, kPrintAll},
    {MenuEntry::Item, "mnuFilePrintCode_2", QT_TRANSLATE_NOOP("snip::frmMain", "&Current Snippet"), &MenuItems::mnuFilePrintCode_2, Qt::CTRL | Qt::Key_P, nullptr, &callIndexed<&frmMain::mnuFilePrintCode_Click>, kPrintCurrent},
    {MenuEntry::End, nullptr, nullptr},
    {MenuEntry::Item, "mnuFileExit", QT_TRANSLATE_NOOP("snip::frmMain", "E&xit"), &MenuItems::mnuFileExit, none, &call<&frmMain::mnuFileExit_Click>},
    {MenuEntry::End, nullptr, nullptr},

    {MenuEntry::Menu, "mnuEdit", QT_TRANSLATE_NOOP("snip::frmMain", "&Edit")},
    {MenuEntry::Item, "mnuEditProperties", QT_TRANSLATE_NOOP("snip::frmMain", "Snippet &Properties"), &MenuItems::mnuEditProperties, none, &call<&frmMain::mnuEditProperties_Click>},
    {MenuEntry::Item, "mnuEditCopy", QT_TRANSLATE_NOOP("snip::frmMain", "&Copy"), &MenuItems::mnuEditCopy, Qt::CTRL | Qt::Key_C, &call<&frmMain::mnuEditCopy_Click>},
    {MenuEntry::Item, "mnuEditDelete", QT_TRANSLATE_NOOP("snip::frmMain", "&Delete"), &MenuItems::mnuEditDelete, QKeyCombination(Qt::Key_Delete), &call<&frmMain::mnuEditDelete_Click>},
    {MenuEntry::Item, "mnuEditSort", QT_TRANSLATE_NOOP("snip::frmMain", "&Sort by Title"), &MenuItems::mnuEditSort, none, &call<&frmMain::mnuEditSort_Click>},
    {MenuEntry::End, nullptr, nullptr},

    {MenuEntry::Menu, "mnuOptions", QT_TRANSLATE_NOOP("snip::frmMain", "&Options")},
    {MenuEntry::Check, "mnuOptionsMinimize", QT_TRANSLATE_NOOP("snip::frmMain", "&Minimize on Copy"), &MenuItems::mnuOptionsMinimize, none, &call<&frmMain::mnuOptionsMinimize_Click>},
    {MenuEntry::Check, "mnuOptionsConfirm", QT_TRANSLATE_NOOP("snip::frmMain", "&Confirm on delete"), &MenuItems::mnuOptionsConfirm, none, &call<&frmMain::mnuOptionsConfirm_Click>},
    {MenuEntry::Check, "mnuOptionsTop", QT_TRANSLATE_NOOP("snip::frmMain", "&Always on Top"), &MenuItems::mnuOptionsTop, none, &call<&frmMain::mnuOptionsTop_Click>},
    {MenuEntry::SubMenu, "mnuOptionsSearch", QT_TRANSLATE_NOOP("snip::frmMain", "&Search Location")},
    {MenuEntry::Radio, "mnuOptionsSearchChoice_0", QT_TRANSLATE_NOOP("snip::frmMain", "All"), &MenuItems::mnuOptionsSearchChoice_0, none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 0},
    {MenuEntry::Radio, "mnuOptionsSearchChoice_1", QT_TRANSLATE_NOOP("snip::frmMain", "Key"), &MenuItems::mnuOptionsSearchChoice_1, none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 1},
    {MenuEntry::Radio, "mnuOptionsSearchChoice_2", QT_TRANSLATE_NOOP("snip::frmMain", "Title"), &MenuItems::mnuOptionsSearchChoice_2, none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 2},
    {MenuEntry::Radio, "mnuOptionsSearchChoice_3", QT_TRANSLATE_NOOP("snip::frmMain", "Code"), &MenuItems::mnuOptionsSearchChoice_3, none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 3},
    {MenuEntry::End, nullptr, nullptr},
    {MenuEntry::SubMenu, "mnuOptionsStart", QT_TRANSLATE_NOOP("snip::frmMain", "&Search Starting Point")},
    {MenuEntry::Radio, "mnuOptionsStartTop", QT_TRANSLATE_NOOP("snip::frmMain", "Top"), &MenuItems::mnuOptionsStartTop, none, &call<&frmMain::mnuOptionsStartTop_Click>},
    {MenuEntry::Radio, "mnuOptionsStartCurrent", QT_TRANSLATE_NOOP("snip::frmMain", "Current"), &MenuItems::mnuOptionsStartCurrent, none, &call<&frmMain::mnuOptionsStartCurrent_Click>},
    {MenuEntry::End, nullptr, nullptr},
    {MenuEntry::End, nullptr, nullptr},

    {MenuEntry::Menu, "mnuHelp", QT_TRANSLATE_NOOP("snip::frmMain", "&Help")},
    {MenuEntry::Item, "mnuHelpContent", QT_TRANSLATE_NOOP("snip::frmMain", "&Content"), &MenuItems::mnuHelpContent, none, &call<&frmMain::mnuHelpContent_Click>},
    {MenuEntry::Item, "mnuHelpBreak", QT_TRANSLATE_NOOP("snip::frmMain", "&Take a Break"), &MenuItems::mnuHelpBreak, none, &call<&frmMain::mnuHelpBreak_Click>},
    {MenuEntry::Item, "mnuHelpAbout", QT_TRANSLATE_NOOP("snip::frmMain", "&About"), &MenuItems::mnuHelpAbout, none, &call<&frmMain::mnuHelpAbout_Click>},
    {MenuEntry::End, nullptr, nullptr},

    // The pop-up menu: each item only calls the handler of its main-menu item.
    {MenuEntry::Popup, "mnuListPopupNew", QT_TRANSLATE_NOOP("snip::frmMain", "New"), &MenuItems::mnuListPopupNew, none, &call<&frmMain::mnuFileNew_Click>},
    {MenuEntry::Popup, "mnuListPopUpCopy", QT_TRANSLATE_NOOP("snip::frmMain", "Copy"), &MenuItems::mnuListPopUpCopy, none, &call<&frmMain::mnuEditCopy_Click>},
    {MenuEntry::Popup, "mnuListPopUpDelete", QT_TRANSLATE_NOOP("snip::frmMain", "Delete"), &MenuItems::mnuListPopUpDelete, none, &call<&frmMain::mnuEditDelete_Click>},
    {MenuEntry::Popup, "mnuListPopUpEdit", QT_TRANSLATE_NOOP("snip::frmMain", "Edit"), &MenuItems::mnuListPopUpEdit, none, &call<&frmMain::mnuEditProperties_Click>},
    {MenuEntry::Popup, "mnuListPopUpSort", QT_TRANSLATE_NOOP("snip::frmMain", "Sort"), &MenuItems::mnuListPopUpSort, none, &call<&frmMain::mnuEditSort_Click>},
    {MenuEntry::PopupCheck, "mnuListPopUpMinimize", QT_TRANSLATE_NOOP("snip::frmMain", "Minimize on Copy"), &MenuItems::mnuListPopUpMinimize, none, &call<&frmMain::mnuListPopUpMinimize_Click>},
};

// Translates when the menus are built, not when the table is initialized. The context given to
// QT_TRANSLATE_NOOP in the table has to be the one frmMain::tr uses, or the lookup finds nothing
// and the English text is shown.
QString caption(const MenuEntry &e)
{
    return frmMain::tr(e.caption);
}

} // namespace

// Walks the table once, from top to bottom, so the order of the rows is the order on screen. The
// stack of open menus tells where the next item goes; pop-up rows bypass it and go to the given
// pop-up menu.
MenuItems buildMainMenus(frmMain &window, QMenuBar *bar, QMenu *popup)
{
    MenuItems items;
    std::vector<QMenu *> open; // the menus being filled, innermost last
    QActionGroup *radioSet = nullptr; // the one being filled
    for (const MenuEntry &e : kMenuTree) {
        // Any other kind ends the current set. The End and SubMenu rows between the four search
        // choices and the two starting points therefore split them into two groups, and marking
        // Top does not unmark Key.
        if (e.kind != MenuEntry::Radio)
            radioSet = nullptr;
        // End rows have a null name, which becomes an empty string that is not used.
        const QString name = QString::fromLatin1(e.name ? e.name : "");
        switch (e.kind) {
        case MenuEntry::Menu:
        case MenuEntry::SubMenu: {
            // A SubMenu goes into the innermost open menu, so it must stand between a Menu row and
            // that menu's End; back() needs a stack that is not empty.
            QMenu *m = e.kind == MenuEntry::Menu ? bar->addMenu(caption(e)) : open.back()->addMenu(caption(e));
            m->setObjectName(name);
            // The action that shows the menu in its parent gets a name of its own, such as
            // "mnuFileItem" for "mnuFile", so that a search by object name can tell the two apart.
            m->menuAction()->setObjectName(name + QStringLiteral("Item"));
            open.push_back(m);
            break;
        }
        case MenuEntry::End:
            // Returns to the enclosing menu: after the End of mnuFilePrint, mnuFileExit lands in
            // mnuFile again.
            open.pop_back();
            break;
        case MenuEntry::Item:
        case MenuEntry::Check:
        case MenuEntry::Radio:
        case MenuEntry::Popup:
        case MenuEntry::PopupCheck: {
            const bool inPopup = e.kind == MenuEntry::Popup || e.kind == MenuEntry::PopupCheck;
            // The pop-up rows follow the last End, when the stack is empty; the condition keeps
            // back() from being called for them.
            QMenu *menu = inPopup ? popup : open.back();
            // The window is the parent because QMenu::addAction does not take ownership of an
            // action handed to it.
            auto *a = new QAction(caption(e), &window);
            a->setObjectName(name);
            a->setCheckable(e.kind == MenuEntry::Check || e.kind == MenuEntry::Radio || e.kind == MenuEntry::PopupCheck);
            if (e.kind == MenuEntry::Radio) {
                // The group is made at the first radio row of a run and shared by the rest. A
                // QActionGroup is exclusive unless told otherwise, so marking one item unmarks the
                // others.
                if (!radioSet)
                    radioSet = new QActionGroup(menu);
                radioSet->addAction(a);
            }
            if (e.shortcut != none) {
                a->setShortcut(QKeySequence(e.shortcut));
                a->setShortcutContext(Qt::WindowShortcut);
            }
            // triggered comes from the user's choice or trigger(), not from setChecked(), so
            // setting a mark in code does not run the handler. For a checkable item the mark has
            // already flipped when the handler runs. The window is the context object, so the
            // connection ends with it.
            if (e.handler)
                QObject::connect(a, &QAction::triggered, &window, [&window, h = e.handler] { h(window); });
            else if (e.indexed)
                QObject::connect(a, &QAction::triggered, &window,
                                 [&window, h = e.indexed, i = e.index] { h(window, i); });
            menu->addAction(a);
            // Stores the action under the member named in the row, which is how callers reach it
            // later.
            items.*e.item = a;
            break;
        }
        }
    }
    // Every Menu and SubMenu row needs its own End; a missing one shows here in builds where
    // Q_ASSERT is active.
    Q_ASSERT(open.empty());
    return items;
}

} // namespace snip
