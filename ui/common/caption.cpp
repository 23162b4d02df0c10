// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/common/caption.h"

#include "version.h"

#include <QCoreApplication>

namespace snip {
namespace {

// The captions' translation context.
struct Caption
{
    // Gives the free functions below a static tr() without a QObject; translations are looked up
    // under this context name.
    Q_DECLARE_TR_FUNCTIONS(snip::Caption)
};

} // namespace

QString programCaption()
{
    return Caption::tr("Tolvane Snipwarden");
}

QString mainCaption()
{
    // Each arg() fills the lowest-numbered marker left, so the calls must keep this order.
    return Caption::tr("Tolvane Snipwarden   Version: %1.%2.%3")
        .arg(SNIPWARD_VERSION_MAJOR)
        .arg(SNIPWARD_VERSION_MINOR)
        .arg(SNIPWARD_VERSION_REVISION);
}

QString versionText()
{
    return Caption::tr("Version %1.%2").arg(SNIPWARD_VERSION_MAJOR).arg(SNIPWARD_VERSION_MINOR);
}

} // namespace snip
