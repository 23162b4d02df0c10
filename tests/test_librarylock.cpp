// SPDX-License-Identifier: GPL-3.0-or-later
// The library's lock across machines: when another machine's lock is
// stale, taking it over, renewing one's own, and noticing it lost; machines
// told apart by their ids, and the names of the files each keeps; the lock
// held once within the process; holders that have ended.
#include "library/base/fileops.h"
#include "library/base/machineidentity.h"
#include "library/recovery/recoveryjournal.h"
#include "library/sync/librarylock.h"
#include "library/sync/libraryversions.h"
#include "support/files.h"
#include "support/ordinaryuser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
void writeForeignLock(const QString &path, qint64 agoMs, const QByteArray &host = "far-away.example",
                      const QByteArray &id = "0123456789abcdef0123456789abcdef", qint64 pid = 4242,
                      const QByteArray &app = "snipwarden", const QByteArray &boot = "boot")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::number(pid) + '\n' + app + '\n' + host + '\n' + id + '\n' + boot + "\ntoken\n");
    QVERIFY(f.flush()); // before its time is set
    QVERIFY(test::setFileTimes(f, QDateTime::currentDateTimeUtc().addMSecs(-agoMs)));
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
    void journalGoesToItsMachine_data();
    void journalGoesToItsMachine();
    void machineNames_data();
    void machineNames();
    void keptMachineId();
    void machinesToldApartById_data();
    void machinesToldApartById();
    void heldOnceWithinTheProcess();
    void oneWatchOfTheFolder();
    void releaseLeavesAnotherCopysLock();
    void zombieHolderHasEnded();
    void holderOfAnotherUserRuns();
    void moveThatCannotLetGoLeavesOneName_data();
    void moveThatCannotLetGoLeavesOneName();
    void earlierRunUnderThisProcessNumber();
    void takeOverReadsTheLockAgain_data();
    void takeOverReadsTheLockAgain();
    void oldHostNamedJournal_data();
    void oldHostNamedJournal();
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
        QCOMPARE(lock.heldOnAnotherMachine(), !takenOver);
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
        QVERIFY(test::setFileTimes(f, QDateTime::currentDateTimeUtc().addSecs(-3600)));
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
        QVERIFY(lock.heldOnAnotherMachine());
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
// that machine's own name (by the id its lock names, even where it has this
// machine's host name), never over one there; on a file system without a
// rename that refuses a taken name, by a link, and without links, by a copy.
void TestLibraryLock::journalGoesToItsMachine_data()
{
    QTest::addColumn<bool>("renameFlags");
    QTest::addColumn<bool>("links");
    QTest::newRow("renamed") << true << true;
    QTest::newRow("linked (no renameat2 flags)") << false << true;
    QTest::newRow("copied (no renameat2 flags, no links)") << false << false;
}

void TestLibraryLock::journalGoesToItsMachine()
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
    const QString library = dir.filePath("snipward.dat");
    const QString plain = recoveryJournalPath(library);
    const LibraryLock::Owner b{4242, QStringLiteral("box-b"), "0123456789abcdef0123456789abcdef"};
    const QString named = machineRecoveryJournalPath(library, b.machine());
    QFile f(plain);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("b's work");
    f.close();
    QFile base(journalVersionPath(plain)); // the version b's work was made on
    QVERIFY(base.open(QIODevice::WriteOnly));
    base.write("b's base");
    base.close();
    giveJournalToHolder(library, b.machine());
    QVERIFY(!QFile::exists(plain));
    QCOMPARE(readAll(named), QByteArray("b's work"));
    QVERIFY(!QFile::exists(journalVersionPath(plain)));
    QCOMPARE(readAll(journalVersionPath(named)), QByteArray("b's base"));

    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("more");
    f.close();
    giveJournalToHolder(library, b.machine());
    QCOMPARE(readAll(plain), QByteArray("more"));
    QCOMPARE(readAll(named), QByteArray("b's work"));
    giveJournalToHolder(library, {}); // no machine named: left as it is
    QCOMPARE(readAll(plain), QByteArray("more"));

    // Another machine of this one's host name: its own name, not this one's.
    const MachineIdentity &here = MachineIdentity::thisMachine();
    const LibraryLock::Owner twin{4242, here.host, "fedcba9876543210fedcba9876543210"};
    giveJournalToHolder(library, twin.machine());
    QVERIFY(!QFile::exists(plain));
    QCOMPARE(readAll(machineRecoveryJournalPath(library, twin.machine())), QByteArray("more"));
    QVERIFY(!QFile::exists(machineRecoveryJournalPath(library, here)));

    // A lock naming no id (an older program's): the name that program gives.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    giveJournalToHolder(library, LibraryLock::Owner{4242, QStringLiteral("Box C"), {}}.machine());
    QCOMPARE(readAll(oldHostRecoveryJournalPath(library, QStringLiteral("Box C"))), QByteArray("old"));
}

