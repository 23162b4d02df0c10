// SPDX-License-Identifier: GPL-3.0-or-later
// The library file: its bytes, reading what others wrote, and safe saving.

#include "support/files.h"
#include "library/base/posixfile.h"
#include "library/file/libraryfile.h"
#include "library/model/codepage.h"
#include "support/library.h"
#include "support/readfaults.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QLockFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include "library/sync/librarylock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ctime>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace snip;
using namespace snip::test;

namespace {

// The file a save writes, on a disk that fills up: writing stops after the
// given number of bytes and then fails, as a full disk would.
class FullDiskTarget : public LibrarySaveFile
{
public:
    FullDiskTarget(const QString &path, qint64 room) : LibrarySaveFile(path), m_room(room) {}

    qint64 write(const char *data, qint64 size) override
    {
        if (m_room <= 0) {
            m_full = true;
            return -1;
        }
        const qint64 n = LibrarySaveFile::write(data, std::min(size, m_room));
        if (n > 0)
            m_room -= n;
        return n;
    }
    QString errorString() const override
    {
        return m_full ? QStringLiteral("No space left on device") : LibrarySaveFile::errorString();
    }

private:
    qint64 m_room;
    bool m_full = false;
};

SaveFileFactory fullDiskAfter(qint64 bytes)
{
    return [bytes](const QString &path) { return std::make_unique<FullDiskTarget>(path, bytes); };
}

// The real save file, whose first write waits until the test lets it go on.
struct HeldWrite
{
    QSemaphore writing; // released once the save has begun to write
    QSemaphore goOn;
};

class HeldSaveFile : public LibrarySaveFile
{
public:
    HeldSaveFile(const QString &path, std::shared_ptr<HeldWrite> gate) : LibrarySaveFile(path), m_gate(std::move(gate))
    {
    }
    qint64 write(const char *data, qint64 size) override
    {
        if (!m_held) {
            m_held = true;
            m_gate->writing.release();
            m_gate->goOn.acquire();
        }
        return LibrarySaveFile::write(data, size);
    }

private:
    std::shared_ptr<HeldWrite> m_gate;
    bool m_held = false;
};

SaveFileFactory heldSaves(std::shared_ptr<HeldWrite> gate)
{
    return [gate](const QString &path) { return std::make_unique<HeldSaveFile>(path, gate); };
}

// True once the clock the file system stamps changes with has moved past
// the file's last change: a change from now on shows in its times.
bool clockPassed(const QString &path)
{
    struct stat st;
    struct timespec now;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0
        && nanoseconds(now) > nanoseconds(st.st_ctim);
}

// Sets the file's modification time an hour back (its content stays).
bool touchBack(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
        && test::setFileTimes(f, QDateTime::currentDateTime().addSecs(-3600));
}

// Reads the real file, and writes other bytes of the same size over it
// while it is being read: after the first piece read, on the first read
// only or on every read of it from its start.
class WrittenWhileRead : public QFile
{
public:
    WrittenWhileRead(const QString &path, std::function<QByteArray(int)> version, bool everyRead)
        : QFile(path), m_version(std::move(version)), m_everyRead(everyRead)
    {
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const bool fromStart = pos() == 0;
        const qint64 n = QFile::readData(data, std::min<qint64>(maxSize, 4096));
        if (fromStart && (m_everyRead || m_writes == 0)) {
            QFile other(fileName());
            const QByteArray bytes = m_version(++m_writes);
            if (!other.open(QIODevice::ReadWrite) || other.write(bytes) != bytes.size())
                qFatal("cannot write %s", qPrintable(fileName()));
        }
        return n;
    }

private:
    std::function<QByteArray(int)> m_version;
    bool m_everyRead;
    int m_writes = 0;
};

quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

QStringList filesIn(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TestLibraryFile : public QObject
{
    Q_OBJECT
private slots:
    void saveThroughASymbolicLink();
    void bytesOfSmallLibraries_data();
    void bytesOfSmallLibraries();
    void everyByteSurvivesReadAndSave();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void unencodableCharacters();
    void filesThatEndEarlyOrRunOn_data();
    void filesThatEndEarlyOrRunOn();
    void largeFilesReadExactly_data();
    void largeFilesReadExactly();
    void largeFileChangedAfterReading_data();
    void largeFileChangedAfterReading();
    void saveWaitsForAnotherSave_data();
    void saveWaitsForAnotherSave();
    void shortTextInLongFormIsSavedShort();
    void anyStampLoads();
    void missingFileIsCreatedEmpty();
    void savingBlankLibraryWritesEighteenBytes();
    void shrunkLibraryLeavesNoOldBytes();
    void unreadableFileIsSetAside_data();
    void unreadableFileIsSetAside();
    void failedSaveKeepsOldFileAndDirty();
    void folderInPlaceOfFile();
    void saveKeepsPermissions();

    // Nothing stored is lost
    void codePageMatchesQtWindows1252();
    void changedOnDiskIsNotReplacedUnasked();
    void touchedButUnchangedFileIsReplaced();
    void touchedLibraryInPiecesIsReplaced_data();
    void touchedLibraryInPiecesIsReplaced();
    void changeKeepingSizeAndTimeIsNoticed_data();
    void changeKeepingSizeAndTimeIsNoticed();
    void writeWhileReadingIsNoticed_data();
    void writeWhileReadingIsNoticed();
    void readInTheTickOfTheLastChangeIsMarked();
    void readAheadIsTakenByTheRead();
    void removedFileIsCreatedAnew();
    void saveKeepsReplacedLibraryAsBackup();
    void fileThatEndsEarlyIsKeptBeside_data();
    void fileThatEndsEarlyIsKeptBeside();
    void readFailingPartWayIsNotReplacedUnasked();
    void lockMarksTheLibraryOpen();
};

void TestLibraryFile::bytesOfSmallLibraries_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QList<QStringList>>("records");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("one blank snippet, empty index")
        << 0 << QList<QStringList>{{"", "", ""}} << kStamp + hex("0000" "0000" "0000" "0000");
    QTest::newRow("one blank snippet, index 0")
        << 2 << QList<QStringList>{{"", "", ""}} << kStamp + hex("0200" "0000" "0000" "0000" "0000");
    QTest::newRow("abc, empty keywords, x")
        << 2 << QList<QStringList>{{"abc", "", "x"}} << kStamp + hex("0200" "0000" "0300616263" "0000" "010078");
    QTest::newRow("two snippets, CR LF in code")
        << 2 << QList<QStringList>{{"a", "k", "1\r\n2"}, {"", "", ""}}
        << kStamp + hex("0200" "0100" "010061" "01006b" "0400310d0a32" "0000" "0000" "0000");
}

void TestLibraryFile::bytesOfSmallLibraries()
{
    QFETCH(int, tag);
    QFETCH(QList<QStringList>, records);
    QFETCH(QByteArray, bytes);

    LibraryContent lib;
    lib.snippets.clear();
    for (const QStringList &r : records)
        lib.snippets.push_back({r[0], r[1], r[2]});
    lib.lastIndex = tag == 0 ? TaggedIndex{} : TaggedIndex::of(int(records.size()) - 1);
    QCOMPARE(serializeLibrary(lib), bytes);

    LibraryContent read;
    read.fileStamp = "old";
    const ParseResult r = parseLibrary(bytes, read);
    QVERIFY(r.readable());
    QVERIFY(!r.cut);
    QCOMPARE(read.lastIndex, lib.lastIndex);
    QCOMPARE(read.snippets, lib.snippets);
    QCOMPARE(read.fileStamp, QStringLiteral("-04/25/99-"));
}

void TestLibraryFile::everyByteSurvivesReadAndSave()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QCOMPARE(encodeAnsi(decodeAnsi(all)), all);
    // The five bytes the code page leaves undefined keep their own numbers.
    QCOMPARE(decodeAnsi(hex("818d8f909d")), QString::fromUtf16(u"\u0081\u008d\u008f\u0090\u009d"));
    QCOMPARE(decodeAnsi(hex("80")), QString::fromUtf16(u"\u20ac"));
    // Decoded in blocks of bytes and the rest one by one: the same at every
    // offset and length.
    for (int from = 0; from < 40; ++from) {
        for (int length : {0, 1, 15, 16, 17, 33, 200}) {
            const QByteArray piece = (all + all).mid(0x70 + from, length);
            QString oneByOne;
            for (char c : piece)
                oneByOne.append(QChar(ansiCharacter(uchar(c))));
            QCOMPARE(decodeAnsi(piece), oneByOne);
        }
    }

