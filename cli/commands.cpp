// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commands.h"

#include "cli/commandlibrary.h"
#include "cli/commandtexts.h"
#include "library/file/snippetexchange.h"
#include "library/model/codepage.h"
#include "library/model/search.h"
#include "platform/lineends.h"
#include "ui/common/caption.h"
#include "ui/common/translations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {
namespace {

// Output is written as bytes, UTF-8 whatever the locale.
void writeOut(const QByteArray &bytes)
{
    // The length goes along with the bytes, so a zero byte inside a snippet's code does not cut
    // the output short.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// Ends the message with a newline unless it already has one, so callers may pass text of either
// kind.
void writeErr(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// Says what is wrong and hands back the status, so that a command can end with "return
// wrongUse(...)". failed() below works the same way for its own status.
int wrongUse(const QString &what)
{
    writeErr(wrongUseText(what));
    return kStatusWrongUse;
}

int failed(const QString &text)
{
    writeErr(text);
    return kStatusFailed;
}

// Nothing of the toolkit's own reaches standard error: a command's
// messages are the program's.
void dropToolkitMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// All the bytes of an open descriptor (a file, a pipe, a terminal). A
// file's bytes are read straight into memory of its size, a pipe's in
// pieces.
bool readAllFrom(int fd, QByteArray &out)
{
    struct stat st;
    // A regular file may report size 0 and still have bytes, as those under /proc do; out then
    // stays as it came and the bytes arrive in pieces.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    char piece[64 * 1024];
    for (;;) {
        // Into place while there is room, then in pieces (a pipe, a file
        // that grew).
        const bool room = done < out.size();
        // For a file of 10 bytes that grows to 15 while being read, the first 10 go into place,
        // the other 5 come through piece and are appended, and done ends at 15.
        const ssize_t n = room ? ::read(fd, out.data() + done, size_t(out.size() - done))
                               : ::read(fd, piece, sizeof piece);
        // A signal that arrives before any byte was read is no failure: the same read is tried
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // A file that shrank after fstat leaves unread room at the end of out; cutting to done
            // drops those bytes, which were never read.
            out.truncate(done);
            return true;
        }
        if (!room)
            out.append(piece, n);
        done += n;
    }
}

// The bytes of an input file, "-" for standard input; a refusal otherwise.
ExchangeOutcome readInput(const QString &file, QByteArray &bytes, QString &name)
{
    if (file == QLatin1String("-")) {
        name = standardInputName();
        if (!readAllFrom(STDIN_FILENO, bytes))
            return Failure<ExchangeProblem>{ExchangeProblem::CannotRead, QString::fromLocal8Bit(std::strerror(errno)),
                                            name};
        return {};
    }
    name = file;
    // A file that cannot be opened and one that fails while being read, such as a directory, end
    // in the same refusal below.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !readAllFrom(fd, bytes)) {
        // Taken before close(), which may set errno itself and so hide the real reason.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return Failure<ExchangeProblem>{ExchangeProblem::CannotRead, why, file};
    }
    ::close(fd);
    return {};
}

// A title as the title list shows it: each line break a space.
QByteArray listedTitle(QString title)
{
    return title.replace(u'\r', u' ').replace(u'\n', u' ').toUtf8();
}

// What a command function gets to work with. runCommand fills it: positional is copied from the
// parser once parsing has succeeded, so the functions below may query both without checking for
// parse errors.
struct Command
{
    QString libraryDir;
    QCommandLineParser parser;
    QStringList positional;
};

// Reads the library for a command that only reads: status 0, or 3 said.
int readLibrary(const Command &c, SnippetLibrary &lib)
{
    const CommandOutcome read = readLibraryForCommand(c.libraryDir, lib);
    return read.result.ok() ? kStatusDone : failed(commandFailureText(read));
}

// The end of a command that wrote: what went wrong, or what was said
// beside a save that stands.
int endOfWrite(const CommandOutcome &outcome)
{
    // The order matters: a failed save is the whole answer. The two notes after it belong to a
    // save that stands, so they go to standard error while the status remains kStatusDone.
    if (outcome.result.failed())
        return failed(commandFailureText(outcome));
    if (!outcome.keptCopy.isEmpty())
        writeErr(versionKeptAsConflictCopyText(outcome.keptCopy));
    if (!outcome.recordNotWritten.isEmpty())
        writeErr(versionRecordNotWrittenText(outcome.recordNotWritten));
    return kStatusDone;
}

int list(Command &c)
{
    if (!c.positional.isEmpty())
        return wrongUse(tooManyArgumentsText());
    SnippetLibrary lib;
    // This form relies on kStatusDone being 0: any other status has had its message written
    // already and is passed on as it is.
    if (const int status = readLibrary(c, lib))
        return status;
    // A missing library file reads as one blank snippet. It is nobody's title, so nothing is
    // printed instead of an empty line.
    if (holdsOnlyPlaceholder(lib))
        return kStatusDone;
    QByteArray out;
    out.reserve(lib.count() * 16);
    for (const StoredSnippet &s : lib.storedSnippets()) {
        // A title of plain ASCII is its own UTF-8.
        const QByteArrayView bytes = s.titleBytes();
        // Bytes from 0x20 to 0x7E pass. Line breaks fail the lower bound and so get their spaces
        // from listedTitle. A byte such as 0xE9 fails too, whether char is signed (negative, below
        // 0x20) or unsigned (above 0x7F).
        if (!s.isWide()
            && std::all_of(bytes.begin(), bytes.end(), [](char b) { return b >= 0x20 && b < 0x7F; }))
            out += bytes;
        else
            out += listedTitle(s.title());
        out += '\n';
    }
    writeOut(out);
    return kStatusDone;
}

int find(Command &c)
{
    if (c.positional.isEmpty())
        return wrongUse(missingArgumentText(QStringLiteral("TEXT")));
    if (c.positional.size() > 1)
        return wrongUse(tooManyArgumentsText());
    SearchLocation where = SearchLocation::All;
    if (c.parser.isSet(QStringLiteral("in"))) {
        // Lowered for the comparison, so "Title" works like "title"; the error text below shows
        // the value as it was typed.
        const QString in = c.parser.value(QStringLiteral("in")).toLower();
        if (in == QLatin1String("key"))
            where = SearchLocation::Key;
        else if (in == QLatin1String("title"))
            where = SearchLocation::Title;
        else if (in == QLatin1String("code"))
            where = SearchLocation::Code;
        else if (in != QLatin1String("all"))
            return wrongUse(badSearchLocationText(c.parser.value(QStringLiteral("in"))));
    }
    SnippetLibrary lib;
    if (const int status = readLibrary(c, lib))
        return status;
    const QString needle = searchNeedle(c.positional[0]);
    QByteArray out;
    // Each search starts one past the last hit, so a snippet is listed once. With three snippets
    // and hits at 0 and 2, the searches start at 0 and 1, and the break ends the loop before one
    // would start at 3, past the end.
    for (int p = findSnippet(lib, 0, needle, where); p >= 0; p = findSnippet(lib, p + 1, needle, where)) {
        out += listedTitle(lib.title(p));
        out += '\n';
        if (p == lib.lastPosition())
            break;
    }
    // Empty means no hit at all: even a hit with an empty title has added its newline.
    if (out.isEmpty()) {
        writeErr(searchNotFoundText());
        return kStatusNotFound;
    }
    writeOut(out);
    return kStatusDone;
}

int show(Command &c)
{
    const bool byNumber = c.parser.isSet(QStringLiteral("number"));
    if (!byNumber && c.positional.isEmpty())
        return wrongUse(missingArgumentText(QStringLiteral("TITLE")));
    // The number takes the place of the title, so with --number not a single positional argument
    // is left to give.
    if (c.positional.size() > (byNumber ? 0 : 1))
        return wrongUse(tooManyArgumentsText());
    int number = 0;
    if (byNumber) {
        bool ok = false;
        number = c.parser.value(QStringLiteral("number")).toInt(&ok);
        // Numbers count from 1, in the order in which list prints the titles. Text that is no
        // number, or one too large for an int, leaves ok false.
        if (!ok || number < 1)
            return wrongUse(badNumberText(c.parser.value(QStringLiteral("number"))));
    }
    SnippetLibrary lib;
    if (const int status = readLibrary(c, lib))
        return status;
    // The blank snippet of an empty library counts as none: --number 1 is then not found, and the
    // title loop has nothing to visit.
    const int count = holdsOnlyPlaceholder(lib) ? 0 : lib.count();
    int p = -1;
    if (byNumber) {
        if (number > count) {
            writeErr(noSuchNumberText(number, count));
            return kStatusNotFound;
        }
        p = number - 1;
    } else {
        // Compared in the file's code page, as the library keeps its texts:
        // a title that the code page cannot hold is only a wide snippet's.
        const QString &wanted = c.positional[0];
        // For a title outside the code page, wantedBytes cannot stand for what was asked, so
        // narrow keeps it from being compared with narrow snippets at all.
        const bool narrow = isAnsiEncodable(wanted);
        QByteArray wantedBytes;
        appendAnsi(wantedBytes, wanted);
        // The first match ends the loop. Of several snippets with the same title, the later ones
        // can be reached by --number.
        for (int i = 0; i < count && p < 0; ++i) {
            const StoredSnippet &s = lib.stored(i);
            if (s.isWide() ? s.wide().Title == wanted : narrow && s.titleBytes() == wantedBytes)
                p = i;
        }
        if (p < 0) {
            writeErr(noSuchTitleText(c.positional[0]));
            return kStatusNotFound;
        }
    }
    // As Copy puts it on the clipboard, ended by one newline.
    QByteArray out = toPlatformLineEnds(lib.snippet(p).Code).toUtf8();
    // Code "x" and code "x\n" both print as "x\n", and empty code prints as a single newline.
    if (!out.endsWith('\n'))
        out += '\n';
    writeOut(out);
    return kStatusDone;
}

// The change that adds this one snippet.
LibraryChange adding(std::vector<SnippetRecord> snippets, ImportCounts *counts)
{
    // The snippets move into the function object, but counts is kept as a pointer: what it points
    // to must live until commitForCommand has run the change.
    return [snippets = std::move(snippets), counts](SnippetLibrary &lib, bool *changed) {
        ImportCounts done;
        ExchangeOutcome outcome;
        // Asked before isFull: the blank snippet of an empty library gives way to the new one, so
        // it does not stay behind as a first, empty entry.
        if (holdsOnlyPlaceholder(lib)) {
            lib.replaceSnippet(0, snippets.front());
            done.added = 1;
        } else if (lib.isFull()) {
            // The number reported is the count the library would have reached. Changed stays
            // false, and the failed outcome makes commitForCommand return before the save.
            outcome = Failure<ExchangeProblem>{ExchangeProblem::TooMany, QString::number(lib.count() + 1), {}};
        } else {
            lib.appendSnippet(snippets.front());
            done.added = 1;
        }
        *changed = outcome.ok() && done.added > 0;
        *counts = done;
        return outcome;
    };
}

// Input is read, decoded and fitted to the code page before commitForCommand takes the save lock,
// so a slow pipe does not hold up another copy's save, and bad input never gets as far as the
// library.
int add(Command &c)
{
    if (!c.parser.isSet(QStringLiteral("title")))
        return wrongUse(missingArgumentText(QStringLiteral("--title")));
    if (c.positional.size() > 1)
        return wrongUse(tooManyArgumentsText());
    QByteArray bytes;
    QString name;
    // Without a file argument the code comes from standard input, just as with "-".
    if (const ExchangeOutcome in = readInput(c.positional.value(0, QStringLiteral("-")), bytes, name); in.failed())
        return failed(exchangeFailureText(in.failure()));
    qsizetype bad = 0;
    std::optional<QString> code = decodeUtf8Text(bytes, &bad);
    if (!code)
        return failed(exchangeFailureText({ExchangeProblem::NotUtf8, QString::number(bad), name}));
    // The line that ends the input is no part of the code.
    if (code->endsWith(u'\n'))
        code->chop(code->endsWith(QLatin1String("\r\n")) ? 2 : 1);
    // One line end at most has been taken off, so input "x\n\n" arrives here as "x\n" and keeps
    // its blank line.
    std::vector<SnippetRecord> snippets{SnippetRecord{c.parser.value(QStringLiteral("title")),
                                                      c.parser.value(QStringLiteral("keywords")),
                                                      toLibraryLineEnds(*code)}};
    const bool replace = c.parser.isSet(QStringLiteral("replace-unrepresentable"));
    // The new snippet is checked here by itself. The same choice goes on to commitForCommand,
    // whose policy applies it when the library is saved.
    if (const ExchangeOutcome fit = fitToCodePage(snippets, replace); fit.failed())
        return failed(exchangeFailureText(fit.failure()));
    ImportCounts counts;
    return endOfWrite(commitForCommand(c.libraryDir, adding(std::move(snippets), &counts), replace));
}

int exportSnippets(Command &c)
{
    const bool toFolder = c.parser.isSet(QStringLiteral("folder"));
    if (!toFolder && c.positional.isEmpty())
        return wrongUse(missingArgumentText(QStringLiteral("FILE.json")));
    if (c.positional.size() > (toFolder ? 0 : 1))
        return wrongUse(tooManyArgumentsText());
    SnippetLibrary lib;
    if (const int status = readLibrary(c, lib))
        return status;
    const std::vector<SnippetRecord> all = snippetsOf(lib);
    if (toFolder) {
        const ExchangeOutcome written = writeSnippetFolder(c.parser.value(QStringLiteral("folder")), all);
        return written.ok() ? kStatusDone : failed(exchangeFailureText(written.failure()));
    }
    const QByteArray json = writeSnippetJson(all);
    const QString file = c.positional[0];
    if (file == QLatin1String("-")) {
        writeOut(json);
        return kStatusDone;
    }
    // Whole or not at all: a file there is replaced only by a whole export.
    QSaveFile out(file);
    // Without this, QSaveFile may write straight into the target when it cannot create its
    // temporary file beside it, and a failure halfway would leave a damaged export.
    out.setDirectWriteFallback(false);
    // The steps run in this order and stop at the first failure. When commit() is not reached, the
    // temporary file is dropped and a file already there keeps its content.
    if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size() || !out.commit())
        return failed(exchangeFailureText({ExchangeProblem::CannotWrite, out.errorString(), file}));
    return kStatusDone;
}

