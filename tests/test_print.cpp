// SPDX-License-Identifier: GPL-3.0-or-later
// The printout: the lines composed from the library, and the same lines
// drawn on a PDF printer and read back.

#include "support/library.h"
#include "platform/desktop.h"
#include "platform/devicemodule.h"
#include "platform/qtprinter.h"
#include "ui/main/messages.h"
#include "ui/main/printout.h"

#include <QLibraryInfo>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace snip;
using test::libraryOf;

namespace {

// Expected text of the line that closes each block. The tests compare with this constant, and
// separatorIsFiftyEquals counts the characters of the composed line itself.
const QString kSeparator = QStringLiteral("==================================================");

// A document as readable text, one entry per line; a column step shows as
// <n>, so "Title:<15>Loop" is "Title:", a step to column 15, then "Loop".
QStringList render(const PrintDocument &doc)
{
    QStringList out;
    for (const PrintLine &line : doc.lines) {
        // Items of a line are joined without a mark between them, and an item with empty text
        // leaves no trace, so a test that cares how a line is divided has to compare the PrintLine
        // itself. A line without items becomes an empty string.
        QString s;
        for (const PrintItem &item : line)
            s += item.kind == PrintItem::Column ? QStringLiteral("<%1>").arg(item.column) : item.text;
        out.append(s);
    }
    return out;
}

// The program's name and two blank lines, which open a printout. These three lines are the 3 in
// the index sums 3 + 7 and 3 + 5 further down.
QStringList heading()
{
    return {QStringLiteral("Tolvane Snipwarden"), QString(), QString()};
}

// The block of a snippet whose code has the given lines.
QStringList block(const QString &title, const QString &keywords, const QStringList &code)
{
    // Six lines surround the code, so one line of code makes a block of seven and three lines make
    // nine. The title and keywords are taken to be single lines; a value with a break in it needs
    // its expected lines spelled out.
    return QStringList{"Title:<15>" + title, "Keywords:<15>" + keywords, QString()} + code
           + QStringList{QString(), kSeparator, QString()};
}

// Empty when the tool is not on the search path; the tests that read a PDF back then skip
// themselves.
QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name);
}

// Runs pdftotext on the file with the given options; the text it wrote.
QString pdfText(const QString &tool, const QStringList &options, const QString &pdf)
{
    QProcess p;
    // The "-" in place of an output file makes pdftotext write to its standard output, which is
    // read below once the process has ended.
    p.start(tool, options + QStringList{pdf, QStringLiteral("-")});
    // A tool that could not be started, ran over a minute, crashed or returned an error gives an
    // empty text. Callers therefore treat empty text as a failed reading.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A word and its box on the page. The origin is the top left corner and y grows downwards, so yMax
// is the lower edge of the word.
struct Word
{
    double xMin, yMin, xMax, yMax;
    QString text;
};

// The words of each page, with their boxes in points, from pdftotext -bbox.
QList<QList<Word>> pdfWords(const QString &tool, const QString &pdf)
{
    const QString html = pdfText(tool, {QStringLiteral("-bbox")}, pdf);
    // One pattern finds both page starts and words, so the matches come in document order and each
    // word belongs to the page tag last seen. Text is kept as it stands in the HTML, with entities
    // such as &amp; not decoded.
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<QList<Word>> pages;
    for (const QRegularExpressionMatch &m : tag.globalMatch(html)) {
        // Only the word alternative fills the captures, so an empty first capture means a page
        // tag.
        if (m.captured(1).isEmpty()) {
            pages.append(QList<Word>());
            continue;
        }
        // A word before the first page tag means the output is not in the expected form; no pages
        // at all are returned rather than a wrong assignment.
        if (pages.isEmpty())
            return {};
        pages.last().append({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                             m.captured(4).toDouble(), m.captured(5)});
    }
    return pages;
}

// Sets up the caller's printer to write a PDF to the file and returns its address, so that it can
// be used inside the drawDocument call. The printer stays owned by the caller.
QPrinter *pdfPrinter(QPrinter &printer, const QString &file)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    return &printer;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with the suffix _data
// fills the rows for the slot of the same name, which then runs once per row.
class TestPrint : public QObject
{
    Q_OBJECT

private slots:
    void lineBreaks_data();
    void lineBreaks();
    void compose_data();
    void compose();
    void emptyKeywordsAndCode();
    void separatorIsFiftyEquals();
    void currentWithoutSelectionPrintsNothing_data();
    void currentWithoutSelectionPrintsNothing();

    void pdfShowsTheLinesInOrderAcrossPages();
    void valuesStartInTheSameColumn();
    void emptyDocumentStartsNoJob();
    void unwritableOutputIsReported();
    void noPrinterIsReported();
    void printerFromTheModuleBesideTheProgram();
    void moduleThatCannotServeIsReported_data();
    void moduleThatCannotServeIsReported();
};

// The rows fix the rule for breaks: CR LF together is one break, any other CR or LF is a break by
// itself, and the pieces number one more than the breaks.
void TestPrint::lineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("empty") << "" << QStringList{""};
    QTest::newRow("one line") << "abc" << QStringList{"abc"};
    QTest::newRow("CR LF") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("lone LF") << "a\nb" << QStringList{"a", "b"};
    QTest::newRow("lone CR") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("LF CR is two") << "a\n\rb" << QStringList{"a", "", "b"};
    // The first CR stands alone and the second pairs with the LF: two breaks, so three pieces with
    // an empty one between.
    QTest::newRow("CR CR LF") << "a\r\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("break at end") << "a\r\n" << QStringList{"a", ""};
    // Two CR LF pairs make two breaks and so three empty pieces; nothing is dropped at either end.
    QTest::newRow("only breaks") << "\r\n\r\n" << QStringList{"", "", ""};
}