    // A file written elsewhere, with every byte value in each text.
    QByteArray file = kStamp + hex("0200" "0000");
    for (int t = 0; t < 3; ++t)
        file += hex("0001") + all;
    LibraryContent lib;
    QVERIFY(parseLibrary(file, lib).readable());
    QCOMPARE(serializeLibrary(lib), file);

    // Through the program's own reading and saving.
    QTemporaryDir dir;
    writeFile(libraryPath(dir.path()), file);
    SnippetLibrary kept;
    QVERIFY(ReadLibraryFile(kept, dir.path()).result.ok());
    QCOMPARE(test::contentOf(kept).snippets, lib.snippets);
    QVERIFY(WriteLibraryFile(kept, dir.path()).ok());
    QCOMPARE(readFile(libraryPath(dir.path())), file);
}

void TestLibraryFile::textsRoundTrip_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("32767") << 32767;
    QTest::newRow("65534: the largest plain length") << 65534;
    QTest::newRow("65535: the first long length") << 65535;
    QTest::newRow("200000") << 200000;
}

void TestLibraryFile::textsRoundTrip()
{
    QFETCH(int, length);
    QString code;
    for (int i = 0; i < length; ++i)
        code.append(i % 50 == 49 ? QStringLiteral("\r\n").at(i % 2) : QChar(u'a' + i % 26));
    const LibraryContent lib = test::contentOf({{"t", "", code}, {"", "k", ""}});
    const QByteArray bytes = serializeLibrary(lib);
    QCOMPARE(bytes.size(), 14 + 2 + 1 + 2 + (length < 65535 ? 2 : 6) + length + 2 + 2 + 1 + 2);
    LibraryContent back;
    const ParseResult r = parseLibrary(bytes, back);
    QVERIFY(r.readable());
    QVERIFY(!r.cut);
    QCOMPARE(back.snippets, lib.snippets);
    QCOMPARE(serializeLibrary(back), bytes);
    // As the library keeps them: the bytes read, saved from where they lie.
    StoredContent stored;
    QVERIFY(parseLibrary(bytes, stored).readable());
    SnippetLibrary kept;
    kept.loadContent(std::move(stored));
    QCOMPARE(kept.snippet(0).Code, code);
    QCOMPARE(bytesSaved(kept), bytes);
    // Made in the program: encoded as a save goes.
    QCOMPARE(bytesSaved(*libraryOf(lib.snippets)), bytes);
    // Made in the program and sorted in between two snippets that lie in
    // the file one after the other (whose bytes go out as one run).
    StoredContent fromFile;
    QVERIFY(parseLibrary(serializeLibrary(contentFromTriples({{"a", "", "read"}, {"c", "k", "read too"}})), fromFile)
                .readable());
    SnippetLibrary mixed;
    mixed.loadContent(std::move(fromFile));
    mixed.appendSnippet({"b", "", code});
    mixed.sortByTitle();
    QCOMPARE(mixed.title(1), QStringLiteral("b"));
    QCOMPARE(bytesSaved(mixed), serializeLibrary(contentOf(mixed)));
}

void TestLibraryFile::unencodableCharacters()
{
    const auto lib = libraryOf({{"ok \u20ac", "", ""}, {"x", "", QString::fromUtf16(u"Greek \u03b1 and \U0001F600")}});
    QCOMPARE(firstUnencodableSnippet(*lib), 1);
    // Each character the code page lacks becomes one question mark.
    QCOMPARE(encodeAnsi(lib->snippet(1).Code), QByteArray("Greek ? and ?"));
    // Kept as they were typed until a save writes them; the rest as bytes.
    QCOMPARE(lib->snippet(1).Code, QString::fromUtf16(u"Greek \u03b1 and \U0001F600"));
    QCOMPARE(bytesSaved(*lib), serializeLibrary(contentOf(*lib)));
    QVERIFY(bytesSaved(*lib).contains("\x01\x00x\x00\x00\x0d\x00Greek ? and ?"));
    SnippetRecord plain = lib->snippet(1);
    plain.Code = "plain";
    lib->replaceSnippet(1, plain);
    QCOMPARE(firstUnencodableSnippet(*lib), -1);
}

