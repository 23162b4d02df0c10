// SPDX-License-Identifier: GPL-3.0-or-later
// The signals by which the desktop ends the program (SIGTERM, SIGHUP,
// SIGINT) each reach the event loop as an end request; the handler itself
// does nothing the loop would see before it runs.

#include "platform/endsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace snip;

class TestEndSignals : public QObject
{
    Q_OBJECT
private slots:
    void eachEndSignalWakesTheLoop_data();
    void eachEndSignalWakesTheLoop();
};

void TestEndSignals::eachEndSignalWakesTheLoop_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (a logout)") << int(SIGTERM);
    QTest::newRow("SIGHUP (the terminal gone)") << int(SIGHUP);
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
}

void TestEndSignals::eachEndSignalWakesTheLoop()
{
    QFETCH(int, signal);
    EndSignals ends;
    QVERIFY(ends.isInstalled());
    QSignalSpy requested(&ends, &EndSignals::endRequested);
    QVERIFY(::raise(signal) == 0); // handled: the test goes on
    QCOMPARE(requested.size(), 0);  // nothing happens inside the handler
    QTRY_COMPARE(requested.size(), 1);
    QCOMPARE(requested[0][0].toInt(), signal);
}

QTEST_MAIN(TestEndSignals)
#include "test_endsignals.moc"
