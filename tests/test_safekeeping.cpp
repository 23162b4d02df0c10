// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing the user stored is lost, through the main window and
// the real library file: two copies on one library, a library that cannot
// be read (as an ordinary user, and a read failing part-way), a file that
// ends early, the backup each save keeps, and a program folder that cannot
// be written (as an ordinary user, and a read-only file system).

#include "support/ordinaryuser.h"
#include "support/files.h"
#include "support/mainfixture.h"
#include "support/readfaults.h"
#include "ui/common/translations.h"
#include "library/base/fileops.h"
#include "library/file/librarywatch.h"
#include "library/recovery/recoveryjournal.h"
#include "library/recovery/recoverykeeper.h"
#include "library/sync/libraryversions.h"
#include "library/sync/savemerge.h"
#include "ui/main/messages.h"
#include "ui/main/unsavedwork.h"

#include <QSignalSpy>

#include <QMap>
#include <QProcess>
#include <QSysInfo>
#include <QStandardPaths>
#include <QTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace snip;
using namespace snip::test;

namespace {

// One running copy of the program on a folder: its own settings, message
// boxes and main window.
struct Copy
{
    SettingsStore settings;
    FakeDesktop desktop;
    FakePrompter prompter;
    AppContext ctx;
    std::unique_ptr<frmMain> window;

    Copy(const QString &dir, const QString &name)
        : settings(dir + u'/' + name + QStringLiteral(".conf")),
          ctx(settings, desktop, unusedPrinter(), prompter, dir)
    {
    }
    frmMain &open()
    {
        window = std::make_unique<frmMain>(ctx);
        window->show();
        QCoreApplication::processEvents(); // the start-up messages
        return *window;
    }
    void add(const QString &title)
    {
        ctx.editMode = EditMode::New;
        window->storeFromEditor(title, QString(), QString());
    }
};

// The safekeeping helper run as an ordinary user (support/ordinaryuser.h),
// in a folder that user owns: its program folder (app), its settings
// (config) and its runtime folder.
class HelperUser
{
public:
    // Empty when ready, else why the test cannot run here.
    QString prepare()
    {
        if (QString why = m_user.prepare(QStringLiteral(SAFEKEEPING_HELPER),
                                         {QStringLiteral("config"), QStringLiteral("runtime"), QStringLiteral("app")});
            !why.isEmpty())
            return why;
        ::chmod(QFile::encodeName(path(QStringLiteral("runtime"))).constData(), 0700);
        return {};
    }

    QString path(const QString &name) const { return m_user.path(name); }
    QString appDir() const { return path(QStringLiteral("app")); }
    bool own(const QString &p) const { return m_user.own(p); }

    struct Run
    {
        int exitCode = -1;
        QList<FakePrompter::Asked> asked;
        QString uid, saved, dirty, titles;
        QString output;
    };

    // The helper on the app folder; args after the settings file.
    Run run(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path({}));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_user.setUp(p, QStringList{appDir(), path(QStringLiteral("config/SnipWard.conf"))} + args, env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start();
        Run r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.output = QString::fromUtf8(p.readAllStandardOutput());
        const QString errors = QString::fromUtf8(p.readAllStandardError());
        if (r.exitCode != 0)
            qWarning("helper: %s", qPrintable(errors));
        for (const QString &line : r.output.split(u'\n')) {
            if (line.startsWith(u"ASKED ")) {
                const QStringList f = line.mid(6).split(u'|');
                FakePrompter::Asked a;
                a.caption = f.value(0);
                a.buttons = f.value(1) == u"OkCancel" ? Prompter::OkCancel
                    : f.value(1) == u"YesNoCancel"    ? Prompter::YesNoCancel
                                                      : Prompter::Ok;
                a.defaultAnswer = f.value(2) == u"cancel" ? Prompter::AnswerCancel
                    : f.value(2) == u"yes"                ? Prompter::AnswerYes
                    : f.value(2) == u"no"                 ? Prompter::AnswerNo
                                                          : Prompter::AnswerOk;
                a.text = f.mid(3).join(u'|').replace(QStringLiteral("\\n"), QStringLiteral("\n"));
                r.asked.append(a);
            } else if (line.startsWith(u"USER ")) {
                r.uid = line.mid(5);
            } else if (line.startsWith(u"SAVED ")) {
                r.saved = line.mid(6);
            } else if (line.startsWith(u"DIRTY ")) {
                r.dirty = line.mid(6);
            } else if (line.startsWith(u"TITLES ")) {
                r.titles = line.mid(7);
            }
        }
        return r;
    }

    uint uid() const { return m_user.uid(); }

private:
    test::OrdinaryUser m_user;
};

// A read-only file system over a folder for the length of one test,
// holding the files given.
class ReadOnlyDisk
{
public:
    ~ReadOnlyDisk()
    {
        if (!m_path.isEmpty())
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    QString mount(const QString &path, const QMap<QString, QByteArray> &files = {})
    {
        const QByteArray p = QFile::encodeName(path);
        if (::mount("tmpfs", p.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return QStringLiteral("mounting a file system is not permitted here (%1)").arg(strerror(errno));
        m_path = p;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile f(path + u'/' + it.key());
            if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
                return QStringLiteral("cannot write %1").arg(it.key());
        }
        if (::mount("tmpfs", p.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0)
            return QStringLiteral("cannot make the file system read-only (%1)").arg(strerror(errno));
        return {};
    }
    bool makeWritable()
    {
        return ::mount("tmpfs", m_path.constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }

private:
    QByteArray m_path;
};

const QString kLibraryWords = QStringLiteral("snipward.dat");

} // namespace

class TestSafekeeping : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(installTranslations()); }
    void endedEarlyWordsForOneAndMany_data();
    void endedEarlyWordsForOneAndMany();
    void twoCopiesOnOneLibrary();
    void changedOnDiskNotMergeable_data();
    void changedOnDiskNotMergeable();
    void fileThatEndsEarlyIsToldAndKept();
    void fileThatEndsEarlyAndCannotBeKept();
    void readFailingPartWayAsksBeforeReplacing();
    void saveKeepsOneBackup();
    void unreadableLibraryAsOrdinaryUser();
    void programFolderNotWritableAsOrdinaryUser();
    void programFolderOnReadOnlyFileSystem();
    void unsavedWorkThatCannotBeKeptIsToldOnce();
    void changedOnDiskWhileRunning();
    void changedOnDiskMergedWithWorkUnsaved();
    void editsBetweenLibraries_data();
    void editsBetweenLibraries();
    void changedOnDiskWithWorkUnsaved_data();
    void changedOnDiskWithWorkUnsaved();
    void conflictCopiesAtStart_data();
    void conflictCopiesAtStart();
    void mergedCopyStaysUntilSaved();
    void mergedCopyAfterAKillComesInOnce();
    void conflictCopyWhileRunning();
    void conflictCopyThreeWay_data();
    void conflictCopyThreeWay();
    void versionRecordFailureSaidOnce();
    void changedOnDiskWhileDeleteAsks();
};

// What a sync tool does: a new file beside the library, renamed over it.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    writeFile(path + QStringLiteral(".tmp"), bytes);
    QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".tmp")).constData(),
                     QFile::encodeName(path).constData())
            == 0);
}