void TestLibraryFile::filesThatEndEarlyOrRunOn_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("lastCode");
    QTest::addColumn<bool>("cut");

    QTest::newRow("empty file") << QByteArray() << 0 << QStringList{""} << "" << false;
    QTest::newRow("stamp only") << kStamp << 0 << QStringList{""} << "" << false;
    QTest::newRow("index 2, one record") << kStamp + hex("0200" "0200" "010041" "0000" "0000") << 2
                                         << QStringList{"A", "", ""} << "" << false;
    QTest::newRow("text cut by the end keeps its bytes")
        << kStamp + hex("0200" "0000" "010041" "0000" "0a00" "616263") << 2 << QStringList{"A"} << "abc" << true;
    QTest::newRow("length cut in half") << kStamp + hex("0200" "0000" "010041" "00") << 2 << QStringList{"A"} << ""
                                        << true;
    QTest::newRow("bytes after the last record")
        << kStamp + hex("0000" "010041" "0000" "010063" "deadbeef") << 0 << QStringList{"A"} << "c" << false;
}

void TestLibraryFile::filesThatEndEarlyOrRunOn()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, tag);
    QFETCH(QStringList, titles);
    QFETCH(QString, lastCode);
    QFETCH(bool, cut);

    LibraryContent lib;
    const ParseResult r = parseLibrary(bytes, lib);
    QVERIFY(r.readable());
    QCOMPARE(r.cut, cut);
    QCOMPARE(int(lib.lastIndex.tag), tag);
    QCOMPARE(qsizetype(lib.snippets.size()), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        QCOMPARE(lib.snippets[size_t(i)].Title, titles[i]);
    QCOMPARE(lib.snippets.back().Code, lastCode);

    // What was read survives a save and a second read unchanged.
    LibraryContent again;
    QVERIFY(parseLibrary(serializeLibrary(lib), again).readable());
    QCOMPARE(again.snippets, lib.snippets);
    QCOMPARE(again.lastIndex, lib.lastIndex);
}

void TestLibraryFile::anyStampLoads()
{
    const QByteArray body = hex("0200" "0000" "0300616263" "0000" "010078");
    LibraryContent a, b;
    QVERIFY(parseLibrary(kStamp + body, a).readable());
    QVERIFY(parseLibrary(hex("00ff0102030405060708") + body, b).readable());
    QCOMPARE(b.snippets, a.snippets);
    QCOMPARE(b.fileStamp.size(), 10);

    QTemporaryDir dir;
    writeFile(dir.filePath("snipward.dat"), hex("00ff0102030405060708") + body);
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QCOMPARE(readFile(dir.filePath("snipward.dat")), kStamp + body);
    QCOMPARE(lib.fileStamp(), QStringLiteral("-04/25/99-"));
}

void TestLibraryFile::missingFileIsCreatedEmpty()
{
    QTemporaryDir dir;
    SnippetLibrary lib;
    lib.appendSnippet({"left", "over", ""}); // and sets the changed flag
    const ReadOutcome r = ReadLibraryFile(lib, dir.path());
    QVERIFY(r.result.ok());
    QVERIFY(QFile::exists(dir.filePath("snipward.dat")));
    QCOMPARE(readFile(dir.filePath("snipward.dat")), QByteArray());
    QVERIFY(lib.lastIndex().isEmpty());
    QCOMPARE(lib.count(), 1);
    QCOMPARE(lib.snippet(0), SnippetRecord{});
    QVERIFY(lib.isDirty()); // reading leaves it alone
}

void TestLibraryFile::savingBlankLibraryWritesEighteenBytes()
{
    QTemporaryDir dir;
    SnippetLibrary lib;
    ReadLibraryFile(lib, dir.path());
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QVERIFY(!lib.isDirty());
    QCOMPARE(readFile(dir.filePath("snipward.dat")), kStamp + hex("0000" "0000" "0000" "0000"));
}

void TestLibraryFile::shrunkLibraryLeavesNoOldBytes()
{
    QTemporaryDir dir;
    auto lib = libraryOf({{"first", "k", QString(500, u'x')}, {"second", "", "y"}});
    QVERIFY(WriteLibraryFile(*lib, dir.path()).ok());
    lib = libraryOf({{"a", "", ""}});
    QVERIFY(WriteLibraryFile(*lib, dir.path()).ok());
    QCOMPARE(readFile(dir.filePath("snipward.dat")), kStamp + hex("0200" "0000" "010061" "0000" "0000"));
    // Nothing else is left beside the library but the one it replaced.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"snipward.dat", "snipward.dat.bak"}));
}

void TestLibraryFile::unreadableFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("unknown tag") << kStamp + hex("0800" "0000" "010041");
    QTest::newRow("negative index") << kStamp + hex("0200" "ffff" "010041");
    QTest::newRow("index beyond the limit") << kStamp + hex("0200" "ff7f" "010041");
    QTest::newRow("32-bit index beyond the limit") << kStamp + hex("0300" "00000100" "010041");
}

void TestLibraryFile::unreadableFileIsSetAside()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    writeFile(path, bytes);
    SnippetLibrary lib;
    const ReadOutcome r = ReadLibraryFile(lib, dir.path());
    QVERIFY(r.result.failed());
    QCOMPARE(r.result->what, ReadProblem::NotALibrary);
    // What the user is told: which file, and why it is no library.
    QCOMPARE(r.result->detail, path);
    QVERIFY(!r.parsed.readable());
    QCOMPARE(readFile(r.asidePath), bytes);
    QCOMPARE(readFile(path), QByteArray());
    QCOMPARE(lib.count(), 1);
    QCOMPARE(lib.snippet(0), SnippetRecord{});

    // A second unreadable file does not replace the first one set aside.
    writeFile(path, bytes + "2");
    const ReadOutcome second = ReadLibraryFile(lib, dir.path());
    QVERIFY(second.asidePath != r.asidePath);
    QCOMPARE(readFile(r.asidePath), bytes);
    QCOMPARE(readFile(second.asidePath), bytes + "2");
}

