// SPDX-License-Identifier: GPL-3.0-or-later
// Settings: how texts read as flags and numbers, and the store itself.

#include "settings/encodings.h"
#include "settings/settingsstore.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace snip;

// The table-driven slots check the conversions between stored text and flags, numbers or a search
// index. The others check the store, which hands out texts and leaves their reading to those
// conversions. They work in temporary folders, so the settings of whoever runs the tests stay
// untouched.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void userStoreLivesInConfigHome();
    void flags_data();
    void flags();
    void numbers_data();
    void numbers();
    void searchLocation_data();
    void searchLocation();
    void numberText_data();
    void numberText();
    void storeReadsDefaultsAndStoredTexts();
    void writesReachTheFileAtOnce();
    void handEditedValues();
};

void TestSettings::userStoreLivesInConfigHome()
{
    QTemporaryDir home;
    // This has to come before the store is made, because a store without a path finds its file
    // through this variable. It stays set for the whole process, but the later stores are given a
    // path.
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    SettingsStore store;
    const QString expected = home.filePath("SnipWard/SnipWard.conf");
    QVERIFY(!QFile::exists(expected));
    // The first write creates the folder as well as the file; constructing the store creates
    // neither.
    store.write(keys::Splash, kFalse);
    QVERIFY(QFile::exists(expected));
    QSettings file(expected, QSettings::IniFormat);
    QCOMPARE(file.value("Options/Splash").toString(), QStringLiteral("FALSE"));
}

void TestSettings::flags_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("on");
    QTest::newRow("TRUE") << "TRUE" << true;
    QTest::newRow("FALSE") << "FALSE" << false;
    // Only the exact text TRUE is on. Any other spelling, blanks included, reads as off rather
    // than as an error.
    QTest::newRow("lower case") << "true" << false;
    QTest::newRow("mixed case") << "True" << false;
    QTest::newRow("leading blank") << " TRUE" << false;
    QTest::newRow("trailing blank") << "TRUE " << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("number") << "1" << false;
}

void TestSettings::flags()
{
    QFETCH(QString, text);
    QFETCH(bool, on);
    QCOMPARE(flagIsOn(text), on);
    QCOMPARE(flagText(on), on ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

void TestSettings::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "3780" << 3780.0;
    QTest::newRow("negative") << "-120" << -120.0;
    QTest::newRow("plus sign") << "+15" << 15.0;
    QTest::newRow("leading blanks") << "   42" << 42.0;
    QTest::newRow("trailing letters") << "12abc" << 12.0;
    QTest::newRow("letters only") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("sign only") << "-" << 0.0;
    QTest::newRow("fraction") << "2.5" << 2.5;
    QTest::newRow("fraction without digits before") << ".5" << 0.5;
    QTest::newRow("point without digits") << "7." << 7.0;
    QTest::newRow("lone point") << "." << 0.0;
    QTest::newRow("exponent") << "1.5e3" << 1500.0;
    QTest::newRow("negative exponent") << "25E-1" << 2.5;
    // The longest start of the text that forms a number counts. An e without digits after it is
    // not part of it, so "3e" gives 3 just as "12abc" gives 12.
    QTest::newRow("exponent without digits") << "3e" << 3.0;
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("inner blank stops") << "1 2" << 1.0;
    QTest::newRow("comma stops") << "1,5" << 1.0;
    QTest::newRow("hex is not read") << "0x10" << 0.0;
    // Overflow gives infinity and underflow gives 0; neither falls back to a default.
    QTest::newRow("huge") << "1e999" << HUGE_VAL;
    QTest::newRow("tiny") << "1e-999" << 0.0;
}

void TestSettings::numbers()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // QCOMPARE allows doubles a tiny relative difference, so values such as 1.2 need not match to
    // the last bit.
    QCOMPARE(leadingNumber(text), value);
}

