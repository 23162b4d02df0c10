// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the next snippet: starting point, needle, locations, matching.

#include "library/model/codepage.h"
#include "library/model/search.h"
#include "support/library.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstdlib>
#include <memory>

using namespace snip;
using test::libraryOf;

namespace {

// Five snippets used by most cases.
std::unique_ptr<SnippetLibrary> five()
{
    // Positions count from 0 and the rows of find_data depend on this order: "list" stands in the
    // keywords of 0 and 3, and Gamma at 2 has nothing but a title. A snippet added or moved here
    // shifts the expected positions there.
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
    void everyByteFoldsAsItsCharacter();
    void scanAgreesWithTheRule();
    void longCandidatesAreSearchedInFull();
    void largeLibraryFindsTheFirstMatch_data();
    void largeLibraryFindsTheFirstMatch();
};

void TestSearch::startPosition_data()
{
    QTest::addColumn<bool>("top");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("start");
    QTest::newRow("top ignores the selection") << true << 2 << 0;
    QTest::newRow("current after the selection") << false << 2 << 3;
    // Position 4 is the last one, so the search goes round to 0; after 2, in the row above, it
    // simply goes on at 3.
    QTest::newRow("current on the last position") << false << 4 << 0;
    QTest::newRow("current with nothing selected") << false << -1 << 0;
    QTest::newRow("current on the first") << false << 0 << 1;
}

void TestSearch::startPosition()
{
    QFETCH(bool, top);
    QFETCH(int, selected);
    QFETCH(int, start);
    // The third argument is the last position, not the number of snippets: with 4 the list has
    // five entries, which is why a selection of 4 starts again at 0.
    QCOMPARE(searchStartPosition(top, selected, 4), start);
}

void TestSearch::needle_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("needle");
    QTest::newRow("capitals") << "SoCKet" << "socket";
    QTest::newRow("outer spaces go, inner stay") << "  int  main  " << "int  main";
    QTest::newRow("only spaces") << "    " << "";
    // Only the space character is trimmed. The leading tab stays in the needle while the space
    // after x goes.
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

    // These numbers are cast straight to SearchLocation in find(), so they have to follow the
    // values of that enumeration. scanAgreesWithTheRule runs through the same 0 to 3.
    const int All = 0, Key = 1, Title = 2, Code = 3;
    // Alpha stands at 0, before the start at 3. The search does not wrap round by itself; the
    // caller chooses the starting point with searchStartPosition.
    QTest::newRow("only positions from the start are examined") << 3 << "alpha" << All << -1;
    QTest::newRow("from the top") << 0 << "alpha" << All << 0;
    QTest::newRow("the first match from the start") << 1 << "list" << Key << 3;
    QTest::newRow("case ignored on both sides") << 0 << "SOCKET" << Code << 1;
    // For All the texts are joined as keywords, code, title with nothing between them: "net" and
    // "socket()" give "netsocket()", which holds "netsock". The space in "net sock", two rows
    // down, is therefore not found.
    QTest::newRow("All joins keywords and code") << 0 << "netsock" << All << 1;
    QTest::newRow("All joins code and title") << 0 << "}alpha" << All << 0;
    QTest::newRow("no separator added in All") << 0 << "net sock" << All << -1;
    QTest::newRow("Key looks at keywords only") << 0 << "socket" << Key << -1;
    QTest::newRow("Title looks at titles only") << 0 << "list" << Title << -1;
    // The three spaces are trimmed to an empty needle, which matches a candidate with at least one
    // character. Gamma at 2 qualifies through its title, but not in Code or Key, where the next
    // two rows go on to Delta at 3.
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
    // Full Unicode lower casing turns U+0130 into two code units and would make the text longer. A
    // mapping that keeps the length is required here, also for U+10400, which takes a surrogate
    // pair in both cases.
    QCOMPARE(lowerCased(text).size(), text.size());
    QCOMPARE(lowerCased(QStringLiteral("ABC xyz")), QStringLiteral("abc xyz"));
    // U+10400 takes two UTF-16 units and has no byte in the code page, so this text covers lower
    // casing beyond one-byte texts. The needle is its lower case, U+10428.
    const auto lib = libraryOf({{"", "", "Stra\u00dfe \u00c4RGER \U00010400"}});
    QCOMPARE(findSnippet(*lib, 0, searchNeedle(QString::fromUtf16(u"\u00e4rger \U00010428")), SearchLocation::Code),
             0);
}