void TestLibraryLock::machineNames_data()
{
    QTest::addColumn<QString>("hostA");
    QTest::addColumn<QByteArray>("idA");
    QTest::addColumn<QString>("hostB");
    QTest::addColumn<QByteArray>("idB");
    QTest::addColumn<bool>("sameMachine");
    const QByteArray one = "0123456789abcdef0123456789abcdef", two = "fedcba9876543210fedcba9876543210";
    QTest::newRow("same host, different ids") << "vm" << one << "vm" << two << false;
    QTest::newRow("hosts differing in case") << "Laptop" << one << "laptop" << two << false;
    QTest::newRow("one machine, its host renamed in case") << "Laptop" << one << "LAPTOP" << one << true;
    QTest::newRow("one machine, its id in capitals") << "vm" << one << "vm" << one.toUpper() << true;
    QTest::newRow("unsafe characters") << "a:b*c?d\"e<f>g|h" << one << "a_b_c_d_e_f_g_h" << two << false;
    QTest::newRow("empty host") << "" << one << "_" << two << false;
    QTest::newRow("a very long host") << QString(300, u'x') << one << QString(301, u'x') << two << false;
    QTest::newRow("no machine id kept (a made-up one)") << "debian" << QByteArray("not an id") << "debian" << one
                                                        << false;
}

// The files named for a machine carry its host name (for the reader) and
// a hash of its id: two machines' names differ even where case is ignored,
// one machine's stay its own, and every name is one FAT and exFAT take.
void TestLibraryLock::machineNames()
{
    QFETCH(QString, hostA);
    QFETCH(QByteArray, idA);
    QFETCH(QString, hostB);
    QFETCH(QByteArray, idB);
    QFETCH(bool, sameMachine);
    const QString library = QStringLiteral("/lib/snipward.dat");
    const MachineIdentity a{idA, hostA, {}}, b{idB, hostB, {}};
    const QStringList namesA{machineRecoveryJournalPath(library, a), versionRecordPath(library, a)};
    const QStringList namesB{machineRecoveryJournalPath(library, b), versionRecordPath(library, b)};
    for (qsizetype i = 0; i < namesA.size(); ++i) {
        QCOMPARE(namesA[i].compare(namesB[i], Qt::CaseInsensitive) == 0, sameMachine);
        for (const QString &name : {namesA[i], namesB[i]}) {
            const QString file = QFileInfo(name).fileName();
            QCOMPARE(QFileInfo(name).absolutePath(), QStringLiteral("/lib"));
            QVERIFY2(file.size() <= 255, qPrintable(file));
            for (const QChar c : file) {
                const bool safe =
                    c.unicode() > 0x20 && c.unicode() < 0x7f && !QStringLiteral(":*?\"<>|\\/").contains(c);
                QVERIFY2(safe, qPrintable(file));
            }
            QCOMPARE(file, file.toLower()); // no name of another case can be another machine's
        }
    }
    // The id itself is never shown.
    QVERIFY(!namesA[0].contains(QString::fromLatin1(idA), Qt::CaseInsensitive));
    // The same at every start and in every version: work is found by it.
    QCOMPARE(machineIdHash("0123456789abcdef0123456789abcdef"), QByteArray("015cf10c"));
    QCOMPARE(machineFileNamePart(QStringLiteral("VM"), "fedcba9876543210fedcba9876543210"),
             QStringLiteral("vm-c71e6539"));
}