void TestPrint::lineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(splitLineBreaks(text), pieces);
}

// Index 1 asks for the whole library whatever is selected; with another index only the snippet at
// the zero-based selection is printed.
void TestPrint::compose_data()
{
    QTest::addColumn<std::vector<SnippetRecord>>("snippets");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("lines");

    // The three samples differ in their breaks: CR LF between lines, none at all, and a mix of LF,
    // CR and a final CR LF.
    const SnippetRecord loop{"Loop", "for next", "For i = 1 To 10\r\n    Print i\r\nNext i"};
    const SnippetRecord swap{"Swap", "temp", "t = a: a = b: b = t"};
    const SnippetRecord mixed{"Mixed", "breaks", "one\ntwo\rthree\r\n"};

    QTest::newRow("all, one snippet")
        << std::vector{loop} << 1 << 0
        << heading() + block("Loop", "for next", {"For i = 1 To 10", "    Print i", "Next i"});
    QTest::newRow("all, two snippets, in library order")
        << std::vector{swap, loop} << 1 << 1
        << heading() + block("Swap", "temp", {"t = a: a = b: b = t"})
               + block("Loop", "for next", {"For i = 1 To 10", "    Print i", "Next i"});
    // A selection of -1 would leave nothing to print for the current snippet, but with index 1 it
    // must make no difference.
    QTest::newRow("all ignores the selection")
        << std::vector{swap, loop} << 1 << -1
        << heading() + block("Swap", "temp", {"t = a: a = b: b = t"})
               + block("Loop", "for next", {"For i = 1 To 10", "    Print i", "Next i"});
    QTest::newRow("current, middle of three")
        << std::vector{swap, loop, mixed} << 2 << 1
        << heading() + block("Loop", "for next", {"For i = 1 To 10", "    Print i", "Next i"});
    QTest::newRow("any index but 1 is current")
        << std::vector{swap, loop, mixed} << 7 << 0
        << heading() + block("Swap", "temp", {"t = a: a = b: b = t"});
    // The final CR LF leaves an empty last piece, so together with the blank line of the block
    // itself two blank lines come before the separator.
    QTest::newRow("lone LF, lone CR and a break at the end")
        << std::vector{mixed} << 2 << 0
        << heading() + block("Mixed", "breaks", {"one", "two", "three", ""});
    // Only the first piece of the title follows the column step; "lines" starts at the left edge.
    // The expected lines are written out because block() keeps a title on one line.
    QTest::newRow("break inside a title")
        << std::vector{SnippetRecord{"Two\r\nlines", "k", "c"}} << 1 << 0
        << heading()
               + QStringList{"Title:<15>Two", "lines", "Keywords:<15>k", "", "c", "", kSeparator, ""};
}

