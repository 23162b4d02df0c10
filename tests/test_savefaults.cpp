// SPDX-License-Identifier: GPL-3.0-or-later
// Saving when things go wrong: the disk runs full part-way (simulated, and on
// a real small filesystem where mounting one is permitted), a folder has
// taken the place of snipward.dat, the process is killed between writing the
// new file and putting it in place. After each, the file on disk is the old
// library or the whole new one, never a mix; the user was told; and the
// changes stay unsaved (Dirty) until a save completes. Two faults strike
// only at the last steps of the real save: a full disk that the new file
// fits into the write buffer of (the flush fails), and a rename that fails
// (the file is a mount point). And a completed save is durable: the folder
// is flushed to disk after the replace.

#include "support/files.h"
#include "support/mainfixture.h"
#include "support/savefaults.h"
#include "ui/main/messages.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>

#include <sys/mount.h>
#include <cerrno>
#include <csignal>
#include <cstring>

using namespace snip;
using namespace snip::test;

namespace {

enum class Fault { WriteStops, DiskFull, FolderInTheWay };
enum class Path { WriteLibraryFile, MenuSave, ExitYes };

// A tmpfs of a few KB mounted over a folder for the length of one test.
class SmallDisk
{
public:
    ~SmallDisk()
    {
        if (!m_path.isEmpty())
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    // Empty on success, else why the disk could not be mounted.
    QString mount(const QString &path, int kb)
    {
        if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options(kb).constData())
            != 0)
            return QStringLiteral("mounting a %1 KB tmpfs is not permitted here (%2)").arg(kb).arg(strerror(errno));
        m_path = QFile::encodeName(path);
        return {};
    }
    bool resize(int kb)
    {
        return ::mount("tmpfs", m_path.constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                       options(kb).constData())
            == 0;
    }

private:
    static QByteArray options(int kb) { return "size=" + QByteArray::number(kb) + "k,mode=0700"; }
    QByteArray m_path;
};

// A file mounted over another (a bind mount) for the length of one test:
// renaming onto the mount point fails with "Device or resource busy".
class MountedFile
{
public:
    ~MountedFile()
    {
        if (!m_path.isEmpty())
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    QString mount(const QString &source, const QString &target)
    {
        if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr, MS_BIND,
                    nullptr)
            != 0)
            return QStringLiteral("bind mounts are not permitted here (%1)").arg(strerror(errno));
        m_path = QFile::encodeName(target);
        return {};
    }
    bool unmount()
    {
        const bool ok = ::umount2(m_path.constData(), 0) == 0;
        if (ok)
            m_path.clear();
        return ok;
    }

private:
    QByteArray m_path;
};

// What is in the program's folder besides the settings file and the lock
// an open main window holds.
QStringList libraryEntries(const QString &dir)
{
    QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    entries.removeAll(QStringLiteral("SnipWard.conf"));
    entries.removeAll(QStringLiteral("snipward.dat.lock"));
    // The recovery journal holds the changes a failed save leaves unsaved.
    entries.removeAll(QStringLiteral("snipward.dat.recovery"));
    // And the version they were made on, beside it.
    entries.removeAll(QStringLiteral("snipward.dat.recovery.base"));
    entries.removeAll(QStringLiteral("lost+found"));
    // The record of the versions this machine saved (a save notes each).
    entries.removeIf([](const QString &e) { return e.startsWith(QStringLiteral("snipward.dat.versions-")); });
    return entries;
}

QList<QStringList> oldRecords(Fault fault)
{
    // On the small disk the old library takes a good part of the space.
    const int codeSize = fault == Fault::DiskFull ? 8000 : 40;
    QList<QStringList> records;
    for (int i = 0; i < 3; ++i)
        records.append({QStringLiteral("old %1").arg(i), QStringLiteral("kept"), QString(codeSize, QChar(u'a' + i))});
    return records;
}

bool askedSaveFailed(const FakePrompter &p)
{
    for (const FakePrompter::Asked &a : p.asked)
        if (a.caption == u"Save" && a.text.contains(u"could not be saved") && a.buttons == Prompter::Ok)
            return true;
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Path)