// Where the system keeps no machine id, one is made once and kept.
void TestLibraryLock::keptMachineId()
{
    QTemporaryDir dir;
    const QString kept = dir.filePath("SnipWard/machine-id");
    const QByteArray system = "3d1219c7c4c5404aaa1f6d2a48adfda4";
    QCOMPARE(machineIdOr(system + '\n', kept, QStringLiteral("h")), system);
    QVERIFY(!QFile::exists(kept)); // nothing made while the system has one
    const QByteArray made = machineIdOr({}, kept, QStringLiteral("h"));
    QVERIFY2(isMachineId(made), made.constData());
    QCOMPARE(readAll(kept).trimmed(), made);
    QCOMPARE(machineIdOr({}, kept, QStringLiteral("h")), made);
    QCOMPARE(machineIdOr("uninitialized\n", kept, QStringLiteral("h")), made);
    QCOMPARE(QDir(dir.filePath("SnipWard")).entryList(QDir::Files | QDir::Hidden), QStringList{"machine-id"});
    // Another folder, another id: two containers are two machines.
    QTemporaryDir other;
    QVERIFY(machineIdOr({}, other.filePath("SnipWard/machine-id"), QStringLiteral("h")) != made);
}

void TestLibraryLock::machinesToldApartById_data()
{
    QTest::addColumn<bool>("sameHost");
    QTest::addColumn<bool>("sameId");
    QTest::addColumn<bool>("withId");
    QTest::addColumn<bool>("anotherMachine");
    QTest::newRow("same host, another id") << true << false << true << true;
    QTest::newRow("another host, another id") << false << false << true << true;
    QTest::newRow("another host name, this machine's id") << false << true << true << false;
    QTest::newRow("this host, no id (an older program's)") << true << false << false << false;
    QTest::newRow("another host, no id") << false << false << false << true;
}

// A running holder's lock: another machine's (watched, judged by its age)
// or one of this machine's (its process decides), by the id it names, its
// host name only where it names none.
void TestLibraryLock::machinesToldApartById()
{
    QFETCH(bool, sameHost);
    QFETCH(bool, sameId);
    QFETCH(bool, withId);
    QFETCH(bool, anotherMachine);
    const MachineIdentity here{"0123456789abcdef0123456789abcdef", QStringLiteral("vm"), "boot-here"};
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    // A holder that runs on this machine: this test's parent.
    const QByteArray parentApp = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(::getppid())))
                                     .fileName()
                                     .toUtf8();
    writeForeignLock(path, 0, sameHost ? "vm" : "other-box",
                     !withId ? QByteArray() : sameId ? here.id : QByteArray("fedcba9876543210fedcba9876543210"),
                     ::getppid(), parentApp, "boot-here");
    LibraryLock lock(dir.path(), LockTimes{}, here);
    QCOMPARE(lock.acquire(), LibraryLock::State::HeldElsewhere);
    QCOMPARE(lock.heldOnAnotherMachine(), anotherMachine);
    QCOMPARE(lock.owner().host, sameHost ? QStringLiteral("vm") : QStringLiteral("other-box"));
}