// Two copies of the program on one library (two machines sharing its
// folder, say). A save that finds the other copy's save on disk merges it
// in: with nothing in conflict it asks nothing and says what came in; a
// snippet both changed asks, with Yes (merge, both versions kept) the
// default, also through the exit prompt; No replaces the other copy's file
// and keeps it as the backup.
void TestSafekeeping::twoCopiesOnOneLibrary()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"shared", "", "s"}})));
    Copy a(dir.path(), QStringLiteral("a")), b(dir.path(), QStringLiteral("b"));
    a.open();
    QVERIFY(a.prompter.asked.isEmpty());
    b.open();
    QTRY_COMPARE(b.prompter.asked.size(), 1);
    const QString told = b.prompter.asked[0].text;
    QVERIFY2(told.contains(u"already open in another copy of Snipwarden")
                 && told.contains(QString::number(QCoreApplication::applicationPid())) && told.contains(path),
             qPrintable(told));
    b.prompter.asked.clear();

    a.add(QStringLiteral("from A"));
    QVERIFY(a.window->mnuFileSave_Click());
    QVERIFY(a.prompter.asked.isEmpty());
    const QByteArray savedByA = readFile(path);

    // B's save takes A's snippet in, asking nothing.
    b.add(QStringLiteral("from B"));
    QVERIFY(b.window->mnuFileSave_Click());
    QCOMPARE(b.prompter.asked.size(), 1);
    QCOMPARE(b.prompter.asked[0].buttons, Prompter::Ok);
    QVERIFY2(b.prompter.asked[0].text.contains(u"From the other copy: 1 snippet added."),
             qPrintable(b.prompter.asked[0].text));
    const auto merged = contentFromTriples({{"shared", "", "s"}, {"from A"}, {"from B"}});
    QCOMPARE(readFile(path), serializeLibrary(merged));
    QCOMPARE(contentOf(b.ctx.library).snippets, merged.snippets);
    QCOMPARE(readFile(path + QStringLiteral(".bak")), savedByA);
    QVERIFY(!b.ctx.library.isDirty());
    b.prompter.asked.clear();

    // Both change the shared snippet; B saves first.
    auto change = [](Copy &c, const QString &code) {
        c.window->selectPosition(0);
        c.ctx.editMode = EditMode::Edit;
        c.window->storeFromEditor(QStringLiteral("shared"), QString(), code);
    };
    change(b, QStringLiteral("by B"));
    QVERIFY(b.window->mnuFileSave_Click());
    QVERIFY(b.prompter.asked.isEmpty());
    const QByteArray savedByB = readFile(path);
    change(a, QStringLiteral("by A"));
    QVERIFY(!a.window->mnuFileSave_Click()); // Cancel: the fake's answer when none is scripted
    QCOMPARE(a.prompter.asked.size(), 1);
    const FakePrompter::Asked q = a.prompter.asked[0];
    QCOMPARE(q.caption, QStringLiteral("Save"));
    QCOMPARE(q.buttons, Prompter::YesNoCancel);
    QCOMPARE(q.defaultAnswer, Prompter::AnswerYes);
    QVERIFY2(q.text.contains(u"has changed on disk since this copy of Snipwarden read or saved it")
                 && q.text.contains(path) && q.text.contains(u"1 snippet was changed there and here differently")
                 && q.text.contains(u"\"shared\""),
             qPrintable(q.text));
    QCOMPARE(readFile(path), savedByB);
    QVERIFY(a.ctx.library.isDirty());

    // Closing: "Save changes?" Yes asks the same, and Cancel keeps the window.
    a.prompter.asked.clear();
    a.prompter.answers = {Prompter::AnswerYes, Prompter::AnswerCancel};
    a.window->close();
    QVERIFY(a.window->isVisible());
    QCOMPARE(a.prompter.asked.size(), 2);
    QCOMPARE(a.prompter.asked[0].text, QStringLiteral("Save changes?"));
    QCOMPARE(a.prompter.asked[1].text, q.text);
    QCOMPARE(readFile(path), savedByB);

    // Yes merges: both versions, side by side, the file's first.
    a.prompter.asked.clear();
    a.prompter.answers = {Prompter::AnswerYes};
    QVERIFY(a.window->mnuFileSave_Click());
    QCOMPARE(a.prompter.asked.size(), 2);
    QVERIFY2(a.prompter.asked[1].text.contains(u"1 snippet added, 1 snippet changed")
                 && a.prompter.asked[1].text.contains(u"Both versions are kept of \"shared\""),
             qPrintable(a.prompter.asked[1].text));
    const auto both = contentFromTriples({{"shared", "", "by B"}, {"shared", "", "by A"}, {"from A"}, {"from B"}});
    QCOMPARE(readFile(path), serializeLibrary(both));
    QCOMPARE(readFile(path + QStringLiteral(".bak")), savedByB);
    QVERIFY(!a.ctx.library.isDirty());

    // No replaces the other copy's file, which stays as the backup.
    change(a, QStringLiteral("again by A"));
    QVERIFY(a.window->mnuFileSave_Click());
    change(b, QStringLiteral("again by B"));
    b.prompter.asked.clear();
    b.prompter.answers = {Prompter::AnswerNo};
    const QByteArray savedAgainByA = readFile(path);
    QVERIFY(b.window->mnuFileSave_Click());
    QCOMPARE(b.prompter.asked.size(), 1);
    QCOMPARE(readFile(path), serializeLibrary(contentOf(b.ctx.library)));
    QCOMPARE(readFile(path + QStringLiteral(".bak")), savedAgainByA);
    QVERIFY(!b.ctx.library.isDirty());
}

// A file another program left that is no whole library is not merged: the
// save asks as before, with Cancel (leave it) the default.
void TestSafekeeping::changedOnDiskNotMergeable_data()
{
    QTest::addColumn<QByteArray>("theirs");
    const QByteArray library = serializeLibrary(contentFromTriples({{"theirs", "", "a long text of code"}}));
    QTest::newRow("no library") << QByteArray("-04/25/99-\x07\x00", 12);
    QTest::newRow("emptied") << QByteArray();
    QTest::newRow("cut short") << library.left(library.size() - 5);
}

void TestSafekeeping::changedOnDiskNotMergeable()
{
    QFETCH(QByteArray, theirs);
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"mine", "", "m"}})));
    Copy a(dir.path(), QStringLiteral("a"));
    a.open();
    a.add(QStringLiteral("added"));
    writeFile(path, theirs);
    QVERIFY(!a.window->mnuFileSave_Click());
    QCOMPARE(a.prompter.asked.size(), 1);
    QCOMPARE(a.prompter.asked[0].buttons, Prompter::OkCancel);
    QCOMPARE(a.prompter.asked[0].defaultAnswer, Prompter::AnswerCancel);
    QVERIFY(a.prompter.asked[0].text.contains(u"has changed on disk"));
    QCOMPARE(readFile(path), theirs);
    QCOMPARE(a.ctx.library.count(), 2);
}