class TestSaveFaults : public QObject
{
    Q_OBJECT
private slots:
    void failedSaveKeepsOldLibrary_data();
    void failedSaveKeepsOldLibrary();
    void killedBeforeReplace_data();
    void killedBeforeReplace();
    void failsOnlyAtFlush_data();
    void failsOnlyAtFlush();
    void failsOnlyAtReplace_data();
    void failsOnlyAtReplace();
    void completedSaveIsDurable_data();
    void completedSaveIsDurable();
    void backupIsACopyWithoutHardLinks();
    void renameThatFailsReplacesNothing_data();
    void renameThatFailsReplacesNothing();
    void folderThatCannotBeFlushedIsTold();

private:
    // Saves lib (or the window's library) the given way through factory;
    // true when the save completed. message: what the user was told.
    static bool saveBy(Path path, MainFixture &f, SnippetLibrary &direct, const SaveFileFactory &factory,
                       QString &message);
    static void addPaths();
};

void TestSaveFaults::failedSaveKeepsOldLibrary_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Path>("path");
    QTest::addColumn<double>("stopAt"); // WriteStops: after this share of the new file's bytes

    QTest::newRow("write stops at once") << Fault::WriteStops << Path::WriteLibraryFile << 0.0;
    QTest::newRow("write stops in the index") << Fault::WriteStops << Path::WriteLibraryFile << 0.05;
    QTest::newRow("write stops midway") << Fault::WriteStops << Path::WriteLibraryFile << 0.5;
    QTest::newRow("write stops before the last byte") << Fault::WriteStops << Path::WriteLibraryFile << 0.999;
    QTest::newRow("write stops, menu Save") << Fault::WriteStops << Path::MenuSave << 0.5;
    QTest::newRow("write stops, Exit answered Yes") << Fault::WriteStops << Path::ExitYes << 0.5;
    QTest::newRow("small disk full") << Fault::DiskFull << Path::WriteLibraryFile << 0.0;
    QTest::newRow("small disk full, menu Save") << Fault::DiskFull << Path::MenuSave << 0.0;
    QTest::newRow("small disk full, Exit answered Yes") << Fault::DiskFull << Path::ExitYes << 0.0;
    QTest::newRow("folder in the way") << Fault::FolderInTheWay << Path::WriteLibraryFile << 0.0;
    QTest::newRow("folder in the way, menu Save") << Fault::FolderInTheWay << Path::MenuSave << 0.0;
    QTest::newRow("folder in the way, Exit answered Yes") << Fault::FolderInTheWay << Path::ExitYes << 0.0;
}

