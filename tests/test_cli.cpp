// SPDX-License-Identifier: GPL-3.0-or-later
// The command line, run as the real program: a copy of the built
// executable in a folder of its own (the library lies beside it), started
// without a display and under the C locale; what it prints, its status and
// the library file afterwards. And a command's write raced by another
// version of the library, in this process, where the race can be placed
// between the command's read and its save.

#include "support/files.h"
#include "support/library.h"

#include "cli/commandlibrary.h"
#include "cli/commandtexts.h"
#include "library/base/machineidentity.h"
#include "library/sync/libraryversions.h"
#include "version.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace snip;

namespace {

// Stands for the file not being there at all, which empty bytes cannot do, as an empty library
// file is a case of its own. putLibrary() writes nothing when given it, texts() hands it through,
// and commands() puts it in place of the content when it finds no file, so no library under test
// may consist of these bytes.
const QByteArray kMissing("<missing>");     // no library file
// Asks for a comparison of bytes where other values of the "after" column are compared through
// texts(). A file rewritten with the same snippets in other bytes would pass texts() but not this.
const QString kUnchanged("<unchanged>");    // the library file as it was, byte for byte

using Files = QMap<QString, QByteArray>; // relative path -> content, under the working folder

// Each row is title, keywords, code. A row may stop early, as {"E"} or {"Café €"} do, and the
// fields left out count as empty.
QByteArray libraryBytes(const QList<QStringList> &snippets)
{
    return test::serializeLibrary(test::contentFromTriples(snippets));
}

// The snippets a library file holds: "[title|keywords|code],...".
QString texts(const QByteArray &bytes)
{
    if (bytes == kMissing)
        return QString::fromLatin1(kMissing);
    // Bytes that do not parse give a marker of their own, so a damaged file shows up as a plain
    // mismatch with the expected snippets and not as an empty list.
    test::LibraryContent content;
    if (!test::parseLibrary(bytes, content).readable())
        return QStringLiteral("<no library>");
    // Nothing is escaped: a title holding "|" or "],[" would read like a field or snippet
    // boundary. Tests whose texts are that awkward should compare the file's bytes too, as
    // roundTrip() does.
    QStringList out;
    for (const SnippetRecord &r : content.snippets)
        out << QStringLiteral("[%1|%2|%3]").arg(r.Title, r.Keywords, r.Code);
    return out.join(u',');
}

// The texts are picked so that each search tells fields apart: "list" is in the keywords of Alpha
// and Beta and in no title or code, and "e" is in the titles of the second and third but not in
// "Alpha". One title holds a line break, and one code ends in CR LF. Changing a word here changes
// what many rows of commands_data() must expect.
QList<QStringList> three()
{
    return {{"Alpha", "sort list", "int main()\r\n{\r\n}"},
            {"Two\r\nlines", "net", "socket();\r\n"},
            {"Beta", "list", "vector<int> v;"}};
}

// A library of n snippets titled by their numbers.
QByteArray numberedLibrary(int n)
{
    // The titles run from 0 to n - 1 and the other fields stay empty. Callers pass 32767 for a
    // library that takes no more, and 32766 for one with a single place left.
    QList<QStringList> snippets;
    for (int i = 0; i < n; ++i)
        snippets << QStringList{QString::number(i)};
    return libraryBytes(snippets);
}

// What one run of the program left behind. The status is the exit code after a normal exit, -1 if
// the program did not start and -2 if it crashed; neither negative value is expected by a test, so
// both fail the status check.
struct Run
{
    int status = -1;
    QByteArray out, err;
};

} // namespace

class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void commands_data();
    void commands();
    void helpAndVersion();
    void roundTrip();
    void folderRoundTrip();
    void readsLeaveTheFolderAlone();
    void writeWaitsForTheSaveLock();
    void writeRacedByAnotherVersion_data();
    void writeRacedByAnotherVersion();
    void toolkitOptionsStartTheWindow();

private:
    // Starts the program in work(), feeds it the input, waits without a time limit and gives back
    // its status and both outputs. It checks nothing itself, so the caller must look at the
    // status.
    Run run(const QStringList &args, const QByteArray &input = {});
    QString programDir() const { return m_dir.filePath(QStringLiteral("program")); }
    // The program takes its library from the folder its executable is in, which is why the tests
    // run a copy: the library path follows from programDir(), and the build folder's own files
    // stay out of it.
    QString library() const { return programDir() + QStringLiteral("/snipward.dat"); }
    QString work() const { return m_dir.filePath(QStringLiteral("work")); }
    void putLibrary(const QByteArray &bytes);
    // The files beside the program, the program itself left out; this
    // machine's record of versions named without its machine.
    QStringList besideProgram() const;

    // One folder serves all the tests of the class: the program copy in it is made once by
    // initTestCase(), and init() clears the rest. It is removed with the test object.
    QTemporaryDir m_dir;
};

void TestCli::initTestCase()
{
    // A failure here stops Qt Test from running the test functions, so they may take the program
    // copy for granted.
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(programDir()));
    const QString built = QStringLiteral(SNIPWARDEN_PROGRAM);
    QVERIFY2(QFile::exists(built), "build the snipwarden target first");
    QVERIFY(QFile::copy(built, programDir() + QStringLiteral("/snipwarden")));
}