// Gathers the snippets of the folder or of the files into one list first, then adds them in a
// single commit. A failure in the third of three files therefore leaves the library without the
// first two as well.
int importInto(Command &c)
{
    const bool fromFolder = c.parser.isSet(QStringLiteral("folder"));
    if (!fromFolder && c.positional.isEmpty())
        return wrongUse(missingArgumentText(QStringLiteral("FILE")));
    // A folder and files exclude each other; without a folder, one file or more may be given.
    if (fromFolder && !c.positional.isEmpty())
        return wrongUse(tooManyArgumentsText());
    const bool replace = c.parser.isSet(QStringLiteral("replace-unrepresentable"));
    SnippetsToImport in;
    if (fromFolder) {
        ReadSnippets read = readSnippetFolder(c.parser.value(QStringLiteral("folder")));
        if (read.result.failed())
            return failed(exchangeFailureText(read.result.failure()));
        addSnippetsInto(std::move(read.snippets), replace, in);
    }
    for (const QString &file : std::as_const(c.positional)) {
        QByteArray bytes;
        QString name;
        if (const ExchangeOutcome read = readInput(file, bytes, name); read.failed())
            return failed(exchangeFailureText(read.failure()));
        if (const ExchangeOutcome read = readSnippetFileInto(bytes, name, replace, in); read.failed())
            return failed(exchangeFailureText(read.failure()));
    }
    // Looked at after the last input, so a file that cannot be read is reported ahead of
    // characters that do not fit.
    if (in.unfit.failed())
        return failed(exchangeFailureText(in.unfit.failure()));
    // More than a library holds is refused before the library is read.
    if (in.snippets.size() > size_t(kMaxSnippets))
        return failed(exchangeFailureText({ExchangeProblem::TooMany, QString::number(in.snippets.size()), {}}));
    ImportCounts counts;
    const std::vector<StoredSnippet> &snippets = in.snippets;
    // Capturing by reference is enough, as the change runs before commitForCommand returns. When
    // nothing is added, changed stays false and the library file is not written.
    const int status = endOfWrite(commitForCommand(c.libraryDir, [&](SnippetLibrary &lib, bool *changed) {
        ImportCounts done;
        const ExchangeOutcome outcome = importSnippets(lib, snippets, &done);
        *changed = outcome.ok() && done.added > 0;
        counts = done;
        return outcome;
    }, replace));
    // Counts hold the result of the change, but it is reported only once the save stands. An
    // import that added nothing still prints its line.
    if (status == kStatusDone)
        writeOut(importedText(counts).toUtf8() + '\n');
    return status;
}