void TestPrint::compose()
{
    QFETCH(std::vector<SnippetRecord>, snippets);
    QFETCH(int, index);
    QFETCH(int, selected);
    QFETCH(QStringList, lines);

    const auto lib = libraryOf(snippets);
    const std::optional<PrintDocument> doc = composePrintout(*lib, index, selected);
    QVERIFY(doc.has_value());
    QCOMPARE(render(*doc), lines);
}

void TestPrint::emptyKeywordsAndCode()
{
    const auto lib = libraryOf({SnippetRecord{"Blank", "", ""}});
    const std::optional<PrintDocument> doc = composePrintout(*lib, 1, 0);
    QVERIFY(doc.has_value());
    const QList<PrintLine> &lines = doc->lines;
    // Three heading lines, then title, keywords, blank, the empty code line, blank, separator and
    // blank. A failed comparison leaves the function, so the fixed positions 4 to 9 below are
    // within the list.
    QCOMPARE(lines.size(), 3 + 7);

    // "Keywords:" and the step, nothing after them.
    const PrintLine keywords{PrintItem::textItem("Keywords:"), PrintItem::columnStep(15)};
    // The items are compared, not the rendered text, because rendering would hide an empty text
    // item after the step.
    QCOMPARE(lines.at(4), keywords);
    // Empty code leaves an empty line of its own: three before the separator.
    for (int i = 5; i <= 7; ++i)
        QVERIFY2(lines.at(i).isEmpty(), qPrintable(QString::number(i)));
    QCOMPARE(render(PrintDocument{{lines.at(8)}}).first(), kSeparator);
    QVERIFY(lines.at(9).isEmpty());
}

void TestPrint::separatorIsFiftyEquals()
{
    const auto lib = libraryOf({SnippetRecord{"A", "b", "c"}});
    // Past the three heading lines come title, keywords, blank, code and blank, so the separator
    // is at index 8. The line is copied because the document it comes from is a temporary that
    // ends with this statement.
    const PrintLine separator = composePrintout(*lib, 1, 0)->lines.at(3 + 5);
    QCOMPARE(separator.size(), 1);
    QCOMPARE(separator.first().kind, PrintItem::Text);
    QCOMPARE(separator.first().text.size(), 50);
    // A length of 50 and 50 equals signs together leave no room for another character.
    QCOMPARE(separator.first().text.count(u'='), 50);
}

// The library used with these rows has two snippets, so 0 and 1 are the valid selections and 2 is
// the first one past the end.
void TestPrint::currentWithoutSelectionPrintsNothing_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("selected");
    QTest::newRow("no selection") << 2 << -1;
    QTest::newRow("past the last snippet") << 2 << 2;
    QTest::newRow("other index, no selection") << 0 << -1;
}

void TestPrint::currentWithoutSelectionPrintsNothing()
{
    QFETCH(int, index);
    QFETCH(int, selected);
    const auto lib = libraryOf({SnippetRecord{"A", "b", "c"}, SnippetRecord{"D", "e", "f"}});
    // Nothing to print is told by an absent document, not by a document without lines.
    QVERIFY(!composePrintout(*lib, index, selected).has_value());
}