// Within the process a lock is held once: a second acquire shares the
// hold, and the file goes with the last.
void TestLibraryLock::heldOnceWithinTheProcess()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.recovery-vm-015cf10c.lock");
    auto first = LibraryLock::onFile(path);
    QCOMPARE(first->acquire(), LibraryLock::State::Held);
    const QByteArray mine = readAll(path);
    auto second = LibraryLock::onFile(path);
    QCOMPARE(second->acquire(), LibraryLock::State::Held);
    QVERIFY(second->keepsPlainJournal());
    QCOMPARE(readAll(path), mine); // not made again
    first.reset();
    QCOMPARE(readAll(path), mine);
    {
        LibraryLock third(dir.path()); // another file in the same folder: a hold of its own
        QCOMPARE(third.acquire(), LibraryLock::State::Held);
    }
    QVERIFY(!QFile::exists(dir.filePath("snipward.dat.lock")));
    QCOMPARE(readAll(path), mine);
    second.reset();
    QVERIFY(!QFile::exists(path));
    // Let go by all: the next acquire makes it anew.
    auto again = LibraryLock::onFile(path);
    QCOMPARE(again->acquire(), LibraryLock::State::Held);
    QVERIFY(readAll(path) != mine);
}

// The locks of one folder share its watch: each hears of a lock of its
// that another copy put in place, also once another lock there let go.
void TestLibraryLock::oneWatchOfTheFolder()
{
    QTemporaryDir dir;
    const QString libraryLock = dir.filePath("snipward.dat.lock");
    const QString journalLock = dir.filePath("snipward.dat.recovery-vm-015cf10c.lock");
    auto library = std::make_unique<LibraryLock>(dir.path());
    auto journal = LibraryLock::onFile(journalLock);
    QSignalSpy libraryLost(library.get(), &LibraryLock::lost);
    QSignalSpy journalLost(journal.get(), &LibraryLock::lost);
    QCOMPARE(library->acquire(), LibraryLock::State::Held);
    QCOMPARE(journal->acquire(), LibraryLock::State::Held);
    const auto arrive = [&](const QString &path) {
        const QString arriving = dir.filePath(".syncthing.arriving.tmp");
        writeForeignLock(arriving, 0, "box-b");
        QVERIFY(QFile::rename(arriving, path + ".new") && ::rename(QFile::encodeName(path + ".new").constData(),
                                                                    QFile::encodeName(path).constData()) == 0);
    };
    arrive(libraryLock);
    QTRY_COMPARE(libraryLost.size(), 1);
    QCOMPARE(journalLost.size(), 0);
    library.reset();
    arrive(journalLock);
    QTRY_COMPARE(journalLost.size(), 1);
    QCOMPARE(journal->state(), LibraryLock::State::HeldElsewhere);
}

// A lock that another copy put in place of this one's, not noticed yet, is
// never removed by this one.
void TestLibraryLock::releaseLeavesAnotherCopysLock()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    LibraryLock lock(dir.path());
    QCOMPARE(lock.acquire(), LibraryLock::State::Held);
    writeForeignLock(path, 0, "box-b");
    const QByteArray theirs = readAll(path);
    lock.release();
    QCOMPARE(readAll(path), theirs);
}

// A holder on this machine that ended and is not yet reaped by its parent
// (a zombie) has ended: its lock is taken over.
void TestLibraryLock::zombieHolderHasEnded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0)
        ::_exit(0);
    auto reap = qScopeGuard([child] { ::waitpid(child, nullptr, 0); });
    siginfo_t info{};
    QCOMPARE(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0); // ended, left unreaped
    QVERIFY(!processEnded(::getpid()));
    QVERIFY(processEnded(child));
    const MachineIdentity &here = MachineIdentity::thisMachine();
    writeForeignLock(path, 0, here.host.toUtf8(), here.id, child,
                     QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8(), here.bootId);
    LibraryLock lock(dir.path());
    QCOMPARE(lock.acquire(), LibraryLock::State::Held);
    QVERIFY(readAll(path).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
}