// The counts of a file that ends early read right for one and for many.
void TestSafekeeping::endedEarlyWordsForOneAndMany_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("named");
    QTest::addColumn<int>("whole");
    QTest::addColumn<QString>("says");
    QTest::newRow("one byte, one named, none whole")
        << 1 << 1 << 0 << QStringLiteral("after 1 byte. Of the 1 snippet it lists, 0 were read whole.");
    QTest::newRow("one of three")
        << 70 << 3 << 1 << QStringLiteral("after 70 bytes. Of the 3 snippets it lists, 1 was read whole.");
    QTest::newRow("two of three")
        << 90 << 3 << 2 << QStringLiteral("after 90 bytes. Of the 3 snippets it lists, 2 were read whole.");
}

void TestSafekeeping::endedEarlyWordsForOneAndMany()
{
    QFETCH(int, size);
    QFETCH(int, named);
    QFETCH(int, whole);
    QFETCH(QString, says);
    ReadOutcome outcome;
    outcome.parsed.size = size;
    outcome.parsed.recordsNamed = named;
    outcome.parsed.wholeRecords = whole;
    outcome.result = Failure<ReadProblem>{ReadProblem::EndedEarly, {}, QStringLiteral("/x/snipward.dat")};
    outcome.asidePath = QStringLiteral("/x/snipward.dat.incomplete");
    const QString told = readFailureText(outcome);
    QVERIFY2(told.contains(says), qPrintable(told));
    QVERIFY2(!told.contains(u"(s)"), qPrintable(told));
}

// Read as far as it goes, the user is told how much, and the original bytes
// are kept beside the file before any save can replace it.
void TestSafekeeping::fileThatEndsEarlyIsToldAndKept()
{
    MainFixture f;
    const QByteArray bytes =
        kStamp + hex("0200" "0200" "05004669727374" "0000" "0000" "06005365636f6e64" "0000" "0a00" "6162");
    writeFile(f.libraryPath(), bytes);
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    QVERIFY2(told.contains(u"ends early") && told.contains(QStringLiteral("after %1 bytes").arg(bytes.size()))
                 && told.contains(u"Of the 3 snippets it lists, 1 was read whole.") && told.contains(f.libraryPath() + QStringLiteral(".incomplete")),
             qPrintable(told));
    QCOMPARE(readFile(f.libraryPath() + QStringLiteral(".incomplete")), bytes);
    QCOMPARE(test::listLines(w), (QStringList{"First", "Second", ""}));
    QCOMPARE(readFile(f.libraryPath()), bytes);

    // The save replaces the library without a question; the bytes stay.
    test::markChanged(f.ctx->library);
    f.prompter.asked.clear();
    QVERIFY(w.mnuFileSave_Click());
    QVERIFY(f.prompter.asked.isEmpty());
    QCOMPARE(readFile(f.libraryPath()), serializeLibrary(contentOf(f.ctx->library)));
    QCOMPARE(readFile(f.libraryPath() + QStringLiteral(".incomplete")), bytes);
}

// On a read-only disk the bytes of a file that ends early cannot be kept
// beside it: the user is told, and a save asks before it would replace it.
void TestSafekeeping::fileThatEndsEarlyAndCannotBeKept()
{
    MainFixture f;
    ReadOnlyDisk disk;
    const QByteArray bytes = kStamp + hex("0200" "0100" "010041" "0000" "0000" "0300");
    if (const QString why = disk.mount(f.dir.path(), {{kLibraryWords, bytes}}); !why.isEmpty())
        QSKIP(qPrintable(why));
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    QVERIFY2(told.contains(u"ends early") && told.contains(u"Of the 2 snippets it lists, 1 was read whole.")
                 && told.contains(u"could not be kept beside it (Read-only file system)")
                 && told.contains(u"before a save would replace it, you will be asked"),
             qPrintable(told));
    QCOMPARE(test::listLines(w), (QStringList{"A", ""}));

    f.prompter.asked.clear();
    test::markChanged(f.ctx->library);
    QVERIFY(!w.mnuFileSave_Click());
    QCOMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].buttons, Prompter::OkCancel);
    QCOMPARE(f.prompter.asked[0].defaultAnswer, Prompter::AnswerCancel);
    QVERIFY2(f.prompter.asked[0].text.contains(u"ended early when the program started"),
             qPrintable(f.prompter.asked[0].text));
    // OK: the save is tried, and the read-only disk refuses it.
    f.prompter.asked.clear();
    f.prompter.answers = {Prompter::AnswerOk};
    QVERIFY(!w.mnuFileSave_Click());
    QCOMPARE(f.prompter.asked.size(), 2);
    QVERIFY2(f.prompter.asked[1].text.contains(u"could not be saved")
                 && f.prompter.asked[1].text.contains(u"Read-only file system"),
             qPrintable(f.prompter.asked[1].text));
    QCOMPARE(f.libraryBytes(), bytes);
}

void TestSafekeeping::readFailingPartWayAsksBeforeReplacing()
{
    MainFixture f;
    f.writeLibrary({{"big", "k", QString(100000, u'b')}, {"small", "", "s"}});
    const QByteArray stored = f.libraryBytes();
    f.readFile = readFailingAfter(70000);
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    QVERIFY2(told.contains(u"could not be read: Input/output error")
                 && told.contains(u"before a save would replace it, you will be asked"),
             qPrintable(told));
    QCOMPARE(test::listLines(w), QStringList{QString()});

    f.prompter.asked.clear();
    f.ctx->editMode = EditMode::New;
    w.storeFromEditor(QStringLiteral("typed"), QString(), QString());
    QVERIFY(!w.mnuFileSave_Click());
    QCOMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].defaultAnswer, Prompter::AnswerCancel);
    QVERIFY2(f.prompter.asked[0].text.contains(u"could not be read when the program started (Input/output error)"),
             qPrintable(f.prompter.asked[0].text));
    QCOMPARE(f.libraryBytes(), stored);
    QVERIFY(f.ctx->library.isDirty());

    f.prompter.answers = {Prompter::AnswerOk};
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(f.libraryBytes(), serializeLibrary(contentOf(f.ctx->library)));
    QCOMPARE(readFile(f.libraryPath() + QStringLiteral(".bak")), stored);
}

void TestSafekeeping::saveKeepsOneBackup()
{
    MainFixture f;
    f.writeLibrary({{"first", "", "1"}});
    const QByteArray first = f.libraryBytes();
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    w.storeFromEditor(QStringLiteral("second"), QString(), QStringLiteral("2"));
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(readFile(f.libraryPath() + QStringLiteral(".bak")), first);
    const QByteArray second = f.libraryBytes();
    w.storeFromEditor(QStringLiteral("third"), QString(), QStringLiteral("3"));
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(readFile(f.libraryPath() + QStringLiteral(".bak")), second);
    QVERIFY(f.prompter.asked.isEmpty());
}

