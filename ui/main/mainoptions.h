// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's options. Their check marks in the Options menu are their
// state; every change is written to the settings at once.

#include "library/model/search.h"

#include <array>

class QAction;
class QWidget;

namespace snip {

class Desktop;
class SettingsStore;

class MainOptions
{
public:
    struct Items
    {
        QAction *minimize = nullptr;      // mnuOptionsMinimize
        QAction *popupMinimize = nullptr; // mnuListPopUpMinimize, kept in step with it
        QAction *confirm = nullptr;       // mnuOptionsConfirm
        QAction *top = nullptr;           // mnuOptionsTop
        std::array<QAction *, 4> searchChoice{}; // mnuOptionsSearchChoice(0..3), one radio set
        QAction *startTop = nullptr;      // mnuOptionsStartTop, one radio set with
        QAction *startCurrent = nullptr;  // mnuOptionsStartCurrent
    };

    MainOptions(SettingsStore &settings, Desktop &desktop, QWidget *window, const Items &items);

    // Sets every mark from the settings: "Minimize", "Top" (and keeps the
    // window above others when on), "Confirm", "Search", "StartSearch".
    void restore();

    // The commands, run after the menu has flipped the item's mark.
    void minimizeToggled();
    void confirmToggled();
    void topToggled();
    void chooseSearchLocation(int index);
    void chooseStartTop();
    void chooseStartCurrent();

    bool minimizeOnCopy() const;
    bool confirmOnDelete() const;
    // The first marked item, in the order All, Key, Title, Code.
    SearchLocation searchLocation() const;
    bool searchFromTop() const;

private:
    SettingsStore &m_settings;
    Desktop &m_desktop;
    QWidget *m_window;
    Items m_items;
};

} // namespace snip
