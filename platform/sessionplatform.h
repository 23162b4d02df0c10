// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which Qt platform the program starts on. Keeping the main window above
// all others and placing windows where they were need X11: a Wayland client
// can neither place itself nor stay above other windows. In a Wayland
// session the program therefore runs on XWayland (the xcb platform), with
// Wayland itself only as the fallback where no X server is at hand. A
// platform the user chose (QT_QPA_PLATFORM, or Qt's -platform option) is
// always respected.

#include <QByteArray>
#include <QProcessEnvironment>

namespace snip {

// The QT_QPA_PLATFORM value to start with in this environment; empty to
// leave the choice to the user's setting or to Qt.
QByteArray sessionPlatform(const QProcessEnvironment &env);

// Sets QT_QPA_PLATFORM for this process when sessionPlatform asks for it.
// Call before the application object is made.
void chooseSessionPlatform();

} // namespace snip
