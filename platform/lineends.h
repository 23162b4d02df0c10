// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Line ends between the library, which keeps the file's CR LF, and the
// desktop, whose programs (editors, terminals) expect LF on Linux.

#include <QString>

namespace snip {

// Text as the desktop's programs expect it: each CR LF becomes LF; a lone
// CR or LF stays as it is.
inline QString toPlatformLineEnds(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

} // namespace snip
