// SPDX-License-Identifier: GPL-3.0-or-later
// Merging this copy's library with the file another copy saved: the
// three-way merge over the base, and the union when there is none; the
// record of versions that finds the base; the watch that sees the file
// arrive.

#include "library/base/fileops.h"
#include "library/file/libraryformat.h"
#include "library/file/librarywatch.h"
#include "library/sync/conflictcopies.h"
#include "library/sync/librarymerge.h"
#include "library/sync/libraryversions.h"
#include "library/sync/savemerge.h"
#include "support/files.h"
#include "support/library.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace snip;
using namespace snip::test;

namespace {

// A library written as words: "T" is a snippet titled T whose code is T,
// "T:c" one titled T with the code c (a changed T), "T:c:k" the same with
// the keywords k, "_" a blank snippet.
std::vector<StoredSnippet> lib(const QString &words)
{
    std::vector<StoredSnippet> out;
    for (const QString &w : words.split(u' ', Qt::SkipEmptyParts)) {
        if (w == u"_") {
            out.emplace_back();
            continue;
        }
        const QStringList parts = w.split(u':');
        out.emplace_back(SnippetRecord{parts[0], parts.value(2), parts.value(1, parts[0])});
    }
    return out;
}

// The same words for what a merge gave.
QString words(const std::vector<StoredSnippet> &snippets)
{
    QStringList out;
    for (const StoredSnippet &s : snippets) {
        const SnippetRecord r = s.record();
        if (r == SnippetRecord{})
            out << QStringLiteral("_");
        else if (!r.Keywords.isEmpty())
            out << r.Title + u':' + r.Code + u':' + r.Keywords;
        else if (r.Code != r.Title)
            out << r.Title + u':' + r.Code;
        else
            out << r.Title;
    }
    return out.join(u' ');
}

// "both F O", "here O" (changed here, deleted there), "there F", by
// positions in the result.
QString conflictsOf(const MergeResult &r)
{
    QStringList out;
    for (const MergeConflict &c : r.conflicts) {
        switch (c.kind) {
        case MergeConflictKind::ChangedOnBoth:
            out << QStringLiteral("both %1 %2").arg(c.filePosition).arg(c.ownPosition);
            break;
        case MergeConflictKind::ChangedHereDeletedThere:
            out << QStringLiteral("here %1").arg(c.ownPosition) + QString(c.filePosition != -1 ? QStringLiteral("?") : QString());
            break;
        case MergeConflictKind::DeletedHereChangedThere:
            out << QStringLiteral("there %1").arg(c.filePosition) + QString(c.ownPosition != -1 ? QStringLiteral("?") : QString());
            break;
        }
    }
    return out.join(QStringLiteral("; "));
}

// A library read from a file holding base, then edited through the
// library's own calls, which keep what it changed since: "1=B:o" replaces
// the snippet at position 1 with B:o, "-1" deletes it, "+D" appends D,
// "sort" sorts by title.
std::unique_ptr<SnippetLibrary> edited(const QString &base, const QString &edits)
{
    auto l = std::make_unique<SnippetLibrary>();
    StoredContent content;
    content.snippets = lib(base);
    l->loadContent(std::move(content));
    for (const QString &e : edits.split(u' ', Qt::SkipEmptyParts)) {
        if (e == u"sort")
            l->sortByTitle();
        else if (e.startsWith(u'-'))
            l->deleteSnippet(e.mid(1).toInt());
        else if (e.startsWith(u'+'))
            l->appendSnippet(lib(e.mid(1))[0].record());
        else
            l->replaceSnippet(e.section(u'=', 0, 0).toInt(), lib(e.section(u'=', 1))[0].record());
    }
    return l;
}

QString cameIn(const MergeResult &r)
{
    return QStringLiteral("%1 %2 %3").arg(r.added).arg(r.changed).arg(r.removed);
}

// A library of n snippets with distinct texts, titles from a few letters.
QString shuffledWords(int n, quint32 seed)
{
    QRandomGenerator rng(seed);
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("%1%2:c%3").arg(QChar(u'a' + rng.bounded(26))).arg(rng.bounded(100)).arg(i);
    return out.join(u' ');
}

} // namespace

class TestMerge : public QObject
{
    Q_OBJECT
private slots:
    void threeWay_data();
    void threeWay();
    void sortFoundWithoutBeingTold();
    void resultSharesTheTexts();
    void fitsUpToTheLimit_data();
    void fitsUpToTheLimit();
    void unrelatedLibraries();
    void textsOutsideTheCodePage();
    void libraryKeepsItsBase();
    void whereOwnSnippetsWent_data();
    void whereOwnSnippetsWent();
    void mergeTakenInKnowsItsChanges();
    void unionMerge_data();
    void unionMerge();
    void conflictCopyNames_data();
    void conflictCopyNames();
    void mergedCopyNames();
    void mergedCopyMovedAside_data();
    void mergedCopyMovedAside();
    void versionFoundBesideTheLibrary();
    void versionRecords();
    void versionRecordCannotBeWritten();
    void versionRecordsReadBounded_data();
    void versionRecordsReadBounded();
    void versionRecordLineFitsTheReader();
    void versionRecordsReachTheDisk();
    void longHistory();
    void watchFollowsTheFileRenamedOver_data();
    void watchFollowsTheFileRenamedOver();
    void nearestCommonVersions_data();
    void nearestCommonVersions();
    void mergeBaseOnlyWhereItsFileIs();
};