using Run = int (*)(Command &);

// One row of the command table: the word typed, the function that runs it, and the options it
// accepts beside -h and --help. An option missing here is refused as unknown before the function
// runs.
struct CommandSpec
{
    const char *name;
    Run run;
    std::vector<QCommandLineOption> options;
};

// Built at the first call and kept, so the returned reference stays valid. The replace option is
// declared first because the table copies it into two rows, add and import.
const std::vector<CommandSpec> &commands()
{
    static const QCommandLineOption replace(QStringLiteral("replace-unrepresentable"));
    static const std::vector<CommandSpec> all{
        {"list", list, {}},
        {"find", find, {QCommandLineOption(QStringLiteral("in"), QString(), QStringLiteral("where"))}},
        {"show", show, {QCommandLineOption(QStringLiteral("number"), QString(), QStringLiteral("N"))}},
        {"add",
         add,
         {QCommandLineOption(QStringLiteral("title"), QString(), QStringLiteral("T")),
          QCommandLineOption(QStringLiteral("keywords"), QString(), QStringLiteral("K")), replace}},
        {"export", exportSnippets, {QCommandLineOption(QStringLiteral("folder"), QString(), QStringLiteral("DIR"))}},
        {"import",
         importInto,
         {QCommandLineOption(QStringLiteral("folder"), QString(), QStringLiteral("DIR")), replace}},
    };
    return all;
}

