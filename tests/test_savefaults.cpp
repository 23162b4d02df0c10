// Saving when things go wrong: the disk runs full part-way (simulated, and on
// a real small filesystem where mounting one is permitted), a folder has
// taken the place of snipward.dat, the process is killed between writing the
// new file and putting it in place. After each, the file on disk is the old
// library or the whole new one, never a mix; the user was told; and the
// changes stay unsaved (Dirty) until a save completes.

#include "support/mainfixture.h"
#include "support/savefaults.h"
#include "ui/main/messages.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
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

// What is in the program's folder besides the settings file.
QStringList libraryEntries(const QString &dir)
{
    QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    entries.removeAll(QStringLiteral("SnipWard.conf"));
    entries.removeAll(QStringLiteral("lost+found"));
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

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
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
        direct.loadContent(contentFromTriples(oldRecords(fault)));
        direct.appendSnippet({QStringLiteral("added"), QStringLiteral("new"), addedCode});
    } else {
        frmMain &w = f.openShown();
        lib = &f.ctx->library;
        f.ctx->editMode = EditMode::New;
        w.storeFromEditor(QStringLiteral("added"), QStringLiteral("new"), addedCode);
        QVERIFY(lib->isDirty());
    }
    const QByteArray newBytes = serializeLibrary(lib->content());

    QString directMessage; // what the user is told of WriteLibraryFile's failure
    SaveFileFactory faults;  // the save file, failing as the fault says
    auto save = [&]() -> bool {
        if (f.ctx)
            f.ctx->saveFile = faults;
        switch (path) {
        case Path::WriteLibraryFile: {
            const SaveOutcome s = WriteLibraryFile(direct, dir, faults);
            directMessage = s ? saveFailureText(*s) : QString();
            return !s;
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
        faults = test::faultySaves({.writeFailsAfter = qint64(stopAt * double(newBytes.size()))});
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
    QCOMPARE(libraryEntries(dir), QStringList{QStringLiteral("snipward.dat")});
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
    QVERIFY(!WriteLibraryFile(*old, dir));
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
    QVERIFY(!ReadLibraryFile(read, dir).failure);
    QCOMPARE(read.content().snippets, old->content().snippets);
    QCOMPARE(read.lastIndex(), old->lastIndex());
    read.appendSnippet({QStringLiteral("after"), QString(), QStringLiteral("x")});
    QVERIFY(!WriteLibraryFile(read, dir));
    SnippetLibrary again;
    QVERIFY(!ReadLibraryFile(again, dir).failure);
    QCOMPARE(again.content().snippets, read.content().snippets);
}

QTEST_MAIN(TestSaveFaults)
#include "test_savefaults.moc"
