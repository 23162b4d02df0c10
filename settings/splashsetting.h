// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "Splash" setting: whether the splash window shows at start-up.

namespace snip {

class SettingsStore;

// The splash is skipped only when "Splash" holds exactly "FALSE".
bool splashSwitchedOff(const SettingsStore &settings);

// The double-click on the main window's "Keywords:" label: writes "FALSE"
// when "Splash" holds exactly "TRUE" (or is missing), else "TRUE". Returns
// whether the label is now bold (bold marks the splash as switched off).
bool toggleSplashSetting(SettingsStore &settings);

} // namespace snip
