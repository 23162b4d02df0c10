// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qtprinter.h"

#include "platform/cupsjob.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <cmath>

namespace snip {

namespace {

// What a printer or an output file is called in a message.
QString printerLabel(const QPrinter &printer)
{
    if (!printer.outputFileName().isEmpty())
        return printer.outputFileName();
    return printer.printerName();
}

PrintOutcome failure(const QPrinter &printer, PrintProblem what)
{
    return Failure<PrintProblem>{what, {}, printerLabel(printer)};
}

// Where a step to the given column takes a print position; both in device
// units, the column in average character widths.
qreal columnPosition(qreal x, int column, qreal charWidth)
{
    if (column <= 0 || charWidth <= 0)
        return x;
    const qreal stop = column * charWidth;
    if (x <= stop)
        return stop;
    // Already past it: on to the next multiple of the column.
    return std::ceil(x / stop) * stop;
}

} // namespace

PrintOutcome drawDocument(QPrinter &printer, const PrintDocument &doc)
{
    if (doc.lines.isEmpty())
        return {};

    QPainter painter;
    if (!painter.begin(&printer)) {
        return failure(printer, printer.outputFileName().isEmpty() ? PrintProblem::CannotOpen
                                                                   : PrintProblem::CannotWriteFile);
    }

    // The painter's own font is the printer's default; metrics in the
    // printer's device units.
    const QFontMetricsF metrics(painter.font(), painter.device());
    const qreal lineHeight = metrics.lineSpacing();
    const qreal ascent = metrics.ascent();
    const qreal charWidth = metrics.averageCharWidth();
    const qreal pageHeight = painter.device()->height();

    qreal y = 0; // top of the line being printed

    for (const PrintLine &line : doc.lines) {
        // A new page when the line would not fit on this one; a page always
        // takes at least one line.
        if (y > 0 && y + lineHeight > pageHeight) {
            if (!printer.newPage()) {
                painter.end();
                return failure(printer, PrintProblem::CannotStartPage);
            }
            y = 0;
        }
        qreal x = 0;
        for (const PrintItem &item : line) {
            if (item.kind == PrintItem::Column) {
                x = columnPosition(x, item.column, charWidth);
                continue;
            }
            painter.drawText(QPointF(x, y + ascent), item.text);
            x += metrics.horizontalAdvance(item.text);
        }
        y += lineHeight;
    }

    // Ending the painter ends the document and hands the job over.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return failure(printer, PrintProblem::PrinterError);
    if (printer.printerState() == QPrinter::Aborted)
        return failure(printer, PrintProblem::Cancelled);
    return {};
}

PrintOutcome QtPrinter::print(const PrintDocument &doc)
{
    if (doc.lines.isEmpty())
        return {};
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        if (QPrinterInfo::availablePrinterNames().isEmpty()) {
            // Qt lists no printer both when the print service is not
            // running and when it has none set up; the user's remedy
            // differs.
            if (const PrintOutcome reached = reachPrintService(); reached.failed())
                return reached;
            return Failure<PrintProblem>{PrintProblem::NoPrinter, {}, {}};
        }
        return Failure<PrintProblem>{PrintProblem::NoDefaultPrinter, {}, {}};
    }
    const QString title = QStringLiteral("Tolvane Snipwarden");

    // Drawn for the default printer, with its page size and margins, into a
    // PDF file of our own, which then goes to the printer's queue through
    // CUPS: Qt's own CUPS output does not say whether the queue took the
    // job. No dialog.
    QTemporaryDir spool;
    if (!spool.isValid())
        return Failure<PrintProblem>{PrintProblem::CannotWriteFile, spool.errorString(), spool.path()};
    const QString pdfPath = spool.filePath(QStringLiteral("printout.pdf"));
    QPrinter printer(info, QPrinter::HighResolution);
    const QPageLayout layout = printer.pageLayout();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    printer.setPageLayout(layout);
    printer.setDocName(title);
    printer.setCreator(title);
    if (const PrintOutcome drawn = drawDocument(printer, doc); drawn.failed())
        return drawn;
    return submitPdfJob(info.printerName(), title, pdfPath);
}

} // namespace snip
