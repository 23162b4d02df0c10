// SPDX-License-Identifier: GPL-3.0-or-later
// Saving while a sync tool renames another machine's version of the library
// over snipward.dat: between any two of the save's system calls (with the
// exchange, and with it refused, with and without hard links), again in
// every round of the save's merge, and just after the save. Both versions'
// snippets end in the library each exactly once, or in a conflict copy that
// is offered; nothing is said that did not happen. Also the save past the
// most snippets a library holds, a save's merge whose write fails, the look
// at a file that changed while it was read, and the start's clean-up of
// what a save cut short left.

#include "support/files.h"
#include "support/mainfixture.h"
#include "support/savefaults.h"
#include "library/recovery/recoveryjournal.h"
#include "library/sync/conflictcopies.h"
#include "library/sync/libraryversions.h"
#include "ui/main/messages.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace snip;
using namespace snip::test;

namespace {

const QList<QStringList> kThree = {{"Alpha", "a", "int a;"}, {"Beta", "b", "int b;"}, {"Gamma", "g", "int g;"}};

// Another version of the library, put in place the way a sync tool does:
// written beside it under a name of its own, then renamed over it.
void renameOver(const QString &libraryFile, const QList<QStringList> &records)
{
    const QString temporary = QFileInfo(libraryFile).absolutePath() + QStringLiteral("/.syncthing.snipward.dat.tmp");
    QFile f(temporary);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray bytes = serializeLibrary(contentFromTriples(records));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    QVERIFY(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(libraryFile).constData()) == 0);
}

QStringList titlesIn(const QString &file)
{
    LibraryContent content;
    parseLibrary(readFile(file), content);
    QStringList titles;
    for (const SnippetRecord &r : content.snippets)
        titles << r.Title;
    return titles;
}

QStringList kThreeTitles() { return {"Alpha", "Beta", "Gamma"}; }

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The steps the real save runs between its system calls, in order, for a
// library that is there (or not) with these seams.
QStringList stepsOfASave(bool libraryThere, SaveSeams seams)
{
    QTemporaryDir dir;
    SnippetLibrary lib;
    if (ReadLibraryFile(lib, dir.path()).result.failed())
        return {};
    if (!libraryThere)
        QFile::remove(dir.filePath("snipward.dat"));
    QStringList steps;
    seams.between = [&steps](const char *step) { steps << QString::fromLatin1(step); };
    markChanged(lib);
    if (WriteLibraryFile(lib, dir.path(), seamedSaves(seams)).failed())
        steps.clear();
    return steps;
}

bool saidSomethingFailed(const FakePrompter &p)
{
    return std::any_of(p.asked.begin(), p.asked.end(), [](const FakePrompter::Asked &a) {
        return a.text.contains(u"could not") || a.buttons != Prompter::Ok;
    });
}

// The conflict copies the program made of the library in dir.
QStringList ownConflictCopies(const QString &dir)
{
    QStringList own;
    for (const QString &name : findConflictCopies(dir))
        if (name.contains(u"another version's conflicted copy"))
            own << name;
    return own;
}

// Ends the run the way a kill or a crash does: no close, no question; the
// lock goes with the process.
void endWithoutClose(MainFixture &f)
{
    f.window.reset();
    f.ctx.reset();
    f.settings.reset();
}

enum class Way { Exchange, LinkAside, NoLinks };

} // namespace

Q_DECLARE_METATYPE(Way)

class TestSaveRace : public QObject
{
    Q_OBJECT
private slots:
    void renameBetweenSteps_data();
    void renameBetweenSteps();
    void renameInEveryRound();
    void conflictsOfEveryRoundNamed();
    void arrivalJustAfterASave_data();
    void arrivalJustAfterASave();
    void mergePastTheLimit_data();
    void mergePastTheLimit();
    void arrivalPastTheLimit();
    void mergeWhoseWriteFails();
    void newerSaveComparesARacedRead();
    void readWhileTheFileChanges();
    void leftoverKnownByNameAndIdentity_data();
    void leftoverKnownByNameAndIdentity();
    void leftoverDisplacedByTheExchange_data();
    void leftoverDisplacedByTheExchange();
};