void TestPrint::pdfShowsTheLinesInOrderAcrossPages()
{
    const QString tool = findTool(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");

    // Enough snippets for several pages; each line tells where it belongs.
    std::vector<SnippetRecord> snippets;
    // Each snippet takes nine lines, so with the heading the document has 3 + 40 * 9 = 363 lines.
    // The number in the title, keywords and code lines lets a lost, repeated or swapped line show
    // up in the comparison.
    for (int i = 0; i < 40; ++i) {
        snippets.push_back({QStringLiteral("Snippet %1").arg(i), QStringLiteral("key%1 words").arg(i),
                            QStringLiteral("one %1\r\ntwo %1\nthree %1").arg(i)});
    }
    const std::optional<PrintDocument> doc = composePrintout(*libraryOf(snippets), 1, -1);
    QVERIFY(doc.has_value());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("all.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    // The file is read below while the printer object still exists, so drawDocument must have
    // finished the PDF when it returns.
    QVERIFY(drawDocument(*pdfPrinter(printer, file), *doc).ok());

    const QString text = pdfText(tool, {QStringLiteral("-layout")}, file);
    QVERIFY(!text.isEmpty());
    // pdftotext ends each page with a form feed, so the split leaves an empty piece after the last
    // page, which is removed before the pages are counted.
    QStringList pages = text.split(u'\f');
    if (pages.last().trimmed().isEmpty())
        pages.removeLast();
    QVERIFY2(pages.size() >= 2, qPrintable(QString::number(pages.size())));

    // The expected lines as pdftotext shows them: the column step has become blanks, which the
    // loop below reduces to one after the label.
    QStringList expected = heading();
    for (int i = 0; i < 40; ++i) {
        expected += QStringList{QStringLiteral("Title: Snippet %1").arg(i),
                                QStringLiteral("Keywords: key%1 words").arg(i),
                                QString(), QStringLiteral("one %1").arg(i),
                                QStringLiteral("two %1").arg(i), QStringLiteral("three %1").arg(i),
                                QString(), kSeparator, QString()};
    }

    // Each page holds the next lines of the document, blank ones included,
    // so no line is lost or repeated at a page break and a block may run on
    // over the next page. pdftotext cannot see blank lines at the head or
    // foot of a page, so those are left out on both sides.
    const QRegularExpression label(QStringLiteral("^(Title:|Keywords:) +"));
    // Index of the first expected line not yet found on a page. It carries over from page to page,
    // which is what ties the pages together.
    qsizetype next = 0;
    for (const QString &page : std::as_const(pages)) {
        QStringList lines = page.split(u'\n');
        for (QString &l : lines) {
            while (l.endsWith(u' '))
                l.chop(1);
            l.replace(label, QStringLiteral("\\1 ")); // label, blanks, value
        }
        while (!lines.isEmpty() && lines.first().isEmpty())
            lines.removeFirst();
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // This steps over blank lines at the head of this page and also those trimmed from the
        // foot of the page before. If a page ends with a separator and its blank line, next still
        // points at that blank line here.
        while (next < expected.size() && expected.at(next).isEmpty())
            ++next;
        // A page of blank lines only would compare equal to an empty list, so it is ruled out
        // first.
        QVERIFY(!lines.isEmpty());
        // The middle part is cut short at the end of the list, so a page with more lines than are
        // left differs in length and fails.
        QCOMPARE(lines, expected.mid(next, lines.size()));
        next += lines.size();
    }
    QCOMPARE(expected.mid(next).join(QString()), QString()); // only blank lines left

    // A page ends only when it is full: the last words of the first page sit
    // at the foot of its printable area (a blank line or two may follow).
    const QList<QList<Word>> words = pdfWords(tool, file);
    // Both readings of the PDF must agree on the number of pages; this also makes the first page
    // available to the checks that follow.
    QCOMPARE(words.size(), pages.size());
    QVERIFY(!words.first().isEmpty());
    double lowest = 0;
    for (const Word &w : words.first())
        lowest = qMax(lowest, w.yMax);
    // The box height of the first word serves as the line height, so no font size is assumed here.
    const double lineHeight = words.first().first().yMax - words.first().first().yMin;
    // In points from the top of the page, the same measure as the word boxes.
    const double bottom = printer.pageLayout().paintRect(QPageLayout::Point).bottom();
    // Half a point is allowed for rounding. With a bottom at 800 and a line height of 14, the last
    // word has to end above 800.5 but below 758, which leaves room for the blank lines that
    // pdftotext cannot show.
    QVERIFY2(lowest <= bottom + 0.5 && lowest > bottom - 3 * lineHeight,
             qPrintable(QStringLiteral("last line at %1, page ends at %2").arg(lowest).arg(bottom)));
}

void TestPrint::valuesStartInTheSameColumn()
{
    const QString tool = findTool(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");

    // The document is built by hand to have labels of different widths. The last label has 18
    // characters, chosen to run past column 15.
    PrintDocument doc;
    doc.lines = {
        {PrintItem::textItem("Start")},
        {PrintItem::textItem("Title:"), PrintItem::columnStep(15), PrintItem::textItem("alpha")},
        {PrintItem::textItem("Keywords:"), PrintItem::columnStep(15), PrintItem::textItem("beta")},
        {PrintItem::textItem("Description of it:"), PrintItem::columnStep(15), PrintItem::textItem("gamma")},
    };
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("columns.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    QVERIFY(drawDocument(*pdfPrinter(printer, file), doc).ok());

    const QList<QList<Word>> pages = pdfWords(tool, file);
    QCOMPARE(pages.size(), 1);
    // Keyed by the word's text, so each word in the document above has to be different; a repeated
    // one would replace the earlier box.
    QHash<QString, QPair<double, double>> box; // xMin and xMax of each word
    for (const Word &w : pages.first())
        box.insert(w.text, {w.xMin, w.xMax});
    // Checked before the lookups, since the index operator would quietly add a missing word with a
    // box of zeros.
    for (const char *w : {"Start", "alpha", "beta", "gamma", "it:"})
        QVERIFY2(box.contains(w), w);

    const double left = box["Start"].first;
    // The width of 15 columns is measured from the page, not assumed, and then serves as the unit
    // for the other checks.
    const double fifteen = box["alpha"].first - left;
    QVERIFY(fifteen > 0);
    // "Title:" and "Keywords:" differ in width, so equal starts show that a step goes to a fixed
    // position and does not merely add a gap.
    QVERIFY(qAbs(box["beta"].first - box["alpha"].first) < 0.5);
    // A label past column 15 moves its value on to column 30.
    const double labelEnd = box["it:"].second - left;
    // The next check means something only if the label really ends between the two columns in the
    // font used, so this is made sure of first.
    QVERIFY2(labelEnd > fifteen && labelEnd < 2 * fifteen, "the long label must end between 15 and 30");
    QVERIFY(qAbs(box["gamma"].first - left - 2 * fifteen) < 0.5);
}

void TestPrint::emptyDocumentStartsNoJob()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("none.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    QVERIFY(drawDocument(*pdfPrinter(printer, file), PrintDocument{}).ok());
    // Starting a PDF job would create the file, so its absence shows that success was returned
    // without starting one.
    QVERIFY(!QFile::exists(file));
}

void TestPrint::unwritableOutputIsReported()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folders are never created in the fresh temporary directory, so the file cannot be opened
    // for writing.
    const QString file = dir.filePath(QStringLiteral("missing/folder/out.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    const PrintDocument doc = *composePrintout(*libraryOf({SnippetRecord{"A", "b", "c"}}), 1, 0);
    const PrintOutcome failed = drawDocument(*pdfPrinter(printer, file), doc);
    QVERIFY(failed.failed());
    const QString message = printFailureText(failed.failure());
    QVERIFY(!message.isEmpty());
    // The message shown to the user has to name the file that could not be written.
    QVERIFY2(message.contains(file), qPrintable(message));
}

void TestPrint::printerFromTheModuleBesideTheProgram()
{
    // The program's printer is loaded from the module beside it at the
    // first print.
    const PrintDocument doc = *composePrintout(*libraryOf({SnippetRecord{"A", "b", "c"}}), 1, 0);
    // The environment of the test run has to name the directory that holds the module.
    ModulePrinter beside(qEnvironmentVariable("SNIPWARD_RUNTIME_DIR"));
    const PrintOutcome failed = beside.print(doc);
    QVERIFY(failed.failed());
    // This problem comes from asking for a printer, so the module was loaded and used; a module
    // that failed to load would give NoPrintSupport instead.
    QCOMPARE(failed->what, PrintProblem::NoPrintService); // as QtPrinter says
    QCOMPARE(failed->detail, QStringLiteral("/nonexistent/cups.sock"));
}

void TestPrint::moduleThatCannotServeIsReported_data()
{
    QTest::addColumn<QString>("source"); // copied as the module; empty: none
    QTest::addColumn<QString>("reason"); // what the reason holds

    QTest::newRow("missing") << QString() << QStringLiteral("does not exist");
    QTest::newRow("not a shared library") << QStringLiteral("garbage") << QString();
    // A Qt plugin of another kind: loaded, but it offers no printer.
    QTest::newRow("another plugin")
        << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats/libqgif.so")
        << QStringLiteral("does not offer org.example.Snipwarden.DevicesPlugin");
}

void TestPrint::moduleThatCannotServeIsReported()
{
    // Without a module that serves, printing is reported as unavailable,
    // with the reason.
    QFETCH(QString, source);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The path where ModulePrinter will look. Each row puts its file here, or leaves it absent,
    // before the printer is created.
    const QString module = dir.filePath(QString::fromLatin1(kDevicesModule));
    // "garbage" is a marker, not a path: the module is then a file of 4096 letters x. The file
    // object closes at the end of this block, so its content is written out before loading is
    // tried.
    if (source == u"garbage") {
        QFile f(module);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    } else if (!source.isEmpty()) {
        QVERIFY2(QFile::copy(source, module), qPrintable(source));
    }
    const PrintDocument doc = *composePrintout(*libraryOf({SnippetRecord{"A", "b", "c"}}), 1, 0);
    ModulePrinter missing(dir.path());
    const PrintOutcome none = missing.print(doc);
    QVERIFY(none.failed());
    // Distinct from NoPrintService: here the code that could look for a printer was never
    // available.
    QCOMPARE(none->what, PrintProblem::NoPrintSupport);
    const QString text = printFailureText(none.failure());
    QVERIFY2(text.startsWith(
                 QStringLiteral("The printout could not be printed: the program's print support could not be loaded: ")),
             qPrintable(text));
    // The reason names the module file tried, whatever the cause.
    QVERIFY2(none->reason.contains(module), qPrintable(none->reason));
    QVERIFY2(none->reason.contains(reason), qPrintable(none->reason));
    // Asked again, it still says why.
    QCOMPARE(missing.print(doc)->reason, none->reason);
}

void TestPrint::noPrinterIsReported()
{
    // main() points the CUPS client at a server that does not exist: no
    // printer, because the print service is not running, which the message
    // says, with where it was looked for and how to start it.
    QtPrinter printer;
    // Index 1 yields a document for this library, so the result can be dereferenced without a
    // check.
    const PrintDocument doc = *composePrintout(*libraryOf({SnippetRecord{"A", "b", "c"}}), 1, 0);
    const PrintOutcome failed = printer.print(doc);
    QVERIFY(failed.failed());
    QCOMPARE(failed->what, PrintProblem::NoPrintService);
    // The detail carries the address set in main(), and the message text checked below quotes it.
    QCOMPARE(failed->detail, QStringLiteral("/nonexistent/cups.sock"));
    const QString text = printFailureText(failed.failure());
    QVERIFY2(text.startsWith(QStringLiteral("No printer is available: the print service (CUPS) is not running; it "
                                            "could not be reached at \"/nonexistent/cups.sock\".")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("sudo systemctl start cups")), qPrintable(text));
    // An empty document succeeds even with no print service, so having nothing to print is not
    // reported as a missing printer.
    QVERIFY(printer.print(PrintDocument{}).ok());
}

// Written out instead of using a Qt Test macro because the environment has to be set before the
// application object and any printer exist. The result is the number of failed tests, so zero
// means success.
int main(int argc, char **argv)
{
    // No printer, whatever this machine has: nothing here may reach a real
    // printer.
    qputenv("CUPS_SERVER", "/nonexistent/cups.sock");
    QApplication app(argc, argv);
    TestPrint test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_print.moc"
