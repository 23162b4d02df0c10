// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cupsjob.h"

#include <QFile>

#include <cups/cups.h>

#include <sys/socket.h>

namespace snip {

namespace {

// What CUPS said about the last request, without its closing full stop (the
// message the user sees ends its own sentence).
QString lastCupsError()
{
    QString reason = QString::fromUtf8(cupsLastErrorString());
    while (reason.endsWith(u'.') || reason.endsWith(u' '))
        reason.chop(1);
    return reason;
}

// The destination with the options the user saved for it (lpoptions), as lp
// submits them.
class Destination
{
public:
    explicit Destination(const QString &queue)
    {
        const qsizetype slash = queue.indexOf(u'/');
        m_name = (slash < 0 ? queue : queue.left(slash)).toUtf8();
        const QByteArray instance = slash < 0 ? QByteArray() : queue.mid(slash + 1).toUtf8();
        m_dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, m_name.constData(),
                                  instance.isEmpty() ? nullptr : instance.constData());
        if (m_dest)
            m_name = m_dest->name;
    }
    ~Destination()
    {
        if (m_dest)
            cupsFreeDests(1, m_dest);
    }
    Destination(const Destination &) = delete;
    Destination &operator=(const Destination &) = delete;

    const char *name() const { return m_name.constData(); }
    int optionCount() const { return m_dest ? m_dest->num_options : 0; }
    cups_option_t *options() const { return m_dest ? m_dest->options : nullptr; }

private:
    QByteArray m_name;
    cups_dest_t *m_dest = nullptr;
};

} // namespace

// The job is created, sent and finished step by step rather than through
// cupsPrintFile2, which does the same steps and cancels a half-sent job too
// but answers 0 for every failure: here the step that failed tells a queue
// that refuses the job apart from a document that was not handed over, with
// no guessing from IPP status codes.
PrintOutcome submitPdfJob(const QString &queue, const QString &title, const QString &pdfPath)
{
    QFile pdf(pdfPath);
    if (!pdf.open(QIODevice::ReadOnly))
        return Failure<PrintProblem>{PrintProblem::CannotWriteFile, pdf.errorString(), pdfPath};

    const Destination dest(queue);
    const QByteArray jobTitle = title.toUtf8();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, dest.name(), jobTitle.constData(), dest.optionCount(),
                                  dest.options());
    if (job <= 0)
        return Failure<PrintProblem>{PrintProblem::Refused, lastCupsError(), queue};

    // From here on a job exists: one that did not get its whole document is
    // cancelled, so that no half job waits in the queue.
    auto failed = [&](const QString &reason) -> PrintOutcome {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, dest.name(), job, 0);
        return Failure<PrintProblem>{PrintProblem::NotHandedOver, reason, queue};
    };

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, dest.name(), job, jobTitle.constData(), CUPS_FORMAT_PDF, 1)
        != HTTP_STATUS_CONTINUE)
        return failed(lastCupsError());
    QByteArray chunk;
    while (!pdf.atEnd()) {
        chunk = pdf.read(64 * 1024);
        if (chunk.isEmpty() && pdf.error() != QFileDevice::NoError) {
            const QString reason = pdf.errorString();
            cupsFinishDocument(CUPS_HTTP_DEFAULT, dest.name());
            return failed(reason);
        }
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, chunk.constData(), size_t(chunk.size()))
            != HTTP_STATUS_CONTINUE) {
            const QString reason = lastCupsError();
            cupsFinishDocument(CUPS_HTTP_DEFAULT, dest.name());
            return failed(reason);
        }
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, dest.name()) > IPP_STATUS_OK_CONFLICTING)
        return failed(lastCupsError());
    return {};
}

PrintOutcome reachPrintService()
{
    // cupsServer() is a host name or the path of the scheduler's socket;
    // httpConnect2 takes either. Made without connecting (a timeout of 0),
    // so that a failed connection keeps its error; no request is sent.
    const char *server = cupsServer();
    const QString where = QString::fromUtf8(server);
    http_t *http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
    if (!http) // the server's name could not be looked up
        return Failure<PrintProblem>{PrintProblem::NoPrintService, lastCupsError(), where};
    PrintOutcome reached;
    if (httpReconnect2(http, 5000, nullptr) != 0) {
        const int error = httpError(http);
        reached = Failure<PrintProblem>{PrintProblem::NoPrintService,
                                        error ? qt_error_string(error) : lastCupsError(), where};
    }
    httpClose(http);
    return reached;
}

} // namespace snip
