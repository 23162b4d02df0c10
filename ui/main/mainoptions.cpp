// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/mainoptions.h"

#include "platform/desktop.h"
#include "settings/encodings.h"
#include "settings/settingsstore.h"

#include <QAction>

namespace snip {

// Keeps the options in the check marks themselves: restore() sets the marks from the settings, the
// commands write a mark back, and the queries read the marks. The settings, desktop, window and
// actions are only referred to, so they must outlive this object. The two linked minimize items do
// not loop, because setChecked emits toggled only when the state really changes.
MainOptions::MainOptions(SettingsStore &settings, Desktop &desktop, QWidget *window, const Items &items)
    : m_settings(settings), m_desktop(desktop), m_window(window), m_items(items)
{
    // The pop-up's "Minimize on Copy" is the same option: either item's
    // mark follows the other's.
    QObject::connect(m_items.minimize, &QAction::toggled, m_items.popupMinimize, &QAction::setChecked);
    QObject::connect(m_items.popupMinimize, &QAction::toggled, m_items.minimize, &QAction::setChecked);
}

void MainOptions::restore()
{
    m_items.minimize->setChecked(flagIsOn(m_settings.read(keys::Minimize, kTrue)));

    const bool top = flagIsOn(m_settings.read(keys::Top, kTrue));
    m_desktop.setAlwaysOnTop(m_window, top);
    m_items.top->setChecked(top);

    m_items.confirm->setChecked(flagIsOn(m_settings.read(keys::Confirm, kTrue)));

    const int where = searchLocationIndex(m_settings.read(keys::Search, QStringLiteral("0")));
    m_items.searchChoice[size_t(where)]->setChecked(true); // its set unmarks the others

    // Any stored value other than exactly "Top" selects Current.
    const bool fromTop = m_settings.read(keys::StartSearch, QStringLiteral("Current")) == u"Top";
    (fromTop ? m_items.startTop : m_items.startCurrent)->setChecked(true);
}

void MainOptions::minimizeToggled()
{
    // toggled is emitted before triggered, so both minimize marks already agree when a menu
    // command arrives here.
    m_settings.write(keys::Minimize, flagText(m_items.minimize->isChecked()));
}

void MainOptions::confirmToggled()
{
    m_settings.write(keys::Confirm, flagText(m_items.confirm->isChecked()));
}

void MainOptions::topToggled()
{
    const bool on = m_items.top->isChecked();
    m_settings.write(keys::Top, flagText(on));
    m_desktop.setAlwaysOnTop(m_window, on);
}

void MainOptions::chooseSearchLocation(int index)
{
    // The index must be 0 to 3, as the array access is not checked. Marking the item again is
    // harmless after a menu click and needed for any other caller.
    m_items.searchChoice[size_t(index)]->setChecked(true);
    m_settings.write(keys::Search, QString::number(index));
}

void MainOptions::chooseStartTop()
{
    m_items.startTop->setChecked(true);
    m_settings.write(keys::StartSearch, QStringLiteral("Top"));
}

void MainOptions::chooseStartCurrent()
{
    m_items.startCurrent->setChecked(true);
    m_settings.write(keys::StartSearch, QStringLiteral("Current"));
}

bool MainOptions::minimizeOnCopy() const { return m_items.minimize->isChecked(); }
bool MainOptions::confirmOnDelete() const { return m_items.confirm->isChecked(); }
bool MainOptions::searchFromTop() const { return m_items.startTop->isChecked(); }

SearchLocation MainOptions::searchLocation() const
{
    // The cast relies on SearchLocation having the order of the items; with no mark set, the
    // search covers All.
    for (int i = 0; i < 4; ++i)
        if (m_items.searchChoice[size_t(i)]->isChecked())
            return SearchLocation(i);
    return SearchLocation::All;
}

} // namespace snip
