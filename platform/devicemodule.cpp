// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/devicemodule.h"

#include "platform/devicesplugin.h"

namespace snip {

// Forwards printing and sound to objects that the devices plugin makes, fetched at the first print
// or play and kept for later calls. After a failure the printer tries the module again at the next
// print, while the sound player stays silent.
ModulePrinter::ModulePrinter(const QString &dir) : m_module(dir, kDevicesModule) {}
ModulePrinter::~ModulePrinter() = default;

PrintOutcome ModulePrinter::print(const PrintDocument &doc)
{
    if (!m_printer) {
        QString error;
        if (DevicesPlugin *devices = m_module.instance<DevicesPlugin>(&error))
            m_printer = devices->makePrinter();
        if (!m_printer)
            return Failure<PrintProblem>{PrintProblem::NoPrintSupport, error, {}};
    }
    return m_printer->print(doc);
}

ModuleSoundPlayer::ModuleSoundPlayer(const QString &dir) : m_module(dir, kDevicesModule) {}
ModuleSoundPlayer::~ModuleSoundPlayer() = default;

void ModuleSoundPlayer::play(const QString &path)
{
    if (!m_tried) {
        // Set before the attempt, so a failed load is not repeated at every sound.
        m_tried = true;
        if (DevicesPlugin *devices = m_module.instance<DevicesPlugin>())
            m_player = devices->makeSoundPlayer();
    }
    if (m_player)
        m_player->play(path);
}

} // namespace snip