void TestLibraryFile::failedSaveKeepsOldFileAndDirty()
{
    QTemporaryDir dir;
    auto lib = libraryOf({{"old", "", "kept"}});
    QVERIFY(WriteLibraryFile(*lib, dir.path()).ok());
    const QByteArray before = readFile(dir.filePath("snipward.dat"));

    lib = libraryOf({{"new", "", QString(5000, u'n')}, {"more", "", ""}});
    test::markChanged(*lib);
    for (qint64 after : {qint64(0), qint64(5), qint64(3000)}) {
        const SaveOutcome s = WriteLibraryFile(*lib, dir.path(), fullDiskAfter(after));
        QVERIFY(s.failed());
        QCOMPARE(s->what, SaveProblem::CannotWrite);
        QCOMPARE(s->detail, dir.filePath("snipward.dat"));
        QVERIFY(lib->isDirty());
        QCOMPARE(readFile(dir.filePath("snipward.dat")), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"snipward.dat"});
    }
}

void TestLibraryFile::folderInPlaceOfFile()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("snipward.dat"));
    SnippetLibrary lib;
    const ReadOutcome r = ReadLibraryFile(lib, dir.path());
    QVERIFY(r.result.failed());
    QVERIFY(r.result->what != ReadProblem::NotALibrary); // failed, nothing set aside
    QCOMPARE(r.result->detail, dir.filePath("snipward.dat"));
    QCOMPARE(lib.count(), 1);

    test::markChanged(lib);
    const SaveOutcome s = WriteLibraryFile(lib, dir.path());
    QVERIFY(s.failed());
    QCOMPARE(s->what, SaveProblem::FolderInTheWay);
    QVERIFY(lib.isDirty());
    QVERIFY(QFileInfo(dir.filePath("snipward.dat")).isDir());
}

void TestLibraryFile::saveKeepsPermissions()
{
    QTemporaryDir dir;
    if (!test::modesKept(dir.path()))
        QSKIP("the file system here keeps no modes");
    const QString path = dir.filePath("snipward.dat");
    const auto lib = libraryOf({{"a", "", ""}});
    QVERIFY(WriteLibraryFile(*lib, dir.path()).ok());
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, perms));
    QVERIFY(WriteLibraryFile(*lib, dir.path()).ok());
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), perms & ~(QFile::ReadUser | QFile::WriteUser));
}

// The code page against an independent reference: Qt's own windows-1252
// codec (ICU's table). Every byte decodes to the same character, and every
// character the table holds encodes to the same byte; the characters of
// 80..9F that the code page lacks are refused by both.
void TestLibraryFile::codePageMatchesQtWindows1252()
{
    QStringDecoder reference("windows-1252", QStringConverter::Flag::Stateless);
    if (!reference.isValid())
        QSKIP("this Qt has no windows-1252 codec");
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        const QString theirs = reference.decode(QByteArrayView(&byte, 1));
        const QString ours = decodeAnsi(&byte, 1);
        QVERIFY2(theirs == ours, qPrintable(QStringLiteral("byte %1: U+%2, Qt says U+%3")
                                               .arg(b, 2, 16, QChar(u'0'))
                                               .arg(ours.isEmpty() ? 0 : ours[0].unicode(), 4, 16, QChar(u'0'))
                                               .arg(theirs.isEmpty() ? 0 : theirs[0].unicode(), 4, 16, QChar(u'0'))));
        QStringEncoder encoder("windows-1252", QStringConverter::Flag::Stateless);
        const QByteArray back = encoder.encode(theirs);
        QVERIFY(!encoder.hasError());
        QCOMPARE(back, QByteArray(1, byte));
        QCOMPARE(encodeAnsi(theirs), back);
    }
    // The C1 controls that windows-1252 puts other characters in place of.
    for (char16_t c = 0x80; c <= 0x9F; ++c) {
        const QString one(QChar{c});
        QStringEncoder encoder("windows-1252", QStringConverter::Flag::Stateless);
        (void)QByteArray(encoder.encode(one));
        QCOMPARE(isAnsiEncodable(one), !encoder.hasError());
    }
}

// Two copies read the same library; one saves. The other's save writes
// nothing until told to replace the file anyway.
void TestLibraryFile::changedOnDiskIsNotReplacedUnasked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    QVERIFY(WriteLibraryFile(*libraryOf({{"shared", "", "s"}}), dir.path()).ok());
    SnippetLibrary a, b;
    QVERIFY(ReadLibraryFile(a, dir.path()).result.ok());
    QVERIFY(ReadLibraryFile(b, dir.path()).result.ok());

    a.appendSnippet({"from A", "", "a"});
    QVERIFY(WriteLibraryFile(a, dir.path()).ok());
    const QByteArray saidA = readFile(path);

    b.appendSnippet({"from B", "", "b"});
    const SaveOutcome s = WriteLibraryFile(b, dir.path());
    QVERIFY(s.failed());
    QCOMPARE(s->what, SaveProblem::ChangedOnDisk);
    QVERIFY(needsConsent(s->what));
    QCOMPARE(s->detail, path);
    QCOMPARE(readFile(path), saidA);
    QVERIFY(b.isDirty());

    // A, which wrote the file, saves again without a question.
    a.appendSnippet({"again A", "", ""});
    QVERIFY(WriteLibraryFile(a, dir.path()).ok());
    const QByteArray saidA2 = readFile(path);
    QVERIFY(WriteLibraryFile(b, dir.path()).failed());

    // Told to replace it: B's library, and A's last one kept as the backup.
    QVERIFY(WriteLibraryFile(b, dir.path(), {}, Replace::Anyway).ok());
    QVERIFY(!b.isDirty());
    QCOMPARE(readFile(path), serializeLibrary(test::contentOf(b)));
    QCOMPARE(readFile(path + ".bak"), saidA2);
    // Now A is the one to be asked.
    a.appendSnippet({"late A", "", ""});
    QCOMPARE(WriteLibraryFile(a, dir.path())->what, SaveProblem::ChangedOnDisk);
}

// A file whose status changed but whose bytes did not (touched, its mode
// changed) is no reason to ask.
void TestLibraryFile::touchedButUnchangedFileIsReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    QVERIFY(WriteLibraryFile(*libraryOf({{"t", "", ""}}), dir.path()).ok());
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(test::setFileTimes(f, QDateTime::currentDateTime().addSecs(-3600)));
    f.close();
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());

    // The same bytes written anew by something else (a new inode, the same
    // content) are no reason either; other bytes of the same size are.
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    const QByteArray bytes = readFile(path);
    QVERIFY(QFile::remove(path));
    writeFile(path, bytes);
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QByteArray other = readFile(path);
    other[other.size() - 1] = 'x';
    QVERIFY(QFile::remove(path));
    writeFile(path, other);
    QCOMPARE(WriteLibraryFile(lib, dir.path())->what, SaveProblem::ChangedOnDisk);
}

