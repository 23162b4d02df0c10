// SPDX-License-Identifier: GPL-3.0-or-later
// The entry points of libsnipwarden-devices.so (see devicemodule.h).

#include "platform/qtprinter.h"
#include "platform/qtsoundplayer.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT snip::Printer *snipwardenMakePrinter()
{
    return new snip::QtPrinter;
}

extern "C" Q_DECL_EXPORT snip::SoundPlayer *snipwardenMakeSoundPlayer()
{
    return new snip::QtSoundPlayer;
}