// Qt Test calls init() before each test function and each data row, so no row sees files of the
// one before it. The program copy has to survive, as initTestCase() makes it once.
void TestCli::init()
{
    for (const QString &dir : {programDir(), work()}) {
        QDir d(dir);
        // Hidden entries are asked for by name, since QDir leaves them out otherwise and a
        // left-over dot file would show up in the next row's besideProgram(). Before the first
        // test the working folder does not exist yet; its listing is then empty and mkpath() below
        // creates it.
        for (const QString &name : d.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name == QLatin1String("snipwarden") && dir == programDir())
                continue;
            const QString path = d.filePath(name);
            // Folders need the recursive removal: exports and imports leave them in the working
            // folder, and writeRacedByAnotherVersion() puts one beside the program where the
            // version record would go.
            QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : d.remove(name));
        }
    }
    QVERIFY(QDir().mkpath(work()));
}

Run TestCli::run(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display of any kind, and a locale that is not UTF-8.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    // LC_ALL outranks LANG and the single LC_ variables, so it alone settles the locale. The rows
    // still expect UTF-8 on both outputs, which the program then cannot have taken from its
    // environment.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work());
    p.start(programDir() + QStringLiteral("/snipwarden"), args);
    Run r;
    if (!p.waitForStarted(-1))
        return r;
    // The input goes through QProcess's buffer, and the channel closes once it is written out.
    // Without the close, a command reading standard input to its end would wait for more, and the
    // unlimited wait below would never return.
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    // exitCode() means something after a normal exit alone, so a crash gets a value that no
    // command returns.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Replaces the library with these bytes. Empty bytes still create a file, of length zero, whereas
// kMissing leaves the folder without one; the two lead to different results after a save, as
// commands() checks.
void TestCli::putLibrary(const QByteArray &bytes)
{
    if (bytes == kMissing)
        return;
    QFile f(library());
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Any file a command leaves in the folder is listed, hidden ones and lock files included, so a
// comparison with the result also proves that no lock was left lying there.
QStringList TestCli::besideProgram() const
{
    QStringList names;
    for (QString name : QDir(programDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name == QLatin1String("snipwarden"))
            continue;
        // The rest of the name differs from machine to machine, so it is cut to a fixed form that
        // can be compared. The list was sorted before this; the record still comes after
        // "snipward.dat" and "snipward.dat.bak", the order in which commands() expects them.
        if (name.startsWith(QLatin1String("snipward.dat.versions-")))
            name = QStringLiteral("snipward.dat.versions-*");
        names << name;
    }
    return names;
}

// One row is one run of the program. The rows also set out the meaning of the exit status: 0 is
// done, 1 is nothing found, 2 is a command line that makes no sense, and 3 is a file or library
// that cannot be read, written or taken in.
void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");   // standard input
    QTest::addColumn<Files>("files");        // in the working folder
    QTest::addColumn<QByteArray>("before");  // the library file, or kMissing
    QTest::addColumn<QByteArray>("out");     // standard output, exactly
    QTest::addColumn<int>("status");
    // The text has to occur somewhere in standard error, not to be all of it. An empty text is the
    // stricter case, as it demands complete silence.
    QTest::addColumn<QString>("err");        // in standard error; empty: nothing at all there
    QTest::addColumn<QString>("after");      // the library's snippets, or kUnchanged

    const QByteArray lib3 = libraryBytes(three());
    // The length is given because the bytes include zeros, at the first of which the constructor
    // would otherwise stop: ten characters and four bytes make 14.
    const QByteArray garbage("-04/25/99-\x07\x00\x01\x00", 14); // an index of unknown type
    // Taking off the last four bytes leaves the last snippet incomplete. Commands must refuse such
    // a file whole rather than work with the snippets before the cut.
    const QByteArray cut = lib3.left(lib3.size() - 4);
    const QByteArray placeholder; // the empty file a first start makes
    const QString lib3Texts = texts(lib3);
    const QString usage = QStringLiteral("Usage: snipwarden");

    // Reading.
    QTest::newRow("list") << QStringList{"list"} << QByteArray() << Files() << lib3
                          << QByteArray("Alpha\nTwo  lines\nBeta\n") << 0 << QString() << kUnchanged;
    // A library that is not there reads as an empty one, with status 0, and reading must not
    // create the file.
    QTest::newRow("list, no library") << QStringList{"list"} << QByteArray() << Files() << kMissing << QByteArray() << 0
                                      << QString() << QString::fromLatin1(kMissing);
    QTest::newRow("list, empty library") << QStringList{"list"} << QByteArray() << Files() << placeholder
                                         << QByteArray() << 0 << QString() << kUnchanged;
    // run() sets the C locale, so the two characters come out right only if the program writes
    // UTF-8 whatever the locale says.
    QTest::newRow("list, non-ASCII in UTF-8")
        << QStringList{"list"} << QByteArray() << Files() << libraryBytes({{"Café €"}}) << QByteArray("Café €\n") << 0
        << QString() << kUnchanged;
    QTest::newRow("list, no library file") << QStringList{"list"} << QByteArray() << Files() << garbage << QByteArray()
                                           << 3 << QStringLiteral("is not a snippet library") << kUnchanged;
    QTest::newRow("list, cut library") << QStringList{"list"} << QByteArray() << Files() << cut << QByteArray() << 3
                                       << QStringLiteral("ends before its last snippet is whole") << kUnchanged;
    QTest::newRow("list, an argument too many") << QStringList{"list", "x"} << QByteArray() << Files() << lib3
                                                 << QByteArray() << 2 << usage << kUnchanged;
    // Case does not matter in a search, and the title need not match: both hits come from the
    // keywords.
    QTest::newRow("find, all fields") << QStringList{"find", "LIST"} << QByteArray() << Files() << lib3
                                      << QByteArray("Alpha\nBeta\n") << 0 << QString() << kUnchanged;
    // Once trimmed, the text is "ListInt". It is found in no single field of Alpha, but the
    // keywords "sort list" followed directly by the code "int main()" read "sort listint main()",
    // where it is.
    QTest::newRow("find, spaces trimmed, across fields")
        << QStringList{"find", "  ListInt "} << QByteArray() << Files() << lib3 << QByteArray("Alpha\n") << 0
        << QString() << kUnchanged;
    QTest::newRow("find --in title") << QStringList{"find", "e", "--in", "title"} << QByteArray() << Files() << lib3
                                     << QByteArray("Two  lines\nBeta\n") << 0 << QString() << kUnchanged;
    QTest::newRow("find --in key") << QStringList{"find", "--in", "key", "net"} << QByteArray() << Files() << lib3
                                   << QByteArray("Two  lines\n") << 0 << QString() << kUnchanged;
    // The word is in two snippets' keywords but in no code, so the narrowed search finds nothing
    // and ends with status 1. The row also covers the "--in=code" spelling; the rows above give
    // the field as a separate argument, after the text and before it.
    QTest::newRow("find --in code") << QStringList{"find", "--in=code", "list"} << QByteArray() << Files() << lib3
                                    << QByteArray() << 1 << QStringLiteral("Search string not found!") << kUnchanged;
    QTest::newRow("find, nothing") << QStringList{"find", "zzz"} << QByteArray() << Files() << lib3 << QByteArray()
                                   << 1 << QStringLiteral("Search string not found!") << kUnchanged;
    QTest::newRow("find --in elsewhere") << QStringList{"find", "x", "--in", "body"} << QByteArray() << Files() << lib3
                                         << QByteArray() << 2 << QStringLiteral("--in takes all") << kUnchanged;
    QTest::newRow("find, no text") << QStringList{"find"} << QByteArray() << Files() << lib3 << QByteArray() << 2
                                   << usage << kUnchanged;
    QTest::newRow("show") << QStringList{"show", "Alpha"} << QByteArray() << Files() << lib3
                          << QByteArray("int main()\n{\n}\n") << 0 << QString() << kUnchanged;
    // The code ends in CR LF already, so no further newline is added; the row before has code
    // without one and gets it. The title has to be given with its line break, as show compares it
    // exactly.
    QTest::newRow("show, code ending in a newline")
        << QStringList{"show", "Two\r\nlines"} << QByteArray() << Files() << lib3 << QByteArray("socket();\n") << 0
        << QString() << kUnchanged;
    QTest::newRow("show, the first of the title")
        << QStringList{"show", "A"} << QByteArray() << Files() << libraryBytes({{"A", "", "one"}, {"A", "", "two"}})
        << QByteArray("one\n") << 0 << QString() << kUnchanged;
    // Numbers count from 1 in library order, which reaches a second snippet of the same title that
    // the title alone cannot.
    QTest::newRow("show --number") << QStringList{"show", "--number", "2"} << QByteArray() << Files()
                                   << libraryBytes({{"A", "", "one"}, {"A", "", "two"}}) << QByteArray("two\n") << 0
                                   << QString() << kUnchanged;
    QTest::newRow("show, empty code") << QStringList{"show", "E"} << QByteArray() << Files() << libraryBytes({{"E"}})
                                      << QByteArray("\n") << 0 << QString() << kUnchanged;
    QTest::newRow("show, title exactly") << QStringList{"show", "alpha"} << QByteArray() << Files() << lib3
                                         << QByteArray() << 1 << QStringLiteral("no snippet is titled \"alpha\"")
                                         << kUnchanged;
    // A number past the end is a snippet not found, status 1. Zero can never be a number of a
    // snippet, whatever the library, so the row for it expects status 2.
    QTest::newRow("show --number past the end") << QStringList{"show", "--number", "4"} << QByteArray() << Files()
                                                << lib3 << QByteArray() << 1 << QStringLiteral("holds 3") << kUnchanged;
    QTest::newRow("show --number, empty library") << QStringList{"show", "--number", "1"} << QByteArray() << Files()
                                                  << placeholder << QByteArray() << 1 << QStringLiteral("holds 0")
                                                  << kUnchanged;
    QTest::newRow("show --number 0") << QStringList{"show", "--number", "0"} << QByteArray() << Files() << lib3
                                     << QByteArray() << 2 << QStringLiteral("is no snippet number") << kUnchanged;
    QTest::newRow("show --number x") << QStringList{"show", "--number", "x"} << QByteArray() << Files() << lib3
                                     << QByteArray() << 2 << usage << kUnchanged;
    QTest::newRow("show, nothing named") << QStringList{"show"} << QByteArray() << Files() << lib3 << QByteArray() << 2
                                         << usage << kUnchanged;
    QTest::newRow("unknown command") << QStringList{"lsit"} << QByteArray() << Files() << lib3 << QByteArray() << 2
                                     << QStringLiteral("there is no command \"lsit\"") << kUnchanged;
    QTest::newRow("unknown option") << QStringList{"list", "--all"} << QByteArray() << Files() << lib3 << QByteArray()
                                    << 2 << QStringLiteral("list has no option \"--all\"") << kUnchanged;

    // Adding.
    QTest::newRow("add") << QStringList{"add", "--title", "New", "--keywords", "k w"}
                         << QByteArray("line 1\nline 2\n") << Files() << lib3 << QByteArray() << 0 << QString()
                         << lib3Texts + QStringLiteral(",[New|k w|line 1\r\nline 2]");
    // Exactly one final newline is dropped: "x\n\n" becomes "x\n", stored as "x\r\n".
    QTest::newRow("add, one final newline off") << QStringList{"add", "--title", "N"} << QByteArray("x\n\n") << Files()
                                                << lib3 << QByteArray() << 0 << QString()
                                                << lib3Texts + QStringLiteral(",[N||x\r\n]");
    // With a file named, standard input is not used. The byte order mark goes, and a CR LF already
    // in the file stays a single line break instead of gaining a second CR.
    QTest::newRow("add from a file") << QStringList{"add", "--title", "F", "code.txt"} << QByteArray("ignored")
                                     << Files{{"code.txt", "\xEF\xBB\xBF" "é\r\nz"}} << lib3 << QByteArray() << 0
                                     << QString() << lib3Texts + QStringLiteral(",[F||é\r\nz]");
    // With no old file there is nothing to back up, so commands() expects the library to lie alone
    // in the folder after this save.
    QTest::newRow("add, no library yet") << QStringList{"add", "--title", "First"} << QByteArray("1") << Files()
                                         << kMissing << QByteArray() << 0 << QString() << QStringLiteral("[First||1]");
    // Unlike the row before, a file exists here, though an empty one, so the save must leave a
    // backup of zero bytes and a version record beside the new library.
    QTest::newRow("add, the empty library's blank snippet goes")
        << QStringList{"add", "--title", "First"} << QByteArray("1") << Files() << placeholder << QByteArray() << 0
        << QString() << QStringLiteral("[First||1]");
    QTest::newRow("add, no title") << QStringList{"add"} << QByteArray("x") << Files() << lib3 << QByteArray() << 2
                                   << usage << kUnchanged;
    // Offsets count bytes from 0, line breaks included: "ok", the newline and "ca" take 0 to 4,
    // and the bad byte is at 5.
    QTest::newRow("add, input not UTF-8") << QStringList{"add", "--title", "N"} << QByteArray("ok\nca\xE9") << Files()
                                          << lib3 << QByteArray() << 3
                                          << QStringLiteral("\"standard input\" is not UTF-8 text: the byte at offset 5")
                                          << kUnchanged;
    QTest::newRow("add, no such file") << QStringList{"add", "--title", "N", "none.txt"} << QByteArray() << Files()
                                       << lib3 << QByteArray() << 3 << QStringLiteral("\"none.txt\" could not be read")
                                       << kUnchanged;
    QTest::newRow("add, a character the file cannot hold")
        << QStringList{"add", "--title", "Arrow"} << QByteArray("a → b") << Files() << lib3 << QByteArray() << 3
        << QStringLiteral("the snippet \"Arrow\" holds the character \"→\" (U+2192)") << kUnchanged;
    // The arrow turns into "?" in the title and in the code alike, while the euro sign stays, as
    // the file can hold it.
    QTest::newRow("add --replace-unrepresentable")
        << QStringList{"add", "--replace-unrepresentable", "--title", "Arrow →"} << QByteArray("a → b €") << Files()
        << lib3 << QByteArray() << 0 << QString() << lib3Texts + QStringLiteral(",[Arrow ?||a ? b €]");
    QTest::newRow("add, library no library") << QStringList{"add", "--title", "N"} << QByteArray("x") << Files()
                                             << garbage << QByteArray() << 3
                                             << QStringLiteral("is not a snippet library") << kUnchanged;
    QTest::newRow("add, library cut") << QStringList{"add", "--title", "N"} << QByteArray("x") << Files() << cut
                                      << QByteArray() << 3 << QStringLiteral("ends before") << kUnchanged;
    QTest::newRow("add, library full") << QStringList{"add", "--title", "N"} << QByteArray("x") << Files()
                                       << numberedLibrary(32767) << QByteArray() << 3
                                       << QStringLiteral("more than the 32767") << kUnchanged;

    // Importing.
    const QByteArray own = R"({"format": "snipwarden", "version": 1, "snippets": [
        {"title": "Alpha", "keywords": "sort list", "code": "int main()\r\n{\r\n}"},
        {"title": "J", "keywords": "", "code": "a\r\nb"}]})";
    // Not strict JSON: it has a line comment and a comma after the last entry, both of which must
    // be accepted. One snippet gives prefix and body as lists, the other has a plain string for
    // its body and no prefix.
    const QByteArray vscode = "{\n  // C snippets\n  \"for\": {\"prefix\": [\"for\", \"loop\"], \"body\": [\"for ($1) {\", "
                              "\"\\t$0 // body\", \"}\"], \"description\": \"A loop\"},\n  \"alpha\": {\"body\": "
                              "\"x\"},\n}\n";
    // The first of the two snippets equals Alpha in title, keywords and code, so it counts as held
    // and is skipped; the other is appended at the end.
    QTest::newRow("import own JSON, one held already")
        << QStringList{"import", "own.json"} << QByteArray() << Files{{"own.json", own}} << lib3
        << QByteArray("Snippets added: 1; skipped, as the library holds them already: 1.\n") << 0 << QString()
        << lib3Texts + QStringLiteral(",[J||a\r\nb]");
    // Files are taken in the order given. The prefixes and the description together become the
    // keywords, "for loop A loop", the body lines are joined with CR LF, and placeholders such as
    // $1 stay as text. "alpha" and "Alpha" are separate snippets.
    QTest::newRow("import VS Code and own, in order")
        << QStringList{"import", "c.code-snippets", "own.json"} << QByteArray()
        << Files{{"c.code-snippets", vscode}, {"own.json", own}} << placeholder
        << QByteArray("Snippets added: 4; skipped, as the library holds them already: 0.\n") << 0 << QString()
        << QStringLiteral("[for|for loop A loop|for ($1) {\r\n\t$0 // body\r\n}],[alpha||x],"
                          "[Alpha|sort list|int main()\r\n{\r\n}],[J||a\r\nb]");
    QTest::newRow("import from standard input")
        << QStringList{"import", "-"} << own << Files() << kMissing
        << QByteArray("Snippets added: 2; skipped, as the library holds them already: 0.\n") << 0 << QString()
        << QStringLiteral("[Alpha|sort list|int main()\r\n{\r\n}],[J||a\r\nb]");
    // With nothing to add there must be no save at all: kUnchanged also rules out a backup and a
    // version record.
    QTest::newRow("import, all held") << QStringList{"import", "own.json"} << QByteArray()
                                      << Files{{"own.json", R"({"format": "snipwarden", "version": 1, "snippets": [
                                                {"title": "Beta", "keywords": "list", "code": "vector<int> v;"}]})"}}
                                      << lib3 << QByteArray("Snippets added: 0; skipped, as the library holds them already: 1.\n")
                                      << 0 << QString() << kUnchanged;
    // File names become titles, in an order that ignores case here, "A" before "b". Hidden files
    // and subfolders are passed over, so two of the four files count. The final newline of "2\n"
    // is kept, which add would have dropped.
    QTest::newRow("import --folder, awkward names")
        << QStringList{"import", "--folder", "dir"} << QByteArray()
        << Files{{"dir/b: two words", "2\n"}, {"dir/A «quoted» ?", "1"}, {"dir/.hidden", "h"}, {"dir/sub/x", "s"}}
        << placeholder << QByteArray("Snippets added: 2; skipped, as the library holds them already: 0.\n") << 0
        << QString() << QStringLiteral("[A «quoted» ?||1],[b: two words||2\r\n]");
    // own.json is good and comes first, yet none of it may reach the library: all the files have
    // to be read before anything is saved. In the second line the brace stands where the colon
    // should, after a space, the three characters of "y" in quotes and another space, hence column
    // 6.
    QTest::newRow("import, one file refused, nothing written")
        << QStringList{"import", "own.json", "bad.json"} << QByteArray()
        << Files{{"own.json", own}, {"bad.json", "{\"x\": {\"body\": \"ok\"},\n \"y\" {}}"}} << lib3 << QByteArray() << 3
        << QStringLiteral("\"bad.json\" is no snippets file (line 2, column 6: a colon belongs here)") << kUnchanged;
    QTest::newRow("import, not UTF-8") << QStringList{"import", "l1.json"} << QByteArray()
                                       << Files{{"l1.json", "{\"caf\xE9\": {\"body\": \"\"}}"}} << lib3 << QByteArray()
                                       << 3 << QStringLiteral("\"l1.json\" is not UTF-8 text: the byte at offset 5")
                                       << kUnchanged;
    QTest::newRow("import, a character the file cannot hold")
        << QStringList{"import", "c.json"} << QByteArray() << Files{{"c.json", R"({"Pi π": {"body": "x"}})"}} << lib3
        << QByteArray() << 3 << QStringLiteral("the snippet \"Pi π\" holds the character \"π\" (U+03C0)")
        << kUnchanged;
    QTest::newRow("import --replace-unrepresentable")
        << QStringList{"import", "--replace-unrepresentable", "c.json"} << QByteArray()
        << Files{{"c.json", R"({"Pi π": {"body": "x"}})"}} << placeholder
        << QByteArray("Snippets added: 1; skipped, as the library holds them already: 0.\n") << 0 << QString()
        << QStringLiteral("[Pi ?||x]");
    // The limit is checked against the sum: 32766 held and 2 new make 32768, one too many, and not
    // even the one that would fit is added.
    QTest::newRow("import past the largest library")
        << QStringList{"import", "two.json"} << QByteArray()
        << Files{{"two.json", R"({"a": {"body": ""}, "b": {"body": ""}})"}} << numberedLibrary(32766) << QByteArray()
        << 3 << QStringLiteral("the library would hold 32768 snippets") << kUnchanged;
    QTest::newRow("import, library no library")
        << QStringList{"import", "own.json"} << QByteArray() << Files{{"own.json", own}} << garbage << QByteArray()
        << 3 << QStringLiteral("is not a snippet library") << kUnchanged;
    QTest::newRow("import, nothing named") << QStringList{"import"} << QByteArray() << Files() << lib3 << QByteArray()
                                           << 2 << usage << kUnchanged;
    QTest::newRow("import, no such folder") << QStringList{"import", "--folder", "none"} << QByteArray() << Files()
                                            << lib3 << QByteArray() << 3 << QStringLiteral("\"none\" could not be read")
                                            << kUnchanged;

    // Exporting (what it writes: roundTrip and folderRoundTrip).
    QTest::newRow("export to standard output")
        << QStringList{"export", "-"} << QByteArray() << Files() << libraryBytes({{"T", "k", "a\r\nb"}})
        << QByteArray("{\n  \"format\": \"snipwarden\",\n  \"version\": 1,\n  \"snippets\": [\n    {\"title\": \"T\", "
                      "\"keywords\": \"k\", \"code\": \"a\\r\\nb\"}\n  ]\n}\n")
        << 0 << QString() << kUnchanged;
    // Exporting from a missing library succeeds with an empty list and, like the other reading
    // commands, does not create the file.
    QTest::newRow("export, empty library") << QStringList{"export", "-"} << QByteArray() << Files() << kMissing
                                           << QByteArray("{\n  \"format\": \"snipwarden\",\n  \"version\": 1,\n  "
                                                         "\"snippets\": []\n}\n")
                                           << 0 << QString() << QString::fromLatin1(kMissing);
    QTest::newRow("export, nothing named") << QStringList{"export"} << QByteArray() << Files() << lib3 << QByteArray()
                                           << 2 << usage << kUnchanged;
    // folderRoundTrip() exports into a folder that is not there yet and succeeds. Here the parent
    // is missing as well, and the export is refused.
    QTest::newRow("export, folder not writable") << QStringList{"export", "--folder", "none/deeper"} << QByteArray()
                                                 << Files() << lib3 << QByteArray() << 3
                                                 << QStringLiteral("could not be written") << kUnchanged;
    QTest::newRow("export, library no library") << QStringList{"export", "-"} << QByteArray() << Files() << garbage
                                                << QByteArray() << 3 << QStringLiteral("is not a snippet library")
                                                << kUnchanged;
}