void TestMerge::threeWay_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("edits"); // made here on the base, through the library ("?": none gives own)
    QTest::addColumn<QString>("own");   // what they leave
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("ownSorted");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("conflicts");
    QTest::addColumn<QString>("came"); // added, changed, removed from the file
    QTest::addColumn<bool>("byDiff");  // a diff of own with the base finds the same

    // Every pair of (unchanged, changed, deleted, added) on the two sides,
    // on the middle snippet B of A B C.
    auto row = [](const char *name, const char *edits, const char *own, const char *file, const char *result,
                  const char *conflicts = "", const char *came = "0 0 0") {
        QTest::newRow(name) << "A B C" << edits << own << file << false << result << conflicts << came << true;
    };
    row("unchanged, unchanged", "", "A B C", "A B C", "A B C");
    row("changed, unchanged", "1=B:o", "A B:o C", "A B C", "A B:o C");
    row("unchanged, changed", "", "A B C", "A B:f C", "A B:f C", "", "0 1 0");
    row("changed alike on both", "1=B:x", "A B:x C", "A B:x C", "A B:x C");
    row("changed differently", "1=B:o", "A B:o C", "A B:f C", "A B:f B:o C", "both 1 2", "0 1 0");
    row("changed title and all", "1=Q", "A Q C", "A R C", "A R Q C", "both 1 2", "0 1 0");
    row("replaced by the same texts here, changed there", "1=B", "A B C", "A B:f C", "A B:f C", "", "0 1 0");
    row("deleted, unchanged", "-1", "A C", "A B C", "A C");
    row("unchanged, deleted", "", "A B C", "A C", "A C", "", "0 0 1");
    row("deleted on both", "-1", "A C", "A C", "A C");
    row("changed, deleted", "1=B:o", "A B:o C", "A C", "A B:o C", "here 1");
    row("deleted, changed", "-1", "A C", "A B:f C", "A B:f C", "there 1", "0 1 0");
    row("added, unchanged", "+D", "A B C D", "A B C", "A B C D");
    row("unchanged, added", "", "A B C", "A B C E", "A B C E", "", "1 0 0");
    row("added, added", "+D", "A B C D", "A B C E", "A B C E D", "", "1 0 0");
    row("added alike on both", "+D", "A B C D", "A B C D", "A B C D", "", "0 0 0");
    row("added, changed", "+D", "A B C D", "A B:f C", "A B:f C D", "", "0 1 0");
    row("changed, added", "1=B:o", "A B:o C", "A B C E", "A B:o C E", "", "1 0 0");
    row("added, deleted", "+D", "A B C D", "A C", "A C D", "", "0 0 1");
    row("deleted, added", "-1", "A C", "A B C E", "A C E", "", "1 0 0");
    row("everything on both", "1=B:o -2 +D", "A B:o D", "A:f B:f E F", "A:f B:f B:o E F D", "both 1 2", "2 2 0");
    auto more = [](const char *name, const char *base, const char *edits, const char *own, const char *file,
                   bool ownSorted, const char *result, const char *conflicts, const char *came, bool byDiff = true) {
        QTest::newRow(name) << base << edits << own << file << ownSorted << result << conflicts << came << byDiff;
    };
    more("deleted and changed in one stretch", "A B C D", "-1 -1", "A D", "A B:f C:f D", false, "A B:f C:f D",
         "there 1; there 2", "0 2 0");
    // Between two snippets that stayed: the same title pairs first, then
    // new titles one by one in order.
    more("one deleted and the next changed here, changed there", "A B C D", "-1 1=C:o", "A C:o D", "A B C:f D",
         false, "A C:f C:o D", "both 1 2", "0 1 0");
    more("two titles changed in place here, one there", "A B C D", "1=P 2=Q", "A P Q D", "A B C:f D", false,
         "A P C:f Q D", "both 2 3", "0 1 0");
    // After the last snippet that stayed, a new title is an addition.
    more("last deleted and another added here, changed there", "A B", "-1 +C", "A C", "A B:f", false, "A B:f C",
         "there 1", "0 1 0");

    // The last snippet, and libraries of one snippet and of none.
    more("conflict on the last snippet", "A B C", "2=C:o", "A B C:o", "A B C:f", false, "A B C:f C:o", "both 2 3",
         "0 1 0");
    more("last changed here, deleted there", "A B C", "2=C:o", "A B C:o", "A B", false, "A B C:o", "here 2", "0 0 0");
    more("one snippet, both changed", "A", "0=A:o", "A:o", "A:f", false, "A:f A:o", "both 0 1", "0 1 0");
    more("one snippet deleted on both", "A", "-0", "_", "_", false, "_", "", "0 0 0");
    more("empty library, both add", "_", "+X", "_ X", "_ Y", false, "_ Y X", "", "1 0 0");
    more("empty library, only the file adds", "_", "", "_", "_ Y Z", false, "_ Y Z", "", "2 0 0");
    more("empty library, the file's first snippet took the blank's place", "_", "+X", "_ X", "Y", false, "Y X", "",
         "1 0 0");
    more("everything deleted on both", "A B", "?", "", "", false, "_", "", "0 0 0");

    // Equal snippets several times over: matched by count and position.
    more("duplicates: the first deleted here, the second changed there", "A X B X C", "-1", "A B X C", "A X B X:f C",
         false, "A B X:f C", "", "0 1 0");
    more("duplicates: the second deleted here, the first changed there", "A X B X C", "-3", "A X B C", "A X:f B X C",
         false, "A X:f B C", "", "0 1 0");
    more("duplicates: the first deleted here, changed there", "A B A", "-0", "B A", "A:f B A", false, "A:f B A",
         "there 0", "0 1 0");
    more("duplicates: one more added here", "X X", "+X", "X X X", "X X", false, "X X X", "", "0 0 0");
    more("duplicates: one deleted there", "X X", "", "X X", "X", false, "X", "", "0 0 1");
    more("duplicates: a copy added on both is one", "X", "+X", "X X", "X X", false, "X X", "", "0 0 0");
    more("duplicates: two copies added there, one here", "A", "+X", "A X", "A X X", false, "A X X", "", "1 0 0");

    // A sort on either side.
    more("sorted here: the result is sorted", "C A B", "sort 1=B:o", "A B:o C", "C:f A B D", true, "A B:o C:f D",
         "", "1 1 0");
    more("sorted here, conflict moves with the sort", "C A B", "sort 2=C:o", "A B C:o", "C:f A B", true,
         "A B C:f C:o", "both 2 3", "0 1 0");
    more("sorted here, then added: the addition is sorted in", "C B", "sort +A", "B C A", "C B", true, "A B C", "",
         "0 0 0");
    more("sorted there: the file's order stays", "C A B", "0=C:o +D", "C:o A B D", "A B C E", false, "A B C:o E D",
         "", "1 0 0");
    more("sorted there, deleted here", "C A B", "-0", "A B", "A B C", false, "A B", "", "0 0 0");
    // One or two snippets that moved are no sort: the result is not sorted,
    // and keeps the file's order (here the moves happen to leave this copy
    // in title order, so a sort inferred from them would show).
    more("two swapped here, added there", "B A C D", "?", "A B C D", "B A C D E", false, "B A C D E", "", "1 0 0");
    more("two pairs swapped here, added there", "B A D C", "?", "A B C D", "B A D C E", false, "B A D C E", "",
         "1 0 0");

    // Where a diff of this copy's library with its base takes one change
    // for another, what the library kept of its own edits tells.
    more("duplicates: the first of two deleted here, changed there", "A A", "-0", "A", "A:f A", false, "A:f A",
         "there 0", "0 1 0", false);
    more("changed here into its neighbour, which was deleted, changed there", "A B C", "1=C -2", "A C", "A B C:f",
         false, "A C C:f", "there 2", "0 1 0", false);
    more("deleted, and the next changed into it here, changed there", "A B C", "-0 0=A", "A C", "A:f B C", false,
         "A:f A C", "there 0", "0 1 0", false);
    more("sorted and changed here, changed there", "C A B", "sort 1=Z", "A Z C", "C A B:f", true, "A B:f C Z",
         "both 1 3", "0 1 0", false);

    // A snippet both sides added (both took in the same conflict copy) is
    // kept as many times as the side that added it most often.
    more("added on both, twice here", "A", "+X +X", "A X X", "A X", false, "A X X", "", "0 0 0");
    more("added on both among other additions", "A", "+Y +X", "A Y X", "A X Z", false, "A X Z Y", "", "1 0 0");
    // The blank snippet that the last one deleted leaves is nobody's work:
    // added on either side (or both), it does not come into a merge that
    // holds anything else.
    more("the last deleted here, added there", "A", "-0", "_", "A F", false, "F", "", "1 0 0");
    more("added here, the last deleted there", "A", "+B", "A B", "_", false, "B", "", "0 0 1");
    more("the last deleted on both, added there", "A", "-0", "_", "_ F", false, "F", "", "1 0 0");
    more("added on both, blank", "A", "+_", "A _", "A _", false, "A", "", "0 0 0");
    more("added here, and there the texts another one was changed into", "A B", "+B:x", "A B B:x", "A B:x", false,
         "A B:x", "", "0 1 0");
    more("sorted, added and deleted here, added there", "B A", "sort +B:x -1", "A B:x", "B A B:x", true, "A B:x", "",
         "0 0 0", false);
}