// Touched after this copy saved or read it, a library whose bytes went by
// in several pieces (texts long enough to be written straight from where
// they lie, a file read a piece at a time) is still known by its content.
void TestLibraryFile::touchedLibraryInPiecesIsReplaced_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("longTexts");
    QTest::newRow("saved, some 150 KB") << false << 1;
    QTest::newRow("read, some 1.5 MB") << true << 14;
}

void TestLibraryFile::touchedLibraryInPiecesIsReplaced()
{
    QFETCH(bool, read);
    QFETCH(int, longTexts);
    QTemporaryDir dir;
    const QString path = libraryPath(dir.path());
    std::vector<SnippetRecord> records;
    for (int i = 0; i < 200; ++i)
        records.push_back({QStringLiteral("T%1").arg(i), QStringLiteral("k"), QString(250, QChar(u'a' + i % 26))});
    for (int i = 0; i < longTexts; ++i)
        records.push_back({QStringLiteral("long %1").arg(i), QString(), QString(100000, QChar(u'A' + i % 26))});
    const auto lib = libraryOf(records);
    if (read)
        writeFile(path, serializeLibrary(contentOf(records)));
    else
        QVERIFY(WriteLibraryFile(*lib, dir.path()).ok());
    QVERIFY(QFileInfo(path).size() > (read ? 1400000 : 140000));
    if (read)
        QVERIFY(ReadLibraryFile(*lib, dir.path()).result.ok());
    for (int save = 0; save < 2; ++save) {
        QVERIFY(touchBack(path));
        test::markChanged(*lib);
        const SaveOutcome s = WriteLibraryFile(*lib, dir.path());
        QVERIFY2(s.ok(), s.ok() ? "" : qPrintable(QStringLiteral("save %1: problem %2").arg(save).arg(int(s->what))));
    }
}

// Bytes changed in place, the size the same, the modification time put
// back as it was (as tools that keep times do): the inode's change time
// still shows it, and the save asks. Read or saved right before, the
// change may come within the same step of the file system's clock, with
// the same times; where the file system's times are coarse (FAT, exFAT:
// no change time of its own, the last write in whole steps) it always
// may: the save compares the content then.
void TestLibraryFile::changeKeepingSizeAndTimeIsNoticed_data()
{
    QTest::addColumn<QString>("known");
    QTest::newRow("read once the clock moved on") << QStringLiteral("read later");
    QTest::newRow("read right after the file was written") << QStringLiteral("read");
    QTest::newRow("saved by this copy right before") << QStringLiteral("saved");
}

void TestLibraryFile::changeKeepingSizeAndTimeIsNoticed()
{
    QFETCH(QString, known);
    QTemporaryDir dir;
    const QString path = libraryPath(dir.path());
    writeFile(path, serializeLibrary(contentFromTriples({{"mine", "", "kept"}, {"two", "", "2"}})));
    if (known == u"read later")
        QTRY_VERIFY(clockPassed(path));
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    if (known == u"saved") {
        test::markChanged(lib);
        QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    }
    struct stat was;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &was) == 0);
    QByteArray other = readFile(path);
    other.replace("kept", "lost");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QCOMPARE(f.write(other), other.size());
    f.close();
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
    struct stat now;
    QVERIFY(::stat(QFile::encodeName(path).constData(), &now) == 0);
    QCOMPARE(nanoseconds(now.st_mtim), nanoseconds(was.st_mtim));
    QCOMPARE(now.st_size, was.st_size);

    lib.appendSnippet({"new", "", ""});
    const SaveOutcome s = WriteLibraryFile(lib, dir.path());
    QVERIFY(s.failed());
    QCOMPARE(s->what, SaveProblem::ChangedOnDisk);
    QCOMPARE(readFile(path), other);
}

// Another program writes the library while this one reads it: the read
// notices and reads it again; what it keeps is one version whole, or else
// the save asks before it replaces the file.
void TestLibraryFile::writeWhileReadingIsNoticed_data()
{
    QTest::addColumn<bool>("everyRead");
    QTest::newRow("written during the first read") << false;
    QTest::newRow("written during every read") << true;
}

void TestLibraryFile::writeWhileReadingIsNoticed()
{
    QFETCH(bool, everyRead);
    QTemporaryDir dir;
    const QString path = libraryPath(dir.path());
    // Versions of the same size, each letter its own throughout.
    auto version = [](int v) {
        std::vector<SnippetRecord> records;
        for (int i = 0; i < 4; ++i)
            records.push_back({QStringLiteral("T%1").arg(i), QString(), QString(5000, QChar(u'a' + v))});
        return serializeLibrary(contentOf(records));
    };
    writeFile(path, version(0));
    QVERIFY(touchBack(path)); // a write from now on shows in the times
    SnippetLibrary lib;
    const ReadOutcome r = ReadLibraryFile(lib, dir.path(), [&](const QString &p) {
        return std::make_unique<WrittenWhileRead>(p, version, everyRead);
    });
    QVERIFY(r.result.ok());
    QCOMPARE(lib.count(), 4);
    if (!everyRead) {
        // Read again: the new version whole, which the save may replace.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(lib.snippet(i).Code, QString(5000, u'b'));
        test::markChanged(lib);
        QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
        return;
    }
    // Written on every read: what was read is not what the file holds.
    const QByteArray there = readFile(path);
    test::markChanged(lib);
    const SaveOutcome s = WriteLibraryFile(lib, dir.path());
    QVERIFY(s.failed());
    QCOMPARE(s->what, SaveProblem::ChangedOnDisk);
    QCOMPARE(readFile(path), there);
}