void TestSaveFaults::failedSaveKeepsOldLibrary()
{
    QFETCH(Fault, fault);
    QFETCH(Path, path);
    QFETCH(double, stopAt);

    MainFixture f;
    SmallDisk disk; // unmounted before the fixture's folder goes
    const QString dir = f.dir.path();
    if (fault == Fault::DiskFull) {
        const QString why = disk.mount(dir, 64);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // The library on disk before the save.
    QByteArray oldBytes;
    const QString inside = dir + QStringLiteral("/snipward.dat/notes.txt");
    if (fault == Fault::FolderInTheWay) {
        QVERIFY(QDir(dir).mkdir(QStringLiteral("snipward.dat")));
        QFile notes(inside);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("mine");
    } else {
        f.writeLibrary(oldRecords(fault));
        oldBytes = f.libraryBytes();
        QVERIFY(oldBytes.size() > 20);
    }

    // The change to save: one snippet added. On the small disk it is larger
    // than the space left beside the old file.
    const QString addedCode(fault == Fault::DiskFull ? 40000 : 100, u'n');
    SnippetLibrary direct;
    SnippetLibrary *lib = &direct;
    if (path == Path::WriteLibraryFile) {
        loadContent(direct, contentFromTriples(oldRecords(fault)));
        direct.appendSnippet({QStringLiteral("added"), QStringLiteral("new"), addedCode});
    } else {
        frmMain &w = f.openShown();
        lib = &f.ctx->library;
        f.ctx->editMode = EditMode::New;
        w.storeFromEditor(QStringLiteral("added"), QStringLiteral("new"), addedCode);
        QVERIFY(lib->isDirty());
    }
    const QByteArray newBytes = serializeLibrary(contentOf(*lib));

    QString directMessage; // what the user is told of WriteLibraryFile's failure
    SaveFileFactory faults;  // the save file, failing as the fault says
    auto save = [&]() -> bool {
        if (f.ctx)
            f.ctx->saveFile = faults;
        switch (path) {
        case Path::WriteLibraryFile: {
            const SaveOutcome s = WriteLibraryFile(direct, dir, faults);
            directMessage = s.failed() ? saveFailureText(s.failure()) : QString();
            return s.ok();
        }
        case Path::MenuSave:
            return f.window->mnuFileSave_Click();
        case Path::ExitYes:
            f.prompter.answers.push_back(Prompter::AnswerYes);
            f.action("mnuFileExit")->trigger();
            return !f.window->isVisible();
        }
        return false;
    };

    if (fault == Fault::WriteStops)
        faults = test::faultySaves(test::writeFailsAfter(qint64(stopAt * double(newBytes.size()))));
    QVERIFY(!save());
    faults = {};

    // The old library is as it was, nothing half-written lies beside it,
    // the user was told, and the changes are still unsaved.
    if (fault == Fault::FolderInTheWay) {
        QVERIFY(QFileInfo(dir + QStringLiteral("/snipward.dat")).isDir());
        QCOMPARE(readFile(inside), QByteArray("mine"));
    } else {
        QCOMPARE(f.libraryBytes(), oldBytes);
    }
    QCOMPARE(libraryEntries(dir), QStringList{QStringLiteral("snipward.dat")});
    QVERIFY(lib->isDirty());
    if (path == Path::WriteLibraryFile) {
        QVERIFY(directMessage.contains(u"could not be saved"));
        if (fault == Fault::DiskFull) // the filesystem itself refused the bytes
            QVERIFY2(directMessage.contains(u"No space left on device"), qPrintable(directMessage));
    } else {
        QVERIFY2(askedSaveFailed(f.prompter), qPrintable(f.prompter.asked.value(0).text));
        if (path == Path::ExitYes) // asked first, then told of the failure
            QVERIFY(std::any_of(f.prompter.asked.cbegin(), f.prompter.asked.cend(),
                                [](const FakePrompter::Asked &a) { return a.text == u"Save changes?"; }));
        QVERIFY(f.window->isVisible()); // a failed save at exit keeps the window open
    }

    // Once the cause is gone, the next save writes the whole new library.
    switch (fault) {
    case Fault::WriteStops: break;
    case Fault::DiskFull: QVERIFY(disk.resize(1024)); break;
    case Fault::FolderInTheWay: QVERIFY(QDir(dir + QStringLiteral("/snipward.dat")).removeRecursively()); break;
    }
    f.prompter.asked.clear();
    QVERIFY(save());
    QCOMPARE(f.libraryBytes(), newBytes);
    QVERIFY(!lib->isDirty());
    // The library it replaced is kept as the backup (there was none in place
    // of the folder).
    if (fault == Fault::FolderInTheWay) {
        QCOMPARE(libraryEntries(dir), QStringList{QStringLiteral("snipward.dat")});
    } else {
        QCOMPARE(libraryEntries(dir), (QStringList{QStringLiteral("snipward.dat"), QStringLiteral("snipward.dat.bak")}));
        QCOMPARE(readFile(dir + QStringLiteral("/snipward.dat.bak")), oldBytes);
    }
    QVERIFY(!askedSaveFailed(f.prompter));
}

void TestSaveFaults::killedBeforeReplace_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("WriteLibraryFile") << QStringLiteral("library");
    QTest::newRow("menu Save") << QStringLiteral("window");
}

