// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/devicemodule.h"

namespace snip {

ModulePrinter::ModulePrinter(const QString &dir) : m_module(dir, kDevicesModule) {}
ModulePrinter::~ModulePrinter() = default;

PrintOutcome ModulePrinter::print(const PrintDocument &doc)
{
    if (!m_printer) {
        QString error;
        m_printer = m_module.make<Printer>("snipwardenMakePrinter", &error);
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
        m_tried = true;
        m_player = m_module.make<SoundPlayer>("snipwardenMakeSoundPlayer");
    }
    if (m_player)
        m_player->play(path);
}

} // namespace snip
