// SPDX-License-Identifier: GPL-3.0-or-later
// The words of the messages about merges, conflict copies and unsaved work:
// each says what happened, and which of two versions is this copy's, as
// the merge placed them; and why nothing could be printed, with what to do.

#include "library/sync/librarymerge.h"
#include "library/sync/libraryversions.h"
#include "support/mainfixture.h"
#include "ui/common/translations.h"
#include "ui/main/messages.h"

#include <QDateTime>
#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace snip;

namespace {

// "T" is a snippet titled T whose code is T, "T:c" one titled T with the
// code c.
std::vector<StoredSnippet> lib(const QString &words)
{
    std::vector<StoredSnippet> out;
    for (const QString &w : words.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = w.split(u':');
        out.emplace_back(SnippetRecord{parts[0], QString(), parts.value(1, parts[0])});
    }
    return out;
}

} // namespace

class TestMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTranslations()); }
    void mergeConflictWords_data();
    void mergeConflictWords();
    void yoursAsTheMergePlacedIt();
    void conflictCopiesBringingNothing_data();
    void conflictCopiesBringingNothing();
    void closedBeforeSaved_data();
    void closedBeforeSaved();
    void recordsPassedOverSaidOnce();
    void noPrinterSaysWhyAndWhatToDo_data();
    void noPrinterSaysWhyAndWhatToDo();
};

void TestMessages::mergeConflictWords_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("asked"); // in the save's question
    QTest::addColumn<QStringList>("told");  // in what the save says after Yes
    QTest::addColumn<QStringList>("notTold");

    QTest::newRow("changed on both")
        << "A B C" << "A B:o C" << "A B:f C"
        << QStringList{"1 snippet was changed there and here differently: \"B\".",
                       "side by side: the other copy's first, then yours"}
        << QStringList{"Both versions are kept of \"B\" (yours is the second of the two)."}
        << QStringList{"deleted"};
    QTest::newRow("changed on both, titles too")
        << "A B C" << "A Q C" << "A R C" << QStringList{"1 snippet was changed there and here differently: \"Q\"."}
        << QStringList{"Both versions are kept of \"Q\" (yours is the one titled \"Q\", the other copy's \"R\")."}
        << QStringList{"deleted"};
    QTest::newRow("changed here, deleted there")
        << "A B C" << "A B:o C" << "A C"
        << QStringList{"1 snippet you changed was deleted there: \"B\".",
                       "keeps your version of a snippet you changed and the other copy deleted"}
        << QStringList{"Kept as you changed it, though the other copy deleted it: \"B\"."}
        << QStringList{"Both versions", "differently"};
    QTest::newRow("deleted here, changed there")
        << "A B C" << "A C" << "A B:f C"
        << QStringList{"1 snippet you deleted was changed there: \"B\".",
                       "keeps the other copy's version of a snippet you deleted and it changed"}
        << QStringList{"Kept as the other copy changed it, though you deleted it: \"B\"."}
        << QStringList{"Both versions", "differently"};
    QTest::newRow("all three")
        << "A B C D" << "A:o B:o D" << "A:f C:f D"
        << QStringList{"1 snippet was changed there and here differently: \"A\".",
                       "1 snippet you changed was deleted there: \"B\".",
                       "1 snippet you deleted was changed there: \"C\"."}
        << QStringList{"Both versions are kept of \"A\" (yours is the second of the two).",
                       "Kept as you changed it, though the other copy deleted it: \"B\".",
                       "Kept as the other copy changed it, though you deleted it: \"C\"."}
        << QStringList{};
}

// The save's question names each kind of conflict with its snippets, and
// what Yes does with each; what the save says afterwards says which
// version is this copy's, and never "both" of a snippet kept once.
void TestMessages::mergeConflictWords()
{
    QFETCH(QString, base);
    QFETCH(QString, own);
    QFETCH(QString, file);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, told);
    QFETCH(QStringList, notTold);
    const MergeResult merge = mergeLibraries(lib(base), lib(own), lib(file));
    QVERIFY(merge.hasConflicts());
    const QString question = mergeConflictQuestionText(QStringLiteral("/lib/snipward.dat"), merge);
    for (const QString &words : asked)
        QVERIFY2(question.contains(words), qPrintable(question));
    const QString said = mergedText(merge);
    for (const QString &words : told)
        QVERIFY2(said.contains(words), qPrintable(said));
    for (const QString &words : notTold)
        QVERIFY2(!said.contains(words), qPrintable(said));
}