// snipward.dat is writable but not readable (mode 0200): the program
// starts empty, says why, and a save replaces the file only on OK.
void TestSafekeeping::unreadableLibraryAsOrdinaryUser()
{
    HelperUser user;
    if (const QString why = user.prepare(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (!test::modesKept(user.appDir()))
        QSKIP("the file system here keeps no modes");
    const QString path = user.appDir() + u'/' + kLibraryWords;
    const QByteArray stored = serializeLibrary(contentFromTriples({{"mine", "k", "precious"}, {"also", "", "x"}}));
    writeFile(path, stored);
    QVERIFY(user.own(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0200) == 0);
    auto bytesOnDisk = [&](const QString &p) {
        ::chmod(QFile::encodeName(p).constData(), 0600); // this test's user reads it
        const QByteArray b = readFile(p);
        ::chmod(QFile::encodeName(p).constData(), 0200);
        return b;
    };

    // Saving answered with the default.
    HelperUser::Run r = user.run({QStringLiteral("save")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.uid, QString::number(user.uid()));
    QVERIFY(r.uid != u"0");
    QCOMPARE(r.asked.size(), 2);
    QVERIFY2(r.asked[0].text.contains(u"could not be opened: Permission denied")
                 && r.asked[0].text.contains(u"before a save would replace it, you will be asked")
                 && !r.asked[0].text.contains(u"saving will try again"),
             qPrintable(r.asked[0].text));
    QCOMPARE(r.asked[1].caption, QStringLiteral("Save"));
    QCOMPARE(r.asked[1].buttons, Prompter::OkCancel);
    QCOMPARE(r.asked[1].defaultAnswer, Prompter::AnswerCancel);
    QVERIFY2(r.asked[1].text.contains(u"could not be read when the program started (Permission denied)"),
             qPrintable(r.asked[1].text));
    QCOMPARE(r.saved, QStringLiteral("0"));
    QCOMPARE(r.dirty, QStringLiteral("1"));
    QCOMPARE(bytesOnDisk(path), stored);
    QVERIFY(!QFile::exists(path + QStringLiteral(".bak")));
    // The unsaved addition waits in the recovery journal, which the next
    // start would offer first: this test starts afresh.
    QVERIFY(QFile::remove(path + QStringLiteral(".recovery")));

    // OK replaces it, and the unread library is kept as the backup.
    r = user.run({QStringLiteral("save"), QStringLiteral("ok")});
    QCOMPARE(r.exitCode, 0);
    if (!fileFeatures().hardLinks) {
        // Without hard links the backup is a copy, and a file this user
        // cannot read cannot be copied: the save says so and replaces
        // nothing.
        QCOMPARE(r.asked.size(), 3);
        QVERIFY2(r.asked[2].text.contains(u"could not be kept as")
                     && r.asked[2].text.contains(u"(Permission denied)")
                     && r.asked[2].text.contains(u"The file on disk is unchanged"),
                 qPrintable(r.asked[2].text));
        QCOMPARE(r.saved, QStringLiteral("0"));
        QCOMPARE(bytesOnDisk(path), stored);
        return;
    }
    QCOMPARE(r.asked.size(), 2);
    QCOMPARE(r.saved, QStringLiteral("1"));
    QCOMPARE(r.dirty, QStringLiteral("0"));
    const QByteArray now = readFile(path);
    QVERIFY2(now.contains("added by the user") && !now.contains("precious"), now.constData());
    QCOMPARE(bytesOnDisk(path + QStringLiteral(".bak")), stored);

    // The saved library is the user's to read and write again: the old
    // mode, with the owner's read and write added; the next start reads it
    // without a word.
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_uid, uid_t(user.uid()));
    r = user.run({});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.uid != u"0");
    QVERIFY2(r.asked.isEmpty(), qPrintable(r.asked.value(0).text));
    QCOMPARE(r.titles, QStringLiteral("|added by the user"));
}

// The program's folder cannot be written (a system folder): the message
// gives the real cause and what to do, not the read-only retry's reason.
void TestSafekeeping::programFolderNotWritableAsOrdinaryUser()
{
    HelperUser user;
    if (const QString why = user.prepare(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (!test::modesKept(user.appDir()))
        QSKIP("the file system here keeps no modes");
    QVERIFY(::chmod(QFile::encodeName(user.appDir()).constData(), 0555) == 0);
    const HelperUser::Run r = user.run({QStringLiteral("save")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.uid != u"0");
    QVERIFY(r.asked.size() >= 1);
    const QString told = r.asked[0].text;
    QVERIFY2(told.contains(u"could not be created: Permission denied") && told.contains(user.appDir())
                 && told.contains(u"install the program into a folder of your own")
                 && !told.contains(u"No such file or directory"),
             qPrintable(told));
    QCOMPARE(r.titles, QStringLiteral("|added by the user")); // the blank snippet, then the one added
    QVERIFY(!QFile::exists(user.appDir() + u'/' + kLibraryWords));
    // The save that follows fails and says why; the change stays unsaved.
    QCOMPARE(r.asked.size(), 2);
    QVERIFY2(r.asked[1].text.contains(u"could not be saved") && r.asked[1].text.contains(u"Permission denied"),
             qPrintable(r.asked[1].text));
    QCOMPARE(r.dirty, QStringLiteral("1"));
}

void TestSafekeeping::programFolderOnReadOnlyFileSystem()
{
    MainFixture f;
    ReadOnlyDisk disk;
    if (const QString why = disk.mount(f.dir.path()); !why.isEmpty())
        QSKIP(qPrintable(why));
    frmMain &w = f.open();
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    QVERIFY2(told.contains(u"could not be created: Read-only file system")
                 && told.contains(u"install the program into a folder of your own")
                 && !told.contains(u"No such file or directory"),
             qPrintable(told));

    // The folder becomes writable and another program puts a library
    // there: this window never saw it, so the save does not replace it but
    // merges it in (what it holds came after the blank library this window
    // started with), and says so.
    QVERIFY(disk.makeWritable());
    const QByteArray theirs = serializeLibrary(contentFromTriples({{"theirs", "", "kept"}}));
    writeFile(f.libraryPath(), theirs);
    f.prompter.asked.clear();
    f.ctx->editMode = EditMode::New;
    w.storeFromEditor(QStringLiteral("mine"), QString(), QString());
    QVERIFY(w.mnuFileSave_Click());
    QCOMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(f.prompter.asked[0].buttons, Prompter::Ok);
    QVERIFY2(f.prompter.asked[0].text.contains(u"1 snippet added"), qPrintable(f.prompter.asked[0].text));
    QCOMPARE(f.libraryBytes(), serializeLibrary(contentFromTriples({{"theirs", "", "kept"}, {"mine"}})));
    QCOMPARE(readFile(f.libraryPath() + QStringLiteral(".bak")), theirs);
    QVERIFY(!f.ctx->library.isDirty());
}

// On a read-only disk the recovery journal cannot be written: the user is
// told once, in the program's words, and works on; the changes stay in
// memory and the library file as it was.
void TestSafekeeping::unsavedWorkThatCannotBeKeptIsToldOnce()
{
    MainFixture f;
    ReadOnlyDisk disk;
    const QByteArray bytes = serializeLibrary(contentFromTriples({{"A", "", "a"}}));
    if (const QString why = disk.mount(f.dir.path(), {{kLibraryWords, bytes}}); !why.isEmpty())
        QSKIP(qPrintable(why));
    frmMain &w = f.open();
    f.ctx->editMode = EditMode::New;
    QVERIFY(w.storeFromEditor("B", "", "b"));
    QTRY_COMPARE(f.prompter.asked.size(), 1);
    const QString told = f.prompter.asked[0].text;
    QVERIFY2(told.contains(u"cannot be kept safe") && told.contains(f.libraryPath() + QStringLiteral(".recovery"))
                 && told.contains(u"Read-only file system") && told.contains(u"save the library"),
             qPrintable(told));
    QVERIFY(w.storeFromEditor("C", "", "c"));
    f.action("mnuEditSort")->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(f.prompter.asked.size(), 1);
    QCOMPARE(test::listLines(w), (QStringList{"A", "B", "C"}));
    QVERIFY(f.ctx->library.isDirty());
    QCOMPARE(readFile(f.libraryPath()), bytes);
}


// Another machine's save renamed over the library while nothing is unsaved
// here: it shows, the selection on the same snippet, and the code shown is
// the new file's. The recovery file starts again on the new version with
// the New Snippet editor's typed text, so that a kill keeps it.
void TestSafekeeping::changedOnDiskWhileRunning()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"A", "", "a"}, {"B", "", "b"}, {"C", "", "c"}})));
    Copy a(dir.path(), QStringLiteral("a"));
    a.open();
    QTRY_VERIFY(a.window->findChild<LibraryWatch *>());
    a.window->selectPosition(1);
    a.window->ShowSelectedSnippet();
    a.window->mnuFileNew_Click();
    QTRY_VERIFY(QApplication::activeWindow() != a.window.get());
    auto *editor = qobject_cast<QWidget *>(QApplication::activeWindow());
    QVERIFY(editor);
    QTest::keyClicks(editor->focusWidget(), QStringLiteral("typed"));
    const QString journal = a.window->unsavedWork().path();
    QTRY_VERIFY(QFileInfo::exists(journal)); // the typed text, once typing paused

    const auto theirs = contentFromTriples({{"X", "", "x"}, {"A", "", "a"}, {"B", "", "b changed"}, {"B", "", "b"}});
    replaceFile(path, serializeLibrary(theirs));
    QTRY_COMPARE(contentOf(a.ctx.library).snippets, theirs.snippets);
    QCOMPARE(a.window->selectedPosition(), 3);
    QCOMPARE(a.window->codeShown(), QStringLiteral("b"));
    QVERIFY(!a.ctx.library.isDirty());
    QVERIFY(a.prompter.asked.isEmpty());
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journal, work).ok());
    QVERIFY(work.edits.empty());
    QVERIFY(work.editor() && work.editor()->record.Title == u"typed");
    QVERIFY(work.holdsWorkFor(QByteArray::number(readFile(path).size()) + ':'
                              + ContentHash::of(readFile(path)).toHex()));

    // A snippet gone there: the same position stays selected.
    const auto fewer = contentFromTriples({{"X", "", "x"}, {"A", "", "a"}});
    replaceFile(path, serializeLibrary(fewer));
    QTRY_COMPARE(contentOf(a.ctx.library).snippets, fewer.snippets);
    QCOMPARE(a.window->selectedPosition(), 1);
    QCOMPARE(a.window->codeShown(), QStringLiteral("a"));

    // The selected snippet changed there (and moved): the one of its title.
    const auto changed = contentFromTriples({{"A", "", "a changed"}, {"X", "", "x"}});
    replaceFile(path, serializeLibrary(changed));
    QTRY_COMPARE(contentOf(a.ctx.library).snippets, changed.snippets);
    QCOMPARE(a.window->selectedPosition(), 0);
    QCOMPARE(a.window->codeShown(), QStringLiteral("a changed"));

    // This copy's own save reads nothing again: the file is what it wrote.
    a.ctx.editMode = EditMode::New;
    QVERIFY(a.window->storeFromEditor(QStringLiteral("mine"), QString(), QString()));
    QVERIFY(a.window->mnuFileSave_Click());
    QCOMPARE(newerSave(a.ctx.library, path), std::nullopt);
}