void TestMerge::threeWay()
{
    QFETCH(QString, base);
    QFETCH(QString, edits);
    QFETCH(QString, own);
    QFETCH(QString, file);
    QFETCH(bool, ownSorted);
    QFETCH(QString, result);
    QFETCH(QString, conflicts);
    QFETCH(QString, came);
    QFETCH(bool, byDiff);
    auto check = [&](const MergeResult &r) {
        QCOMPARE(words(r.snippets), result);
        QCOMPARE(conflictsOf(r), conflicts);
        QCOMPARE(cameIn(r), came);
        QCOMPARE(r.sorted, ownSorted);
        QVERIFY(r.fits());
        QCOMPARE(r.fileOrigins.size(), r.snippets.size());
    };
    // What the library knows of its edits.
    if (edits != u"?") {
        const auto l = edited(base, edits);
        QCOMPARE(words(l->storedSnippets()), own);
        QCOMPARE(l->sortedSinceBase(), ownSorted);
        check(mergeWithFile(*l, lib(file)));
        if (QTest::currentTestFailed())
            return;
    }
    // A library that does not know them (a recovery file's, say).
    if (byDiff)
        check(mergeLibraries(lib(base), lib(own), lib(file), MergeHints{ownSorted}));
}

// A sort that moved most snippets is found from the order alone.
void TestMerge::sortFoundWithoutBeingTold()
{
    const QString base = shuffledWords(60, 7);
    std::vector<StoredSnippet> own = lib(base);
    auto sorted = test::libraryOf({});
    StoredContent content;
    content.snippets = own;
    sorted->loadContent(std::move(content));
    sorted->sortByTitle();
    own = sorted->storedSnippets();
    own[5] = StoredSnippet(SnippetRecord{own[5].title(), {}, QStringLiteral("changed here")});
    std::vector<StoredSnippet> file = lib(base);
    file.emplace_back(SnippetRecord{QStringLiteral("new there"), {}, {}});

    const MergeResult r = mergeLibraries(lib(base), own, file);
    QVERIFY(r.sorted);
    QVERIFY(!r.hasConflicts());
    QCOMPARE(r.added, 1);
    // This copy's library with the file's addition, sorted in.
    std::vector<StoredSnippet> expected = own;
    expected.push_back(file.back());
    auto expect = test::libraryOf({});
    StoredContent e;
    e.snippets = expected;
    expect->loadContent(std::move(e));
    expect->sortByTitle();
    QCOMPARE(words(r.snippets), words(expect->storedSnippets()));
}

// The result's snippets are the inputs' own: their texts lie where they
// lay, and nothing is copied.
void TestMerge::resultSharesTheTexts()
{
    const std::vector<StoredSnippet> base = lib(QStringLiteral("A B C"));
    std::vector<StoredSnippet> own = base;
    own[1] = lib(QStringLiteral("B:o"))[0];
    std::vector<StoredSnippet> file = base;
    file.push_back(lib(QStringLiteral("D"))[0]);
    const MergeResult r = mergeLibraries(base, own, file);
    QCOMPARE(words(r.snippets), QStringLiteral("A B:o C D"));
    QCOMPARE(r.snippets[0].codeBytes().data(), base[0].codeBytes().data());
    QCOMPARE(r.snippets[1].codeBytes().data(), own[1].codeBytes().data());
    QCOMPARE(r.snippets[3].codeBytes().data(), file[3].codeBytes().data());
}

void TestMerge::fitsUpToTheLimit_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<bool>("fits");
    QTest::newRow("exactly the most a library holds") << kMaxSnippets - 2 << true;
    QTest::newRow("one more than that") << kMaxSnippets - 1 << false;
}

// Two libraries that each added a snippet: a result of up to the most a
// library holds fits; one more does not, and every snippet is kept.
void TestMerge::fitsUpToTheLimit()
{
    QFETCH(int, base);
    QFETCH(bool, fits);
    std::vector<StoredSnippet> before;
    for (int i = 0; i < base; ++i)
        before.emplace_back(SnippetRecord{QString::number(i), {}, {}});
    std::vector<StoredSnippet> own = before, file = before;
    own.emplace_back(SnippetRecord{QStringLiteral("here"), {}, {}});
    file.emplace_back(SnippetRecord{QStringLiteral("there"), {}, {}});
    const MergeResult r = mergeLibraries(before, own, file);
    QCOMPARE(int(r.snippets.size()), base + 2);
    QCOMPARE(r.fits(), fits);
}

// A file with nothing in common with the base (another library put in its
// place) is more than the diff follows to its end: every snippet either
// side holds is still there, once.
void TestMerge::unrelatedLibraries()
{
    std::vector<StoredSnippet> base, file;
    for (int i = 0; i < 3000; ++i) {
        base.emplace_back(SnippetRecord{QStringLiteral("b%1").arg(i), {}, QStringLiteral("b%1").arg(i)});
        file.emplace_back(SnippetRecord{QStringLiteral("f%1").arg(i), {}, QStringLiteral("f%1").arg(i)});
    }
    std::vector<StoredSnippet> own = base;
    own[1500] = StoredSnippet(SnippetRecord{QStringLiteral("b1500"), {}, QStringLiteral("changed here")});
    own.emplace_back(SnippetRecord{QStringLiteral("new"), {}, QStringLiteral("new")});
    const MergeResult r = mergeLibraries(base, own, file);
    // This copy's change, where the base held it (nothing the file holds
    // comes before it), the file, this copy's addition.
    std::vector<StoredSnippet> expected{own[1500]};
    expected.insert(expected.end(), file.begin(), file.end());
    expected.push_back(own.back());
    QCOMPARE(words(r.snippets), words(expected));
    QCOMPARE(conflictsOf(r), QStringLiteral("here 0"));
    QCOMPARE(cameIn(r), QStringLiteral("3000 0 2999"));
}

