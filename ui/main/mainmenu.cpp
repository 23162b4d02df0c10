// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/mainmenu.h"

#include "ui/main/frmmain.h"
#include "ui/main/printout.h"

#include <QAction>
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
template <auto method>
void callIndexed(frmMain &w, int index)
{
    (w.*method)(index);
}

struct MenuEntry
{
    enum Kind { Menu, SubMenu, End, Item, Check, Popup };
    Kind kind;
    const char *name;
    const char *caption;
    QKeyCombination shortcut = {};
    Handler handler = nullptr;
    IndexedHandler indexed = nullptr; // item arrays: the handler receives the index
    int index = 0;
};

constexpr QKeyCombination none{};

// Menus nest until their End; the pop-up menu's items come last. The
// captions are texts of the main window, translated as it shows them.
const MenuEntry kMenuTree[] = {
    {MenuEntry::Menu, "mnuFile", QT_TRANSLATE_NOOP("snip::frmMain", "&File")},
    {MenuEntry::Item, "mnuFileNew", QT_TRANSLATE_NOOP("snip::frmMain", "&New Snippet"), Qt::CTRL | Qt::Key_N, &call<&frmMain::mnuFileNew_Click>},
    {MenuEntry::Item, "mnuFileSave", QT_TRANSLATE_NOOP("snip::frmMain", "&Save"), Qt::CTRL | Qt::Key_S, &call<&frmMain::mnuFileSave_Click>},
    {MenuEntry::SubMenu, "mnuFilePrint", QT_TRANSLATE_NOOP("snip::frmMain", "&Print")},
    {MenuEntry::Item, "mnuFilePrintCode_1", QT_TRANSLATE_NOOP("snip::frmMain", "&All"), none, nullptr, &callIndexed<&frmMain::mnuFilePrintCode_Click>, kPrintAll},
    {MenuEntry::Item, "mnuFilePrintCode_2", QT_TRANSLATE_NOOP("snip::frmMain", "&Current Snippet"), Qt::CTRL | Qt::Key_P, nullptr, &callIndexed<&frmMain::mnuFilePrintCode_Click>, kPrintCurrent},
    {MenuEntry::End, nullptr, nullptr},
    {MenuEntry::Item, "mnuFileExit", QT_TRANSLATE_NOOP("snip::frmMain", "E&xit"), none, &call<&frmMain::mnuFileExit_Click>},
    {MenuEntry::End, nullptr, nullptr},

    {MenuEntry::Menu, "mnuEdit", QT_TRANSLATE_NOOP("snip::frmMain", "&Edit")},
    {MenuEntry::Item, "mnuEditProperties", QT_TRANSLATE_NOOP("snip::frmMain", "Snippet &Properties"), none, &call<&frmMain::mnuEditProperties_Click>},
    {MenuEntry::Item, "mnuEditCopy", QT_TRANSLATE_NOOP("snip::frmMain", "&Copy"), Qt::CTRL | Qt::Key_C, &call<&frmMain::mnuEditCopy_Click>},
    {MenuEntry::Item, "mnuEditDelete", QT_TRANSLATE_NOOP("snip::frmMain", "&Delete"), QKeyCombination(Qt::Key_Delete), &call<&frmMain::mnuEditDelete_Click>},
    {MenuEntry::Item, "mnuEditSort", QT_TRANSLATE_NOOP("snip::frmMain", "&Sort by Title"), none, &call<&frmMain::mnuEditSort_Click>},
    {MenuEntry::End, nullptr, nullptr},

    {MenuEntry::Menu, "mnuOptions", QT_TRANSLATE_NOOP("snip::frmMain", "&Options")},
    {MenuEntry::Check, "mnuOptionsMinimize", QT_TRANSLATE_NOOP("snip::frmMain", "&Minimize on Copy"), none, &call<&frmMain::mnuOptionsMinimize_Click>},
    {MenuEntry::Check, "mnuOptionsConfirm", QT_TRANSLATE_NOOP("snip::frmMain", "&Confirm on delete"), none, &call<&frmMain::mnuOptionsConfirm_Click>},
    {MenuEntry::Check, "mnuOptionsTop", QT_TRANSLATE_NOOP("snip::frmMain", "&Always on Top"), none, &call<&frmMain::mnuOptionsTop_Click>},
    {MenuEntry::SubMenu, "mnuOptionsSearch", QT_TRANSLATE_NOOP("snip::frmMain", "&Search Location")},
    {MenuEntry::Check, "mnuOptionsSearchChoice_0", QT_TRANSLATE_NOOP("snip::frmMain", "All"), none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 0},
    {MenuEntry::Check, "mnuOptionsSearchChoice_1", QT_TRANSLATE_NOOP("snip::frmMain", "Key"), none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 1},
    {MenuEntry::Check, "mnuOptionsSearchChoice_2", QT_TRANSLATE_NOOP("snip::frmMain", "Title"), none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 2},
    {MenuEntry::Check, "mnuOptionsSearchChoice_3", QT_TRANSLATE_NOOP("snip::frmMain", "Code"), none, nullptr, &callIndexed<&frmMain::mnuOptionsSearchChoice_Click>, 3},
    {MenuEntry::End, nullptr, nullptr},
    {MenuEntry::SubMenu, "mnuOptionsStart", QT_TRANSLATE_NOOP("snip::frmMain", "&Search Starting Point")},
    {MenuEntry::Check, "mnuOptionsStartTop", QT_TRANSLATE_NOOP("snip::frmMain", "Top"), none, &call<&frmMain::mnuOptionsStartTop_Click>},
    {MenuEntry::Check, "mnuOptionsStartCurrent", QT_TRANSLATE_NOOP("snip::frmMain", "Current"), none, &call<&frmMain::mnuOptionsStartCurrent_Click>},
    {MenuEntry::End, nullptr, nullptr},
    {MenuEntry::End, nullptr, nullptr},

    {MenuEntry::Menu, "mnuHelp", QT_TRANSLATE_NOOP("snip::frmMain", "&Help")},
    {MenuEntry::Item, "mnuHelpContent", QT_TRANSLATE_NOOP("snip::frmMain", "&Content"), none, &call<&frmMain::mnuHelpContent_Click>},
    {MenuEntry::Item, "mnuHelpBreak", QT_TRANSLATE_NOOP("snip::frmMain", "&Take a Break"), none, &call<&frmMain::mnuHelpBreak_Click>},
    {MenuEntry::Item, "mnuHelpAbout", QT_TRANSLATE_NOOP("snip::frmMain", "&About"), none, &call<&frmMain::mnuHelpAbout_Click>},
    {MenuEntry::End, nullptr, nullptr},

    // The pop-up menu: each item only calls the handler of its main-menu item.
    {MenuEntry::Popup, "mnuListPopupNew", QT_TRANSLATE_NOOP("snip::frmMain", "New"), none, &call<&frmMain::mnuFileNew_Click>},
    {MenuEntry::Popup, "mnuListPopUpCopy", QT_TRANSLATE_NOOP("snip::frmMain", "Copy"), none, &call<&frmMain::mnuEditCopy_Click>},
    {MenuEntry::Popup, "mnuListPopUpDelete", QT_TRANSLATE_NOOP("snip::frmMain", "Delete"), none, &call<&frmMain::mnuEditDelete_Click>},
    {MenuEntry::Popup, "mnuListPopUpEdit", QT_TRANSLATE_NOOP("snip::frmMain", "Edit"), none, &call<&frmMain::mnuEditProperties_Click>},
    {MenuEntry::Popup, "mnuListPopUpSort", QT_TRANSLATE_NOOP("snip::frmMain", "Sort"), none, &call<&frmMain::mnuEditSort_Click>},
    {MenuEntry::Popup, "mnuListPopUpMinimize", QT_TRANSLATE_NOOP("snip::frmMain", "Minimize on Copy"), none, &call<&frmMain::mnuListPopUpMinimize_Click>},
};

