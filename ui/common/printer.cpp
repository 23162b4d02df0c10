#include "ui/common/desktop.h"

namespace snip {

// Placeholder until the printer output is written.
QString QtDesktop::printDocument(const PrintDocument &)
{
    return QStringLiteral("Printing is not available in this build.");
}

} // namespace snip
