// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commandtexts.h"

#include <QCoreApplication>
#include <QDir>

namespace snip {
namespace {

// The command line's texts, under a context of their own.
struct Text
{
    // Gives Text a static tr() whose context is the string snip::Command. Translations are looked
    // up by context and source text together, so changing either leaves the existing ones unused
    // and the English text appears.
    Q_DECLARE_TR_FUNCTIONS(snip::Command)
};

// Returns a fragment without the program's name or a final stop, because commandFailureText sets
// it into the middle of its SaveFailed sentence. A new case has to read well after a colon.
QString saveProblemText(const Failure<SaveProblem> &f)
{
    switch (f.what) {
    case SaveProblem::FolderInTheWay: return Text::tr("a folder of that name is in the way");
    case SaveProblem::Busy: return Text::tr("another copy of Snipwarden is saving it just now");
    case SaveProblem::CannotKeepBackup:
        // Both values go into one arg() call, which fills the markers in a single pass. With
        // chained calls, a path holding "%2" would have the reason written into it.
        return Text::tr("the library it would replace could not be kept as \"%1\" (%2)")
            .arg(QDir::toNativeSeparators(f.detail + QLatin1String(kBackupSuffix)), f.reason);
    case SaveProblem::ChangedOnDisk:
        return Text::tr("another version of it kept arriving while the command saved (a sync tool replaced "
                        "the file), and a command replaces no version it has not seen");
    // Other kinds pass on the system's own words. The fallback keeps the sentence around it from
    // having nothing after its colon when no reason was recorded.
    default: return f.reason.isEmpty() ? Text::tr("the file could not be written") : f.reason;
    }
}

// What problemValue means depends on the problem: an index for IndexOutOfRange, a type for
// UnknownTag. The result is again a fragment, which the caller puts in parentheses.
QString formatProblemText(const ParseResult &parsed)
{
    switch (parsed.problem) {
    case FormatProblem::IndexOutOfRange:
        return Text::tr("it names %1 as the index of its last snippet").arg(parsed.problemValue);
    case FormatProblem::UnknownTag: return Text::tr("its index has the unknown type %1").arg(parsed.problemValue);
    case FormatProblem::None: break;
    }
    return {};
}

// The character as it reads and by its number: "“" (U+201C).
QString characterText(const QString &c)
{
    // A character outside the basic plane arrives as two UTF-16 units, and its number has to be
    // put together from both: D83D DE00 gives 1F600. Two units are taken to be a surrogate pair
    // without a check. Empty text counts as 0.
    const char32_t cp = c.size() == 2 ? QChar::surrogateToUcs4(c[0], c[1]) : c.isEmpty() ? 0 : c[0].unicode();
    // Four is the least width, not a limit: 0x41 becomes U+0041 and 0x1F600 becomes U+1F600. arg()
    // writes hexadecimal digits in lower case, hence toUpper().
    const QString number = QStringLiteral("U+%1").arg(quint32(cp), 4, 16, QLatin1Char('0')).toUpper();
    // Control characters (below 0x20, and 0x7F to 0x9F) are given by number alone, since printed
    // raw they could upset the terminal's output. So a tab reads U+0009, while a curly quote is
    // shown together with its number.
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) ? number : QStringLiteral("\"%1\" (%2)").arg(c, number);
}

} // namespace

QString usageText()
{
    // The pieces join into one translatable text, so a change to any line of it changes the lookup
    // key of the whole. The exit statuses listed at its end repeat the values of CommandStatus and
    // must be kept in step with them.
    return Text::tr(
        "Usage: snipwarden [COMMAND [ARGUMENTS]]\n"
        "Without a command, Snipwarden opens its window.\n"
        "\n"
        "Commands:\n"
        "  list                              every title, one a line, in the library's order\n"
        "  find TEXT [--in all|key|title|code]\n"
        "                                    the titles of the snippets whose field holds TEXT\n"
        "  show TITLE                        the code of the first snippet with that title\n"
        "  show --number N                   the code of the N-th snippet (1 is the first)\n"
        "  add --title T [--keywords K] [FILE]\n"
        "                                    a new snippet, its code from FILE or standard input\n"
        "  export FILE.json                  every snippet into one file of Snipwarden's JSON\n"
        "  export --folder DIR               every snippet into a folder, one file a snippet\n"
        "  import FILE...                    snippets from Snipwarden's JSON or VS Code snippets files\n"
        "  import --folder DIR               snippets from a folder, one file a snippet\n"
        "\n"
        "Options:\n"
        "  --replace-unrepresentable         (add, import) characters the library file cannot hold\n"
        "                                    become \"?\"; without it they are refused\n"
        "  -h, --help                        this text\n"
        "  -v, --version                     the program's version\n"
        "\n"
        "Exit status: 0 done, 1 nothing found, 2 wrong use, 3 the library could not be read or\n"
        "written, or the input was refused.\n");
}