// "yours" is where the merge put this copy's version: in a merge that
// sorted by title too.
void TestMessages::yoursAsTheMergePlacedIt()
{
    // Sorted here since the base: the result is in title order.
    const MergeResult merge =
        mergeLibraries(lib(QStringLiteral("C B A")), lib(QStringLiteral("A B:o C")), lib(QStringLiteral("C B:f A")),
                       MergeHints{true});
    QVERIFY(merge.sorted);
    QCOMPARE(merge.conflicts.size(), size_t(1));
    const MergeConflict c = merge.conflicts[0];
    QCOMPARE(merge.snippets[size_t(c.ownPosition)].record().Code, QStringLiteral("o"));
    const QString said = mergedText(merge);
    const QString place = c.ownPosition == c.filePosition + 1 ? QStringLiteral("the second of the two")
        : c.ownPosition > c.filePosition                      ? QStringLiteral("the later of the two")
                                                              : QStringLiteral("the earlier of the two");
    QVERIFY2(said.contains(QStringLiteral("\"B\" (yours is %1)").arg(place)), qPrintable(said));
}

void TestMessages::conflictCopiesBringingNothing_data()
{
    QTest::addColumn<int>("adds");
    QTest::addColumn<bool>("threeWay");
    QTest::addColumn<bool>("seen");
    QTest::addColumn<int>("changed");
    QTest::addColumn<bool>("asksToMerge");

    QTest::newRow("the library came from it") << 0 << false << true << 0 << false;
    QTest::newRow("a union adding nothing") << 0 << false << false << 0 << false;
    QTest::newRow("three-way, nothing since") << 0 << true << false << 0 << false;
    QTest::newRow("a union adding one") << 1 << false << false << 0 << true;
    QTest::newRow("three-way, one changed") << 0 << true << false << 1 << true;
}

// The question about conflict copies asks to merge only what brings
// something; copies that bring nothing are only offered to be moved aside.
void TestMessages::conflictCopiesBringingNothing()
{
    QFETCH(int, adds);
    QFETCH(bool, threeWay);
    QFETCH(bool, seen);
    QFETCH(int, changed);
    QFETCH(bool, asksToMerge);
    ConflictCopyFound copy;
    copy.name = QStringLiteral("snipward.sync-conflict-20270104-124900-ABCDEFG.dat");
    copy.adds = adds;
    copy.threeWay = threeWay;
    copy.seen = seen;
    copy.changed = changed;
    ConflictCopyFound unreadable;
    unreadable.name = QStringLiteral("snipward (conflicted copy 2027-01-04 124900).dat");
    unreadable.unreadable = QStringLiteral("it ends early, or is empty");
    const QString text = conflictCopiesQuestionText(QStringLiteral("/lib/snipward.dat"), {copy, unreadable});
    QCOMPARE(text.contains(QStringLiteral("Merge them into the library?")), asksToMerge);
    QCOMPARE(text.contains(QStringLiteral("The library already holds all that they hold. Move them aside?")),
             !asksToMerge);
    QVERIFY2(text.contains(QStringLiteral("cannot be merged and are left as they are")), qPrintable(text));
}

void TestMessages::closedBeforeSaved_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("en_GB") << "en_GB"
                           << "Snipwarden closed before this work was saved; its last recorded change was at 12:49 on "
                              "4 January 2027.";
    QTest::newRow("en_US: its form of the time")
        << "en_US"
        << "Snipwarden closed before this work was saved; its last recorded change was at 12:49 PM on 4 "
           "January 2027.";
    QTest::newRow("C: hours and minutes, no seconds")
        << "C" << "Snipwarden closed before this work was saved; its last recorded change was at 12:49 on 4 January 2027.";
}

// The question about unsaved work begins as a person says it: the program
// closed before the work was saved, and when its last change was, in the
// user's form of hours and minutes, then day, month and year.
void TestMessages::closedBeforeSaved()
{
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    const QDateTime at(QDate(2027, 1, 4), QTime(12, 49, 31), Qt::LocalTime);
    const QString text = closedBeforeSavedText(at.toUTC());
    const QString unknown = closedBeforeSavedText(QDateTime());
    QLocale::setDefault(before);
    // The narrow space of newer locale data before "PM", or a plain one.
    QCOMPARE(QString(text).replace(QChar(0x202f), u' '), expected);
    QCOMPARE(unknown, QStringLiteral("Snipwarden closed before this work was saved; the time of its last recorded "
                                     "change is unknown."));
}

