// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Printing and sound need Qt's print support and multimedia, which pull in
// some twenty further libraries (sound servers, codecs, network and
// Kerberos). The program keeps them in a module beside itself,
// libsnipwarden-devices.so, and loads it the first time it prints or plays a
// sound, so that starting the program loads none of them.

#include "platform/printer.h"
#include "platform/soundplayer.h"

#include <QString>
#include <memory>

namespace snip {

inline constexpr char kDevicesModule[] = "libsnipwarden-devices.so";

// The module in a folder, loaded when first asked for.
class DevicesModule
{
public:
    explicit DevicesModule(const QString &dir);
    ~DevicesModule();

    // Null when the module cannot be loaded; error then says why.
    std::unique_ptr<Printer> makePrinter(QString &error);
    std::unique_ptr<SoundPlayer> makeSoundPlayer(QString &error);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The default printer, from the module in dir (the program's folder).
class ModulePrinter : public Printer
{
public:
    explicit ModulePrinter(const QString &dir);
    ~ModulePrinter() override;
    PrintOutcome print(const PrintDocument &doc) override;

private:
    DevicesModule m_module;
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
    DevicesModule m_module;
    std::unique_ptr<SoundPlayer> m_player;
    bool m_tried = false;
};

} // namespace snip
