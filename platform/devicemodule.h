// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Printing and sound need Qt's print support and multimedia, which pull in
// some twenty-five further libraries (CUPS, the sound server's client,
// codecs, TLS). The program keeps them in a module beside itself,
// libsnipwarden-devices.so, a Qt plugin (devicesplugin.h), and loads it the
// first time it prints or plays a sound, so that starting the program loads
// none of them.

#include "platform/printer.h"
#include "platform/programmodule.h"
#include "platform/soundplayer.h"

#include <QString>
#include <memory>

namespace snip {

inline constexpr char kDevicesModule[] = "libsnipwarden-devices.so";

// The default printer, from the module in dir (the program's folder).
class ModulePrinter : public Printer
{
public:
    explicit ModulePrinter(const QString &dir);
    ~ModulePrinter() override;
    PrintOutcome print(const PrintDocument &doc) override;

private:
    ProgramModule m_module;
    std::unique_ptr<Printer> m_printer;
};

// Sound, from the module in dir; silent when the module cannot be loaded.
class ModuleSoundPlayer : public SoundPlayer
{
public:
    explicit ModuleSoundPlayer(const QString &dir);
    ~ModuleSoundPlayer() override;
    void play(const QString &path) override;

private:
    ProgramModule m_module;
    std::unique_ptr<SoundPlayer> m_player;
    bool m_tried = false;
};

} // namespace snip
