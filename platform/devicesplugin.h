// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the devices module (devicemodule.h) offers the program: a Qt plugin
// interface, so that Qt checks the module's Qt version and build before the
// program uses it.

#include "platform/printer.h"
#include "platform/soundplayer.h"

#include <QtPlugin>
#include <memory>

namespace snip {

class DevicesPlugin
{
public:
    virtual ~DevicesPlugin() = default;
    // The default printer, through Qt's print support and CUPS.
    virtual std::unique_ptr<Printer> makePrinter() = 0;
    // Sound through Qt Multimedia.
    virtual std::unique_ptr<SoundPlayer> makeSoundPlayer() = 0;
};

} // namespace snip

#define SnipwardenDevicesPlugin_iid "org.example.Snipwarden.DevicesPlugin/1"
Q_DECLARE_INTERFACE(snip::DevicesPlugin, SnipwardenDevicesPlugin_iid)