void TestSettings::searchLocation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::newRow("2") << "2" << 2;
    QTest::newRow("3") << "3" << 3;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("letter") << "x" << 0;
    // Halves go to the even neighbour: 2.5 and 1.5 both give 2, where rounding halves up would
    // turn 2.5 into 3. The range is judged after rounding, so 3.5 becomes 4 and falls back to 0.
    QTest::newRow("half to even, down") << "2.5" << 2;
    QTest::newRow("half to even, up") << "1.5" << 2;
    QTest::newRow("rounds down") << "1.4" << 1;
    QTest::newRow("rounds up") << "2.6" << 3;
    QTest::newRow("beyond the items") << "4" << 0;
    QTest::newRow("3.5 rounds to 4: beyond") << "3.5" << 0;
    QTest::newRow("negative half") << "-0.5" << 0;
    // 1e300 fits no int, so the range has to be checked before any conversion to one.
    QTest::newRow("huge") << "1e300" << 0;
}

void TestSettings::searchLocation()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE(searchLocationIndex(text), index);
}

void TestSettings::numberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 3780.0 << "3780";
    QTest::newRow("negative") << -120.0 << "-120";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("fraction") << 12.5 << "12.5";
}

void TestSettings::numberText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // The prefix is needed: inside the class, the test slot of the same name hides the function
    // under test.
    QCOMPARE(snip::numberText(value), text);
    QCOMPARE(leadingNumber(snip::numberText(value)), value);
}

void TestSettings::storeReadsDefaultsAndStoredTexts()
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath("s.conf"));
    QCOMPARE(store.read(keys::Top, kTrue), QStringLiteral("TRUE"));
    // A number given as default comes back as text, without a decimal point when it is whole.
    QCOMPARE(store.read(keys::PositionLeft, 1020.0), QStringLiteral("1020"));
    QVERIFY(!QFile::exists(dir.filePath("s.conf"))); // reading writes nothing

    store.write(keys::Top, QString());
    QCOMPARE(store.read(keys::Top, kTrue), QString()); // an empty stored text wins over the default
    // The store keeps the text as it is; only leadingNumber drops the letters, giving 12.
    store.write(keys::PositionLeft, QStringLiteral("12ab"));
    QCOMPARE(leadingNumber(store.read(keys::PositionLeft, 1020.0)), 12.0);
}

void TestSettings::writesReachTheFileAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.conf");
    SettingsStore store(path);
    // QSettings by itself may hold values back until a later sync or its destruction, so the store
    // has to sync on each write for the reader below to see them.
    store.write(keys::Minimize, kFalse);
    store.write(keys::Search, QStringLiteral("2"));
    // Another reader of the file sees the values before the store goes away.
    QSettings other(path, QSettings::IniFormat);
    QCOMPARE(other.value("Options/Minimize").toString(), QStringLiteral("FALSE"));
    QCOMPARE(other.value("Options/Search").toString(), QStringLiteral("2"));
}

void TestSettings::handEditedValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.conf");
    {
        // The block closes the file, and so flushes it, before the store reads it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Options]\nTop=true\nSearch=2, 3\nPositionTop=\nPositionLeft=99999999999999999999\n"
                "Splash=false\n[Other]\nConfirm=FALSE\n");
    }
    SettingsStore store(path);
    QVERIFY(!flagIsOn(store.read(keys::Top, kTrue)));
    // QSettings reads an unquoted comma as a list, whose toString() would be empty and give index
    // 0. The result 2 shows that the store still yields a text starting with the first item.
    QCOMPARE(searchLocationIndex(store.read(keys::Search, QStringLiteral("0"))), 2);
    // The key is present but empty, so the default 1.0 does not apply and the empty text reads as
    // 0.
    QCOMPARE(leadingNumber(store.read(keys::PositionTop, 1.0)), 0.0);
    // Twenty nines exceed a 64-bit integer; read as a double they come to 1e20.
    QCOMPARE(leadingNumber(store.read(keys::PositionLeft, 1.0)), 1e20);
    QVERIFY(store.read(keys::Splash, kTrue) != u"FALSE");
    // A key in another section is not ours: the default applies.
    QCOMPARE(store.read(keys::Confirm, kTrue), QStringLiteral("TRUE"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
