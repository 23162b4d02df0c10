// SPDX-License-Identifier: GPL-3.0-or-later
// The plugin of libsnipwarden-devices.so (see devicemodule.h).

#include "platform/devicesplugin.h"
#include "platform/qtprinter.h"
#include "platform/qtsoundplayer.h"

#include <QObject>

namespace snip {

// The plugin's root object, which ProgramModule::instance casts to DevicesPlugin; that
// qobject_cast succeeds only because Q_INTERFACES names the interface. Each call makes a new
// object, which the caller owns.
class QtDevicesPlugin : public QObject, public DevicesPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SnipwardenDevicesPlugin_iid)
    Q_INTERFACES(snip::DevicesPlugin)

public:
    std::unique_ptr<Printer> makePrinter() override { return std::make_unique<QtPrinter>(); }
    std::unique_ptr<SoundPlayer> makeSoundPlayer() override { return std::make_unique<QtSoundPlayer>(); }
};

} // namespace snip

#include "devicesplugin.moc"