// A holder this user may not signal (kill() says EPERM) exists: run as an
// ordinary user, a lock of this machine naming process 1 stays its.
void TestLibraryLock::holderOfAnotherUserRuns()
{
    test::OrdinaryUser user;
    if (const QString why = user.prepare(QCoreApplication::applicationFilePath(), {QStringLiteral("lib")});
        !why.isEmpty())
        QSKIP(qPrintable(why));
    const QString path = user.path(QStringLiteral("lib/snipward.dat.lock"));
    const MachineIdentity &here = MachineIdentity::thisMachine();
    writeForeignLock(path, 0, here.host.toUtf8(), here.id, 1, "snipwarden", here.bootId);
    QVERIFY(user.own(path)); // one that user could take over, were the holder gone
    const QByteArray held = readAll(path);
    QProcess p;
    user.setUp(p, {QStringLiteral("--acquire"), user.path(QStringLiteral("lib"))},
               QProcessEnvironment::systemEnvironment());
    p.start();
    QVERIFY(p.waitForFinished(60'000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("held elsewhere: 1"));
    QCOMPARE(readAll(path), held);
}

// A file moved without replacing (a recovery file given to the lock's
// holder) whose old name cannot go, its folder read-only to this user,
// stays under its old name alone, whichever step the file system leaves the
// move: a second name made by a link, or a copy, is taken back.
void TestLibraryLock::moveThatCannotLetGoLeavesOneName_data()
{
    QTest::addColumn<QString>("featuresOff");
    QTest::newRow("renamed") << QString();
    QTest::newRow("linked (no renameat2 flags)") << QStringLiteral("rename-flags");
    QTest::newRow("copied (no renameat2 flags, no links)") << QStringLiteral("rename-flags,links");
}

void TestLibraryLock::moveThatCannotLetGoLeavesOneName()
{
    QFETCH(QString, featuresOff);
    test::OrdinaryUser user;
    if (const QString why = user.prepare(QCoreApplication::applicationFilePath(),
                                         {QStringLiteral("from"), QStringLiteral("to")});
        !why.isEmpty())
        QSKIP(qPrintable(why));
    if (!test::modesKept(user.path(QStringLiteral("from"))))
        QSKIP("the file system here keeps no modes");
    const QString from = user.path(QStringLiteral("from/snipward.dat.recovery"));
    const QString to = user.path(QStringLiteral("to/snipward.dat.recovery"));
    {
        QFile f(from);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("b's work"), qint64(8));
    }
    QVERIFY(user.own(from));
    QVERIFY(::chmod(QFile::encodeName(user.path(QStringLiteral("from"))).constData(), 0555) == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SNIPWARD_FILE_FEATURES_OFF"), featuresOff);
    QProcess p;
    user.setUp(p, {QStringLiteral("--move"), from, to}, env);
    p.start();
    QVERIFY(p.waitForFinished(60'000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString::number(EACCES));
    QCOMPARE(readAll(from), QByteArray("b's work"));
    QVERIFY(!QFileInfo::exists(to));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(from).constData(), &st) == 0);
    QCOMPARE(st.st_nlink, nlink_t(1));
}

// A lock naming this very process that no copy here holds is an earlier
// run's under the same number (a pid namespace, a container: the program
// is often process 1 or 2 each time); one another copy here holds runs.
void TestLibraryLock::earlierRunUnderThisProcessNumber()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    const MachineIdentity &here = MachineIdentity::thisMachine();
    writeForeignLock(path, 0, here.host.toUtf8(), here.id, QCoreApplication::applicationPid(),
                     QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8(), here.bootId);
    const QByteArray earlier = readAll(path);
    LockHolds firstCopy, secondCopy;
    LibraryLock first(dir.path(), LockTimes{}, here, firstCopy);
    QCOMPARE(first.acquire(), LibraryLock::State::Held);
    QVERIFY(readAll(path) != earlier);
    LibraryLock second(dir.path(), LockTimes{}, here, secondCopy);
    QCOMPARE(second.acquire(), LibraryLock::State::HeldElsewhere);
    QVERIFY(!second.heldOnAnotherMachine());
}

void TestLibraryLock::takeOverReadsTheLockAgain_data()
{
    QTest::addColumn<bool>("rewritten"); // else only renewed (its time touched)
    QTest::newRow("renewed meanwhile") << false;
    QTest::newRow("another copy's meanwhile") << true;
}

// A stale lock is taken over only as it was judged: renewed or replaced
// between the judgement and the take-over, it stays.
void TestLibraryLock::takeOverReadsTheLockAgain()
{
    QFETCH(bool, rewritten);
    QTemporaryDir dir;
    const QString path = dir.filePath("snipward.dat.lock");
    writeForeignLock(path, 60 * kMinute);
    LibraryLock lock(dir.path());
    lock.setBeforeTakeOver([&] {
        if (rewritten)
            writeForeignLock(path, 60 * kMinute, "box-c");
        else
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0) == 0);
    });
    const QByteArray before = readAll(path);
    QCOMPARE(lock.acquire(), LibraryLock::State::HeldElsewhere);
    QVERIFY(!lock.takenOver());
    if (!rewritten)
        QCOMPARE(readAll(path), before);
    else
        QVERIFY(readAll(path).contains("\nbox-c\n"));
}

