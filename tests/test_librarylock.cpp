// SPDX-License-Identifier: GPL-3.0-or-later
// The library's lock across machines: when another machine's lock is
// stale, taking it over, renewing one's own, and noticing it lost.
#include "library/librarylock.h"
#include "library/recoveryjournal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace snip;

namespace {

constexpr qint64 kMinute = 60'000;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A lock as a copy on another machine writes it, last renewed agoMs ago by
// this machine's clock.
void writeForeignLock(const QString &path, qint64 agoMs, const QByteArray &host = "far-away.example")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("4242\nsnipwarden\n" + host + "\n0123456789abcdef0123456789abcdef\nboot\ntoken\n");
    QVERIFY(f.flush()); // before its time is set
    QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addMSecs(-agoMs), QFileDevice::FileModificationTime));
}

qint64 modifiedAgo(const QString &path)
{
    return QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTimeUtc());
}

} // namespace

class TestLibraryLock : public QObject
{
    Q_OBJECT
private slots:
    void staleRule_data();
    void staleRule();
    void anotherMachinesLockAtStart_data();
    void anotherMachinesLockAtStart();
    void watchedUntilStale();
    void anotherMachineLeaving();
    void holderRenews();
    void holderNoticesItsLockLost();
    void journalGoesToItsMachine();
};

void TestLibraryLock::staleRule_data()
{
    QTest::addColumn<bool>("sameMachine");
    QTest::addColumn<qint64>("renewedAgo"); // by this machine's clock (negative: the holder's clock is ahead)
    QTest::addColumn<qint64>("watched");    // how long this copy has seen it unchanged
    QTest::addColumn<bool>("stale");
    const LockTimes t; // renewed every minute, stale after five, clocks ten minutes apart
    QTest::newRow("this machine, renewed long ago") << true << 60 * kMinute << 60 * kMinute << false;
    QTest::newRow("this machine, just renewed") << true << qint64(0) << qint64(0) << false;
    QTest::newRow("other, just renewed") << false << qint64(1000) << qint64(0) << false;
    QTest::newRow("other, renewed long ago") << false << 60 * kMinute << qint64(0) << true;
    QTest::newRow("other, missed renewals within the clocks' room")
        << false << t.staleAfter() + t.clockSlack - kMinute << qint64(0) << false;
    QTest::newRow("other, missed renewals beyond the clocks' room")
        << false << t.staleAfter() + t.clockSlack + kMinute << qint64(0) << true;
    // The holder's clock ten minutes behind this one's: a fresh renewal
    // looks old, but not old enough.
    QTest::newRow("other, clock behind, just renewed") << false << 10 * kMinute << qint64(0) << false;
    // Ahead: its last renewal lies in this clock's future; only watching
    // tells that it stopped.
    QTest::newRow("other, clock ahead, just renewed") << false << -30 * kMinute << qint64(0) << false;
    QTest::newRow("other, clock ahead, watched unchanged a while")
        << false << -30 * kMinute << t.staleAfter() - kMinute << false;
    QTest::newRow("other, clock ahead, watched unchanged too long")
        << false << -30 * kMinute << t.staleAfter() + 1 << true;
    QTest::newRow("other, clock behind, watched unchanged too long")
        << false << 10 * kMinute << t.staleAfter() + 1 << true;
}

void TestLibraryLock::staleRule()
{
    QFETCH(bool, sameMachine);
    QFETCH(qint64, renewedAgo);
    QFETCH(qint64, watched);
    QFETCH(bool, stale);
    const qint64 now = 1'800'000'000'000;
    QCOMPARE(lockIsStale({sameMachine, now - renewedAgo, now, watched}, LockTimes{}), stale);
}

void TestLibraryLock::anotherMachinesLockAtStart_data()
{
    QTest::addColumn<qint64>("ago");
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("renewed a minute ago") << kMinute << false;
    QTest::newRow("renewed an hour ago") << 60 * kMinute << true;
}

// At start, a lock of another machine is judged by the clocks: a recent
// one is that machine's (the copy here runs beside it), an old one is
// taken over, and the file names this copy from then on.
void TestLibraryLock::anotherMachinesLockAtStart()
{
    QFETCH(qint64, ago);
    QFETCH(bool, takenOver);
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    writeForeignLock(path, ago);
    const QByteArray theirs = readAll(path);
    {
        LibraryLock lock(dir.path());
        QCOMPARE(lock.acquire(), takenOver ? LibraryLock::State::Held : LibraryLock::State::HeldElsewhere);
        QCOMPARE(lock.takenOver(), takenOver);
        QCOMPARE(lock.heldOnAnotherHost(), !takenOver);
        QCOMPARE(lock.owner().host, QStringLiteral("far-away.example"));
        QCOMPARE(lock.owner().pid, 4242);
        QVERIFY(!lock.keepsPlainJournal());
        const QByteArray now = readAll(path);
        if (takenOver) {
            QVERIFY(now.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
            QVERIFY(now.contains('\n' + QSysInfo::machineHostName().toUtf8() + '\n'));
        } else {
            QCOMPARE(now, theirs);
        }
    }
    // Let go: this copy's own lock goes, the other machine's stays.
    QCOMPARE(QFile::exists(path), !takenOver);
}

// A copy beside another machine's lock watches it: unchanged for the
// intervals, it is taken over while the program runs, whatever the clocks
// say (here the other clock is far ahead).
void TestLibraryLock::watchedUntilStale()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    writeForeignLock(path, -60 * kMinute);
    LockTimes times;
    times.renewal = 20;
    times.missedRenewals = 3;
    LibraryLock lock(dir.path(), times);
    QSignalSpy tookOver(&lock, &LibraryLock::tookOver);
    QCOMPARE(lock.acquire(), LibraryLock::State::HeldElsewhere);
    QTRY_COMPARE(tookOver.size(), 1);
    QCOMPARE(lock.state(), LibraryLock::State::Held);
    QVERIFY(lock.takenOver());
    QCOMPARE(lock.owner().host, QStringLiteral("far-away.example"));
    QVERIFY(readAll(path).contains('\n' + QSysInfo::machineHostName().toUtf8() + '\n'));
}

