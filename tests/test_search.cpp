// Finding the next snippet: starting point, needle, locations, matching.

#include "library/search.h"
#include "support/library.h"

#include <QTest>

#include <memory>

using namespace snip;
using test::libraryOf;

namespace {

// Five snippets used by most cases.
std::unique_ptr<SnippetLibrary> five()
{
    return libraryOf({{"Alpha", "sort list", "int main() {}"},
                      {"Beta", "net", "socket()"},
                      {"Gamma", "", ""},
                      {"Delta", "list", "vector<int>"},
                      {"Epsilon", "misc", "x"}});
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT
private slots:
    void startPosition_data();
    void startPosition();
    void needle_data();
    void needle();
    void find_data();
    void find();
    void lowerCasingIsOneToOne();
    void longCandidatesAreSearchedInFull();
};

void TestSearch::startPosition_data()
{
    QTest::addColumn<bool>("top");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("start");
    QTest::newRow("top ignores the selection") << true << 2 << 0;
    QTest::newRow("current after the selection") << false << 2 << 3;
    QTest::newRow("current on the last position") << false << 4 << 0;
    QTest::newRow("current with nothing selected") << false << -1 << 0;
    QTest::newRow("current on the first") << false << 0 << 1;
}

void TestSearch::startPosition()
{
    QFETCH(bool, top);
    QFETCH(int, selected);
    QFETCH(int, start);
    QCOMPARE(searchStartPosition(top, selected, 4), start);
}

void TestSearch::needle_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("needle");
    QTest::newRow("capitals") << "SoCKet" << "socket";
    QTest::newRow("outer spaces go, inner stay") << "  int  main  " << "int  main";
    QTest::newRow("only spaces") << "    " << "";
    QTest::newRow("tabs are not spaces") << "\tx " << "\tx";
    QTest::newRow("beyond ASCII") << "\u00c9T\u00c9" << "\u00e9t\u00e9";
}

void TestSearch::needle()
{
    QFETCH(QString, typed);
    QFETCH(QString, needle);
    QCOMPARE(searchNeedle(typed), needle);
}

void TestSearch::find_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("where");
    QTest::addColumn<int>("found");

    const int All = 0, Key = 1, Title = 2, Code = 3;
    QTest::newRow("only positions from the start are examined") << 3 << "alpha" << All << -1;
    QTest::newRow("from the top") << 0 << "alpha" << All << 0;
    QTest::newRow("the first match from the start") << 1 << "list" << Key << 3;
    QTest::newRow("case ignored on both sides") << 0 << "SOCKET" << Code << 1;
    QTest::newRow("All joins keywords and code") << 0 << "netsock" << All << 1;
    QTest::newRow("All joins code and title") << 0 << "}alpha" << All << 0;
    QTest::newRow("no separator added in All") << 0 << "net sock" << All << -1;
    QTest::newRow("Key looks at keywords only") << 0 << "socket" << Key << -1;
    QTest::newRow("Title looks at titles only") << 0 << "list" << Title << -1;
    QTest::newRow("empty needle finds first non-empty candidate") << 2 << "   " << All << 2;
    QTest::newRow("empty needle never matches empty code") << 2 << "" << Code << 3;
    QTest::newRow("empty keywords are never found") << 2 << "" << Key << 3;
    QTest::newRow("inner spaces must occur") << 0 << " sort  list" << Key << -1;
    QTest::newRow("trimmed search text") << 0 << "  sort list " << Key << 0;
}

void TestSearch::find()
{
    QFETCH(int, start);
    QFETCH(QString, typed);
    QFETCH(int, where);
    QFETCH(int, found);
    const auto lib = five();
    QCOMPARE(findSnippet(*lib, start, searchNeedle(typed), SearchLocation(where)), found);
}

void TestSearch::lowerCasingIsOneToOne()
{
    // The same mapping on both sides; the length never changes.
    const QString text = QString::fromUtf16(u"\u0130stanbul \u1E9E \u00C4\U00010400");
    QCOMPARE(lowerCased(text).size(), text.size());
    QCOMPARE(lowerCased(QStringLiteral("ABC xyz")), QStringLiteral("abc xyz"));
    const auto lib = libraryOf({{"", "", "Stra\u00dfe \u00c4RGER \U00010400"}});
    QCOMPARE(findSnippet(*lib, 0, searchNeedle(QString::fromUtf16(u"\u00e4rger \U00010428")), SearchLocation::Code),
             0);
}

void TestSearch::longCandidatesAreSearchedInFull()
{
    QString code(200000, u'a');
    code.append(QStringLiteral("NEEDLE"));
    const auto lib = libraryOf({{"t", "", code}});
    QCOMPARE(findSnippet(*lib, 0, searchNeedle(u"needle"), SearchLocation::Code), 0);
}

QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
