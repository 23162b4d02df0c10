// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/splashsetting.h"

#include "settings/encodings.h"
#include "settings/settingsstore.h"

namespace snip {

// Tests and flips the stored splash flag, a missing key counting as TRUE.
bool splashSwitchedOff(const SettingsStore &settings)
{
    return settings.read(keys::Splash, kTrue) == kFalse;
}

bool toggleSplashSetting(SettingsStore &settings)
{
    // With "yes" stored the splash still shows, and the toggle writes TRUE.
    const bool switchingOff = flagIsOn(settings.read(keys::Splash, kTrue));
    settings.write(keys::Splash, flagText(!switchingOff));
    return switchingOff;
}

} // namespace snip