void TestCli::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(Files, files);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, out);
    QFETCH(int, status);
    QFETCH(QString, err);
    QFETCH(QString, after);

    // A key may name a subfolder, so the folders above the file are made first.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(work()).filePath(it.key());
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(it.value());
    }
    putLibrary(before);
    const Run r = run(args, input);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    // QCOMPARE against an empty string shows the unexpected message when it fails.
    if (err.isEmpty())
        QCOMPARE(QString::fromUtf8(r.err), QString());
    else
        QVERIFY2(QString::fromUtf8(r.err).contains(err), r.err.constData());
    const QByteArray now = QFile::exists(library()) ? test::readFile(library()) : kMissing;
    // For a row that expects no library afterwards, the other branch applies: texts() hands
    // kMissing through, so it is compared like any list of snippets.
    if (after == kUnchanged) {
        QCOMPARE(now, before);
        // Nothing written beside it either: no backup, no copy kept aside.
        QCOMPARE(besideProgram(), before == kMissing ? QStringList() : QStringList{QStringLiteral("snipward.dat")});
    } else {
        QCOMPARE(texts(now), after);
    }
    if (status == 0 && after != kUnchanged && after != QString::fromLatin1(kMissing)) {
        // Saved as the window saves: the old file kept as the backup, and
        // (where there was one) its version noted in this machine's record.
        QStringList expected{QStringLiteral("snipward.dat")};
        if (before != kMissing)
            expected << QStringLiteral("snipward.dat.bak") << QStringLiteral("snipward.dat.versions-*");
        QCOMPARE(besideProgram(), expected);
        // The backup must be the old file byte for byte, not merely a library of the same
        // snippets.
        if (before != kMissing)
            QCOMPARE(test::readFile(library() + QStringLiteral(".bak")), before);
    }
}