// Unsaved work here while another copy's save arrives: its changes come in
// at once, still unsaved, the selection on the same snippet, and the
// recovery file starts again on the file now there, holding exactly what is
// unsaved: replayed onto that file it gives the library shown.
void TestSafekeeping::changedOnDiskMergedWithWorkUnsaved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"mine", "", "m"}, {"alpha", "", "a"}, {"beta", "", "b"}})));
    Copy a(dir.path(), QStringLiteral("a"));
    a.open();
    QTRY_VERIFY(a.window->findChild<LibraryWatch *>());
    a.add(QStringLiteral("added here"));
    a.window->selectPosition(0);
    a.ctx.editMode = EditMode::Edit;
    QVERIFY(a.window->storeFromEditor(QStringLiteral("mine"), QString(), QStringLiteral("changed here")));
    a.window->selectPosition(2);
    const QString journal = a.window->unsavedWork().path();

    const QByteArray theirs = serializeLibrary(
        contentFromTriples({{"mine", "", "m"}, {"beta", "", "b changed there"}, {"added there"}}));
    replaceFile(path, theirs);
    const auto merged = contentFromTriples(
        {{"mine", "", "changed here"}, {"beta", "", "b changed there"}, {"added there"}, {"added here"}});
    QTRY_COMPARE(contentOf(a.ctx.library).snippets, merged.snippets);
    QVERIFY(a.ctx.library.isDirty());
    QVERIFY(a.prompter.asked.isEmpty());
    QCOMPARE(a.window->selectedPosition(), 1); // beta, changed there
    QCOMPARE(a.window->codeShown(), QStringLiteral("b changed there"));

    RecoveredWork work;
    QVERIFY(readRecoveryJournal(journal, work).ok());
    const QByteArray version = QByteArray::number(theirs.size()) + ':' + ContentHash::of(theirs).toHex();
    QCOMPARE(work.editsFrom(version), std::optional<size_t>(0));
    SnippetLibrary replayed;
    loadContent(replayed, contentFromTriples({{"mine", "", "m"}, {"beta", "", "b changed there"}, {"added there"}}));
    replayOnto(work, replayed);
    QCOMPARE(contentOf(replayed).snippets, merged.snippets);

    // Saved: the file is the merge, asked nothing.
    QVERIFY(a.window->mnuFileSave_Click());
    QVERIFY(a.prompter.asked.isEmpty());
    QCOMPARE(readFile(path), serializeLibrary(merged));
}

// Edits that take one library to another give it exactly when replayed,
// whatever the two hold (duplicates, one snippet, nothing alike).
void TestSafekeeping::editsBetweenLibraries_data()
{
    QTest::addColumn<QStringList>("from");
    QTest::addColumn<QStringList>("to");
    QTest::newRow("alike") << QStringList{"a", "b"} << QStringList{"a", "b"};
    QTest::newRow("one deleted, one added") << QStringList{"a", "b", "c"} << QStringList{"a", "c", "d"};
    QTest::newRow("changed in place") << QStringList{"a", "b", "c"} << QStringList{"a", "B", "c"};
    QTest::newRow("duplicates") << QStringList{"a", "a", "b", "a"} << QStringList{"a", "b", "a", "a", "c"};
    QTest::newRow("fewer") << QStringList{"a", "b", "c", "d"} << QStringList{"d"};
    QTest::newRow("one to one") << QStringList{"a"} << QStringList{"b"};
    QTest::newRow("nothing alike") << QStringList{"a", "b"} << QStringList{"c", "d", "e"};
    QTest::newRow("inserted before") << QStringList{"b", "c"} << QStringList{"a", "b", "c"};
}