// Texts the code page cannot hold (only an edit here brings them in) are
// merged as the library keeps them, and the bytes the code page leaves
// undefined come through as they were read.
void TestMerge::textsOutsideTheCodePage()
{
    const QByteArray undefined("\x81\x8d\x8f\x90\x9d", 5);
    StoredContent read;
    QVERIFY(parseLibrary(test::serializeLibrary(test::contentFromTriples({
                             {QStringLiteral("A"), {}, decodeAnsi(undefined)},
                             {QStringLiteral("B"), {}, QStringLiteral("b")},
                         })),
                         read)
                .readable());
    const std::vector<StoredSnippet> base = read.snippets;
    std::vector<StoredSnippet> own = base;
    own[1] = StoredSnippet(SnippetRecord{QStringLiteral("B"), {}, QString::fromUtf16(u"\u03a9 omega")});
    QVERIFY(own[1].isWide());
    std::vector<StoredSnippet> file = base;
    file[1] = StoredSnippet(SnippetRecord{QStringLiteral("B"), {}, QString::fromUtf16(u"\u00e9t\u00e9")});
    file.emplace_back(SnippetRecord{QString::fromUtf16(u"\u2603"), {}, {}});

    const MergeResult r = mergeLibraries(base, own, file);
    QCOMPARE(int(r.snippets.size()), 4);
    QCOMPARE(r.snippets[0].codeBytes(), QByteArrayView(undefined));
    QCOMPARE(r.snippets[1].record().Code, QString::fromUtf16(u"\u00e9t\u00e9"));
    QCOMPARE(r.snippets[2].record().Code, QString::fromUtf16(u"\u03a9 omega"));
    QCOMPARE(r.snippets[3].title(), QString::fromUtf16(u"\u2603"));
    QCOMPARE(conflictsOf(r), QStringLiteral("both 1 2"));

    // A wide snippet equal on both sides is one.
    own.push_back(file.back());
    const MergeResult again = mergeLibraries(base, own, file);
    QCOMPARE(int(again.snippets.size()), 4);

    // The library then names the first snippet a save must ask about.
    auto merged = test::libraryOf({});
    StoredContent content;
    content.snippets = r.snippets;
    content.lastIndex = TaggedIndex::of(3);
    merged->loadContent(std::move(content));
    QCOMPARE(firstUnencodableSnippet(*merged), 2);
}

// The library keeps its base: what the file held when it was read, and what
// a save wrote; the edits in between leave it alone, and it shares the
// library's texts.
void TestMerge::libraryKeepsItsBase()
{
    auto l = test::libraryFromTriples({{QStringLiteral("A")}, {QStringLiteral("B")}});
    QCOMPARE(words(l->base()), QStringLiteral("A: B:"));
    QCOMPARE(l->base()[0].titleBytes().data(), l->stored(0).titleBytes().data());
    l->appendSnippet({QStringLiteral("C"), {}, {}});
    l->deleteSnippet(0);
    l->sortByTitle();
    QVERIFY(l->sortedSinceBase());
    QCOMPARE(words(l->base()), QStringLiteral("A: B:"));
    l->markSaved(QString::fromLatin1(kFileStamp));
    QCOMPARE(words(l->base()), QStringLiteral("B: C:"));
    QVERIFY(!l->sortedSinceBase());
    QCOMPARE(l->origins(), (std::vector<BaseOrigin>{{0, false}, {1, false}}));
    l->replaceSnippet(1, {QStringLiteral("C"), {}, QStringLiteral("c")});
    l->appendSnippet({QStringLiteral("A"), {}, {}});
    l->sortByTitle();
    QCOMPARE(l->origins(), (std::vector<BaseOrigin>{{-1, false}, {0, false}, {1, true}}));
    // A base set without them: not known.
    l->setBase(l->base());
    QVERIFY(l->origins().empty());
}

// Where each of this copy's snippets went: "2" at position 2 of the result,
// "2*" the file's version there (changed there only), "-" deleted there.
void TestMerge::whereOwnSnippetsWent_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("went");
    QTest::newRow("moved by the file's additions and deletions") << "A B C" << "" << "X A C Y" << "1 - 2";
    QTest::newRow("changed there") << "A B C" << "" << "A B:f C" << "0 1* 2";
    QTest::newRow("changed on both: its own version") << "A B C" << "1=B:o" << "A B:f C" << "0 2 3";
    QTest::newRow("changed alike on both") << "A B" << "1=B:x" << "A B:x" << "0 1";
    QTest::newRow("changed here, deleted there") << "A B C" << "1=B:o" << "A C" << "0 1 2";
    QTest::newRow("added here, and there too") << "A" << "+X +Y" << "A X" << "0 1 2";
    QTest::newRow("sorted here") << "C A B" << "sort" << "C:f B" << "- 0 1*";
}

void TestMerge::whereOwnSnippetsWent()
{
    QFETCH(QString, base);
    QFETCH(QString, edits);
    QFETCH(QString, file);
    QFETCH(QString, went);
    const auto l = edited(base, edits);
    const MergeResult r = mergeWithFile(*l, lib(file));
    QStringList out;
    for (const OwnOutcome &o : r.own)
        out << (o.position < 0 ? QStringLiteral("-") : QString::number(o.position) + QString(o.changedThere ? QStringLiteral("*") : QString()));
    QCOMPARE(out.join(u' '), went);
}

// A merge taken in with this copy's changes unsaved: the file merged is the
// library's base, and what the library still holds of its own changes is
// known against it, so that the next merge is as exact as the first.
void TestMerge::mergeTakenInKnowsItsChanges()
{
    const auto l = edited(QStringLiteral("A X B X"), QStringLiteral("1=B -3 +D"));
    QCOMPARE(words(l->storedSnippets()), QStringLiteral("A B B D"));
    OtherSave first;
    first.state = OtherSave::State::Library;
    first.content.snippets = lib(QStringLiteral("A X B X E"));
    MergeResult merged = mergeWithFile(*l, first.content.snippets);
    QCOMPARE(words(merged.snippets), QStringLiteral("A B B E D"));
    QVERIFY(!merged.hasConflicts());
    takeMerge(*l, QStringLiteral("snipward.dat"), std::move(merged), first);
    QCOMPARE(l->origins(), (std::vector<BaseOrigin>{{0, false}, {1, true}, {2, false}, {4, false}, {-1, false}}));
    // Saved again there: the first X changed, the second deleted. Here the
    // first became a B, and the second is gone already.
    const MergeResult again = mergeWithFile(*l, lib(QStringLiteral("A X:g B E")));
    QCOMPARE(words(again.snippets), QStringLiteral("A X:g B B E D"));
    QCOMPARE(conflictsOf(again), QStringLiteral("both 1 2"));
}

void TestMerge::unionMerge_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("added");

    QTest::newRow("alike") << "A B" << "A B" << "A B" << 0;
    QTest::newRow("one each") << "A B" << "A C" << "A B C" << 1;
    QTest::newRow("changed on one: both versions") << "A B" << "A B:x" << "A B B:x" << 1;
    QTest::newRow("the copy's order for what it adds") << "A" << "D C A B" << "A D C B" << 3;
    QTest::newRow("duplicates: as many as the copy that holds most") << "X A X" << "X X X" << "X A X X" << 1;
    QTest::newRow("duplicates: the library holds more") << "X X X" << "X" << "X X X" << 0;
    QTest::newRow("a blank snippet is not added") << "A" << "_ B" << "A B" << 1;
    QTest::newRow("empty library") << "_" << "A" << "_ A" << 1;
}

void TestMerge::unionMerge()
{
    QFETCH(QString, library);
    QFETCH(QString, copy);
    QFETCH(QString, result);
    QFETCH(int, added);
    const MergeResult r = unionLibraries(lib(library), lib(copy));
    QCOMPARE(words(r.snippets), result);
    QCOMPARE(r.added, added);
    QVERIFY(!r.hasConflicts());
}

