// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/caption.h"

#include "version.h"

#include <QCoreApplication>

namespace snip {

// Builds the main window's translated title, which Form_Load sets last, from the version macros.
QString mainCaption()
{
    // Each arg() fills the lowest-numbered marker left, so the calls' order matters.
    return QCoreApplication::translate("frmMain", "Tolvane Snipwarden   Version: %1.%2.%3")
        .arg(SNIPWARD_VERSION_MAJOR)
        .arg(SNIPWARD_VERSION_MINOR)
        .arg(SNIPWARD_VERSION_REVISION);
}

} // namespace snip
