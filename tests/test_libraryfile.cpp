// The library file: its bytes, reading what others wrote, and safe saving.

#include "library/codepage.h"
#include "library/libraryfile.h"
#include "support/library.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace snip;
using test::libraryOf;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }
const QByteArray kStamp = QByteArray("-04/25/99-");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The file a save writes, on a disk that fills up: writing stops after the
// given number of bytes and then fails, as a full disk would.
class FullDiskTarget : public QSaveFileTarget
{
public:
    FullDiskTarget(const QString &path, qint64 room) : QSaveFileTarget(path), m_room(room) {}

    qint64 write(const char *data, qint64 size) override
    {
        if (m_room <= 0) {
            m_full = true;
            return -1;
        }
        const qint64 n = QSaveFileTarget::write(data, std::min(size, m_room));
        if (n > 0)
            m_room -= n;
        return n;
    }
    QString errorString() const override
    {
        return m_full ? QStringLiteral("No space left on device") : QSaveFileTarget::errorString();
    }

private:
    qint64 m_room;
    bool m_full = false;
};

SaveFileFactory fullDiskAfter(qint64 bytes)
{
    return [bytes](const QString &path) { return std::make_unique<FullDiskTarget>(path, bytes); };
}

} // namespace

class TestLibraryFile : public QObject
{
    Q_OBJECT
private slots:
    void bytesOfSmallLibraries_data();
    void bytesOfSmallLibraries();
    void everyByteSurvivesReadAndSave();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void unencodableCharacters();
    void filesThatEndEarlyOrRunOn_data();
    void filesThatEndEarlyOrRunOn();
    void anyStampLoads();
    void missingFileIsCreatedEmpty();
    void savingBlankLibraryWritesEighteenBytes();
    void shrunkLibraryLeavesNoOldBytes();
    void unreadableFileIsSetAside_data();
    void unreadableFileIsSetAside();
    void failedSaveKeepsOldFileAndDirty();
    void folderInPlaceOfFile();
    void saveKeepsPermissions();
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

    // A file written elsewhere, with every byte value in each text.
    QByteArray file = kStamp + hex("0200" "0000");
    for (int t = 0; t < 3; ++t)
        file += hex("0001") + all;
    LibraryContent lib;
    QVERIFY(parseLibrary(file, lib).readable());
    QCOMPARE(serializeLibrary(lib), file);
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
}

void TestLibraryFile::unencodableCharacters()
{
    const auto lib = libraryOf({{"ok \u20ac", "", ""}, {"x", "", QString::fromUtf16(u"Greek \u03b1 and \U0001F600")}});
    QCOMPARE(firstUnencodableSnippet(*lib), 1);
    // Each character the code page lacks becomes one question mark.
    QCOMPARE(encodeAnsi(lib->snippet(1).Code), QByteArray("Greek ? and ?"));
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
    QVERIFY(!ReadLibraryFile(lib, dir.path()).failure);
    QVERIFY(!WriteLibraryFile(lib, dir.path()));
    QCOMPARE(readFile(dir.filePath("snipward.dat")), kStamp + body);
    QCOMPARE(lib.fileStamp(), QStringLiteral("-04/25/99-"));
}

void TestLibraryFile::missingFileIsCreatedEmpty()
{
    QTemporaryDir dir;
    SnippetLibrary lib;
    lib.appendSnippet({"left", "over", ""}); // and sets the changed flag
    const ReadOutcome r = ReadLibraryFile(lib, dir.path());
    QVERIFY(!r.failure);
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
    QVERIFY(!WriteLibraryFile(lib, dir.path()));
    QVERIFY(!lib.isDirty());
    QCOMPARE(readFile(dir.filePath("snipward.dat")), kStamp + hex("0000" "0000" "0000" "0000"));
}

void TestLibraryFile::shrunkLibraryLeavesNoOldBytes()
{
    QTemporaryDir dir;
    auto lib = libraryOf({{"first", "k", QString(500, u'x')}, {"second", "", "y"}});
    QVERIFY(!WriteLibraryFile(*lib, dir.path()));
    lib = libraryOf({{"a", "", ""}});
    QVERIFY(!WriteLibraryFile(*lib, dir.path()));
    QCOMPARE(readFile(dir.filePath("snipward.dat")), kStamp + hex("0200" "0000" "010061" "0000" "0000"));
    // Nothing else is left beside the library.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"snipward.dat"});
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
    QVERIFY(r.failure);
    QCOMPARE(r.failure->what, ReadProblem::NotALibrary);
    // What the user is told: which file, and why it is no library.
    QCOMPARE(r.failure->detail, path);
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
    QVERIFY(!WriteLibraryFile(*lib, dir.path()));
    const QByteArray before = readFile(dir.filePath("snipward.dat"));

    lib = libraryOf({{"new", "", QString(5000, u'n')}, {"more", "", ""}});
    test::markChanged(*lib);
    for (qint64 after : {qint64(0), qint64(5), qint64(3000)}) {
        const SaveOutcome s = WriteLibraryFile(*lib, dir.path(), fullDiskAfter(after));
        QVERIFY(s);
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
    QVERIFY(r.failure);
    QVERIFY(r.failure->what != ReadProblem::NotALibrary); // failed, nothing set aside
    QCOMPARE(r.failure->detail, dir.filePath("snipward.dat"));
    QCOMPARE(lib.count(), 1);

    test::markChanged(lib);
    const SaveOutcome s = WriteLibraryFile(lib, dir.path());
    QVERIFY(s);
    QCOMPARE(s->what, SaveProblem::FolderInTheWay);
    QVERIFY(lib.isDirty());
    QVERIFY(QFileInfo(dir.filePath("snipward.dat")).isDir());
}

void TestLibraryFile::saveKeepsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat");
    const auto lib = libraryOf({{"a", "", ""}});
    QVERIFY(!WriteLibraryFile(*lib, dir.path()));
    const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, perms));
    QVERIFY(!WriteLibraryFile(*lib, dir.path()));
    QCOMPARE(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), perms & ~(QFile::ReadUser | QFile::WriteUser));
}

QTEST_GUILESS_MAIN(TestLibraryFile)
#include "test_libraryfile.moc"