void TestMerge::conflictCopyNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("found"); // tool, date, time, source; empty: no conflict copy

    QTest::newRow("Syncthing") << "snipward.sync-conflict-20261226-045725-I3KZ65X.dat"
                               << "Syncthing 20261226 045725 I3KZ65X";
    QTest::newRow("Nextcloud, ownCloud") << "snipward (conflicted copy 2026-12-26 045725).dat"
                                         << "Nextcloud 2026-12-26 045725 ";
    QTest::newRow("Nextcloud with the user") << "snipward (conflicted copy anna 2026-12-26 045725).dat"
                                             << "Nextcloud 2026-12-26 045725 anna";
    QTest::newRow("Dropbox") << "snipward (laptop's conflicted copy 2026-12-26).dat"
                             << "Dropbox 2026-12-26  laptop";
    QTest::newRow("Dropbox, a second that day") << "snipward (Anna's MacBook's conflicted copy 2026-12-26 (1)).dat"
                                                << "Dropbox 2026-12-26  Anna's MacBook";
    QTest::newRow("Dropbox, typographic apostrophe") << QString::fromUtf16(u"snipward (laptop\u2019s conflicted copy 2026-12-26).dat")
                                                     << "Dropbox 2026-12-26  laptop";

    QTest::newRow("the library") << "snipward.dat" << "";
    QTest::newRow("its backup") << "snipward.dat.bak" << "";
    QTest::newRow("a merged copy") << "snipward.sync-conflict-20261226-045725-I3KZ65X.dat.merged" << "";
    QTest::newRow("another file's conflict") << "credits.sync-conflict-20261226-045725-I3KZ65X.txt" << "";
    QTest::newRow("a short device id") << "snipward.sync-conflict-20261226-045725-I3KZ6.dat" << "";
    QTest::newRow("lower-case device id") << "snipward.sync-conflict-20261226-045725-i3kz65x.dat" << "";
    QTest::newRow("time cut short") << "snipward (conflicted copy 2026-12-26 0457).dat" << "";
    QTest::newRow("other name") << "snipwardx (conflicted copy 2026-12-26 045725).dat" << "";
    QTest::newRow("Syncthing's temporary file") << ".syncthing.snipward.dat.tmp" << "";
}

void TestMerge::conflictCopyNames()
{
    QFETCH(QString, name);
    QFETCH(QString, found);
    const auto copy = conflictCopyName(name);
    QCOMPARE(copy.has_value(), !found.isEmpty());
    if (!copy)
        return;
    const char *tools[] = {"Syncthing", "Nextcloud", "Dropbox"};
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(QLatin1String(tools[int(copy->tool)]), copy->date, copy->time, copy->source),
             found);
}

void TestMerge::mergedCopyNames()
{
    const QString copy = QStringLiteral("snipward (conflicted copy 2026-12-26 045725).dat");
    QStringList used;
    auto taken = [&](const QString &n) { return used.contains(n); };
    QCOMPARE(mergedCopyName(copy, taken), copy + QStringLiteral(".merged"));
    used << copy + QStringLiteral(".merged") << copy + QStringLiteral(".merged-2");
    QCOMPARE(mergedCopyName(copy, taken), copy + QStringLiteral(".merged-3"));
    QVERIFY(!conflictCopyName(mergedCopyName(copy, taken)));
}

// The copy moves aside with its bytes, never over a file of that name, and
// a copy that cannot be moved says why; on a file system without a rename
// that refuses a taken name, by a link, and without links, by a copy.
void TestMerge::mergedCopyMovedAside_data()
{
    QTest::addColumn<bool>("renameFlags");
    QTest::addColumn<bool>("links");
    QTest::newRow("renamed") << true << true;
    QTest::newRow("linked (no renameat2 flags)") << false << true;
    QTest::newRow("copied (no renameat2 flags, no links)") << false << false;
}

void TestMerge::mergedCopyMovedAside()
{
    QFETCH(bool, renameFlags);
    QFETCH(bool, links);
    const FileFeatures before = fileFeatures();
    const auto restore = qScopeGuard([before] { setFileFeatures(before); });
    FileFeatures features;
    features.renameFlags = renameFlags;
    features.hardLinks = links;
    setFileFeatures(features);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat");
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    auto read = [&](const QString &name) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
    };
    write(copy, "the copy");
    write(copy + QStringLiteral(".merged"), "merged before");
    QString movedAs;
    QVERIFY(moveMergedCopyAside(dir.path(), copy, &movedAs).ok());
    QCOMPARE(movedAs, copy + QStringLiteral(".merged-2"));
    QVERIFY(!QFileInfo::exists(dir.filePath(copy)));
    QCOMPARE(read(copy + QStringLiteral(".merged")), QByteArray("merged before"));
    QCOMPARE(read(copy + QStringLiteral(".merged-2")), QByteArray("the copy"));

    const auto gone = moveMergedCopyAside(dir.path(), copy);
    QVERIFY(gone.failed());
    QCOMPARE(gone->reason, QString::fromLocal8Bit(std::strerror(ENOENT)));
    // A name taken since it was found free is left as it is, and so is the copy.
    write(copy, "again");
    QCOMPARE(moveNoReplace(QFile::encodeName(dir.filePath(copy)),
                                  QFile::encodeName(dir.filePath(copy + QStringLiteral(".merged")))),
             EEXIST);
    QCOMPARE(read(copy), QByteArray("again"));
    QCOMPARE(read(copy + QStringLiteral(".merged")), QByteArray("merged before"));
    // Root writes a read-only folder all the same; FAT and exFAT keep no modes.
    if (::geteuid() != 0 && test::modesKept(dir.path())) {
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0500) == 0);
        const auto refused = moveMergedCopyAside(dir.path(), copy);
        QVERIFY(refused.failed());
        QCOMPARE(refused->reason, QString::fromLocal8Bit(std::strerror(EACCES)));
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    }
}

// A version is found again by its content among the files named like the
// library, whatever their names; one of the same size but other bytes, or
// named otherwise, is not it.
void TestMerge::versionFoundBesideTheLibrary()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    write(QStringLiteral("elsewhere.dat"), "version one");
    const QByteArray one = libraryVersionNameOf(dir.filePath(QStringLiteral("elsewhere.dat")));
    QCOMPARE(one.left(3), QByteArray("11:"));
    QVERIFY(!findLibraryVersion(dir.path(), one));

    write(QStringLiteral("snipward.dat"), "version two");      // same size, other bytes
    write(QStringLiteral("snipward.dat.bak"), "version 1");    // other size
    QVERIFY(!findLibraryVersion(dir.path(), one));
    const QString copy = QStringLiteral("snipward.dat.sync-conflict-20261226-045725-I3KZ65X.bak");
    write(copy, "version one");
    QCOMPARE(findLibraryVersion(dir.path(), one), std::optional(dir.filePath(copy)));

    write(QStringLiteral("snipward.dat.bak"), "version one"); // the backup comes before the others
    QCOMPARE(findLibraryVersion(dir.path(), one), std::optional(dir.filePath(QStringLiteral("snipward.dat.bak"))));
    QCOMPARE(findLibraryVersion(dir.path(), libraryVersionNameOf(dir.filePath(QStringLiteral("snipward.dat")))),
             std::optional(dir.filePath(QStringLiteral("snipward.dat"))));
    QVERIFY(!findLibraryVersion(dir.path(), QByteArrayLiteral("not read")));
    QVERIFY(libraryVersionNameOf(dir.filePath(QStringLiteral("none"))).isEmpty());
}

