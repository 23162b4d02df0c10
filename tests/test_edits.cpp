// SPDX-License-Identifier: GPL-3.0-or-later
// Delete, sort by title and appending, on the library alone.

#include "support/library.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace snip;

namespace {

// Each record keeps its original position in its keywords.
std::unique_ptr<SnippetLibrary> libraryOf(const QStringList &titles)
{
    // The code text is built from the same number as the keywords, so a test can tell whether a
    // record's fields stayed together after an edit: the record at 2 holds keywords "2" and code
    // "code 2".
    std::vector<SnippetRecord> records;
    for (int i = 0; i < titles.size(); ++i)
        records.push_back({titles[i], QString::number(i), QStringLiteral("code %1").arg(i)});
    return test::libraryOf(std::move(records));
}

// One field of every record, in order.
QStringList fieldOf(const std::vector<SnippetRecord> &records, QString SnippetRecord::*field)
{
    QStringList out;
    for (const SnippetRecord &r : records)
        out.append(r.*field);
    return out;
}

// The records' original positions, kept in their keywords.
QStringList identities(const std::vector<SnippetRecord> &records) { return fieldOf(records, &SnippetRecord::Keywords); }
// The library overload works on what contentOf reports, so the library and a plain vector of
// records are compared by the same rule.
QStringList identities(const SnippetLibrary &lib) { return identities(test::contentOf(lib).snippets); }

// Every title, in order.
QStringList titlesOf(const std::vector<SnippetRecord> &records) { return fieldOf(records, &SnippetRecord::Title); }
QStringList titlesOf(const SnippetLibrary &lib) { return titlesOf(test::contentOf(lib).snippets); }

} // namespace

class TestEdits : public QObject
{
    Q_OBJECT
private slots:
    void deleteSnippet_data();
    void deleteSnippet();
    void deleteOnlySnippetLeavesOneBlank();
    void sortByTitle_data();
    void sortByTitle();
    void sortGivesExactlyTheExchangeOrder();
    void append();
};

// Four records, one deleted. The number returned is the index before the deleted one, held at 0
// when the first goes: deleting 2 selects 1, deleting 0 selects 0.
void TestEdits::deleteSnippet_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<int>("selected");
    QTest::newRow("first") << 0 << QStringList{"1", "2", "3"} << 0;
    QTest::newRow("middle") << 2 << QStringList{"0", "1", "3"} << 1;
    QTest::newRow("last") << 3 << QStringList{"0", "1", "2"} << 2;
}

void TestEdits::deleteSnippet()
{
    QFETCH(int, position);
    QFETCH(QStringList, remaining);
    QFETCH(int, selected);
    const auto lib = libraryOf({"a", "b", "c", "d"});
    QCOMPARE(lib->deleteSnippet(position), selected);
    QCOMPARE(identities(*lib), remaining);
    // Four records had 3 as last index. It must drop with the count, and keep naming the last
    // record instead of a place past the end.
    QCOMPARE(lib->lastIndex(), TaggedIndex::of(2));
    QVERIFY(lib->isDirty());
    // Records move whole: code follows its title.
    for (const SnippetRecord &r : test::contentOf(*lib).snippets)
        QCOMPARE(r.Code, QStringLiteral("code %1").arg(r.Keywords));
}

void TestEdits::deleteOnlySnippetLeavesOneBlank()
{
    const auto lib = libraryOf({"only"});
    // A library is not left without records. Deleting the last one puts an empty record in its
    // place, so the count stays 1 and index 0 remains valid for the selection.
    QCOMPARE(lib->deleteSnippet(0), 0);
    QCOMPARE(lib->count(), 1);
    QCOMPARE(lib->snippet(0), SnippetRecord{});
    QCOMPARE(lib->lastIndex(), TaggedIndex::of(0));
    QVERIFY(lib->isDirty());

    // An empty index (library from a missing file) becomes a 16-bit one.
    SnippetLibrary blank;
    QVERIFY(blank.lastIndex().isEmpty());
    blank.deleteSnippet(0);
    QCOMPARE(blank.lastIndex().tag, kTagInt16);
}