// The helper program reads the library, adds a snippet and saves with the
// switch on that kills it after the new file is written, before that file
// replaces the old one.
void TestSaveFaults::killedBeforeReplace()
{
    QFETCH(QString, mode);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const auto old = libraryOf({{"first", "k1", "one\r\ntwo"}, {"second", "", ""}});
    QVERIFY(WriteLibraryFile(*old, dir).ok());
    const QByteArray oldBytes = readFile(dir + QStringLiteral("/snipward.dat"));

    QProcess helper;
    helper.setProgram(QStringLiteral(SAVEFAULT_HELPER));
    helper.setArguments({dir, mode});
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start();
    QVERIFY(helper.waitForFinished(60000));
    QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    QCOMPARE(helper.exitCode(), int(SIGKILL)); // the signal that ended it

    // snipward.dat is the old library, whole.
    QCOMPARE(readFile(dir + QStringLiteral("/snipward.dat")), oldBytes);
    const QStringList entries = libraryEntries(dir);
    QVERIFY(entries.contains(QStringLiteral("snipward.dat")));
    for (const QString &e : entries) {
        if (e != u"snipward.dat")
            qInfo("left beside the library: %s (%lld bytes)", qPrintable(e),
                  QFileInfo(dir + u'/' + e).size());
    }

    // The program reads the old library, and its next save is complete.
    SnippetLibrary read;
    QVERIFY(ReadLibraryFile(read, dir).result.ok());
    QCOMPARE(contentOf(read).snippets, contentOf(*old).snippets);
    QCOMPARE(read.lastIndex(), old->lastIndex());
    read.appendSnippet({QStringLiteral("after"), QString(), QStringLiteral("x")});
    QVERIFY(WriteLibraryFile(read, dir).ok());
    SnippetLibrary again;
    QVERIFY(ReadLibraryFile(again, dir).result.ok());
    QCOMPARE(contentOf(again).snippets, contentOf(read).snippets);
}

void TestSaveFaults::addPaths()
{
    QTest::addColumn<Path>("path");
    QTest::newRow("WriteLibraryFile") << Path::WriteLibraryFile;
    QTest::newRow("menu Save") << Path::MenuSave;
    QTest::newRow("Exit answered Yes") << Path::ExitYes;
}

bool TestSaveFaults::saveBy(Path path, MainFixture &f, SnippetLibrary &direct, const SaveFileFactory &factory,
                            QString &message)
{
    message.clear();
    if (f.ctx)
        f.ctx->saveFile = factory;
    const qsizetype asked = f.prompter.asked.size();
    bool saved = false;
    switch (path) {
    case Path::WriteLibraryFile: {
        const SaveOutcome s = WriteLibraryFile(direct, f.dir.path(), factory);
        message = s.failed() ? saveFailureText(s.failure()) : QString();
        return s.ok();
    }
    case Path::MenuSave:
        saved = f.window->mnuFileSave_Click();
        break;
    case Path::ExitYes:
        f.prompter.answers.push_back(Prompter::AnswerYes);
        f.action("mnuFileExit")->trigger();
        saved = !f.window->isVisible();
        break;
    }
    for (qsizetype i = asked; i < f.prompter.asked.size(); ++i)
        if (f.prompter.asked[i].caption == u"Save")
            message = f.prompter.asked[i].text;
    return saved;
}

// The new file fits into the save file's write buffer, so every write
// succeeds and only the flush meets the full disk.
void TestSaveFaults::failsOnlyAtFlush_data()
{
    addPaths();
}