void TestLibraryLock::oldHostNamedJournal_data()
{
    QTest::addColumn<QString>("lockOf"); // whose lock is beside it
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("this machine's, ended") << "ended here" << true;
    QTest::newRow("another machine's of this host name") << "twin" << false;
    QTest::newRow("no lock") << "none" << false;
    QTest::newRow("this machine's, ended, own name taken") << "ended here, taken" << false;
}

// A recovery file of the old name (this host's name alone) becomes this
// machine's only where its lock names this machine's id.
void TestLibraryLock::oldHostNamedJournal()
{
    QFETCH(QString, lockOf);
    QFETCH(bool, takenOver);
    QTemporaryDir dir;
    const QString library = dir.filePath("snipward.dat");
    const MachineIdentity here{"0123456789abcdef0123456789abcdef", QStringLiteral("debian"), "boot-here"};
    const QString old = oldHostRecoveryJournalPath(library, here.host);
    const QString own = machineRecoveryJournalPath(library, here);
    QFile f(old);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("work");
    f.close();
    if (lockOf.startsWith(u"ended here"))
        writeForeignLock(old + ".lock", 0, "debian", here.id, 999'999'999, "snipwarden", "boot-here");
    else if (lockOf == u"twin")
        writeForeignLock(old + ".lock", 60 * kMinute, "debian", "fedcba9876543210fedcba9876543210", 999'999'999);
    if (lockOf.endsWith(u"taken")) {
        QFile taken(own);
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("mine");
    }
    takeOverFileOfEndedCopy(old, own, here);
    QCOMPARE(QFile::exists(old), !takenOver);
    if (takenOver) {
        QCOMPARE(readAll(own), QByteArray("work"));
        QVERIFY(!QFile::exists(old + ".lock"));
    } else {
        QCOMPARE(readAll(old), QByteArray("work"));
        QVERIFY(readAll(own) != "work");
        QCOMPARE(QFile::exists(old + ".lock"), lockOf != u"none"); // as it was
    }
}

// Run as an ordinary user by holderOfAnotherUserRuns: acquires the library's
// lock in the folder given and says how it went.
static int acquireAsHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LibraryLock lock(QString::fromLocal8Bit(argv[2]));
    const LibraryLock::State state = lock.acquire();
    const char *words = state == LibraryLock::State::Held  ? "held"
        : state == LibraryLock::State::HeldElsewhere       ? "held elsewhere"
                                                            : "unavailable";
    std::printf("%s: %lld\n", words, static_cast<long long>(lock.owner().pid));
    return 0;
}

// Moves argv[2] to argv[3] without replacing, and says what came of it.
static int moveAsHelper(char **argv)
{
    std::printf("%d\n", moveNoReplace(argv[2], argv[3]));
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--acquire") == 0)
        return acquireAsHelper(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--move") == 0)
        return moveAsHelper(argv);
    QCoreApplication app(argc, argv);
    TestLibraryLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_librarylock.moc"
