// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hands a finished PDF file to a CUPS queue as one job, through the CUPS API,
// so that the queue's answer is known: a queue that refuses the job or a
// transfer that fails is reported, not lost. And, where no printer is
// known, whether the print service is there at all.

#include "platform/printer.h"

#include <QString>

namespace snip {

// Submits the file at pdfPath to the queue (a CUPS destination, "name" or
// "name/instance", with the destination's saved options) as a job titled
// title. Empty when the queue took the whole document. The failure's detail
// names the queue, its reason is what CUPS answered.
PrintOutcome submitPdfJob(const QString &queue, const QString &title, const QString &pdfPath);

// Whether the print service this program would use (CUPS_SERVER, the
// client's settings, else the local scheduler) can be reached: where no
// printer is known, it tells a service that is not running from one that
// has no printer set up. Fails with NoPrintService, the system's reason and
// the server's address.
PrintOutcome reachPrintService();

} // namespace snip
