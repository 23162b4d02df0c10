// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sessionplatform.h"

namespace snip {

// Works out a Qt platform list from the environment and exports it for this process.
QByteArray sessionPlatform(const QProcessEnvironment &env)
{
    if (!env.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty())
        return {}; // the user's own choice
    // Either sign is enough: XDG_SESSION_TYPE=tty with WAYLAND_DISPLAY=wayland-0 still counts as
    // Wayland.
    const bool wayland = env.value(QStringLiteral("XDG_SESSION_TYPE")) == u"wayland"
                         || !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    if (!wayland)
        return {};
    return QByteArrayLiteral("xcb;wayland");
}

void chooseSessionPlatform()
{
    const QByteArray platform = sessionPlatform(QProcessEnvironment::systemEnvironment());
    // Writing an empty result would wipe out a platform the user had set.
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

} // namespace snip