void TestSaveFaults::failsOnlyAtFlush()
{
    QFETCH(Path, path);
    MainFixture f;
    SmallDisk disk;
    const QString dir = f.dir.path();
    if (const QString why = disk.mount(dir, 64); !why.isEmpty())
        QSKIP(qPrintable(why));
    const QList<QStringList> old = {{QStringLiteral("old"), QStringLiteral("kept"), QStringLiteral("one line")}};
    f.writeLibrary(old);
    const QByteArray oldBytes = f.libraryBytes();

    SnippetLibrary direct;
    SnippetLibrary *lib = &direct;
    const QString addedCode(9000, u'f');
    if (path == Path::WriteLibraryFile) {
        loadContent(direct, contentFromTriples(old));
        direct.appendSnippet({QStringLiteral("added"), QString(), addedCode});
    } else {
        frmMain &w = f.openShown();
        lib = &f.ctx->library;
        f.ctx->editMode = EditMode::New;
        w.storeFromEditor(QStringLiteral("added"), QString(), addedCode);
    }
    QVERIFY(lib->isDirty());
    const QByteArray newBytes = serializeLibrary(contentOf(*lib));
    QVERIFY(newBytes.size() < 16384); // QFileDevice's write buffer

    // Fill the disk to the last byte.
    const QString fillerPath = dir + QStringLiteral("/filler");
    {
        QFile filler(fillerPath);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
    }

    auto steps = std::make_shared<SaveSteps>();
    QString message;
    QVERIFY(!saveBy(path, f, direct, recordedSaves(steps), message));
    // Every byte was taken by write(); the flush is what failed.
    QCOMPARE(steps->accepted, qint64(newBytes.size()));
    QVERIFY(!steps->writeFailed);
    QVERIFY(steps->flushFailed);
    QVERIFY(!steps->committed);
    QVERIFY2(message.contains(u"could not be saved") && message.contains(u"No space left on device"),
             qPrintable(message));
    QCOMPARE(f.libraryBytes(), oldBytes);
    QVERIFY(lib->isDirty());
    QCOMPARE(libraryEntries(dir), (QStringList{QStringLiteral("filler"), QStringLiteral("snipward.dat")}));
    if (path != Path::WriteLibraryFile)
        QVERIFY(f.window->isVisible());

    QVERIFY(QFile::remove(fillerPath));
    f.prompter.asked.clear();
    QVERIFY(saveBy(path, f, direct, {}, message));
    QCOMPARE(f.libraryBytes(), newBytes);
    QVERIFY(!lib->isDirty());
    QCOMPARE(readFile(dir + QStringLiteral("/snipward.dat.bak")), oldBytes);
}

// The new file is written whole, and the rename that puts it in place
// fails: snipward.dat is a mount point.
void TestSaveFaults::failsOnlyAtReplace_data()
{
    addPaths();
}

void TestSaveFaults::failsOnlyAtReplace()
{
    QFETCH(Path, path);
    MainFixture f;
    QTemporaryDir elsewhere;
    MountedFile mounted; // unmounted before the folders go
    const QString dir = f.dir.path();
    const QList<QStringList> old = {{QStringLiteral("old"), QStringLiteral("kept"), QString(3000, u'o')}};
    f.writeLibrary(old);
    const QByteArray oldBytes = f.libraryBytes();
    // The backup an earlier save left.
    const QString backup = dir + QStringLiteral("/snipward.dat.bak");
    const QByteArray earlierBackup = QByteArrayLiteral("the library before the last save");
    {
        QFile b(backup);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(earlierBackup);
    }
    // The same bytes, mounted over the library.
    const QString source = elsewhere.filePath(QStringLiteral("snipward.dat"));
    QVERIFY(QFile::copy(f.libraryPath(), source));
    if (const QString why = mounted.mount(source, f.libraryPath()); !why.isEmpty())
        QSKIP(qPrintable(why));

    SnippetLibrary direct;
    SnippetLibrary *lib = &direct;
    if (path == Path::WriteLibraryFile) {
        loadContent(direct, contentFromTriples(old));
        direct.appendSnippet({QStringLiteral("added"), QString(), QStringLiteral("new")});
    } else {
        frmMain &w = f.openShown();
        lib = &f.ctx->library;
        f.ctx->editMode = EditMode::New;
        w.storeFromEditor(QStringLiteral("added"), QString(), QStringLiteral("new"));
    }
    const QByteArray newBytes = serializeLibrary(contentOf(*lib));

    auto steps = std::make_shared<SaveSteps>();
    QString message;
    QVERIFY(!saveBy(path, f, direct, recordedSaves(steps), message));
    // Written and flushed whole; the replace is what failed.
    QCOMPARE(steps->accepted, qint64(newBytes.size()));
    QVERIFY(!steps->flushFailed);
    QVERIFY(steps->commitFailed);
    QVERIFY2(message.contains(u"could not be saved"), qPrintable(message));
    QCOMPARE(f.libraryBytes(), oldBytes);
    QVERIFY(lib->isDirty());
    // Nothing half-done beside it, and the earlier backup as it was.
    QCOMPARE(libraryEntries(dir), (QStringList{QStringLiteral("snipward.dat"), QStringLiteral("snipward.dat.bak")}));
    QCOMPARE(readFile(backup), earlierBackup);
    if (path != Path::WriteLibraryFile)
        QVERIFY(f.window->isVisible());

    QVERIFY(mounted.unmount());
    f.prompter.asked.clear();
    QVERIFY2(saveBy(path, f, direct, {}, message), qPrintable(message));
    QCOMPARE(f.libraryBytes(), newBytes);
    QVERIFY(!lib->isDirty());
    QCOMPARE(readFile(backup), oldBytes);
}