void TestCli::helpAndVersion()
{
    const Run help = run({QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith("Usage: snipwarden [COMMAND [ARGUMENTS]]\n"));
    QVERIFY(help.out.contains("Exit status: 0 done"));
    QCOMPARE(help.err, QByteArray());
    // Asking for help wins over the command's own checks: show without a title would otherwise end
    // in status 2.
    QCOMPARE(run({QStringLiteral("show"), QStringLiteral("-h")}).out, help.out);

    const Run version = run({QStringLiteral("--version")});
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QStringLiteral("Tolvane Snipwarden   Version: %1.%2.%3\n")
                              .arg(SNIPWARD_VERSION_MAJOR)
                              .arg(SNIPWARD_VERSION_MINOR)
                              .arg(SNIPWARD_VERSION_REVISION)
                              .toUtf8());
    QCOMPARE(version.err, QByteArray());
    QCOMPARE(run({QStringLiteral("-v")}).out, version.out);
    QCOMPARE(run({QStringLiteral("--version"), QStringLiteral("x")}).status, 2);
}

// Export, then import into an empty library: the same snippets in order,
// each text byte for byte.
void TestCli::roundTrip()
{
    // The last snippet repeats the first, and an all-empty one is among them. All five must
    // arrive: import skips what the library held beforehand, not repeats within the imported file.
    // Lone CR and LF and control characters must come through as well. One code starts with a zero
    // character, so its length, 6, is given.
    QList<QStringList> snippets{{"Quotes \" and \\", "tab\tkey", "a\r\nb\rc\nd\r\n"},
                                {"", "", ""},
                                {"€ ‚ƒ„…†‡ˆ‰Š‹ŒŽ ‘’“”•–—˜™š›œžŸ", "\x01\x1F\x7F",
                                 QString::fromUtf16(u"\u0000\u0081\u008D\u008F\u0090\u009D", 6)},
                                {"Two\r\nlines", "", "/* x */ // y"},
                                {"Quotes \" and \\", "tab\tkey", "a\r\nb\rc\nd\r\n"}};
    const QByteArray original = libraryBytes(snippets);
    putLibrary(original);
    const Run exported = run({QStringLiteral("export"), QStringLiteral("all.json")});
    QCOMPARE(exported.status, 0);
    QCOMPARE(exported.err, QByteArray());
    // The old library goes and an empty file takes its place, so what the import writes can have
    // come from the JSON alone.
    QVERIFY(QFile::remove(library()));
    putLibrary(QByteArray());
    const Run imported = run({QStringLiteral("import"), QStringLiteral("all.json")});
    QCOMPARE(imported.err, QByteArray());
    QCOMPARE(imported.status, 0);
    QCOMPARE(imported.out, QByteArray("Snippets added: 5; skipped, as the library holds them already: 0.\n"));
    // Compared as text first, since a difference there is readable. The byte comparison after it
    // is the stricter check and covers the parts of the file that texts() does not show.
    QCOMPARE(texts(test::readFile(library())), texts(original));
    QCOMPARE(test::readFile(library()), original);
}