// Takes a fragment such as those made by the functions below, and adds the program's name before
// it and the usage after a blank line. The single arg() call matters here, as the fragment may
// quote what the user typed: for a command named "%2", chained calls would put the whole usage
// between the quotes.
QString wrongUseText(const QString &what)
{
    return Text::tr("snipwarden: %1\n\n%2").arg(what, usageText());
}

QString unknownCommandText(const QString &command)
{
    return Text::tr("there is no command \"%1\"").arg(command);
}

QString missingArgumentText(const QString &what)
{
    return Text::tr("%1 is missing").arg(what);
}

QString unknownOptionText(const QString &command, const QString &option)
{
    return Text::tr("%1 has no option \"%2\"").arg(command, option);
}

// Chained arg() calls do no harm here, because a number put in for %1 can't contain a marker that
// the second call would fill.
QString argumentNotUtf8Text(int argument, qsizetype offset)
{
    return Text::tr("argument %1 is not UTF-8 text: the byte at offset %2 is none").arg(argument).arg(offset);
}

QString tooManyArgumentsText()
{
    return Text::tr("too many arguments");
}

QString badNumberText(const QString &given)
{
    return Text::tr("\"%1\" is no snippet number (1 is the first)").arg(given);
}

QString badSearchLocationText(const QString &given)
{
    return Text::tr("--in takes all, key, title or code, not \"%1\"").arg(given);
}

QString commandFailureText(const CommandOutcome &outcome)
{
    // This must come before failure(), which asserts on an ok outcome and, with assertions off,
    // would read an empty optional.
    if (outcome.result.ok())
        return {};
    const Failure<CommandProblem> &f = outcome.result.failure();
    const QString path = QDir::toNativeSeparators(f.detail);
    switch (f.what) {
    case CommandProblem::CannotRead:
        // The reason may be empty, and the text then says only that the reading was not complete.
        return Text::tr("snipwarden: the snippet library \"%1\" could not be read: %2.")
            .arg(path, f.reason.isEmpty() ? Text::tr("it could not be read whole") : f.reason);
    case CommandProblem::NotALibrary:
        return Text::tr("snipwarden: the file \"%1\" is not a snippet library (%2). It is left as it is; "
                        "the program's window offers what to do with it.")
            .arg(path, formatProblemText(outcome.parsed));
    case CommandProblem::EndedEarly:
        return Text::tr("snipwarden: the snippet library \"%1\" ends before its last snippet is whole. It is left "
                        "as it is; the program's window keeps what it holds and offers what to do.")
            .arg(path);
    case CommandProblem::Busy:
        return Text::tr("snipwarden: the snippet library \"%1\" could not be saved: another copy of Snipwarden "
                        "kept on saving it. Nothing was written; try again.")
            .arg(path);
    case CommandProblem::Refused:
        // A refusal carries its own failure, whose text already has the program's name and a full
        // stop, so it is returned as it is and the path above goes unused. If no refusal was
        // recorded, the text is empty.
        return outcome.refusal.failed() ? exchangeFailureText(outcome.refusal.failure()) : QString();
    case CommandProblem::SaveFailed:
        // SaveFailed can come with a save that did not itself fail. It is then told as
        // ChangedOnDisk through a failure made on the spot, since asking saved for its failure
        // would break that call's precondition.
        return Text::tr("snipwarden: the snippet library could not be saved to \"%1\": %2. The file on disk is "
                        "unchanged.")
            .arg(path, outcome.saved.failed() ? saveProblemText(outcome.saved.failure())
                                              : saveProblemText({SaveProblem::ChangedOnDisk, {}, {}}));
    }
    return {};
}