void TestSaveFaults::completedSaveIsDurable_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("WriteLibraryFile") << QStringLiteral("library-save");
    QTest::newRow("menu Save") << QStringLiteral("window-save");
}

namespace {

// The helper, saving with the preloaded recorder; false when it did not
// complete its save. failRenameOnto: the first rename onto that path fails;
// output: what the helper printed.
bool runRecordedSave(const QString &dir, const QString &mode, const QString &log, bool noHardLinks,
                     const QString &failRenameOnto = {}, QString *output = nullptr)
{
    QProcess helper;
    helper.setProgram(QStringLiteral(SAVEFAULT_HELPER));
    helper.setArguments({dir, mode});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SYNCLOG_LIBRARY));
    env.insert(QStringLiteral("SNIPWARD_SYNC_LOG"), log);
    if (noHardLinks)
        env.insert(QStringLiteral("SNIPWARD_NO_HARD_LINKS"), QStringLiteral("1"));
    if (!failRenameOnto.isEmpty())
        env.insert(QStringLiteral("SNIPWARD_FAIL_RENAME_ONTO"), failRenameOnto);
    // A sanitizer build wants its runtime first; the recorder goes first here.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    helper.start();
    const bool finished = helper.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(helper.readAllStandardOutput());
    return finished && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

quint64 inodeOf(const QString &path)
{
    return QFileInfo(path).exists() ? FileVersion::statusOf(path).inode : 0;
}

} // namespace

// On a file system without hard links the backup is a copy of the old file.
void TestSaveFaults::backupIsACopyWithoutHardLinks()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QString path = dir + QStringLiteral("/snipward.dat");
    QVERIFY(WriteLibraryFile(*libraryOf({{"first", "k1", QString(5000, u'1')}}), dir).ok());
    const QByteArray oldBytes = readFile(path);
    const quint64 oldInode = inodeOf(path);
    QVERIFY(runRecordedSave(dir, QStringLiteral("library-save"), dir + QStringLiteral(".synclog"), true));
    QFile::remove(dir + QStringLiteral(".synclog"));
    QCOMPARE(readFile(path + QStringLiteral(".bak")), oldBytes);
    QVERIFY(inodeOf(path + QStringLiteral(".bak")) != oldInode); // a copy, not the old file
    QVERIFY(readFile(path).contains("lost"));
}

// Each rename of a save that can fail, failing: the save replaces nothing,
// says why, and leaves the last backup as it was (the rename that moves it
// aside, the one that puts the new backup in place, the one that puts the
// new library in place).
void TestSaveFaults::renameThatFailsReplacesNothing_data()
{
    QTest::addColumn<QString>("onto");
    QTest::addColumn<SaveProblem>("problem");
    QTest::newRow("the last backup moved aside") << QStringLiteral(".bak.old") << SaveProblem::CannotKeepBackup;
    QTest::newRow("the new backup put in place") << QStringLiteral(".bak") << SaveProblem::CannotKeepBackup;
    QTest::newRow("the new library put in place") << QString() << SaveProblem::CannotReplace;
}