void TestSaveRace::renameBetweenSteps_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("libraryThere");
    QTest::addColumn<QString>("step");
    const struct
    {
        Way way;
        const char *name;
        SaveSeams seams;
    } ways[] = {
        {Way::Exchange, "exchange", {}},
        {Way::LinkAside, "no exchange", {.between = {}, .exchange = false, .links = true}},
        {Way::NoLinks, "no exchange, no links", {.between = {}, .exchange = false, .links = false}},
    };
    for (const auto &w : ways) {
        for (const bool there : {true, false}) {
            const QStringList steps = stepsOfASave(there, w.seams);
            QVERIFY(steps.size() >= 6);
            for (const QString &step : steps) {
                // Without the exchange, a rename between the last look and
                // the save's own rename is replaced unseen: the window the
                // README describes.
                if (step == u"library looked at again" || step == u"looked for none")
                    continue;
                QTest::addRow("%s, library %s, after %s", w.name, there ? "there" : "missing", qPrintable(step))
                    << w.way << there << step;
            }
        }
    }
}

// A snippet stored here unsaved; another machine's version of the library
// (the same three and one of its own) renamed over the file once, after
// the given step of the save. The save merges it in and saves again, or,
// where it landed after this save's file was in place, the window merges
// it in over the version the save replaced; one more save writes that.
void TestSaveRace::renameBetweenSteps()
{
    QFETCH(Way, way);
    QFETCH(bool, libraryThere);
    QFETCH(QString, step);
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.open();
    if (!libraryThere)
        QVERIFY(QFile::remove(f.libraryPath()));
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Mine", "m", "mine();"));
    bool renamed = false;
    SaveSeams seams{.between = {}, .exchange = way == Way::Exchange, .links = way != Way::NoLinks};
    seams.between = [&](const char *now) {
        if (!renamed && step == QLatin1String(now)) {
            renamed = true;
            renameOver(f.libraryPath(), kThree + QList<QStringList>{{"Theirs", "t", "theirs();"}});
        }
    };
    f.ctx->saveFile = seamedSaves(seams);
    QVERIFY(w.mnuFileSave_Click());
    QVERIFY(renamed);
    QVERIFY2(!saidSomethingFailed(f.prompter), qPrintable(f.prompter.asked.value(0).text));
    // Landed after this save: the window merges it in as it sees the change.
    QTRY_VERIFY(listLines(w).contains(u"Theirs"));
    if (f.ctx->library.isDirty())
        QVERIFY(w.mnuFileSave_Click());
    const QStringList all = {"Alpha", "Beta", "Gamma", "Mine", "Theirs"};
    QCOMPARE(sorted(titlesIn(f.libraryPath())), all);
    QCOMPARE(sorted(listLines(w)), all);
    QVERIFY(!saidSomethingFailed(f.prompter));
    // What was said of the merge is what came in: one snippet added.
    for (const FakePrompter::Asked &a : f.prompter.asked)
        QVERIFY2(a.text.contains(u"From the other copy: 1 snippet"), qPrintable(a.text));
    QVERIFY(ownConflictCopies(f.dir.path()).isEmpty());
}