// The kind decides what the two strings hold. The reason may be a byte offset, a format or version
// name, a character or a count; the detail is a file, except for Unrepresentable, where it is a
// snippet's title.
QString exchangeFailureText(const Failure<ExchangeProblem> &f)
{
    const QString file = QDir::toNativeSeparators(f.detail);
    switch (f.what) {
    case ExchangeProblem::NotUtf8:
        return Text::tr("snipwarden: \"%1\" is not UTF-8 text: the byte at offset %2 is none. Nothing was written.")
            .arg(file, f.reason);
    case ExchangeProblem::NotJson:
        return Text::tr("snipwarden: \"%1\" is no snippets file (%2). Nothing was written.").arg(file, f.reason);
    case ExchangeProblem::UnknownFormat:
        // An empty reason means that no format name is known, so the text quotes none.
        return f.reason.isEmpty()
            ? Text::tr("snipwarden: \"%1\" holds no snippets this program reads. Nothing was written.").arg(file)
            : Text::tr("snipwarden: \"%1\" is of the format \"%2\", which this program does not read. Nothing "
                       "was written.")
                  .arg(file, f.reason);
    case ExchangeProblem::UnknownVersion:
        return Text::tr("snipwarden: \"%1\" is of version \"%2\" of Snipwarden's format, which this version of "
                        "the program does not read. Nothing was written.")
            .arg(file, f.reason);
    case ExchangeProblem::BadSnippet:
        return Text::tr("snipwarden: in \"%1\", %2 is not a snippet this program reads. Nothing was written.")
            .arg(file, f.reason);
    case ExchangeProblem::Unrepresentable:
        // Uses the detail itself and not the converted file name: on Windows, toNativeSeparators
        // would turn a slash in the title into a backslash.
        return Text::tr("snipwarden: the snippet \"%1\" holds the character %2, which the library file cannot "
                        "store. Nothing was written. With --replace-unrepresentable such characters are "
                        "stored as \"?\".")
            .arg(f.detail, characterText(f.reason));
    case ExchangeProblem::TooMany:
        // The count arrives as text and the limit is a number, hence two calls. The count must
        // hold no marker, or the second call would fill it.
        return Text::tr("snipwarden: the library would hold %1 snippets, more than the %2 it can hold. Nothing "
                        "was written.")
            .arg(f.reason)
            .arg(kMaxSnippets);
    case ExchangeProblem::CannotRead:
        return Text::tr("snipwarden: \"%1\" could not be read: %2.").arg(file, f.reason);
    case ExchangeProblem::CannotWrite:
        return Text::tr("snipwarden: \"%1\" could not be written: %2.").arg(file, f.reason);
    }
    return {};
}

QString searchNotFoundText()
{
    return Text::tr("Search string not found!");
}

QString noSuchTitleText(const QString &title)
{
    return Text::tr("snipwarden: no snippet is titled \"%1\".").arg(title);
}

QString noSuchNumberText(int number, int count)
{
    return Text::tr("snipwarden: there is no snippet number %1: the library holds %2.").arg(number).arg(count);
}

QString importedText(const ImportCounts &counts)
{
    // Each count follows a colon, so the wording suits 0, 1 or many without plural forms.
    return Text::tr("Snippets added: %1; skipped, as the library holds them already: %2.")
        .arg(counts.added)
        .arg(counts.skipped);
}

QString versionKeptAsConflictCopyText(const QString &copy)
{
    // The name is shown exactly as passed in, with no change of separators here.
    return Text::tr("snipwarden: the library was saved, but another version of it kept arriving meanwhile (a sync "
                    "tool replaced the file): that version is kept beside it as \"%1\", which the program's "
                    "window offers to merge.")
        .arg(copy);
}

QString versionRecordNotWrittenText(const QString &why)
{
    return Text::tr("snipwarden: the library was saved, but this machine's record of its versions could not "
                    "note the save: %1.")
        .arg(why);
}

// Stands in for a path in the messages above, which add the quotation marks themselves.
QString standardInputName()
{
    return Text::tr("standard input");
}

} // namespace snip