// A file read in the same tick of the coarse clock (the one the file
// system stamps changes with) as its last change may change again unseen
// by its times: the read marks it raced, so that a save compares the
// content. Where the file system stamps changes more finely than that
// clock, or more coarsely (FAT, exFAT: there every save compares the
// content, changeKeepingSizeAndTimeIsNoticed), the case never comes up.
void TestLibraryFile::readInTheTickOfTheLastChangeIsMarked()
{
    QTemporaryDir dir;
    const QString path = libraryPath(dir.path());
    const QByteArray bytes = serializeLibrary(contentFromTriples({{"tick", "", "of the clock"}}));
    int sameTick = 0;
    for (int attempt = 0; attempt < 200 && sameTick < 3; ++attempt) {
        // The first change in a new tick of that clock: a file system that
        // stamps changes finely once their times were looked at still
        // stamps that one with the coarse clock.
        struct timespec tick, moved;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &tick);
        do
            ::clock_gettime(CLOCK_REALTIME_COARSE, &moved);
        while (nanoseconds(moved) == nanoseconds(tick));
        // A new file, written without a look at its times in between (as
        // QFile's open takes).
        QFile::remove(path);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
        ::close(fd);
        QVERIFY(written);
        SnippetLibrary lib;
        QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
        struct timespec now;
        struct stat st;
        QCOMPARE(::clock_gettime(CLOCK_REALTIME_COARSE, &now), 0);
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        if (nanoseconds(now) != nanoseconds(st.st_ctim))
            continue; // the clock moved on meanwhile: the times would show a later write
        ++sameTick;
        QVERIFY(lib.fileState().version.raced);
    }
    if (sameTick == 0)
        QSKIP("the file system stamps changes more finely or more coarsely than the coarse clock here");
}

// The bytes read ahead while the program starts are what the start-up's
// read finds, once: the file as it was then, and a change after that is
// asked about. A file the read ahead could not open, or another folder's,
// leaves the read to ReadLibraryFile itself.
void TestLibraryFile::readAheadIsTakenByTheRead()
{
    QTemporaryDir dir, other, another;
    const QString path = libraryPath(dir.path());
    const QByteArray bytes = serializeLibrary(contentFromTriples({{"ahead", "", "read early"}}));
    writeFile(path, bytes);
    QVERIFY(touchBack(path)); // a write from now on shows in the times
    {
        LibraryReadAhead ahead(dir.path());
        SnippetLibrary lib;
        QVERIFY(ReadLibraryFile(lib, dir.path(), {}, &ahead).result.ok());
        QCOMPARE(lib.title(0), QStringLiteral("ahead"));
        // The same size, other bytes: what the read ahead found no longer holds.
        QByteArray changed = bytes;
        changed.replace("early", "later");
        writeFile(path, changed);
        SnippetLibrary again; // taken once: this one reads the file now
        QVERIFY(ReadLibraryFile(again, dir.path(), {}, &ahead).result.ok());
        QCOMPARE(again.snippet(0).Code, QStringLiteral("read later"));
        test::markChanged(lib);
        QCOMPARE(WriteLibraryFile(lib, dir.path())->what, SaveProblem::ChangedOnDisk);
    }
    {
        LibraryReadAhead elsewhere(other.path()); // no library there
        SnippetLibrary lib;
        QVERIFY(ReadLibraryFile(lib, dir.path(), {}, &elsewhere).result.ok());
        QCOMPARE(lib.snippet(0).Code, QStringLiteral("read later"));
    }
    {
        writeFile(libraryPath(another.path()), serializeLibrary(contentFromTriples({{"another", "", "library"}})));
        LibraryReadAhead elsewhere(another.path()); // another folder's library, read whole
        SnippetLibrary lib;
        QVERIFY(ReadLibraryFile(lib, dir.path(), {}, &elsewhere).result.ok());
        QCOMPARE(lib.snippet(0).Code, QStringLiteral("read later"));
    }
    {
        LibraryReadAhead missing(other.path());
        SnippetLibrary lib;
        lib.appendSnippet({"left", "over", ""});
        QVERIFY(ReadLibraryFile(lib, other.path(), {}, &missing).result.ok());
        QCOMPARE(lib.count(), 1);
        QCOMPARE(lib.snippet(0), SnippetRecord{});
        QCOMPARE(readFile(libraryPath(other.path())), QByteArray()); // a first start's empty file
    }
}

void TestLibraryFile::removedFileIsCreatedAnew()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    QVERIFY(WriteLibraryFile(*libraryOf({{"t", "", ""}}), dir.path()).ok());
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    QVERIFY(QFile::remove(path));
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QCOMPARE(readFile(path), serializeLibrary(test::contentOf(lib)));
}

// One generation of backup: each save keeps the library it replaces as
// snipward.dat.bak, a hard link to the old file where the file system
// allows.
void TestLibraryFile::saveKeepsReplacedLibraryAsBackup()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    const QString backup = path + ".bak";
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok()); // creates the empty file
    lib.appendSnippet({"one", "", "1"});
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QCOMPARE(readFile(backup), QByteArray()); // the empty file it replaced
    const QByteArray first = readFile(path);
    const quint64 firstInode = inodeOf(path);

    lib.appendSnippet({"two", "", "2"});
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QCOMPARE(readFile(backup), first);
    if (test::hardLinksWork(dir.path()))
        QCOMPARE(inodeOf(backup), firstInode); // the old file itself, linked
    const QByteArray second = readFile(path);

    lib.deleteSnippet(0);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QCOMPARE(readFile(backup), second);
    QCOMPARE(filesIn(dir), (QStringList{"snipward.dat", "snipward.dat.bak"}));

    // A save that fails leaves the backup of the last save as it was.
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path(), fullDiskAfter(3)).failed());
    QCOMPARE(readFile(backup), second);
    QCOMPARE(filesIn(dir), (QStringList{"snipward.dat", "snipward.dat.bak"}));
}

void TestLibraryFile::fileThatEndsEarlyIsKeptBeside_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("named");
    QTest::addColumn<int>("whole");
    QTest::newRow("cut inside the second snippet's code")
        << kStamp + hex("0200" "0200" "010041" "0000" "0000" "010042" "0000" "0a00" "6162") << 3 << 1;
    QTest::newRow("ends between snippets") << kStamp + hex("0200" "0200" "010041" "0000" "0000") << 3 << 1;
    QTest::newRow("cut in a length") << kStamp + hex("0200" "0000" "010041" "00") << 1 << 0;
    QTest::newRow("stamp only") << kStamp << 1 << 0;
}