void TestSafekeeping::editsBetweenLibraries()
{
    QFETCH(QStringList, from);
    QFETCH(QStringList, to);
    auto libraryOfTitles = [](const QStringList &titles) {
        QList<QStringList> triples;
        for (const QString &t : titles)
            triples << QStringList{t};
        return contentFromTriples(triples);
    };
    SnippetLibrary lib;
    loadContent(lib, libraryOfTitles(from));
    RecoveredWork work;
    SnippetLibrary target;
    loadContent(target, libraryOfTitles(to));
    work.edits = editsBetween(lib.storedSnippets(), target.storedSnippets());
    replayOnto(work, lib);
    QCOMPARE(contentOf(lib).snippets, libraryOfTitles(to).snippets);
}

// Left to the next save, which merges or asks, and nothing is read: a merge
// with a conflict, a sort here since the library was read (the save sorts
// the merge), and a file that is no whole library.
void TestSafekeeping::changedOnDiskWithWorkUnsaved_data()
{
    QTest::addColumn<QString>("unsaved");
    QTest::addColumn<QByteArray>("theirs");
    const QByteArray library = serializeLibrary(contentFromTriples({{"theirs", "", "a long text of code"}}));
    QTest::newRow("a conflict") << QStringLiteral("change")
                                << serializeLibrary(contentFromTriples({{"mine", "", "changed there"}, {"alpha", "", "a"}}));
    QTest::newRow("a sort") << QStringLiteral("sort") << library;
    QTest::newRow("nothing, file no library") << QString() << QByteArray("-04/25/99-\x07\x00", 12);
    QTest::newRow("nothing, file cut short") << QString() << library.left(library.size() - 5);
    QTest::newRow("nothing, file emptied") << QString() << QByteArray();
}

void TestSafekeeping::changedOnDiskWithWorkUnsaved()
{
    QFETCH(QString, unsaved);
    QFETCH(QByteArray, theirs);
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"mine", "", "m"}, {"alpha", "", "a"}})));
    Copy a(dir.path(), QStringLiteral("a"));
    a.open();
    QTRY_VERIFY(a.window->findChild<LibraryWatch *>());
    if (unsaved == u"change") {
        a.window->selectPosition(0);
        a.ctx.editMode = EditMode::Edit;
        QVERIFY(a.window->storeFromEditor(QStringLiteral("mine"), QString(), QStringLiteral("changed here")));
    } else if (unsaved == u"sort") {
        a.window->mnuEditSort_Click();
    }
    const auto before = contentOf(a.ctx.library).snippets;
    QSignalSpy looked(a.window->findChild<LibraryWatch *>(), &LibraryWatch::folderChanged);
    replaceFile(path, theirs);
    QTRY_VERIFY(looked.count() > 0);
    QCOMPARE(contentOf(a.ctx.library).snippets, before);
    QVERIFY(a.prompter.asked.isEmpty());
}

// The sync tools' conflict copies beside the library at start-up: one
// question; Yes (the default) adds what each holds that the library does
// not, each once, through the recovery file, and the save that holds it
// moves the copy aside; No leaves everything. A copy that is no whole library stays and is named.
void TestSafekeeping::conflictCopiesAtStart_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << int(Prompter::AnswerYes);
    QTest::newRow("no") << int(Prompter::AnswerNo);
}

void TestSafekeeping::conflictCopiesAtStart()
{
    QFETCH(int, answer);
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    const QString syncthing = QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat");
    const QString dropbox = QStringLiteral("snipward (laptop's conflicted copy 2026-12-26).dat");
    const QString cut = QStringLiteral("snipward (conflicted copy 2026-12-26 045725).dat");
    writeFile(path, serializeLibrary(contentFromTriples({{"shared", "", "s"}, {"from A"}})));
    const QByteArray copyB = serializeLibrary(contentFromTriples({{"shared", "", "s"}, {"from B"}, {"from B"}}));
    const QByteArray copyC = serializeLibrary(contentFromTriples({{"from B"}, {"from C"}, {"from A"}}));
    writeFile(dir.filePath(syncthing), copyB);
    writeFile(dir.filePath(dropbox), copyC);
    writeFile(dir.filePath(cut), copyC.left(copyC.size() - 2));
    Copy a(dir.path(), QStringLiteral("a"));
    a.prompter.answers = {Prompter::Answer(answer)};
    a.open();
    QTRY_COMPARE(a.prompter.asked.size(), 1);
    const FakePrompter::Asked q = a.prompter.asked[0];
    QCOMPARE(q.buttons, Prompter::YesNo);
    QCOMPARE(q.defaultAnswer, Prompter::AnswerYes);
    QVERIFY2(q.text.contains(QStringLiteral("\"%1\": 2 snippets that the library does not hold").arg(dropbox))
                 && q.text.contains(QStringLiteral("\"%1\": 1 snippet that the library does not hold").arg(syncthing))
                 && q.text.contains(QStringLiteral("\"%1\": it ends early").arg(cut)),
             qPrintable(q.text));
    QVERIFY(QFileInfo::exists(dir.filePath(cut)));
    if (answer == Prompter::AnswerNo) {
        QCOMPARE(contentOf(a.ctx.library).snippets, contentFromTriples({{"shared", "", "s"}, {"from A"}}).snippets);
        QVERIFY(!a.ctx.library.isDirty());
        QCOMPARE(readFile(dir.filePath(syncthing)), copyB);
        QCOMPARE(readFile(dir.filePath(dropbox)), copyC);
        return;
    }
    const auto merged = contentFromTriples({{"shared", "", "s"}, {"from A"}, {"from B"}, {"from C"}, {"from B"}});
    QCOMPARE(contentOf(a.ctx.library).snippets, merged.snippets);
    QVERIFY(a.ctx.library.isDirty());
    QCOMPARE(readFile(dir.filePath(syncthing)), copyB); // until a save holds it
    // The copies in the order of their names, each adding what neither the
    // library nor a copy before it holds. What came in is unsaved work like
    // any other: the recovery file has it.
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(a.window->unsavedWork().path(), work).ok());
    QCOMPARE(work.edits.size(), size_t(3));
    QVERIFY(a.window->mnuFileSave_Click());
    QCOMPARE(readFile(path), serializeLibrary(merged));
    QVERIFY(!QFileInfo::exists(dir.filePath(syncthing)));
    QCOMPARE(readFile(dir.filePath(syncthing + QStringLiteral(".merged"))), copyB);
    QCOMPARE(readFile(dir.filePath(dropbox + QStringLiteral(".merged"))), copyC);
    QCOMPARE(readFile(dir.filePath(cut)), copyC.left(copyC.size() - 2));
}