// A record of versions beside the library that holds more than is read is
// named once a run, when the conflict copies are looked at, however often.
void TestMessages::recordsPassedOverSaidOnce()
{
    test::MainFixture f;
    f.writeLibrary({{"Alpha", "", "a"}});
    const QString record = f.dir.filePath(QStringLiteral("snipward.dat.versions-laptop"));
    {
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < kReadVersionRecords + 10; ++i)
            file.write(QByteArray("2027-01-04T12:49:31Z ") + QByteArray::number(1000 + i) + ':' + QByteArray(32, 'a')
                       + ' ' + QByteArray::number(999 + i) + ':' + QByteArray(32, 'a') + '\n');
    }
    auto writeCopy = [&](const char *name, const QList<QStringList> &snippets) {
        QFile copy(f.dir.filePath(QString::fromLatin1(name)));
        return copy.open(QIODevice::WriteOnly) && copy.write(serializeLibrary(test::contentFromTriples(snippets))) > 0;
    };
    QVERIFY(writeCopy("snipward.sync-conflict-20270104-124900-ABCDEFG.dat", {{"Alpha", "", "a"}, {"Beta", "", "b"}}));
    f.prompter.answers = {Prompter::AnswerNo};
    f.open();
    auto saidOver = [&] {
        return std::count_if(f.prompter.asked.cbegin(), f.prompter.asked.cend(), [&](const auto &a) {
            return a.text.contains(QStringLiteral("only the newest %1 saves").arg(kReadVersionRecords));
        });
    };
    QTRY_COMPARE(saidOver(), 1);
    const auto told = std::find_if(f.prompter.asked.cbegin(), f.prompter.asked.cend(), [&](const auto &a) {
        return a.text.contains(QStringLiteral("only the newest"));
    });
    QVERIFY2(told->text.contains(QDir::toNativeSeparators(record)), qPrintable(told->text));

    // Another copy arrives while the program runs: asked about, not told again.
    const qsizetype before = f.prompter.asked.size();
    f.prompter.answers = {Prompter::AnswerNo};
    QVERIFY(writeCopy("snipward.sync-conflict-20270104-125000-ABCDEFG.dat", {{"Alpha", "", "a"}, {"Gamma", "", "c"}}));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(f.prompter.asked.cbegin() + before, f.prompter.asked.cend(),
                                         [](const auto &a) { return a.text.contains(u"125000"); }),
                             20000);
    QCOMPARE(saidOver(), 1);
}

QTEST_MAIN(TestMessages)

void TestMessages::noPrinterSaysWhyAndWhatToDo_data()
{
    QTest::addColumn<int>("problem"); // PrintProblem
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QStringList>("told");
    QTest::addColumn<QStringList>("notTold");

    const QString start = QStringLiteral("sudo systemctl start cups");
    const QString settings = QStringLiteral("in the system's printer settings");
    QTest::newRow("print service not running")
        << int(PrintProblem::NoPrintService) << "Connection refused" << "/run/cups/cups.sock"
        << QStringList{"No printer is available: the print service (CUPS) is not running",
                       "reached at \"/run/cups/cups.sock\".", start, "sudo apt install cups"}
        << QStringList{settings};
    QTest::newRow("print service on another host")
        << int(PrintProblem::NoPrintService) << "Host is down" << "printhost:631"
        << QStringList{"reached at \"printhost:631\".", start} << QStringList{"Host is down", settings};
    QTest::newRow("no printer set up")
        << int(PrintProblem::NoPrinter) << "" << ""
        << QStringList{"No printer is available: no printer is set up", "Add a printer " + settings}
        << QStringList{start};
    QTest::newRow("no default printer")
        << int(PrintProblem::NoDefaultPrinter) << "" << ""
        << QStringList{"No default printer is set.", "Choose one as the default " + settings}
        << QStringList{start, "Add a printer"};
}

void TestMessages::noPrinterSaysWhyAndWhatToDo()
{
    QFETCH(int, problem);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(QStringList, told);
    QFETCH(QStringList, notTold);
    const QString text = printFailureText(Failure<PrintProblem>{PrintProblem(problem), reason, detail});
    for (const QString &words : told)
        QVERIFY2(text.contains(words), qPrintable(text));
    for (const QString &words : notTold)
        QVERIFY2(!text.contains(words), qPrintable(text));
}

#include "test_messages.moc"