namespace {

// A made-up version for the records: "A" and so on.
QByteArray version(const QString &v)
{
    return QByteArray::number(v.size()) + ':' + ContentHash::of(v.toUtf8()).toHex();
}

QString versionWord(const QByteArray &name, const QStringList &words)
{
    for (const QString &w : words)
        if (version(w) == name)
            return w;
    return QStringLiteral("?");
}

// Records as words: "B<A" is a save that wrote B from A, "D<B,C" one that
// wrote D from B and C (a merge).
std::vector<VersionRecord> records(const QString &words, const QDateTime &when)
{
    std::vector<VersionRecord> out;
    for (const QString &w : words.split(u' ', Qt::SkipEmptyParts)) {
        VersionRecord r{when, version(w.section(u'<', 0, 0)), {}};
        for (const QString &from : w.section(u'<', 1).split(u','))
            r.from << version(from);
        out.push_back(r);
    }
    return out;
}

} // namespace

// A machine's record: each save a line, read back as written, the newest
// ones kept once the file grows past its size; lines that are no whole
// record (another program's, one cut short, a version that is no version)
// are passed over and never glued to the next.
void TestMerge::versionRecords()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray id = "0123456789abcdef0123456789abcdef";
    const QString path =
        versionRecordPath(dir.filePath(QStringLiteral("snipward.dat")), {id, QStringLiteral("Lap top/1"), {}});
    QCOMPARE(QFileInfo(path).fileName(),
             QStringLiteral("snipward.dat.versions-lap_top_1-") + QString::fromLatin1(machineIdHash(id)));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1798263846 + 4 * 3600, Qt::UTC);
    const std::vector<VersionRecord> six = records(QStringLiteral("B<A C<B D<B,C E<D F<E G<F"), when);
    QVERIFY(readVersionRecords(path).empty());
    for (size_t i = 0; i < 5; ++i)
        QVERIFY(addVersionRecord(path, six[i], 4).ok());
    QCOMPARE(readVersionRecords(path), std::vector<VersionRecord>(six.begin(), six.begin() + 5)); // 4 + 1 kept
    QVERIFY(readFile(path).contains(QByteArray("2026-12-26T09:44:06Z ") + version(QStringLiteral("B")) + ' '
                                    + version(QStringLiteral("A")) + '\n'));
    QVERIFY(addVersionRecord(path, six[5], 4).ok()); // past 4 + 1: the newest 4 stay
    QCOMPARE(readVersionRecords(path), std::vector<VersionRecord>(six.begin() + 2, six.begin() + 6));

    const QByteArray kept = readFile(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write("something else entirely\n");
    f.write("2026-12-26T09:44:06Z " + version(QStringLiteral("X")) + " 12:nothex\n");
    f.write("2026-12-26T09:44:06 " + version(QStringLiteral("X")) + ' ' + version(QStringLiteral("A")) + '\n');
    f.write("2026-12-26T09:44:06Z " + version(QStringLiteral("X")) + '\n'); // from nothing
    f.write("2026-12-26T09:44:06Z " + version(QStringLiteral("X")) + ' ' + version(QStringLiteral("A")).left(20));
    f.close();
    QCOMPARE(readVersionRecords(path), std::vector<VersionRecord>(six.begin() + 2, six.begin() + 6));
    const VersionRecord next = records(QStringLiteral("H<G"), when)[0];
    QVERIFY(addVersionRecord(path, next, 8).ok());
    std::vector<VersionRecord> expected(six.begin() + 2, six.begin() + 6);
    expected.push_back(next);
    QCOMPARE(readVersionRecords(path), expected); // the cut line stays cut
    QVERIFY(readFile(path).startsWith(kept));
    QVERIFY(addVersionRecord(path, next, 4).ok()); // the rewrite drops what is no record
    QVERIFY(!readFile(path).contains("something else"));
    QCOMPARE(readVersionRecords(path).size(), size_t(4));
}

// A record that cannot be written says why.
void TestMerge::versionRecordCannotBeWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const VersionRecord r = records(QStringLiteral("B<A"), QDateTime::currentDateTimeUtc())[0];
    const auto noFolder = addVersionRecord(dir.filePath(QStringLiteral("missing/snipward.dat.versions-a")), r);
    QVERIFY(noFolder.failed());
    QCOMPARE(noFolder->reason, QString::fromLocal8Bit(std::strerror(ENOENT)));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("snipward.dat.versions-b")));
    const auto aFolder = addVersionRecord(dir.filePath(QStringLiteral("snipward.dat.versions-b")), r);
    QVERIFY(aFolder.failed());
    QCOMPARE(aFolder->reason, QString::fromLocal8Bit(std::strerror(EISDIR)));
}

void TestMerge::versionRecordsReadBounded_data()
{
    QTest::addColumn<int>("before");    // lines before the records
    QTest::addColumn<int>("lineBytes"); // their length, line end aside (0: a record)
    QTest::addColumn<int>("records");   // records after them
    QTest::addColumn<int>("read");      // the newest read
    QTest::addColumn<bool>("passedOver");

    QTest::newRow("as many as a reader reads") << 0 << 0 << kReadVersionRecords << kReadVersionRecords << false;
    QTest::newRow("one more") << 0 << 0 << kReadVersionRecords + 1 << kReadVersionRecords << true;
    QTest::newRow("far more") << 0 << 0 << 3000 << kReadVersionRecords << true;
    QTest::newRow("a line of the longest read, no record") << 1 << kMaxVersionLine << 3 << 3 << false;
    QTest::newRow("a line one byte longer") << 1 << kMaxVersionLine + 1 << 3 << 3 << true;
    QTest::newRow("a line of 20 MiB") << 1 << 20 * 1024 * 1024 << 3 << 3 << true;
    QTest::newRow("a file of 20 MiB in short lines") << 2 * 1024 * 1024 << 9 << 3 << 3 << true;
}