// A conflict copy merged at start stays where it is until a save holds
// what it brought: taken in once a run, whatever the folder's changes;
// closed with No at "Save changes?", it is offered again at the next start.
void TestSafekeeping::mergedCopyStaysUntilSaved()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    const QString name = QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat");
    writeFile(path, serializeLibrary(contentFromTriples({{"shared", "", "s"}})));
    const QByteArray copy = serializeLibrary(contentFromTriples({{"shared", "", "s"}, {"from B"}}));
    writeFile(dir.filePath(name), copy);
    const auto merged = contentFromTriples({{"shared", "", "s"}, {"from B"}}).snippets;
    for (const bool saving : {false, true}) {
        Copy a(dir.path(), QStringLiteral("a"));
        a.prompter.answers = {Prompter::AnswerYes, saving ? Prompter::AnswerYes : Prompter::AnswerNo};
        a.open();
        QTRY_COMPARE(a.prompter.asked.size(), 1);
        QVERIFY2(a.prompter.asked[0].text.contains(name), qPrintable(a.prompter.asked[0].text));
        QTRY_VERIFY(a.window->findChild<LibraryWatch *>());
        QCOMPARE(contentOf(a.ctx.library).snippets, merged);
        QSignalSpy looked(a.window->findChild<LibraryWatch *>(), &LibraryWatch::folderChanged);
        writeFile(dir.filePath(saving ? QStringLiteral("unrelated 2") : QStringLiteral("unrelated")), "x");
        QTRY_VERIFY(looked.count() > 0);
        QCOMPARE(a.prompter.asked.size(), 1); // not asked, nor merged, again
        QCOMPARE(contentOf(a.ctx.library).snippets, merged);
        QCOMPARE(readFile(dir.filePath(name)), copy);
        a.window->close();
        QCOMPARE(a.prompter.asked.size(), 2); // "Save changes?"
        QCOMPARE(QFileInfo::exists(dir.filePath(name)), !saving);
        QCOMPARE(QFileInfo::exists(dir.filePath(name + QStringLiteral(".merged"))), saving);
    }
    QCOMPARE(readFile(path), serializeLibrary(contentFromTriples({{"shared", "", "s"}, {"from B"}})));
}

// Ended before a save, a run that merged a conflict copy leaves its
// snippets in the recovery file and the copy where it was: the next start
// puts the work back and takes the copy in again, its snippets once.
void TestSafekeeping::mergedCopyAfterAKillComesInOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    const QString name = QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat");
    writeFile(path, serializeLibrary(contentFromTriples({{"shared", "", "s"}})));
    writeFile(dir.filePath(name), serializeLibrary(contentFromTriples({{"shared", "", "s"}, {"from B"}})));
    const auto merged = contentFromTriples({{"shared", "", "s"}, {"from B"}}).snippets;
    {
        Copy a(dir.path(), QStringLiteral("a"));
        a.prompter.answers = {Prompter::AnswerYes};
        a.open();
        QTRY_VERIFY(a.window->findChild<LibraryWatch *>());
        QCOMPARE(contentOf(a.ctx.library).snippets, merged);
    } // ended without closing
    QVERIFY(QFileInfo::exists(dir.filePath(name)));
    Copy b(dir.path(), QStringLiteral("b"));
    b.prompter.answers = {Prompter::AnswerYes, Prompter::AnswerYes};
    b.open();
    QTRY_VERIFY(b.window->findChild<LibraryWatch *>());
    QCOMPARE(b.prompter.asked.size(), 2); // the work put back, then the copy
    QVERIFY2(b.prompter.asked[0].text.contains(u"\u201cfrom B\u201d"), qPrintable(b.prompter.asked[0].text));
    QVERIFY2(b.prompter.asked[1].text.contains(name), qPrintable(b.prompter.asked[1].text));
    QCOMPARE(contentOf(b.ctx.library).snippets, merged);
    QVERIFY(b.window->mnuFileSave_Click());
    QCOMPARE(readFile(path), serializeLibrary(contentFromTriples({{"shared", "", "s"}, {"from B"}})));
    QVERIFY(QFileInfo::exists(dir.filePath(name + QStringLiteral(".merged"))));
}

// A conflict copy that arrives while the program runs is asked about as at
// start-up, once in a run: No leaves it, and it is not asked about again.
void TestSafekeeping::conflictCopyWhileRunning()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"shared", "", "s"}})));
    Copy a(dir.path(), QStringLiteral("a"));
    a.open();
    QTRY_VERIFY(a.window->findChild<LibraryWatch *>());
    a.prompter.answers = {Prompter::AnswerYes, Prompter::AnswerNo};
    const QString first = QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat");
    const QByteArray copy = serializeLibrary(contentFromTriples({{"shared", "", "s"}, {"from B"}}));
    replaceFile(dir.filePath(first), copy);
    QTRY_COMPARE(a.prompter.asked.size(), 1);
    QVERIFY(a.prompter.asked[0].text.contains(first));
    QCOMPARE(contentOf(a.ctx.library).snippets, contentFromTriples({{"shared", "", "s"}, {"from B"}}).snippets);
    QVERIFY(a.ctx.library.isDirty());

    const QString second = QStringLiteral("snipward.sync-conflict-20261226-050000-I3KZ65X.dat");
    replaceFile(dir.filePath(second), serializeLibrary(contentFromTriples({{"from C"}})));
    QTRY_COMPARE(a.prompter.asked.size(), 2); // No
    QSignalSpy looked(a.window->findChild<LibraryWatch *>(), &LibraryWatch::folderChanged);
    writeFile(dir.filePath(QStringLiteral("unrelated")), "x");
    QTRY_VERIFY(looked.count() > 0);
    QCOMPARE(a.prompter.asked.size(), 2);
    QVERIFY(QFileInfo::exists(dir.filePath(second)));
    QCOMPARE(a.ctx.library.count(), 2);
}

// A conflict copy of another machine's save, where both machines' records
// of versions name the version both saves came from and the backup still
// holds it: merged three-way, so that a snippet deleted here stays deleted
// and one changed here is there once, changed, beside what the other
// machine added. Without the other machine's record, or without a file of
// that version, the merge is a union as before; a copy of a version the
// library came from brings nothing.
void TestSafekeeping::conflictCopyThreeWay_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("three-way") << "three-way";
    QTest::newRow("the other machine's save unrecorded: a union") << "unrecorded";
    QTest::newRow("the base's file gone: a union") << "no base";
    QTest::newRow("a copy of a version the library came from") << "ancestor";
}