// A folder export takes names any file system holds, and reads back as the
// same snippets: titles that are safe names as they were, code with LF on
// disk and CR LF in the library.
void TestCli::folderRoundTrip()
{
    // Titles that give trouble as file names: "a/b: c?" has characters that become "_", "plain"
    // clashes with "Plain" where case is ignored and gets " (2)", the empty title becomes
    // "untitled", and the leading dot of ".dot" is replaced so that the file is not hidden.
    putLibrary(libraryBytes({{"Plain", "k", "one\r\ntwo"},
                             {"a/b: c?", "", "x"},
                             {"plain", "", "y"},
                             {"", "", "z"},
                             {".dot", "", "d"}}));
    const Run exported = run({QStringLiteral("export"), QStringLiteral("--folder"), QStringLiteral("out")});
    QCOMPARE(exported.status, 0);
    QCOMPARE(exported.err, QByteArray());
    QCOMPARE(QDir(work() + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"Plain", "_dot", "a_b_ c_", "plain (2)", "untitled"}));
    QCOMPARE(test::readFile(work() + QStringLiteral("/out/Plain")), QByteArray("one\ntwo"));
    // Again into the same folder: nothing there is replaced.
    QVERIFY(QFile::remove(work() + QStringLiteral("/out/untitled")));
    QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--folder"), QStringLiteral("out")}).status, 0);
    // Four files were left and five are added, nine in all. "Plain" is taken and so is the number
    // 2, case ignored, so the new names are "Plain (3)" and then "plain (4)". "untitled" was
    // deleted above, so that name is free again.
    QCOMPARE(QDir(work() + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"Plain", "Plain (3)", "_dot", "_dot (2)", "a_b_ c_", "a_b_ c_ (2)", "plain (2)",
                          "plain (4)", "untitled"}));
    QCOMPARE(test::readFile(work() + QStringLiteral("/out/plain (2)")), QByteArray("y"));
    QCOMPARE(test::readFile(work() + QStringLiteral("/out/untitled")), QByteArray("z"));

    QVERIFY(QFile::remove(library()));
    const Run imported = run({QStringLiteral("import"), QStringLiteral("--folder"), QStringLiteral("out")});
    QCOMPARE(imported.status, 0);
    // A folder carries file names and code but no keywords: the "k" of Plain is gone, and titles
    // come back as the file names. "Plain" and "Plain (3)" have the same code but differ in title,
    // so neither is skipped as held already.
    QVERIFY(texts(test::readFile(library())).startsWith(QStringLiteral("[Plain||one\r\ntwo],[Plain (3)||one\r\ntwo],[_dot||d],")));
}