QString caption(const MenuEntry &e)
{
    return frmMain::tr(e.caption);
}

} // namespace

MenuItems buildMainMenus(frmMain &window, QMenuBar *bar, QMenu *popup)
{
    MenuItems items;
    std::vector<QMenu *> open; // the menus being filled, innermost last
    for (const MenuEntry &e : kMenuTree) {
        const QString name = QString::fromLatin1(e.name ? e.name : "");
        switch (e.kind) {
        case MenuEntry::Menu:
        case MenuEntry::SubMenu: {
            QMenu *m = e.kind == MenuEntry::Menu ? bar->addMenu(caption(e)) : open.back()->addMenu(caption(e));
            m->setObjectName(name);
            m->menuAction()->setObjectName(name + QStringLiteral("Item"));
            open.push_back(m);
            break;
        }
        case MenuEntry::End:
            open.pop_back();
            break;
        case MenuEntry::Item:
        case MenuEntry::Check:
        case MenuEntry::Popup: {
            QMenu *menu = e.kind == MenuEntry::Popup ? popup : open.back();
            auto *a = new QAction(caption(e), &window);
            a->setObjectName(name);
            a->setCheckable(e.kind == MenuEntry::Check || name == u"mnuListPopUpMinimize");
            if (e.shortcut != none) {
                a->setShortcut(QKeySequence(e.shortcut));
                a->setShortcutContext(Qt::WindowShortcut);
            }
            if (e.handler)
                QObject::connect(a, &QAction::triggered, &window, [&window, h = e.handler] { h(window); });
            else if (e.indexed)
                QObject::connect(a, &QAction::triggered, &window,
                                 [&window, h = e.indexed, i = e.index] { h(window, i); });
            menu->addAction(a);
            items.insert(name, a);
            break;
        }
        }
    }
    Q_ASSERT(open.empty());
    return items;
}

} // namespace snip