void TestEdits::sortByTitle_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("order"); // original positions after sorting
    QTest::newRow("capitals first") << QStringList{"Beta", "alpha", "Alpha"} << QStringList{"2", "0", "1"};
    // Titles alone cannot settle this row. Exchanging the first T with S gives S, T, T with
    // positions 2, 1, 0, while a stable sort would give 2, 0, 1.
    QTest::newRow("equal titles may swap") << QStringList{"T", "T", "S"} << QStringList{"2", "1", "0"};
    QTest::newRow("prefix first") << QStringList{"abc", "ab", "a", ""} << QStringList{"3", "2", "1", "0"};
    QTest::newRow("already in order") << QStringList{"A", "B", "C"} << QStringList{"0", "1", "2"};
    // By code value Z is 90, the underscore 95, z 122 and the accented e 233, which gives
    // positions 2, 3, 1, 0. A locale-aware comparison would order them otherwise.
    QTest::newRow("character codes, not language") << QStringList{"\u00e9", "z", "Z", "_"}
                                                   << QStringList{"2", "3", "1", "0"};
}

void TestEdits::sortByTitle()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, order);
    const auto lib = libraryOf(before);
    // The copy is taken before the library sorts, so both sorts start from the same order. Taken
    // later, the reference would start from sorted records and prove little.
    std::vector<SnippetRecord> reference = test::contentOf(*lib).snippets;
    lib->sortByTitle();
    test::sortRecordsByTitleExchange(reference);
    QCOMPARE(identities(*lib), order);
    QCOMPARE(identities(reference), order);
    // Sorting does not count as a change to the library, unlike deleting.
    QVERIFY(!lib->isDirty());
}

void TestEdits::sortGivesExactlyTheExchangeOrder()
{
    // Random libraries rich in equal titles, some long, some tiny.
    QRandomGenerator rng(20261222);
    for (int round = 0; round < 4000; ++round) {
        // The upper bound of bounded is exclusive: the first 3500 rounds have 1 to 39 records, the
        // other 500 have 100 to 399.
        const int n = round < 3500 ? rng.bounded(1, 40) : rng.bounded(100, 400);
        const int alphabet = rng.bounded(1, 6);
        const int maxLength = rng.bounded(1, 4);
        QStringList t;
        for (int i = 0; i < n; ++i) {
            QString s;
            // The length may be 0, so empty titles take part. With at most five letters and three
            // characters, equal titles are frequent, and only they can show a different order of
            // exchanges.
            const int len = rng.bounded(0, maxLength + 1);
            for (int k = 0; k < len; ++k)
                s.append(QChar(u'a' + rng.bounded(alphabet)));
            t.append(s);
        }
        const auto fast = libraryOf(t);
        std::vector<SnippetRecord> reference = test::contentOf(*fast).snippets;
        fast->sortByTitle();
        test::sortRecordsByTitleExchange(reference);
        // The positions are compared, not just the titles, since two sorts can agree on titles and
        // still place equal ones differently. The failure text carries the titles so that the
        // round can be rebuilt.
        if (identities(*fast) != identities(reference))
            QFAIL(qPrintable(QStringLiteral("round %1 differs for titles %2").arg(round).arg(t.join(u','))));
        QCOMPARE(titlesOf(*fast), titlesOf(reference));
    }
}

void TestEdits::append()
{
    SnippetLibrary lib; // from a missing file: empty index, one blank snippet
    QCOMPARE(lib.appendSnippet({}), 1);
    QCOMPARE(lib.lastIndex(), TaggedIndex::of(1));
    QCOMPARE(lib.count(), 2);

    test::LibraryContent fullContent;
    // The last index is one less than the count, so a full library ends at 32766. One more record
    // is refused with -1, and neither count nor index moves.
    fullContent.snippets.resize(kMaxSnippets);
    fullContent.lastIndex = TaggedIndex::of(kMaxSnippets - 1);
    SnippetLibrary full;
    test::loadContent(full, fullContent);
    QCOMPARE(full.appendSnippet({}), -1);
    QCOMPARE(full.count(), kMaxSnippets);
    QCOMPARE(full.lastIndex().value, qint16(32766));
}

QTEST_GUILESS_MAIN(TestEdits)
#include "test_edits.moc"