// Another version arrives in every round of the save: after three merges
// the version on disk is kept as a conflict copy, the library shown is
// saved, and the copy is offered; Yes merges it in.
void TestSaveRace::renameInEveryRound()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Mine", "m", "mine();"));
    QList<QStringList> theirs = kThree;
    int round = 0;
    f.ctx->saveFile = seamedSaves({.between = [&](const char *now) {
        if (QLatin1String(now) == QLatin1String("synced") && round < 4) {
            ++round;
            theirs.append({QStringLiteral("Theirs %1").arg(round), "t", "theirs();"});
            renameOver(f.libraryPath(), theirs);
        }
    }});
    QVERIFY(w.mnuFileSave_Click());
    f.prompter.answers = {Prompter::AnswerYes}; // the offer of the conflict copy
    QCOMPARE(round, 4);
    const QStringList copies = ownConflictCopies(f.dir.path());
    QCOMPARE(copies.size(), 1);
    QCOMPARE(sorted(titlesIn(f.dir.filePath(copies[0]))), sorted({"Alpha", "Beta", "Gamma", "Theirs 1", "Theirs 2",
                                                                   "Theirs 3", "Theirs 4"}));
    QCOMPARE(sorted(titlesIn(f.libraryPath())), sorted({"Alpha", "Beta", "Gamma", "Mine", "Theirs 1", "Theirs 2",
                                                        "Theirs 3"}));
    QVERIFY(!f.prompter.asked.isEmpty());
    QVERIFY2(f.prompter.asked[0].text.contains(u"kept replacing the library file")
                 && f.prompter.asked[0].text.contains(copies[0]),
             qPrintable(f.prompter.asked[0].text));
    // The copy is offered once the save is done.
    QTRY_COMPARE(f.prompter.asked.size(), 2);
    QVERIFY2(f.prompter.asked[1].text.contains(copies[0]), qPrintable(f.prompter.asked[1].text));
    QTRY_VERIFY(listLines(w).contains(u"Theirs 4"));
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(sorted(titlesIn(f.libraryPath())), sorted({"Alpha", "Beta", "Gamma", "Mine", "Theirs 1", "Theirs 2",
                                                        "Theirs 3", "Theirs 4"}));
}

// A save that merges over two rounds names what came in over both and the
// conflicts of both: Beta, changed here and by the version of the first
// round, is kept in both versions, and the message says so though the
// second round brought only an addition.
void TestSaveRace::conflictsOfEveryRoundNamed()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.open();
    f.ctx->library.replaceSnippet(1, {"Beta", "b", "int mine;"});
    QList<QStringList> theirs = kThree;
    theirs[1] = QStringList{"Beta", "b", "int theirs;"};
    int round = 0;
    f.ctx->saveFile = seamedSaves({.between = [&](const char *now) {
        if (QLatin1String(now) == QLatin1String("synced") && round < 2) {
            ++round;
            if (round == 2)
                theirs.append({"Delta", "d", "int d;"});
            renameOver(f.libraryPath(), theirs);
        }
    }});
    f.prompter.answers = {Prompter::AnswerYes}; // keep both versions of Beta
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(round, 2);
    // This copy's Beta went to the end in the second round's merge.
    QCOMPARE(titlesIn(f.libraryPath()), (QStringList{"Alpha", "Beta", "Gamma", "Delta", "Beta"}));
    QCOMPARE(f.prompter.asked.size(), 2); // the conflict of the first round; what the save did
    const QString told = f.prompter.asked.last().text;
    for (const QString &said : {QStringLiteral("Both versions are kept of \"Beta\" (yours is the later of the two)."),
                                QStringLiteral("1 snippet(s) added, 1 snippet(s) changed")})
        QVERIFY2(told.contains(said), qPrintable(told));
    QCOMPARE(told.count(u"Both versions"), 1);
}

void TestSaveRace::arrivalJustAfterASave_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::newRow("made from this save, as its machine's record says") << true;
    QTest::newRow("no record of what it was made from") << false;
}

// This copy saved "Mine"; then another machine's version arrives without
// it. Made from this save (its machine noted so), it deleted "Mine": the
// library becomes that version. Without such a note, it may have been made
// from the version before this save: it is merged over that one, and
// "Mine" stays, unsaved, rather than being dropped.
void TestSaveRace::arrivalJustAfterASave()
{
    QFETCH(bool, recorded);
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("Mine", "m", "mine();"));
    QVERIFY(w.mnuFileSave_Click());
    const QByteArray written = libraryVersionNameOf(f.libraryPath());
    const QList<QStringList> theirs = kThree + QList<QStringList>{{"Theirs", "t", "theirs();"}};
    if (recorded) {
        const QByteArray bytes = serializeLibrary(contentFromTriples(theirs));
        FileVersion version;
        version.size = bytes.size();
        version.hash = ContentHash::of(bytes);
        QVERIFY(addVersionRecord(versionRecordPath(f.libraryPath(), {"fedcba9876543210fedcba9876543210", QStringLiteral("elsewhere"), {}}),
                                 VersionRecord{QDateTime::currentDateTimeUtc().addSecs(-1), libraryVersionName(version),
                                               {written}}).ok());
    }
    renameOver(f.libraryPath(), theirs);
    QTRY_VERIFY(listLines(w).contains(u"Theirs"));
    if (recorded) {
        QCOMPARE(listLines(w), (QStringList{"Alpha", "Beta", "Gamma", "Theirs"}));
        QVERIFY(!f.ctx->library.isDirty());
        return;
    }
    QCOMPARE(listLines(w), (QStringList{"Alpha", "Beta", "Gamma", "Theirs", "Mine"}));
    QVERIFY(f.ctx->library.isDirty());
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(titlesIn(f.libraryPath()), (QStringList{"Alpha", "Beta", "Gamma", "Theirs", "Mine"}));
}