void TestSearch::everyByteFoldsAsItsCharacter()
{
    // The library searches its one-byte texts byte by byte: each character
    // of the code page, in a text of its own, is found by its lower case
    // and by nothing else of the code page.
    std::vector<SnippetRecord> records;
    // The snippet at position b holds the character of byte b, 17 times over. The loop below
    // relies on position and byte being the same number.
    for (int b = 0; b < 256; ++b)
        records.push_back({QString(), QString(), QString(17, QChar(ansiCharacter(uchar(b))))});
    const auto lib = libraryOf(records);
    for (int b = 0; b < 256; ++b) {
        // The needle comes from lowerCased directly, not from searchNeedle, which would trim the
        // spaces of byte 32 to nothing and so match the first text instead.
        const QString needle = lowerCased(QString(2, QChar(ansiCharacter(uchar(b)))));
        int found = -1;
        // Each search resumes one past the last hit, so every hit is visited until -1 comes back.
        // After a hit at 255 the start is 256, equal to the count, and that has to give -1 as
        // well.
        for (int at = 0; (at = findSnippet(*lib, at, needle, SearchLocation::Code)) >= 0; ++at) {
            if (lowerCased(records[size_t(at)].Code).left(2) != needle)
                QFAIL(qPrintable(QStringLiteral("byte %1 found in the text of byte %2").arg(b).arg(at)));
            // Only a hit in the character's own text changes found. For b = 65 the needle is "aa",
            // which hits at 65 and at 97; the first sets found to 65 and the second leaves it
            // there.
            found = std::max(found, at == b ? b : found);
        }
        QCOMPARE(found, b);
    }
}

namespace {

// The rule as the description words it, over the decoded texts.
int referenceFind(const SnippetLibrary &lib, int start, QStringView needle, SearchLocation where)
{
    for (int i = start; i < lib.count(); ++i) {
        const SnippetRecord r = lib.snippet(i);
        // The order of the list matters for All: keywords, code, title, the same order in which
        // scanAgreesWithTheRule joins the texts it cuts needles from.
        const bool hit = where == SearchLocation::All ? candidateContains({r.Keywords, r.Code, r.Title}, needle)
            : where == SearchLocation::Key            ? candidateContains({r.Keywords}, needle)
            : where == SearchLocation::Title          ? candidateContains({r.Title}, needle)
                                                      : candidateContains({r.Code}, needle);
        if (hit)
            return i;
    }
    return -1;
}

} // namespace

void TestSearch::scanAgreesWithTheRule()
{
    // Random libraries of short texts over a small alphabet with accented
    // letters of both cases, some snippets holding a character the code
    // page lacks (kept as UTF-16); needles cut from the texts, across the
    // joints of All too, in either case.
    const QString alphabet = QString::fromUtf16(u"aAbB \u00e9\u00c9\u0161\u0160\u00ff\u0178\u20ac\u03b1");
    // The fixed seed gives the same libraries and needles on each run, so a failure reported by
    // its round can be repeated. An extra draw anywhere below changes everything drawn after it.
    QRandomGenerator rng(16);
    for (int round = 0; round < 300; ++round) {
        std::vector<SnippetRecord> records;
        const int n = rng.bounded(1, 12);
        auto text = [&] {
            QString t;
            const int len = rng.bounded(0, 40);
            // The draw gives 1 to 9, since the upper bound is excluded, so two texts in nine on
            // average may use the whole alphabet. The others leave out its last letter, the one
            // the code page lacks, which keeps both kinds of snippet in the mix.
            const int letters = rng.bounded(1, 10) < 3 ? alphabet.size() : alphabet.size() - 1;
            for (int k = 0; k < len; ++k)
                t.append(alphabet[rng.bounded(letters)]);
            return t;
        };
        for (int i = 0; i < n; ++i)
            records.push_back({text(), text(), text()});
        const auto lib = libraryOf(records);
        for (int q = 0; q < 20; ++q) {
            const SnippetRecord &r = records[size_t(rng.bounded(n))];
            const QString joined = r.Keywords + r.Code + r.Title;
            // The cut may begin at the very end or have length 0, and searchNeedle may trim it to
            // nothing, so empty needles are compared too.
            QString cut = joined.mid(rng.bounded(joined.size() + 1), rng.bounded(0, 20));
            if (rng.bounded(2))
                cut = cut.toUpper();
            const QString needle = searchNeedle(cut);
            const int start = rng.bounded(n);
            for (int where = 0; where < 4; ++where) {
                // The needle comes from some snippet of the library, but that one may lie before
                // the start, or the match may need another location. -1 is thus an expected answer
                // as well.
                const int want = referenceFind(*lib, start, needle, SearchLocation(where));
                if (findSnippet(*lib, start, needle, SearchLocation(where)) != want)
                    QFAIL(qPrintable(QStringLiteral("round %1: \"%2\" in location %3 from %4 should find %5")
                                         .arg(round).arg(needle).arg(where).arg(start).arg(want)));
            }
        }
    }
}