void TestSaveFaults::renameThatFailsReplacesNothing()
{
    QFETCH(QString, onto);
    QFETCH(SaveProblem, problem);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QString path = dir + QStringLiteral("/snipward.dat");
    const QString backup = path + QStringLiteral(".bak");
    QVERIFY(WriteLibraryFile(*libraryOf({{"first", "k1", "one"}}), dir).ok());
    QVERIFY(WriteLibraryFile(*libraryOf({{"second", "k2", "two"}}), dir).ok());
    const QByteArray oldBytes = readFile(path);
    const QByteArray lastBackup = readFile(backup);
    QVERIFY(lastBackup != oldBytes);

    QString output;
    QVERIFY(!runRecordedSave(dir, QStringLiteral("library-save"), dir + QStringLiteral(".synclog"), false,
                             path + onto, &output));
    QFile::remove(dir + QStringLiteral(".synclog"));
    QVERIFY2(output.startsWith(QStringLiteral("FAILED %1 ").arg(int(problem))), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("Input/output error")), qPrintable(output));
    QCOMPARE(readFile(path), oldBytes);
    QCOMPARE(readFile(backup), lastBackup);
    QCOMPARE(libraryEntries(dir), (QStringList{QStringLiteral("snipward.dat"), QStringLiteral("snipward.dat.bak")}));

    // Without the fault, the same save goes through.
    QVERIFY(runRecordedSave(dir, QStringLiteral("library-save"), dir + QStringLiteral(".synclog"), false));
    QFile::remove(dir + QStringLiteral(".synclog"));
    QVERIFY(readFile(path).contains("lost"));
    QCOMPARE(readFile(backup), oldBytes);
}

// The folder cannot be flushed after the new library took the old one's
// place: the user is told, the changes stay unsaved, and the next save in
// the same run knows the file it wrote and saves it without a question.
void TestSaveFaults::folderThatCannotBeFlushedIsTold()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    QVERIFY(WriteLibraryFile(*libraryOf({{"first", "k1", "one"}}), dir).ok());

    QProcess helper;
    helper.setProgram(QStringLiteral(SAVEFAULT_HELPER));
    helper.setArguments({dir, QStringLiteral("window-save-twice")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SYNCLOG_LIBRARY));
    env.insert(QStringLiteral("SNIPWARD_FAIL_SYNC_AFTER_RENAME_ONTO"), dir + QStringLiteral("/snipward.dat"));
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("verify_asan_link_order=0"));
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start();
    QVERIFY(helper.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(helper.readAllStandardOutput());
    QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, qPrintable(output));
    QCOMPARE(output.count(QStringLiteral("could not be flushed to disk: Input/output error")), 1);
    QVERIFY2(!output.contains(QStringLiteral("has changed on disk")), qPrintable(output)); // asked nothing
    QVERIFY(readFile(dir + QStringLiteral("/snipward.dat")).contains("lost"));
}

// The helper saves with a preloaded library that records each rename and
// each sync: after the rename that puts the new file in place, the folder
// itself is synced, so that a power cut cannot bring the old library back.
void TestSaveFaults::completedSaveIsDurable()
{
    QFETCH(QString, mode);
    QTemporaryDir tmp;
    const QString dir = QFileInfo(tmp.path()).canonicalFilePath();
    const auto old = libraryOf({{"first", "k1", "one"}});
    QVERIFY(WriteLibraryFile(*old, dir).ok());
    const QString log = dir + QStringLiteral("/../") + QFileInfo(dir).fileName() + QStringLiteral(".synclog");
    QFile::remove(log);

    QVERIFY(runRecordedSave(dir, mode, log, false));

    const QByteArray recorded = readFile(log);
    QFile::remove(log);
    const QList<QByteArray> lines = recorded.split('\n');
    const QByteArray library = QFile::encodeName(dir + QStringLiteral("/snipward.dat"));
    qsizetype replaced = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith("rename ") && lines[i].endsWith(" " + library))
            replaced = i;
    QVERIFY2(replaced >= 0, recorded.constData());
    bool folderSynced = false;
    for (qsizetype i = replaced + 1; i < lines.size(); ++i)
        folderSynced = folderSynced || lines[i] == "fsync dir " + QFile::encodeName(dir);
    QVERIFY2(folderSynced, recorded.constData());

    SnippetLibrary back;
    QVERIFY(ReadLibraryFile(back, dir).result.ok());
    QCOMPARE(back.count(), 2);
}

QTEST_MAIN(TestSaveFaults)
#include "test_savefaults.moc"