void TestSaveRace::mergePastTheLimit_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

// 32,755 snippets, 8 added here unsaved and 8 by another copy, saved: the
// question says the merge would pass the limit and what each answer keeps.
// OK saves this library and keeps the other as a conflict copy that is
// offered again; Cancel leaves the file.
void TestSaveRace::mergePastTheLimit()
{
    QFETCH(bool, ok);
    QList<QStringList> base;
    for (int i = 0; i < kMaxSnippets - 12; ++i)
        base.append({QStringLiteral("s%1").arg(i), QString(), QString()});
    MainFixture f;
    f.writeLibrary(base);
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    for (int i = 0; i < 8; ++i)
        QVERIFY(w.storeFromEditor(QStringLiteral("mine %1").arg(i), QString(), QString()));
    QList<QStringList> other = base;
    for (int i = 0; i < 8; ++i)
        other.append({QStringLiteral("theirs %1").arg(i), QString(), QString()});
    renameOver(f.libraryPath(), other);
    const QByteArray otherBytes = f.libraryBytes();
    f.prompter.answers = {ok ? Prompter::AnswerOk : Prompter::AnswerCancel};
    QCOMPARE(w.mnuFileSave_Click(), ok);
    QVERIFY(!f.prompter.asked.isEmpty());
    const FakePrompter::Asked q = f.prompter.asked[0];
    QCOMPARE(q.buttons, Prompter::OkCancel);
    QCOMPARE(q.defaultAnswer, Prompter::AnswerCancel);
    QVERIFY2(q.text.contains(u"it would hold 32,771 snippets") || q.text.contains(u"it would hold 32771 snippets"),
             qPrintable(q.text));
    QVERIFY2(q.text.contains(u"32767") || q.text.contains(u"32,767"), qPrintable(q.text));
    QVERIFY2(q.text.contains(u"conflict copy") && q.text.contains(u"Cancel to leave the file as it is"),
             qPrintable(q.text));
    const QStringList copies = ownConflictCopies(f.dir.path());
    if (!ok) {
        QCOMPARE(f.libraryBytes(), otherBytes);
        QVERIFY(copies.isEmpty());
        QVERIFY(f.ctx->library.isDirty());
        return;
    }
    QCOMPARE(copies.size(), 1);
    QCOMPARE(readFile(f.dir.filePath(copies[0])), otherBytes);
    const QStringList titles = titlesIn(f.libraryPath());
    QCOMPARE(titles.size(), kMaxSnippets - 4);
    QVERIFY(titles.contains(u"mine 7") && !titles.contains(u"theirs 0"));
    QVERIFY(f.prompter.asked.size() >= 2);
    QVERIFY2(f.prompter.asked[1].text.contains(copies[0]) && f.prompter.asked[1].text.contains(u"was saved"),
             qPrintable(f.prompter.asked[1].text));
    // Offered (it cannot be merged now), and left where the next start
    // offers it again.
    QTRY_VERIFY(std::any_of(f.prompter.asked.begin() + 2, f.prompter.asked.end(),
                            [&](const FakePrompter::Asked &a) { return a.text.contains(copies[0]); }));
    QCOMPARE(ownConflictCopies(f.dir.path()), copies);
}