// Any file named like a record is read with bounded memory: its newest
// records, each line at most so long; the rest is passed over, and the
// reader says so (of the file, among the records beside the library).
void TestMerge::versionRecordsReadBounded()
{
    QFETCH(int, before);
    QFETCH(int, lineBytes);
    QFETCH(int, records);
    QFETCH(int, read);
    QFETCH(bool, passedOver);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("snipward.dat.versions-laptop"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray other = QByteArray(lineBytes, 'x') + '\n';
    for (int i = 0; i < before; ++i)
        QCOMPARE(f.write(other), other.size());
    std::vector<VersionRecord> written;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1798263846, Qt::UTC);
    for (int i = 0; i < records; ++i) {
        written.push_back(VersionRecord{when, version(QString::number(i + 1)), {version(QString::number(i))}});
        const QByteArray line = when.toString(Qt::ISODate).toLatin1() + ' ' + written.back().written + ' '
            + written.back().from[0] + '\n';
        QCOMPARE(f.write(line), line.size());
    }
    f.close();

    bool passed = !passedOver;
    const std::vector<VersionRecord> got = readVersionRecords(path, &passed);
    QCOMPARE(int(got.size()), read);
    QVERIFY(std::equal(got.begin(), got.end(), written.end() - read));
    QCOMPARE(passed, passedOver);
    QStringList partly;
    QCOMPARE(int(versionRecordsIn(dir.path(), &partly).size()), read);
    QCOMPARE(partly, passedOver ? QStringList{path} : QStringList{});
    // A save here goes on after what was read, and the file is written anew.
    const VersionRecord next{when, version(QStringLiteral("next")), {written.back().written}};
    QVERIFY(addVersionRecord(path, next).ok());
    std::vector<VersionRecord> after = readVersionRecords(path, &passed);
    QVERIFY(!passed);
    QCOMPARE(after.back(), next);
    const bool anew = passedOver || read + 1 > kReadVersionRecords;
    QCOMPARE(int(after.size()), anew ? std::min(read + 1, kKeptVersionRecords) : read + 1);
}

// A record of this machine that comes from more versions than one line of
// a reader holds keeps the first of them that fit: it stays a record.
void TestMerge::versionRecordLineFitsTheReader()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("snipward.dat.versions-here"));
    VersionRecord r{QDateTime::fromSecsSinceEpoch(1798263846, Qt::UTC), version(QStringLiteral("new")), {}};
    for (int i = 0; i < 200; ++i)
        r.from << version(QString::number(i));
    QVERIFY(addVersionRecord(path, r).ok());
    bool passed = true;
    const std::vector<VersionRecord> got = readVersionRecords(path, &passed);
    QVERIFY(!passed);
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(got[0].written, r.written);
    QVERIFY(got[0].from.size() > 50);
    QCOMPARE(got[0].from, r.from.first(got[0].from.size()));
}

// Each note of a save is on disk before the call returns: the file's data
// flushed (and a new file's folder), a file written anew flushed before it
// is renamed over the old one, and the folder after. The test runs itself
// under the recorder of the system's syncs and renames.
void TestMerge::versionRecordsReachTheDisk()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("sync.log"));
    QProcess helper;
    helper.setProgram(QCoreApplication::applicationFilePath());
    helper.setArguments({QStringLiteral("--helper"), QDir(dir.path()).canonicalPath(), log});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SYNCLOG_LIBRARY));
    env.insert(QStringLiteral("SNIPWARD_SYNC_LOG"), log);
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start();
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitCode(), 0);

    QMap<QByteArray, QList<QByteArray>> steps;
    QByteArray current;
    for (const QByteArray &line : readFile(log).split('\n')) {
        if (line.startsWith("begin "))
            steps[current = line.mid(6)];
        else if (line.startsWith("end "))
            current.clear();
        else if (!current.isEmpty())
            steps[current] << line;
    }
    const QByteArray d = QFile::encodeName(QDir(dir.path()).canonicalPath());
    const QByteArray v = d + "/snipward.dat.versions-here";
    QCOMPARE(steps.value("create"), (QList<QByteArray>{"fsync file " + v, "fsync dir " + d}));
    QCOMPARE(steps.value("append"), (QList<QByteArray>{"fsync file " + v}));
    const QList<QByteArray> anew = steps.value("write anew");
    QCOMPARE(anew.size(), 3);
    QVERIFY2(anew[0].startsWith("fsync file " + d + "/snipward.dat.versions.new-"), anew[0].constData());
    QCOMPARE(anew[1], "rename " + anew[0].mid(11) + ' ' + v);
    QCOMPARE(anew[2], "fsync dir " + d);
}

// A history far longer than any record holds (150,000 saves in a chain,
// the records of many machines together, or a file made to do harm) is
// searched without exhausting the stack.
void TestMerge::longHistory()
{
    constexpr int kSaves = 150000;
    auto name = [](int i) { return QByteArray::number(i) + ':' + QByteArray(32, 'a'); };
    std::vector<VersionRecord> chain;
    chain.reserve(kSaves + 2);
    const QDateTime when = QDateTime::currentDateTimeUtc();
    for (int i = 1; i <= kSaves; ++i)
        chain.push_back(VersionRecord{when, name(i), {name(i - 1)}});
    // The library and a conflict copy both came from the last of the chain.
    chain.push_back(VersionRecord{when, name(kSaves + 1), {name(kSaves)}});
    chain.push_back(VersionRecord{when, name(kSaves + 2), {name(kSaves)}});
    QCOMPARE(VersionHistory(chain).nearestCommonVersions(name(kSaves + 1), {name(kSaves + 2)}),
             QByteArrayList{name(kSaves)});
    // The first came from the last again (the same content saved again):
    // the chain is one loop, as deep from wherever the search starts.
    chain.push_back(VersionRecord{when, name(0), {name(kSaves)}});
    const VersionHistory history(chain);
    const QByteArrayList nearest = history.nearestCommonVersions(name(kSaves + 1), {name(kSaves + 2)});
    QCOMPARE(nearest.size(), kSaves + 1);
    QCOMPARE(nearest.first(), name(kSaves));
    QVERIFY(history.isAncestor(name(0), {name(kSaves + 2)}));
}

void TestMerge::watchFollowsTheFileRenamedOver_data()
{
    QTest::addColumn<bool>("oldKept");
    QTest::newRow("the old file gone") << false;
    QTest::newRow("the old file kept as the backup") << true;
}

// A file renamed over the library (a sync tool's arrival, a save) is seen,
// and so is a program writing into that new file in place afterwards: the
// watch moved to it, also while the old file lives on under another name.
void TestMerge::watchFollowsTheFileRenamedOver()
{
    QFETCH(bool, oldKept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("snipward.dat"));
    auto write = [](const QString &to, QIODevice::OpenMode mode, const QByteArray &bytes) {
        QFile f(to);
        return f.open(mode) && f.write(bytes) == bytes.size();
    };
    if (oldKept && !test::hardLinksWork(dir.path()))
        QSKIP("the file system here has no hard links");
    QVERIFY(write(path, QIODevice::WriteOnly, "first"));
    LibraryWatch watch(path);
    watch.start();
    QSignalSpy changed(&watch, &LibraryWatch::folderChanged);

    const QString arriving = dir.filePath(QStringLiteral(".syncthing.snipward.dat.tmp"));
    QVERIFY(write(arriving, QIODevice::WriteOnly, "second"));
    if (oldKept)
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(path + QStringLiteral(".bak")).constData()), 0);
    QCOMPARE(::rename(QFile::encodeName(arriving).constData(), QFile::encodeName(path).constData()), 0);
    QVERIFY(changed.wait(20000));
    // Every event of the rename came before that signal, in one burst.
    changed.clear();
    QVERIFY(write(path, QIODevice::Append, " and more"));
    QVERIFY(changed.wait(20000));
}