void TestSafekeeping::conflictCopyThreeWay()
{
    QFETCH(QString, situation);
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    const auto first = contentFromTriples({{"shared", "", "s"}, {"doomed", "", "d"}, {"changing", "", "c"}});
    writeFile(path, serializeLibrary(first));
    const QByteArray firstVersion = libraryVersionNameOf(path);
    {
        // This machine deletes one snippet, changes another, and saves.
        Copy a(dir.path(), QStringLiteral("a"));
        a.open();
        a.ctx.library.deleteSnippet(1);
        a.ctx.library.replaceSnippet(1, SnippetRecord{QStringLiteral("changing"), QString(), QStringLiteral("changed here")});
        QVERIFY(a.window->mnuFileSave_Click());
        QVERIFY(a.prompter.asked.isEmpty());
        a.window->close();
    }
    const QByteArray saved = libraryVersionNameOf(path);
    const std::vector<VersionRecord> mine =
        readVersionRecords(versionRecordPath(path, MachineIdentity::thisMachine()));
    QCOMPARE(mine.size(), size_t(1));
    QCOMPARE(mine[0].written, saved);
    QCOMPARE(mine[0].from, QByteArrayList{firstVersion});

    // The other machine changed one and added one to the first version; its
    // save is the sync tool's conflict copy.
    const QString copy = QStringLiteral("snipward.sync-conflict-20261226-045725-I3KZ65X.dat");
    const QByteArray theirs = situation == u"ancestor"
        ? serializeLibrary(first)
        : serializeLibrary(contentFromTriples(
            {{"shared", "", "s2"}, {"doomed", "", "d"}, {"changing", "", "c"}, {"from B", "", "b"}}));
    writeFile(dir.filePath(copy), theirs);
    if (situation != u"unrecorded" && situation != u"ancestor")
        QVERIFY(addVersionRecord(versionRecordPath(path, {"fedcba9876543210fedcba9876543210", QStringLiteral("laptop"), {}}),
                                 VersionRecord{QDateTime::currentDateTimeUtc(), libraryVersionNameOf(dir.filePath(copy)),
                                               {firstVersion}}).ok());
    if (situation == u"no base")
        QVERIFY(QFile::remove(path + QStringLiteral(".bak")));

    Copy b(dir.path(), QStringLiteral("b"));
    b.prompter.answers = {Prompter::AnswerYes};
    b.open();
    QTRY_COMPARE(b.prompter.asked.size(), 1);
    const QString question = b.prompter.asked[0].text;
    QTRY_VERIFY(b.window->findChild<LibraryWatch *>()); // the merge is done
    QCOMPARE(b.prompter.asked.size(), 1);
    LibraryContent expected;
    if (situation == u"three-way") {
        QVERIFY2(question.contains(QStringLiteral("\"%1\": 1 snippet added, 1 snippet changed\n").arg(copy)),
                 qPrintable(question));
        expected = contentFromTriples({{"shared", "", "s2"}, {"changing", "", "changed here"}, {"from B", "", "b"}});
        // What the library knows of its changes since its base stays exact
        // for the next merge: the copy's change counts as replaced, its
        // addition as added.
        QCOMPARE(b.ctx.library.origins(), (std::vector<BaseOrigin>{{0, true}, {1, false}, {-1, false}}));
    } else if (situation == u"ancestor") {
        QVERIFY2(question.contains(QStringLiteral("\"%1\": nothing new").arg(copy)), qPrintable(question));
        expected = contentFromTriples({{"shared", "", "s"}, {"changing", "", "changed here"}});
    } else {
        QVERIFY2(question.contains(QStringLiteral("\"%1\": 4 snippets that the library does not hold").arg(copy)),
                 qPrintable(question));
        expected = contentFromTriples({{"shared", "", "s"}, {"changing", "", "changed here"}, {"shared", "", "s2"},
                                       {"doomed", "", "d"}, {"changing", "", "c"}, {"from B", "", "b"}});
    }
    QCOMPARE(contentOf(b.ctx.library).snippets, expected.snippets);
    // Brought nothing: the file holds it, and it goes aside at once;
    // otherwise once a save holds it.
    QCOMPARE(readFile(dir.filePath(situation == u"ancestor" ? copy + QStringLiteral(".merged") : copy)), theirs);
    if (situation == u"ancestor")
        return;
    QVERIFY(b.ctx.library.isDirty());
    // Unsaved work like any other: the recovery file puts it back.
    RecoveredWork work;
    QVERIFY(readRecoveryJournal(b.window->unsavedWork().path(), work).ok());
    QCOMPARE(work.libraryVersion, saved);
    {
        SnippetLibrary replayed;
        StoredContent content;
        QVERIFY(snip::parseLibrary(readFile(path), content).readable());
        replayed.loadContent(std::move(content));
        replayOnto(work, replayed);
        QCOMPARE(contentOf(replayed).snippets, expected.snippets);
    }
    QVERIFY(b.window->mnuFileSave_Click());
    QCOMPARE(readFile(path), serializeLibrary(expected));
    // The merge's save came from both versions.
    const std::vector<VersionRecord> after = readVersionRecords(versionRecordPath(path, MachineIdentity::thisMachine()));
    QCOMPARE(after.size(), size_t(2));
    QCOMPARE(after[1].written, libraryVersionNameOf(path));
    QCOMPARE(after[1].from, (QByteArrayList{saved, libraryVersionNameOf(dir.filePath(copy + QStringLiteral(".merged")))}));
}

// A save whose note in the record of versions cannot be written is saved
// all the same, and says so, once in a run.
void TestSafekeeping::versionRecordFailureSaidOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"one", "", "1"}})));
    const QString record = versionRecordPath(path, MachineIdentity::thisMachine());
    QVERIFY(QDir(dir.path()).mkdir(QFileInfo(record).fileName())); // in the way
    Copy a(dir.path(), QStringLiteral("a"));
    a.open();
    a.add(QStringLiteral("two"));
    QVERIFY(a.window->mnuFileSave_Click());
    QCOMPARE(a.prompter.asked.size(), 1);
    QVERIFY2(a.prompter.asked[0].text.contains(QStringLiteral("could not be noted in \"%1\"").arg(record)),
             qPrintable(a.prompter.asked[0].text));
    QVERIFY(!a.ctx.library.isDirty());
    a.add(QStringLiteral("three"));
    QVERIFY(a.window->mnuFileSave_Click());
    QCOMPARE(a.prompter.asked.size(), 1);
    QCOMPARE(contentOf(a.ctx.library).snippets.size(), size_t(3));
    QCOMPARE(readFile(path), serializeLibrary(contentFromTriples({{"one", "", "1"}, {"two"}, {"three"}})));
}

// Another copy's save arriving while "Are you sure?" is up waits for the
// answer: the snippet deleted is the one asked about, even when the other
// side deleted it too (the selection would have moved on to the next one).
void TestSafekeeping::changedOnDiskWhileDeleteAsks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kLibraryWords);
    writeFile(path, serializeLibrary(contentFromTriples({{"A", "", "a"}, {"B", "", "b"}, {"C", "", "c"}})));
    Copy a(dir.path(), QStringLiteral("a"));
    a.open();
    QTRY_VERIFY(a.window->findChild<LibraryWatch *>());
    a.window->selectPosition(1);
    a.prompter.answers = {Prompter::AnswerOk};
    a.prompter.whileAsking = [&] {
        QSignalSpy looked(a.window->findChild<LibraryWatch *>(), &LibraryWatch::folderChanged);
        replaceFile(path, serializeLibrary(contentFromTriples({{"A", "", "a"}, {"C", "", "c"}})));
        QVERIFY(looked.wait());
    };
    a.window->mnuEditDelete_Click();
    QCOMPARE(a.prompter.asked.size(), 1);
    QTRY_COMPARE(a.ctx.library.fileState().version.hash, ContentHash::of(readFile(path)));
    QCOMPARE(contentOf(a.ctx.library).snippets, contentFromTriples({{"A", "", "a"}, {"C", "", "c"}}).snippets);
}

QTEST_MAIN(TestSafekeeping)
#include "test_safekeeping.moc"
