// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/common/translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace snip {

bool installTranslations()
{
    // Lives as long as the application, which keeps a pointer to it.
    static QTranslator english;
    if (!english.isEmpty())
        return true;
    if (!english.load(QStringLiteral(":/i18n/snipwarden_en.qm")))
        return false;
    return QCoreApplication::installTranslator(&english);
}

} // namespace snip