// Commands that read take no lock and leave nothing behind, whatever the
// library: not even the lock files of a save.
void TestCli::readsLeaveTheFolderAlone()
{
    const QByteArray lib = libraryBytes(three());
    putLibrary(lib);
    // Both exports write into the working folder, so the program's folder must look the same after
    // them as after the commands that merely print.
    for (const QStringList &args : {QStringList{"list"}, QStringList{"find", "a"}, QStringList{"show", "Beta"},
                                    QStringList{"export", "x.json"}, QStringList{"export", "--folder", "d"}}) {
        const Run r = run(args);
        QCOMPARE(r.status, 0);
        QCOMPARE(besideProgram(), QStringList{QStringLiteral("snipward.dat")});
        QCOMPARE(test::readFile(library()), lib);
    }
}

// A command saves only under the save lock, which a window holds while it
// saves: one that another copy keeps holding writes nothing and says so.
// The library's own lock is no business of a command: one held there does
// not stop it.
void TestCli::writeWaitsForTheSaveLock()
{
    const QByteArray lib = libraryBytes(three());
    putLibrary(lib);
    {
        // A library lock naming this test's own process, which is running, so it cannot pass for
        // one left behind by a program that ended.
        QFile lock(library() + QStringLiteral(".lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(qint64(::getpid())) + "\nsnipwarden\nhost\n");
    }
    // A flock belongs to the open file, not to the process. Without O_CLOEXEC the started program
    // would inherit the descriptor, and the lock would last until that copy was closed too.
    const int fd = ::open(QFile::encodeName(library() + QStringLiteral(".save.lock")).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    // LOCK_NB makes the test fail at once, instead of hanging, if something else holds the lock.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Run busy = run({QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral("N")}, "x");
    QCOMPARE(busy.status, 3);
    QVERIFY2(busy.err.contains("another copy of Snipwarden kept on saving it"), busy.err.constData());
    QCOMPARE(test::readFile(library()), lib);
    ::close(fd);
    // Closing the descriptor gave up the lock, though the test does not delete the file. The same
    // command now gets through, so what stopped it was the lock held and not the file's presence.
    const Run done = run({QStringLiteral("add"), QStringLiteral("--title"), QStringLiteral("N")}, "x");
    QCOMPARE(done.status, 0);
    QCOMPARE(texts(test::readFile(library())), texts(lib) + QStringLiteral(",[N||x]"));
    // The library's lock stays as it was: the command neither took nor removed it.
    QVERIFY(test::readFile(library() + QStringLiteral(".lock")).startsWith(QByteArray::number(qint64(::getpid()))));
}

// Another version of the library arrives between a command's read and its
// save (a sync tool renames it in): the save merges it in as the window's
// does, keeping the old file as the backup and noting in the record of
// versions that the file saved came from it. A merge past the most
// snippets a library holds, and a file that is no library, are refused and
// left as they arrived.
void TestCli::writeRacedByAnotherVersion_data()
{
    QTest::addColumn<QByteArray>("arrives");
    QTest::addColumn<bool>("recordBlocked"); // this machine's record of versions cannot be written
    QTest::addColumn<QString>("err");        // what the command says; empty: saved, nothing said
    QTest::addColumn<QString>("after");      // the library's snippets, or kUnchanged: as it arrived

    // Their version holds the three snippets the command read and one more. The merge has to keep
    // that one and put the command's own snippet after it.
    const QByteArray theirs = libraryBytes(three() + QList<QStringList>{{"Theirs", "t", "theirs();"}});
    const QString merged = texts(theirs) + QStringLiteral(",[Added|d|added();]");
    QTest::newRow("a whole library: merged") << theirs << false << QString() << merged;
    QTest::newRow("the record of versions blocked: the save stands")
        << theirs << true << QStringLiteral("record of its versions could not note the save") << merged;
    // The command read three snippets, so its addition fitted then. It is the version found at the
    // save that leaves no room: 32767 and 1 make 32768.
    QTest::newRow("past the largest library: refused")
        << numberedLibrary(32767) << false << QStringLiteral("the library would hold 32768 snippets") << kUnchanged;
    QTest::newRow("no library: left as it is") << QByteArray("just some text\n") << false
                                               << QStringLiteral("is not a snippet library") << kUnchanged;
}

void TestCli::writeRacedByAnotherVersion()
{
    QFETCH(QByteArray, arrives);
    QFETCH(bool, recordBlocked);
    QFETCH(QString, err);
    QFETCH(QString, after);
    putLibrary(libraryBytes(three()));
    const QString record = versionRecordPath(library(), MachineIdentity::thisMachine());
    if (recordBlocked)
        QVERIFY(QDir().mkpath(record)); // a folder where the record goes
    // Stays empty if the step below did not run or its rename failed. The check after the commit
    // then fails the test, which would otherwise pass without a race.
    QByteArray arrived;
    // The function runs after commitForCommand() has read the library and before it saves, so a
    // file put in place inside it is one the command has not seen.
    const CommandOutcome outcome = commitForCommand(programDir(), [&](SnippetLibrary &lib, bool *changed) {
        lib.appendSnippet({"Added", "d", "added();"});
        *changed = true;
        const QString renamed = programDir() + QStringLiteral("/.arriving");
        // Written under another name and then renamed over the library, so the library's path
        // holds either the old file or the whole new one. Both names are in the same folder, since
        // rename() does not work across file systems. The version name is taken at once, because a
        // successful save replaces this file.
        if (test::writeFile(renamed, arrives) && ::rename(QFile::encodeName(renamed).constData(),
                                                          QFile::encodeName(library()).constData()) == 0)
            arrived = libraryVersionNameOf(library());
        return ExchangeOutcome{};
    });
    QVERIFY(!arrived.isEmpty());
    // A save can succeed and still have something to report: a record that could not be written
    // comes apart from the failure text, so both are put together before the check.
    QString said = commandFailureText(outcome);
    if (!outcome.recordNotWritten.isEmpty())
        said += versionRecordNotWrittenText(outcome.recordNotWritten);
    if (err.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(err), qPrintable(said));
    const QByteArray now = test::readFile(library());
    if (after == kUnchanged) {
        // After a refusal the arrived file is left as it was and lies alone: no backup, no record,
        // and no lock.
        QVERIFY(outcome.result.failed());
        QCOMPARE(now, arrives);
        QCOMPARE(besideProgram(), QStringList{QStringLiteral("snipward.dat")});
        return;
    }
    QVERIFY(outcome.result.ok());
    QCOMPARE(texts(now), after);
    // The backup is the version that arrived, as that was the file the save replaced, and not the
    // one the command had read at the start.
    QCOMPARE(test::readFile(library() + QStringLiteral(".bak")), arrives);
    bool recorded = false;
    // The record must tie the two versions together: the entry whose written version is the
    // present library has to name the arrived one among its sources. With the record's path
    // blocked by a folder, no such entry may be found.
    for (const VersionRecord &r : versionRecordsIn(programDir()))
        recorded = recorded || (r.written == libraryVersionNameOf(library()) && r.from.contains(arrived));
    QCOMPARE(recorded, !recordBlocked);
}

// The toolkit's own options are no command: they start the window, which
// takes the library's lock as it opens the library.
void TestCli::toolkitOptionsStartTheWindow()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Taken out so that the platform is settled by the option on the command line, which is what
    // the test is about.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(work());
    p.start(programDir() + QStringLiteral("/snipwarden"), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(p.waitForStarted(-1));
    const QString lock = library() + QStringLiteral(".lock");
    // Waits for either outcome, so a program that ends early, for example because it took the
    // option for a command, fails the test at once and not after two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock) || p.state() == QProcess::NotRunning, 120000);
    // Noted before the program is told to end, since the lock may be gone once the window has
    // closed.
    const bool windowOpened = QFile::exists(lock);
    if (p.state() != QProcess::NotRunning) {
        p.terminate(); // told to end, the window ends at once, asking nothing
        QVERIFY(p.waitForFinished(-1));
    }
    QVERIFY2(windowOpened, p.readAllStandardError().constData());
}

// Runs the tests with a QCoreApplication, so the test program needs no display of its own; the
// window of the last test belongs to the program it starts.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
