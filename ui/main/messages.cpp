#include "ui/main/messages.h"

#include <QCoreApplication>
#include <QDir>

namespace snip {
namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("frmMain", text);
}

QString formatProblemText(const ParseResult &parsed)
{
    switch (parsed.problem) {
    case FormatProblem::IndexOutOfRange:
        return tr("it names %1 as the index of its last snippet").arg(parsed.problemValue);
    case FormatProblem::UnknownTag:
        return tr("its index has the unknown type %1").arg(parsed.problemValue);
    case FormatProblem::None:
        break;
    }
    return {};
}

} // namespace

QString readFailureText(const ReadOutcome &outcome)
{
    if (!outcome.failure)
        return {};
    const Failure<ReadProblem> &f = *outcome.failure;
    const QString path = QDir::toNativeSeparators(f.detail);
    switch (f.what) {
    case ReadProblem::CannotOpen:
        return tr("The snippet library \"%1\" could not be opened or created: %2.\n\n"
                  "The program starts with an empty library; saving will try again.")
            .arg(path, f.reason);
    case ReadProblem::CannotRead:
        return tr("The snippet library \"%1\" could not be read: %2.\n\n"
                  "The program starts with an empty library; saving will try again.")
            .arg(path, f.reason);
    case ReadProblem::NotALibrary:
        return tr("The file \"%1\" is not a snippet library (%2).\n\n"
                  "It has been kept unchanged as \"%3\", and the program starts with an empty library.")
            .arg(path, formatProblemText(outcome.parsed), QDir::toNativeSeparators(outcome.asidePath));
    case ReadProblem::CannotSetAside:
        return tr("The file \"%1\" is not a snippet library (%2), and it could not be set aside.\n\n"
                  "The program starts with an empty library. Move the file away before you save, "
                  "or saving will replace it.")
            .arg(path, formatProblemText(outcome.parsed));
    }
    return {};
}

QString saveFailureText(const Failure<SaveProblem> &f)
{
    QString why = f.reason;
    if (f.what == SaveProblem::FolderInTheWay)
        why = tr("a folder of that name is in the way");
    else if (why.isEmpty())
        why = tr("the file could not be written");
    return tr("The snippet library could not be saved to \"%1\": %2.\n\n"
              "The file on disk is unchanged; your changes are still unsaved.")
        .arg(QDir::toNativeSeparators(f.detail), why);
}

QString printFailureText(const Failure<PrintProblem> &f)
{
    QString why;
    switch (f.what) {
    case PrintProblem::NoPrinter:
        return tr("No printer is available.");
    case PrintProblem::NoDefaultPrinter:
        return tr("No default printer is set.");
    case PrintProblem::CannotOpen: why = tr("the printer could not be opened"); break;
    case PrintProblem::CannotWriteFile: why = tr("the file could not be written"); break;
    case PrintProblem::CannotStartPage: why = tr("a new page could not be started"); break;
    case PrintProblem::PrinterError: why = tr("the printer reported an error"); break;
    case PrintProblem::Cancelled: why = tr("the job was cancelled"); break;
    case PrintProblem::Refused: why = tr("the printer refused the job"); break;
    case PrintProblem::NotHandedOver: why = tr("the job could not be handed over to the printer"); break;
    }
    if (!f.reason.isEmpty())
        why += QStringLiteral(": ") + f.reason;
    if (f.detail.isEmpty())
        return tr("The printout could not be printed: %1.").arg(why);
    return tr("The printout could not be printed on \"%1\": %2.").arg(f.detail, why);
}

} // namespace snip