// The other machine's copy closed (its lock's removal arrived): this copy
// holds the lock from then on, for others to see, said to nobody.
void TestLibraryLock::anotherMachineLeaving()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    writeForeignLock(path, 0);
    LibraryLock lock(dir.path());
    QSignalSpy tookOver(&lock, &LibraryLock::tookOver);
    QCOMPARE(lock.acquire(), LibraryLock::State::HeldElsewhere);
    lock.check();
    QCOMPARE(lock.state(), LibraryLock::State::HeldElsewhere); // renewed just now: still that machine's
    QVERIFY(QFile::remove(path));
    lock.check();
    QCOMPARE(lock.state(), LibraryLock::State::Held);
    QVERIFY(!lock.takenOver());
    QVERIFY(!lock.keepsPlainJournal()); // this run's work stays under this machine's name
    QCOMPARE(tookOver.size(), 0);
    QVERIFY(readAll(path).contains('\n' + QSysInfo::machineHostName().toUtf8() + '\n'));
}

// The holder renews its lock's time at each check. One removed by another
// hand (a machine that took it over and closed since) is put back, and the
// plain recovery file is no longer this copy's: said once.
void TestLibraryLock::holderRenews()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    LibraryLock lock(dir.path());
    QSignalSpy lost(&lock, &LibraryLock::lost);
    QCOMPARE(lock.acquire(), LibraryLock::State::Held);
    QVERIFY(lock.keepsPlainJournal());
    const QByteArray mine = readAll(path);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    QVERIFY(modifiedAgo(path) > 3000 * 1000);
    lock.check();
    QVERIFY2(modifiedAgo(path) < 60 * 1000, qPrintable(QString::number(modifiedAgo(path))));
    QCOMPARE(readAll(path), mine);
    QCOMPARE(lost.size(), 0);
    QVERIFY(QFile::remove(path));
    lock.look(); // a folder change: another machine's may be on its way
    QVERIFY(!QFile::exists(path));
    QCOMPARE(lost.size(), 0);
    lock.check();
    QCOMPARE(readAll(path), mine);
    QCOMPARE(lock.state(), LibraryLock::State::Held);
    QCOMPARE(lost.size(), 1);
    QVERIFY(!lock.keepsPlainJournal());
    QVERIFY(QFile::remove(path));
    lock.check();
    QCOMPARE(readAll(path), mine);
    QCOMPARE(lost.size(), 1);
}

// Another machine took the lock over (this copy was out of its reach): the
// holder notices at its next renewal, says so, and leaves that machine's
// lock where it is when it ends.
void TestLibraryLock::holderNoticesItsLockLost()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    {
        LibraryLock lock(dir.path());
        QSignalSpy lost(&lock, &LibraryLock::lost);
        QCOMPARE(lock.acquire(), LibraryLock::State::Held);
        writeForeignLock(path, 0, "box-b");
        lock.check();
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lock.state(), LibraryLock::State::HeldElsewhere);
        QVERIFY(lock.heldOnAnotherHost());
        QCOMPARE(lock.owner().host, QStringLiteral("box-b"));
        QVERIFY(!lock.keepsPlainJournal());
        lock.check();
        QCOMPARE(lost.size(), 1); // once
    }
    QVERIFY(readAll(path).contains("\nbox-b\n"));

    // Known as soon as the other machine's lock arrives (renamed over this
    // one, as sync tools bring files in), not only at the next renewal.
    QVERIFY(QFile::remove(path));
    LibraryLock lock(dir.path());
    QSignalSpy lost(&lock, &LibraryLock::lost);
    QCOMPARE(lock.acquire(), LibraryLock::State::Held);
    const QString arriving = dir.filePath(".syncthing.snipward.dat.lock.tmp");
    writeForeignLock(arriving, 0, "box-b");
    QVERIFY(QFile::rename(path, dir.filePath("gone")) && QFile::rename(arriving, path));
    QTRY_COMPARE(lost.size(), 1);
    QCOMPARE(lock.owner().host, QStringLiteral("box-b"));
}

// The plain recovery file of a machine whose lock was taken over takes
// that machine's own name, never over one there.
void TestLibraryLock::journalGoesToItsMachine()
{
    QTemporaryDir dir;
    const QString library = dir.filePath("snipward.dat");
    const QString plain = recoveryJournalPath(library);
    const QString named = hostRecoveryJournalPath(library, QStringLiteral("box-b"));
    QFile f(plain);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("b's work");
    f.close();
    giveJournalToHolder(library, QStringLiteral("box-b"));
    QVERIFY(!QFile::exists(plain));
    QCOMPARE(readAll(named), QByteArray("b's work"));

    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("more");
    f.close();
    giveJournalToHolder(library, QStringLiteral("box-b"));
    QCOMPARE(readAll(plain), QByteArray("more"));
    QCOMPARE(readAll(named), QByteArray("b's work"));
    giveJournalToHolder(library, QString()); // no machine named: left as it is
    QCOMPARE(readAll(plain), QByteArray("more"));
}

QTEST_GUILESS_MAIN(TestLibraryLock)
#include "test_librarylock.moc"