// A save's merge whose write then fails: the recovery file moves to the
// merged base with the merge, so the work after it is replayed there.
// 32,755 snippets, 8 added here and saved; just after, another machine's
// version with 8 of its own, made from the version before, arrives: the
// merge would pass the limit, so that version is kept as a conflict copy,
// said and offered, and the next save puts this library back unasked.
void TestSaveRace::arrivalPastTheLimit()
{
    QList<QStringList> base;
    for (int i = 0; i < kMaxSnippets - 12; ++i)
        base.append({QStringLiteral("s%1").arg(i), QString(), QString()});
    MainFixture f;
    f.writeLibrary(base);
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    for (int i = 0; i < 8; ++i)
        QVERIFY(w.storeFromEditor(QStringLiteral("mine %1").arg(i), QString(), QString()));
    QVERIFY(w.mnuFileSave_Click());
    const QByteArray mine = f.libraryBytes();
    QList<QStringList> other = base;
    for (int i = 0; i < 8; ++i)
        other.append({QStringLiteral("theirs %1").arg(i), QString(), QString()});
    f.prompter.asked.clear();
    renameOver(f.libraryPath(), other);
    const QByteArray otherBytes = f.libraryBytes();
    QTRY_VERIFY(!ownConflictCopies(f.dir.path()).isEmpty());
    const QStringList copies = ownConflictCopies(f.dir.path());
    QCOMPARE(copies.size(), 1);
    QCOMPARE(readFile(f.dir.filePath(copies[0])), otherBytes);
    QTRY_VERIFY(!f.prompter.asked.isEmpty());
    const QString told = f.prompter.asked[0].text;
    for (const QString &said : {copies[0], QStringLiteral("32767"), QStringLiteral("save it to put it back")})
        QVERIFY2(told.contains(said), qPrintable(told));
    // Offered as every conflict copy is.
    QTRY_VERIFY(std::any_of(f.prompter.asked.begin() + 1, f.prompter.asked.end(),
                            [&](const FakePrompter::Asked &a) { return a.text.contains(copies[0]); }));
    QVERIFY(f.ctx->library.isDirty());
    QCOMPARE(listLines(w).size(), kMaxSnippets - 4);
    f.prompter.asked.clear();
    QVERIFY(w.mnuFileSave_Click());
    QVERIFY(!saidSomethingFailed(f.prompter));
    QCOMPARE(f.libraryBytes(), mine);
    QCOMPARE(ownConflictCopies(f.dir.path()), copies);
}

void TestSaveRace::mergeWhoseWriteFails()
{
    MainFixture f;
    f.writeLibrary(kThree);
    frmMain &w = f.open();
    f.ctx->library.replaceSnippet(1, {"Beta 2", "b", "int b2;"});
    renameOver(f.libraryPath(), QList<QStringList>{{"Omega", "o", "int o;"}} + kThree);
    f.ctx->saveFile = faultySaves(writeFailsAfter(10));
    QVERIFY(!w.mnuFileSave_Click());
    QCOMPARE(listLines(w), (QStringList{"Omega", "Alpha", "Beta 2", "Gamma"}));
    f.ctx->library.deleteSnippet(1);
    QCOMPARE(listLines(w), (QStringList{"Omega", "Beta 2", "Gamma"}));
    endWithoutClose(f);

    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerYes};
    frmMain &again = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    QVERIFY2(!f.prompter.asked[0].text.contains(u"cannot be applied"), qPrintable(f.prompter.asked[0].text));
    QCOMPARE(listLines(again), (QStringList{"Omega", "Beta 2", "Gamma"}));
}

// A read taken while the file was written shows in its status, which then
// cannot vouch for its content: newerSave compares the content, and finds
// another save behind a status that looks the same.
void TestSaveRace::newerSaveComparesARacedRead()
{
    QTemporaryDir dir;
    const QString path = libraryPath(dir.path());
    QFile(path).open(QIODevice::WriteOnly);
    renameOver(path, kThree);
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    // As a read raced by a write that kept the file's status: the content
    // read was another.
    FileVersion known = FileVersion::statusOf(path);
    known.hash = ContentHash::of(serializeLibrary(contentFromTriples({{"older", "", ""}})));
    known.raced = true;
    lib.setFileState(LibraryFileState::whole(path, known));
    const std::optional<OtherSave> other = newerSave(lib, path);
    QVERIFY(other.has_value());
    QCOMPARE(other->content.snippets.size(), size_t(3));
}