void TestLibraryFile::fileThatEndsEarlyIsKeptBeside()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, named);
    QFETCH(int, whole);
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    writeFile(path, bytes);
    SnippetLibrary lib;
    const ReadOutcome r = ReadLibraryFile(lib, dir.path());
    QVERIFY(r.result.failed());
    QCOMPARE(r.result->what, ReadProblem::EndedEarly);
    QVERIFY(r.parsed.endedEarly());
    QCOMPARE(r.parsed.recordsNamed, named);
    QCOMPARE(r.parsed.wholeRecords, whole);
    QCOMPARE(r.parsed.size, qint64(bytes.size()));
    QCOMPARE(lib.count(), named); // read as far as it goes
    QCOMPARE(r.asidePath, path + ".incomplete");
    QCOMPARE(readFile(r.asidePath), bytes);
    QCOMPARE(readFile(path), bytes); // left in place until a save

    // The next start finds the same bytes kept already.
    SnippetLibrary again;
    QCOMPARE(ReadLibraryFile(again, dir.path()).asidePath, r.asidePath);
    QCOMPARE(filesIn(dir), (QStringList{"snipward.dat", "snipward.dat.incomplete"}));

    // The save replaces the library (no question: its bytes are kept) and
    // the kept bytes stay, through any number of saves.
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QCOMPARE(readFile(r.asidePath), bytes);

    // Other bytes that end early are kept under the next free name.
    writeFile(path, bytes.left(bytes.size() - 1));
    const ReadOutcome other = ReadLibraryFile(lib, dir.path());
    QCOMPARE(other.asidePath, path + ".incomplete-2");
    QCOMPARE(readFile(other.asidePath), bytes.left(bytes.size() - 1));
    QCOMPARE(readFile(r.asidePath), bytes);
}

// A read that fails part-way shows nothing of the file, and a save does not
// replace it unless told to.
void TestLibraryFile::readFailingPartWayIsNotReplacedUnasked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    const auto stored = libraryOf({{"a", "k", QString(100000, u'a')}, {"b", "", "b"}});
    QVERIFY(WriteLibraryFile(*stored, dir.path()).ok());
    const QByteArray bytes = readFile(path);

    SnippetLibrary lib;
    const ReadOutcome r = ReadLibraryFile(lib, dir.path(), test::readFailingAfter(70000));
    QVERIFY(r.result.failed());
    QCOMPARE(r.result->what, ReadProblem::CannotRead);
    QCOMPARE(r.result->reason, QStringLiteral("Input/output error"));
    QCOMPARE(lib.count(), 1);
    QCOMPARE(lib.snippet(0), SnippetRecord{});
    QCOMPARE(lib.fileState().knowledge, LibraryFileState::Knowledge::NotRead);

    lib.appendSnippet({"new", "", ""});
    const SaveOutcome s = WriteLibraryFile(lib, dir.path());
    QVERIFY(s.failed());
    QCOMPARE(s->what, SaveProblem::NotRead);
    QCOMPARE(s->reason, QStringLiteral("Input/output error"));
    QCOMPARE(readFile(path), bytes);
    QVERIFY(lib.isDirty());

    QVERIFY(WriteLibraryFile(lib, dir.path(), {}, Replace::Anyway).ok());
    QCOMPARE(readFile(path), serializeLibrary(test::contentOf(lib)));
    QCOMPARE(readFile(path + ".bak"), bytes);
    // Once written, it is the file this copy knows.
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
}

void TestLibraryFile::lockMarksTheLibraryOpen()
{
    QTemporaryDir dir;
    {
        LibraryLock first(dir.path());
        QCOMPARE(first.acquire(), LibraryLock::State::Held);
        QVERIFY(QFile::exists(dir.filePath("snipward.dat.lock")));
        LockHolds anotherCopy; // as another process's
        LibraryLock second(dir.path(), LockTimes::fromEnvironment(), MachineIdentity::thisMachine(), anotherCopy);
        QCOMPARE(second.acquire(), LibraryLock::State::HeldElsewhere);
        QCOMPARE(second.owner().pid, QCoreApplication::applicationPid());
        QCOMPARE(second.acquire(), LibraryLock::State::HeldElsewhere); // asks once
    }
    QVERIFY(!QFile::exists(dir.filePath("snipward.dat.lock")));

    // The lock of a copy that ended without removing it is taken over.
    writeFile(dir.filePath("snipward.dat.lock"), "999999999\nsnipwarden\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    LibraryLock after(dir.path());
    QCOMPARE(after.acquire(), LibraryLock::State::Held);
}

void TestLibraryFile::largeFilesReadExactly_data()
{
    // About 6 MiB, read into memory of the program's own in pieces; cut and
    // running on.
    std::vector<SnippetRecord> records;
    QString code;
    for (int i = 0; i < 1200; ++i)
        code.append(QChar(i % 64 == 63 ? u'\n' : u'\u00e0' + i % 20));
    for (int i = 0; i < 5000; ++i)
        records.push_back({QStringLiteral("T%1").arg(i), QStringLiteral("k"), code});
    const QByteArray whole = serializeLibrary(test::contentOf(records));
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("whole") << whole;
    QTest::newRow("cut inside a text") << whole.left((5 << 20) + 3);
    QTest::newRow("cut inside a length") << whole.left(whole.size() - 1200 - 1);
    QTest::newRow("bytes after the last snippet") << whole + QByteArray(5 << 20, 'x');
    QByteArray fewer = whole;
    fewer[12] = char(100); // index 100: the rest of the file runs on
    QTest::newRow("index below the snippets held") << fewer;
}

void TestLibraryFile::largeFilesReadExactly()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    writeFile(libraryPath(dir.path()), bytes);
    SnippetLibrary kept;
    const ReadOutcome read = ReadLibraryFile(kept, dir.path());
    LibraryContent expected;
    const ParseResult r = parseLibrary(bytes, expected);
    // A file that ends early is told of (and kept beside); the rest reads quietly.
    QCOMPARE(read.result.failed(), r.endedEarly());
    QCOMPARE(read.parsed.endedEarly(), r.endedEarly());
    QCOMPARE(read.parsed.cut, r.cut);
    QCOMPARE(kept.lastIndex(), expected.lastIndex);
    QVERIFY(test::contentOf(kept).snippets == expected.snippets);
    QCOMPARE(bytesSaved(kept), serializeLibrary(expected));
}

void TestLibraryFile::largeFileChangedAfterReading_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("this program empties it") << QStringLiteral("empty");
    QTest::newRow("this program writes over its end") << QStringLiteral("overwrite");
    QTest::newRow("another program empties it") << QStringLiteral("truncate");
}