bool isHelp(const char *arg)
{
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "--help-all") == 0;
}

bool isVersion(const char *arg)
{
    return std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0;
}

} // namespace

// Decides whether runCommand takes over: true for "list" or "--version", false for no argument or
// "-platform". An empty first argument counts as a word and ends in runCommand as an unknown
// command.
bool isCommandLine(int argc, char **argv)
{
    if (argc < 2)
        return false;
    // Words are commands; an option is the toolkit's, unless it is ours.
    return argv[1][0] != '-' || isHelp(argv[1]) || isVersion(argv[1]);
}

// Needs at least one argument, which isCommandLine makes sure of: takeFirst() below must not meet
// an empty list.
int runCommand(int argc, char **argv)
{
    // Installed ahead of the application object, so that messages from its construction are
    // dropped too.
    qInstallMessageHandler(dropToolkitMessage);
    QCoreApplication app(argc, argv);
    installTranslations();

    // The arguments as given, which must be UTF-8.
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        qsizetype bad = 0;
        // On failure, bad and the argument's index i go into the message, so the user can find the
        // offending argument.
        const std::optional<QString> arg = decodeUtf8Text(QByteArrayView(argv[i]), &bad);
        if (!arg)
            return wrongUse(argumentNotUtf8Text(i, bad));
        args << *arg;
    }
    const QString word = args.takeFirst();
    if (isHelp(argv[1])) {
        if (!args.isEmpty())
            return wrongUse(tooManyArgumentsText());
        writeOut(usageText().toUtf8());
        return kStatusDone;
    }
    if (isVersion(argv[1])) {
        if (!args.isEmpty())
            return wrongUse(tooManyArgumentsText());
        writeOut(mainCaption().toUtf8() + '\n');
        return kStatusDone;
    }
    for (const CommandSpec &spec : commands()) {
        if (word != QLatin1String(spec.name))
            continue;
        Command c;
        // The library beside the program, as the window finds it.
        c.libraryDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
        // Makes "-title" mean "--title"; by default the parser would read it as the single letters
        // t, i, t, l and e.
        c.parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const QCommandLineOption &o : spec.options)
            c.parser.addOption(o);
        const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
        c.parser.addOption(help);
        // The parser skips the first entry as the program's name, so one is put in front. Unlike
        // process(), parse() returns on an error and leaves the message and status to this
        // function.
        if (!c.parser.parse(QStringList{QStringLiteral("snipwarden")} + args)) {
            // No unknown name means another fault, such as an option without its value, which the
            // parser words itself. Otherwise the dashes are put back by length: "foo" becomes
            // "--foo", "x" becomes "-x".
            const QStringList unknown = c.parser.unknownOptionNames();
            return wrongUse(unknown.isEmpty() ? c.parser.errorText() : unknownOptionText(word, (unknown.first().size() > 1 ? QStringLiteral("--") : QStringLiteral("-")) + unknown.first()));
        }
        // Asked before the command checks its arguments, so "show --help" prints the usage instead
        // of asking for a title.
        if (c.parser.isSet(help)) {
            writeOut(usageText().toUtf8());
            return kStatusDone;
        }
        c.positional = c.parser.positionalArguments();
        const int status = spec.run(c);
        // Pushes out what writeOut left in the buffer, so the output does not depend on how the
        // caller ends the process.
        std::fflush(stdout);
        return status;
    }
    return wrongUse(unknownCommandText(word));
}

} // namespace snip