// The file written in place while it is read: the read is taken again, so
// that the version it gives is the status of the bytes it read.
void TestSaveRace::readWhileTheFileChanges()
{
    QTemporaryDir dir;
    const QString path = libraryPath(dir.path());
    renameOver(path, kThree);
    bool changed = false;
    const OtherSave other = readOtherSave(path, [&] {
        if (std::exchange(changed, true))
            return;
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(14 + 2));
        QVERIFY(f.write("X") == 1); // "Alpha" becomes "Xlpha", same size
        f.close();
        struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
        QVERIFY(::clock_gettime(CLOCK_REALTIME, &later[1]) == 0);
        later[1].tv_sec += 10; // a write the clock's steps could not hide
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0) == 0);
    });
    QVERIFY(changed);
    QCOMPARE(other.state, OtherSave::State::Library);
    QCOMPARE(other.content.snippets[0].title(), QStringLiteral("Xlpha"));
    QVERIFY(other.version.sameStatusAs(FileVersion::statusOf(path)));
    QCOMPARE(other.version.hash, ContentHash::of(readFile(path)));
}

void TestSaveRace::leftoverKnownByNameAndIdentity_data()
{
    QTest::addColumn<QString>("renamedTo"); // empty: left as the save named it
    QTest::addColumn<QByteArray>("note");   // how the note is changed: "" as written, "nobirth", "nobirth-stale", "nobirth-unwritten"
    QTest::addColumn<bool>("removed");
    QTest::newRow("as the save left it") << QString() << QByteArray() << true;
    QTest::newRow("renamed by the user to .rescue") << "snipward.dat.rescue" << QByteArray() << false;
    QTest::newRow("renamed by the user to another six letters") << "snipward.dat.Rescue" << QByteArray() << false;
    QTest::newRow("no birth time, size and last write as noted") << QString() << QByteArray("nobirth") << true;
    QTest::newRow("no birth time, written since") << QString() << QByteArray("nobirth-stale") << false;
    QTest::newRow("no birth time, never noted as written") << QString() << QByteArray("nobirth-unwritten") << false;
}

// A save killed before its new file took the library's place leaves that
// file under the name it noted first; the start removes it only under that
// name and with the identity noted, never one the user renamed to keep it.
void TestSaveRace::leftoverKnownByNameAndIdentity()
{
    QFETCH(QString, renamedTo);
    QFETCH(QByteArray, note);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString path = libraryPath(dir.path());
    QFile(path).open(QIODevice::WriteOnly);
    renameOver(path, kThree);
    QProcess helper;
    helper.setProgram(QStringLiteral(SAVEFAULT_HELPER));
    helper.setArguments({dir.path(), QStringLiteral("library")});
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start();
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    const QStringList left = QDir(dir.path()).entryList({QStringLiteral("snipward.dat.??????")}, QDir::Files);
    QCOMPARE(left.size(), 1);
    const QString leftover = dir.filePath(left[0]);
    const QByteArray bytes = readFile(leftover);
    QVERIFY(bytes.startsWith("-04/25/99-"));
    const QString lockFile = path + QStringLiteral(".save.lock");
    QList<QByteArray> noted = readFile(lockFile).split(' ');
    QCOMPARE(noted.size(), 7);
    QVERIFY(noted.last().startsWith("m="));
    QCOMPARE(noted[0], QFile::encodeName(left[0]));
    if (!note.isEmpty()) {
        noted[3] = "-"; // as a file system without birth times notes it
        if (note == "nobirth-stale")
            noted[5] = QByteArray::number(noted[5].toLongLong() - 1000000000);
        if (note == "nobirth-unwritten")
            noted = noted.mid(0, 4) << noted.last();
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(noted.join(' '));
    }
    QString kept = leftover;
    if (!renamedTo.isEmpty()) {
        kept = dir.filePath(renamedTo);
        QVERIFY(QFile::rename(leftover, kept));
    }
    QCOMPARE(removeSaveLeftovers(dir.path(), QDateTime::currentMSecsSinceEpoch() + 1000), removed ? 1 : 0);
    QCOMPARE(QFile::exists(kept), !removed);
    if (!removed)
        QCOMPARE(readFile(kept), bytes);
    QCOMPARE(titlesIn(path), (QStringList{"Alpha", "Beta", "Gamma"}));
}