void TestSearch::longCandidatesAreSearchedInFull()
{
    // The only match lies behind 200,000 other characters, so a search that gave up partway
    // through a candidate would return -1.
    QString code(200000, u'a');
    code.append(QStringLiteral("NEEDLE"));
    const auto lib = libraryOf({{"t", "", code}});
    QCOMPARE(findSnippet(*lib, 0, searchNeedle(u"needle"), SearchLocation::Code), 0);
}

void TestSearch::largeLibraryFindsTheFirstMatch_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("matches"); // positions holding the needle
    QTest::addColumn<int>("found");
    // 30,000 snippets: the first thousand or so are searched first, the
    // rest in parts; whichever part finds first, the first match counts.
    QTest::newRow("none") << 0 << QList<int>{} << -1;
    QTest::newRow("near the start") << 0 << QList<int>{5, 20000} << 5;
    // Position 1024 probes the passage from the part searched first to the rest, where a position
    // could be left out.
    QTest::newRow("just after the first positions") << 0 << QList<int>{1024, 29999} << 1024;
    QTest::newRow("the last position") << 0 << QList<int>{29999} << 29999;
    // The list is not in order on purpose: the answer must be the lowest position from the start
    // on, here 4000, whichever match was planted or found first.
    QTest::newRow("an early and a late part") << 0 << QList<int>{27000, 4000, 29000} << 4000;
    QTest::newRow("two in one part") << 0 << QList<int>{15001, 15000} << 15000;
    QTest::newRow("before the start is passed over") << 10000 << QList<int>{9999, 28000} << 28000;
    // The sign only marks the kind of snippet: -25000 plants the needle at 25000 in a text with
    // U+0100. It must still win over the match at 26000.
    QTest::newRow("a wide snippet") << 0 << QList<int>{-25000, 26000} << 25000;
}

void TestSearch::largeLibraryFindsTheFirstMatch()
{
    QFETCH(int, start);
    QFETCH(QList<int>, matches);
    QFETCH(int, found);
    std::vector<SnippetRecord> records(30000);
    // None of these filler texts contains "needle", even joined for All, so the planted positions
    // are the only possible matches.
    for (size_t i = 0; i < records.size(); ++i)
        records[i] = {QStringLiteral("Title %1").arg(i), QStringLiteral("keys"), QStringLiteral("code of %1").arg(i)};
    for (int m : matches) {
        // Negative: a snippet holding a character outside the code page too.
        records[size_t(std::abs(m))].Code = m < 0 ? QStringLiteral("\u0100 NEEDLE") : QStringLiteral("a needle");
    }
    const auto lib = libraryOf(records);
    QCOMPARE(findSnippet(*lib, start, searchNeedle(u"needle"), SearchLocation::All), found);
}

// The test needs no window, so it runs on QCoreApplication. The moc file is included below because
// the class with Q_OBJECT is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSearch)
#include "test_search.moc"