// The versions a conflict copy and the library both came from, by the
// records of every machine beside the library (written one file a
// machine, "|" between them; the third is a sync tool's copy of the
// first's), nearest first.
void TestMerge::nearestCommonVersions_data()
{
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("library"); // the versions it came from
    QTest::addColumn<QString>("nearest"); // "ancestor": the copy is one the library came from; "|": in any order

    QTest::newRow("both from one") << "B<A | C<A" << "B" << "C" << "A";
    QTest::newRow("the nearest, not those before it") << "B<A C<B | D<C E<D F<C" << "E" << "F" << "C";
    QTest::newRow("none proven") << "B<A | D<C" << "B" << "D" << "";
    QTest::newRow("the copy's own save unrecorded") << "C<A" << "B" << "C" << "";
    QTest::newRow("the copy is one the library came from") << "B<A | C<B" << "B" << "C" << "ancestor";
    QTest::newRow("the same version") << "B<A" << "B" << "B" << "ancestor";
    QTest::newRow("the library is one the copy came from") << "B<A | C<B" << "C" << "B" << "B";
    QTest::newRow("two machines of one name (a sync tool's copy of the record)")
        << "B<A | | C<A" << "C" << "B" << "A";
    QTest::newRow("a library that merged since") << "B<A C<A | D<B,C E<B" << "E" << "D" << "B";
    QTest::newRow("a merge of a copy after another merge") << "B<A C<A D<B,C | E<D F<D" << "E" << "F" << "D";
    QTest::newRow("criss-cross: both nearest") << "B<A C<A | D<B,C E<B,C" << "D" << "E" << "B|C"; // as near: either first
    QTest::newRow("the library came from two versions") << "B<A C<A | D<B" << "C" << "D X" << "A";
    QTest::newRow("the same content saved again: a loop") << "B<A A<B | C<A D<A" << "C" << "D" << "A B";
}

void TestMerge::nearestCommonVersions()
{
    QFETCH(QString, records);
    QFETCH(QString, copy);
    QFETCH(QString, library);
    QFETCH(QString, nearest);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = {QStringLiteral("snipward.dat.versions-desktop"),
                               QStringLiteral("snipward.dat.versions-laptop"),
                               QStringLiteral("snipward.dat.sync-conflict-20261226-045725-I3KZ65X.versions-desktop")};
    const QStringList perFile = records.split(u'|');
    QStringList words;
    for (qsizetype i = 0; i < perFile.size(); ++i) {
        for (const VersionRecord &r : ::records(perFile[i], QDateTime::currentDateTimeUtc()))
            QVERIFY(addVersionRecord(dir.filePath(files[i]), r).ok());
    }
    for (char c = 'A'; c <= 'Z'; ++c)
        words << QString(QChar(c));
    // Not a record: another file beside the library.
    QFile other(dir.filePath(QStringLiteral("snipward.dat.bak")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("2026-12-26T09:44:06Z " + version(copy) + ' ' + version(QStringLiteral("Z")) + '\n');
    other.close();

    const VersionHistory history(versionRecordsIn(dir.path()));
    QByteArrayList from;
    for (const QString &v : library.split(u' '))
        from << version(v);
    if (nearest == u"ancestor") {
        QVERIFY(history.isAncestor(version(copy), from));
        QCOMPARE(findMergeBase(dir.path(), history, version(copy), from).kind, MergeBase::Kind::Ancestor);
        return;
    }
    QVERIFY(!history.isAncestor(version(copy), from));
    QStringList found;
    for (const QByteArray &v : history.nearestCommonVersions(version(copy), from))
        found << versionWord(v, words);
    if (nearest.contains(u'|')) {
        found.sort();
        QCOMPARE(found.join(u'|'), nearest);
    } else {
        QCOMPARE(found.join(u' '), nearest);
    }
}

// The base is the nearest common version that a file beside the library
// holds (the backup, a copy moved aside); where none of the nearest is
// held, none: a version further back is no base.
void TestMerge::mergeBaseOnlyWhereItsFileIs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    const QByteArray a = serializeLibrary(contentFromTriples({{"A"}}));
    const QByteArray b = serializeLibrary(contentFromTriples({{"A"}, {"B"}}));
    const QByteArray c = serializeLibrary(contentFromTriples({{"C"}}));
    const QByteArray d = serializeLibrary(contentFromTriples({{"A"}, {"B"}, {"D"}}));
    auto v = [](const QByteArray &bytes) {
        FileVersion version;
        version.size = bytes.size();
        version.hash = ContentHash::of(bytes);
        return libraryVersionName(version);
    };
    const QString record = dir.filePath(QStringLiteral("snipward.dat.versions-here"));
    const QDateTime when = QDateTime::currentDateTimeUtc();
    QVERIFY(addVersionRecord(record, VersionRecord{when, v(b), {v(a)}}).ok());
    QVERIFY(addVersionRecord(record, VersionRecord{when, v(c), {v(b)}}).ok());
    QVERIFY(addVersionRecord(record, VersionRecord{when, v(d), {v(b)}}).ok());
    const VersionHistory history(versionRecordsIn(dir.path()));

    write(QStringLiteral("snipward.dat"), c);
    write(QStringLiteral("snipward.dat.bak"), a); // further back than the nearest
    MergeBase base = findMergeBase(dir.path(), history, v(d), {v(c)});
    QCOMPARE(base.kind, MergeBase::Kind::None);

    write(QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat.merged"), b);
    base = findMergeBase(dir.path(), history, v(d), {v(c)});
    QCOMPARE(base.kind, MergeBase::Kind::Found);
    QCOMPARE(base.version, v(b));
    QCOMPARE(base.path, dir.filePath(QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat.merged")));
    write(QStringLiteral("snipward.dat.bak"), b);
    QCOMPARE(findMergeBase(dir.path(), history, v(d), {v(c)}).path, dir.filePath(QStringLiteral("snipward.dat.bak")));
}

namespace {

// The helper's steps, each between "begin NAME" and "end NAME" in the log.
int recordForTheLog(const QString &dir, const QString &log)
{
    auto note = [&](const QByteArray &line) {
        QFile f(log);
        return f.open(QIODevice::Append) && f.write(line + '\n') == line.size() + 1;
    };
    const QString path = dir + QStringLiteral("/snipward.dat.versions-here");
    const QDateTime when = QDateTime::currentDateTimeUtc();
    bool ok = true;
    auto step = [&](const char *name, int keep) {
        const VersionRecord r{when, version(QString::fromLatin1(name)), {version(QStringLiteral("before"))}};
        ok = note(QByteArray("begin ") + name) && addVersionRecord(path, r, keep).ok()
            && note(QByteArray("end ") + name) && ok;
    };
    step("create", 4);
    step("append", 4);
    for (int i = 0; i < 3; ++i)
        step("more", 4);
    step("write anew", 4); // the sixth, past 4 + 1
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--helper") == 0)
        return recordForTheLog(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestMerge test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_merge.moc"
