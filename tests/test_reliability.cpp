// SPDX-License-Identifier: GPL-3.0-or-later
// Replays saved inputs through the checks of the fuzz targets: the seed
// corpus of fuzz/corpus/ and every input that once broke a check
// (tests/data/fuzz/), so that a mended fault stays mended in the normal build.

#include "fuzz/checks.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cmath>

using namespace snip;

namespace {

QString sourceDir()
{
    const QByteArray dir = qgetenv("SNIPWARD_SOURCE_DIR");
    return dir.isEmpty() ? QStringLiteral(SNIPWARD_SOURCE_FALLBACK) : QString::fromLocal8Bit(dir);
}

// One row per saved input of this kind; fails when there is none at all.
void addInputRows(const QString &kind)
{
    QTest::addColumn<QString>("path");
    int rows = 0;
    for (const QString &folder : {QStringLiteral("fuzz/corpus/"), QStringLiteral("tests/data/fuzz/")}) {
        const QDir dir(QDir(sourceDir()).filePath(folder + kind));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QTest::newRow(qPrintable(folder + kind + u'/' + name)) << dir.filePath(name);
            ++rows;
        }
    }
    if (rows == 0)
        qFatal("no saved inputs for %s under %s", qPrintable(kind), qPrintable(sourceDir()));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return f.readAll();
}

} // namespace

class TestReliability : public QObject
{
    Q_OBJECT
private slots:
    void libraryInputs_data() { addInputRows(QStringLiteral("library")); }
    void libraryInputs();
    void recoveryInputs_data() { addInputRows(QStringLiteral("recovery")); }
    void recoveryInputs();
    void versionsInputs_data() { addInputRows(QStringLiteral("versions")); }
    void versionsInputs();
    void settingsInputs_data() { addInputRows(QStringLiteral("settings")); }
    void settingsInputs();
    void numbersOutOfRange_data();
    void numbersOutOfRange();
    void referenceReaderFollowsTheGrammar();
};

void TestReliability::libraryInputs()
{
    QFETCH(QString, path);
    const QString problem = fuzz::checkLibraryBytes(readAll(path));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestReliability::recoveryInputs()
{
    QFETCH(QString, path);
    const QString problem = fuzz::checkRecoveryBytes(readAll(path));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestReliability::versionsInputs()
{
    QFETCH(QString, path);
    const QString problem = fuzz::checkVersionBytes(readAll(path));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestReliability::settingsInputs()
{
    QFETCH(QString, path);
    const QString problem = fuzz::checkSettingsBytes(readAll(path));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// The values found by fuzzing: a number beyond the range of a double reads
// as infinity when it is too large and as 0 when it is too small, whatever
// its digits and exponent look like.
void TestReliability::numbersOutOfRange_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    const QString zeros(400, u'0');
    QTest::newRow("large with a negative exponent") << QString(u'1' + zeros + QStringLiteral("e-5")) << HUGE_VAL;
    QTest::newRow("small without an exponent") << QString(QStringLiteral("0.") + zeros + u'1') << 0.0;
    QTest::newRow("small, negative") << QString(QStringLiteral("-0.") + zeros + QStringLiteral("7x")) << -0.0;
    QTest::newRow("large exponent") << QStringLiteral("1e400") << HUGE_VAL;
    QTest::newRow("small exponent") << QStringLiteral("1e-400") << 0.0;
    QTest::newRow("leading zeros, large") << QString(zeros + QStringLiteral("1e309")) << HUGE_VAL;
    QTest::newRow("fraction, large") << QString(QStringLiteral("0.") + zeros + QStringLiteral("1e800")) << HUGE_VAL;
    QTest::newRow("exponent of many digits") << QStringLiteral("-5e99999999999999999999999") << -HUGE_VAL;
    QTest::newRow("negative exponent of many digits") << QStringLiteral("5E-99999999999999999999999") << 0.0;
}

void TestReliability::numbersOutOfRange()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(leadingNumber(text), value);
    QVERIFY2(fuzz::checkSettingsText(text).isEmpty(), qPrintable(fuzz::checkSettingsText(text)));
}

// The independent reader the checks compare with stops where a settings
// number stops, and only values below the normal range count as equal.
void TestReliability::referenceReaderFollowsTheGrammar()
{
    QVERIFY(fuzz::sameNumber(1e-310, 0.0));
    QVERIFY(!fuzz::sameNumber(HUGE_VAL, 0.0));
    QVERIFY(!fuzz::sameNumber(1.0, 1.0000000000000002));
    QCOMPARE(fuzz::referenceNumber(u" \t-12.5e1x"), -125.0);
    QCOMPARE(fuzz::referenceNumber(u"0x10"), 0.0);
    QCOMPARE(fuzz::referenceNumber(u"inf"), 0.0);
    QCOMPARE(fuzz::referenceNumber(u"\n5"), 0.0);
}

QTEST_GUILESS_MAIN(TestReliability)
#include "test_reliability.moc"
