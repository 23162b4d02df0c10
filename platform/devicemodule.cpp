// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/devicemodule.h"

#include <QDir>
#include <QLibrary>

namespace snip {

namespace {
using MakePrinter = Printer *(*)();
using MakeSoundPlayer = SoundPlayer *(*)();
} // namespace

struct DevicesModule::Private
{
    QLibrary library;
};

DevicesModule::DevicesModule(const QString &dir) : d(std::make_unique<Private>())
{
    // By its full path: only the module beside the program is ever loaded.
    d->library.setFileName(QDir(dir).absoluteFilePath(QString::fromLatin1(kDevicesModule)));
}

DevicesModule::~DevicesModule() = default; // the module stays loaded until the program ends

std::unique_ptr<Printer> DevicesModule::makePrinter(QString &error)
{
    auto make = reinterpret_cast<MakePrinter>(d->library.resolve("snipwardenMakePrinter"));
    if (!make) {
        error = d->library.errorString();
        return nullptr;
    }
    return std::unique_ptr<Printer>(make());
}

std::unique_ptr<SoundPlayer> DevicesModule::makeSoundPlayer(QString &error)
{
    auto make = reinterpret_cast<MakeSoundPlayer>(d->library.resolve("snipwardenMakeSoundPlayer"));
    if (!make) {
        error = d->library.errorString();
        return nullptr;
    }
    return std::unique_ptr<SoundPlayer>(make());
}

ModulePrinter::ModulePrinter(const QString &dir) : m_module(dir) {}
ModulePrinter::~ModulePrinter() = default;

PrintOutcome ModulePrinter::print(const PrintDocument &doc)
{
    if (!m_printer) {
        QString error;
        m_printer = m_module.makePrinter(error);
        if (!m_printer)
            return Failure<PrintProblem>{PrintProblem::NoPrintSupport, error, {}};
    }
    return m_printer->print(doc);
}

ModuleSoundPlayer::ModuleSoundPlayer(const QString &dir) : m_module(dir) {}
ModuleSoundPlayer::~ModuleSoundPlayer() = default;

void ModuleSoundPlayer::play(const QString &path)
{
    if (!m_tried) {
        m_tried = true;
        QString error;
        m_player = m_module.makeSoundPlayer(error);
    }
    if (m_player)
        m_player->play(path);
}

} // namespace snip