void TestSaveRace::leftoverDisplacedByTheExchange_data()
{
    QTest::addColumn<bool>("raced");
    QTest::addColumn<bool>("elsewhere"); // the note and the leftover brought from another machine
    QTest::newRow("another version displaced") << true << false;
    QTest::newRow("the version the save read displaced") << false << false;
    QTest::newRow("another machine's note") << true << true;
}

// A save killed between its exchange with the library and the exchange
// back leaves what it displaced under its new file's name. Another
// machine's version there is kept as a conflict copy that the start
// offers, never removed; the version the save read (which the backup
// holds) goes. What another machine's save noted is that machine's. A
// file system without the exchange (FAT, exFAT, NTFS) never has such a
// leftover: its saves rename after a look (renameBetweenSteps).
void TestSaveRace::leftoverDisplacedByTheExchange()
{
    QFETCH(bool, raced);
    QFETCH(bool, elsewhere);
    QTemporaryDir dir;
    if (!renameExchangeWorks(dir.path()))
        QSKIP("the file system here exchanges no names (RENAME_EXCHANGE): no save leaves a file displaced by it");
    const QString path = libraryPath(dir.path());
    QFile(path).open(QIODevice::WriteOnly);
    renameOver(path, kThree);
    QProcess helper;
    helper.setProgram(QStringLiteral(SAVEFAULT_HELPER));
    helper.setArguments({dir.path(), raced ? QStringLiteral("library-exchanged-raced") : QStringLiteral("library-exchanged")});
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start();
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    const QStringList left = QDir(dir.path()).entryList({QStringLiteral("snipward.dat.??????")}, QDir::Files);
    QCOMPARE(left.size(), 1);
    QCOMPARE(titlesIn(dir.filePath(left[0])), raced ? (QStringList{"Alpha", "Beta", "Gamma", "Omega"}) : kThreeTitles());
    const QStringList saved{"Alpha", "Beta", "Gamma", "lost"};
    QCOMPARE(titlesIn(path), saved);
    if (elsewhere) {
        const QString lockFile = path + QStringLiteral(".save.lock");
        QByteArray note = readFile(lockFile);
        QVERIFY(note.contains(" m="));
        note = note.left(note.lastIndexOf(" m=")) + " m=0badcafe";
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(note);
        lock.close();
        QCOMPARE(removeSaveLeftovers(dir.path(), QDateTime::currentMSecsSinceEpoch() + 1000), 0);
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("snipward.dat.??????")}, QDir::Files), left);
        QVERIFY(ownConflictCopies(dir.path()).isEmpty());
        return;
    }

    QCOMPARE(removeSaveLeftovers(dir.path(), QDateTime::currentMSecsSinceEpoch() + 1000), 1);
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("snipward.dat.??????")}, QDir::Files).isEmpty());
    QCOMPARE(titlesIn(path), saved);
    QCOMPARE(titlesIn(path + QStringLiteral(".bak")), kThreeTitles());
    const QStringList copies = ownConflictCopies(dir.path());
    QCOMPARE(copies.size(), raced ? 1 : 0);
    if (raced)
        QCOMPARE(titlesIn(dir.filePath(copies[0])), (QStringList{"Alpha", "Beta", "Gamma", "Omega"}));
    // Said once: a second start finds nothing more to do.
    QCOMPARE(removeSaveLeftovers(dir.path(), QDateTime::currentMSecsSinceEpoch() + 1000), 0);
    QCOMPARE(ownConflictCopies(dir.path()).size(), raced ? 1 : 0);
}

QTEST_MAIN(TestSaveRace)
#include "test_savefaults_race.moc"