void TestLibraryFile::largeFileChangedAfterReading()
{
    // A large library is read into the program's own memory, never mapped
    // from the file: whatever is done to the file afterwards, the library
    // stays as read, and the next save asks before replacing what is there
    // now.
    QFETCH(QString, change);
    QString code(1000, u'x');
    std::vector<SnippetRecord> records;
    for (int i = 0; i < 6000; ++i)
        records.push_back({QStringLiteral("T%1").arg(i), QString(), code});
    const QByteArray bytes = serializeLibrary(test::contentOf(records));
    QVERIFY(bytes.size() > (5 << 20));
    QTemporaryDir dir;
    QFile f(libraryPath(dir.path()));
    writeFile(f.fileName(), bytes);
    SnippetLibrary kept;
    QVERIFY(ReadLibraryFile(kept, dir.path()).result.ok());
    auto mapped = [&] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(f.fileName()));
    };
    QVERIFY(!mapped());
    if (change == u"truncate") {
        QProcess other;
        // As "> snipward.dat" in a shell: opened for writing, emptied.
        other.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral(": > \"$1\""), QStringLiteral("sh"), f.fileName()});
        QVERIFY(other.waitForFinished(60000));
        QCOMPARE(other.exitCode(), 0);
    } else {
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (change == u"empty") {
            QVERIFY(f.resize(0)); // as "> snipward.dat" in a shell would
        } else {
            QVERIFY(f.seek(bytes.size() - 500));
            QVERIFY(f.write(QByteArray(500, 'y')) == 500);
        }
        f.close();
    }
    QCOMPARE(f.size(), change == u"overwrite" ? bytes.size() : 0);
    QCOMPARE(kept.snippet(5999).Code, code);
    QCOMPARE(bytesSaved(kept), bytes);
    test::markChanged(kept);
    const SaveOutcome save = WriteLibraryFile(kept, dir.path());
    QVERIFY(save.failed());
    QCOMPARE(save->what, SaveProblem::ChangedOnDisk);
}

void TestLibraryFile::shortTextInLongFormIsSavedShort()
{
    // A file that gives a short text's length in the long form (FFFF and
    // four bytes) reads as usual; a save writes that length as it writes
    // every other, and the texts around it from the file as they are.
    const QByteArray read = kStamp + hex("0200" "0200") + hex("010061" "0000" "0000")
        + hex("ffff03000000626364" "0000" "0000") + hex("010065" "0000" "0000");
    const QByteArray saved = kStamp + hex("0200" "0200") + hex("010061" "0000" "0000")
        + hex("0300626364" "0000" "0000") + hex("010065" "0000" "0000");
    QTemporaryDir dir;
    writeFile(libraryPath(dir.path()), read);
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    QCOMPARE(lib.count(), 3);
    QCOMPARE(lib.title(1), QStringLiteral("bcd"));
    test::markChanged(lib);
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QCOMPARE(readFile(libraryPath(dir.path())), saved);
}

void TestLibraryFile::saveWaitsForAnotherSave_data()
{
    QTest::addColumn<bool>("ownSave");
    QTest::newRow("another copy's lock (QLockFile)") << false;
    QTest::newRow("this program's own save, halfway through writing") << true;
}

void TestLibraryFile::saveWaitsForAnotherSave()
{
    // Another save is going on (another copy holds the save lock, as a
    // QLockFile holds it, or this program's own save is still writing):
    // this save waits, then gives up and writes nothing. Once that save is
    // over, this one goes through and leaves no lock file behind.
    QFETCH(bool, ownSave);
    QTemporaryDir dir;
    const auto lib = libraryOf({{"mine", "", "m"}});
    QVERIFY(WriteLibraryFile(*lib, dir.path()).ok());
    QByteArray before = readFile(libraryPath(dir.path()));
    test::markChanged(*lib);
    const QString lockPath = libraryPath(dir.path()) + QStringLiteral(".save.lock");
    {
        std::optional<QLockFile> other;
        const auto first = libraryOf({{"first", "", QString(200000, u'f')}});
        const auto gate = std::make_shared<HeldWrite>();
        std::optional<SaveOutcome> firstSaved;
        std::thread saving;
        if (ownSave) {
            saving = std::thread([&] { firstSaved = WriteLibraryFile(*first, dir.path(), heldSaves(gate)); });
            if (!gate->writing.tryAcquire(1, 60000)) { // it holds the save lock once it writes
                gate->goOn.release();
                saving.join();
                QFAIL("the first save did not begin to write");
            }
        } else {
            other.emplace(lockPath);
            QVERIFY(other->tryLock(0));
        }
        const SaveOutcome busy = WriteLibraryFile(*lib, dir.path());
        if (ownSave) {
            gate->goOn.release();
            saving.join();
            QVERIFY(firstSaved && firstSaved->ok());
            before = bytesSaved(*first);
        }
        QVERIFY(busy.failed());
        QCOMPARE(busy->what, SaveProblem::Busy);
        QVERIFY(lib->isDirty());
        QCOMPARE(readFile(libraryPath(dir.path())), before);
    }
    // The other save replaced the file this one knew: it asks first.
    const Replace replace = ownSave ? Replace::Anyway : Replace::IfUnchanged;
    if (ownSave)
        QCOMPARE(WriteLibraryFile(*lib, dir.path())->what, SaveProblem::ChangedOnDisk);
    QVERIFY(WriteLibraryFile(*lib, dir.path(), {}, replace).ok());
    QVERIFY(!lib->isDirty());
    QVERIFY(!QFile::exists(lockPath));
}

// A library that is a symbolic link to a file elsewhere stays a link: the
// save replaces the file it points to.
void TestLibraryFile::saveThroughASymbolicLink()
{
    QTemporaryDir dir, elsewhere;
    if (!test::symbolicLinksWork(dir.path()))
        QSKIP("the file system here has no symbolic links");
    const QString target = elsewhere.filePath(QStringLiteral("library.dat"));
    writeFile(target, QByteArray());
    QVERIFY(QFile::link(target, libraryPath(dir.path())));
    SnippetLibrary lib;
    QVERIFY(ReadLibraryFile(lib, dir.path()).result.ok());
    lib.appendSnippet({QStringLiteral("kept"), QString(), QStringLiteral("x")});
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok());
    QVERIFY(QFileInfo(libraryPath(dir.path())).isSymLink());
    QVERIFY(test::readFile(target).contains("kept"));
    QVERIFY(WriteLibraryFile(lib, dir.path()).ok()); // the file it knows, through the link
}

QTEST_GUILESS_MAIN(TestLibraryFile)
#include "test_libraryfile.moc"
