// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mark that a running copy of the program has a file open: for the
// library "snipward.dat.lock" beside it, held for the whole run, and the
// same kind of lock for any other file one copy at a time may keep (the
// recovery file named for a machine: "<that file>.lock"). It names its
// holder as QLockFile does (process, program, host, machine and boot ids,
// one a line; then a token of the run), so earlier versions of the program
// read it.
//
// Machines are told apart by the machine id the lock names (the host name
// is for the words: two machines may share one); a lock without one, by
// its host name. A copy on this machine that has ended (a crash, kill -9,
// a zombie not yet reaped) is known by its process: its lock is taken over
// at once. A copy on another machine cannot be looked at from here, so the
// holder renews its lock (touches its modification time, which sync tools
// carry) every renewal interval; another machine's lock that was not
// renewed for several intervals is stale and taken over (once read again
// and found unchanged). A copy that took a lock over that way keeps its
// unsaved work under its own machine's name for the run (that machine may
// have been alive, only out of reach). A holder that finds its lock naming
// another copy has lost it, and says so (lost()).
//
// Within a copy of the program a lock is held once: a second acquire of a
// path the copy holds succeeds and shares the hold, and the file goes when
// the last of them lets it go. A copy is a process (its LockHolds), except
// in tests that run two copies in one. All the locks of a folder share one
// watch of it.

#include "library/base/machineidentity.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace snip {

inline constexpr char kLockFileSuffix[] = ".lock";

// The times by which another machine's lock is judged, in milliseconds.
struct LockTimes
{
    qint64 renewal = 60'000;      // the holder renews its lock this often
    int missedRenewals = 5;       // a lock not renewed for this many intervals is stale
    qint64 clockSlack = 600'000;  // how far two machines' clocks may be apart
    qint64 staleAfter() const { return renewal * missedRenewals; }
    // The defaults; SNIPWARD_LOCK_RENEWAL_MS sets the renewal interval (the
    // end-to-end runs make it short).
    static LockTimes fromEnvironment();
};

// What this copy sees of a lock another copy holds.
struct LockSight
{
    bool sameMachine = false; // its process can be looked at from here
    qint64 modifiedMs = 0;    // its modification time: the holder's clock, carried by the sync tool
    qint64 nowMs = 0;         // this machine's clock
    qint64 unchangedMs = 0;   // how long this copy has seen it unchanged (its own steady clock)
};

// Whether a lock may be taken over by its age. Never one of this machine
// (its process tells); another machine's once it was not renewed for
// staleAfter(): by the times of the two clocks, with room for clocks that
// are apart, or as this copy watched it, whatever the clocks say.
bool lockIsStale(const LockSight &sight, const LockTimes &times);

// Whether the process pid of this machine has ended: no such process, or a
// zombie (ended, not yet reaped by its parent). One that exists but may not
// be signalled from here (another user's) runs.
bool processEnded(qint64 pid);

class LibraryLock;

// The locks one copy of the program holds, by file. It outlives them.
class LockHolds
{
public:
    LockHolds();
    ~LockHolds();
    LockHolds(const LockHolds &) = delete;
    LockHolds &operator=(const LockHolds &) = delete;
    // This process's.
    static LockHolds &ofThisProcess();
    // Whether any copy in this process holds the lock file at path.
    static bool heldInThisProcess(const QString &path);

private:
    friend class LibraryLock;
    struct HeldFile;
    QHash<QString, std::weak_ptr<HeldFile>> m_held;
};

class LibraryLock : public QObject
{
    Q_OBJECT
public:
    enum class State {
        NotTried,
        Held,          // this copy holds it
        HeldElsewhere, // a running copy holds it (owner() says which)
        Unavailable,   // it cannot be made (a folder that cannot be written)
    };
    struct Owner
    {
        qint64 pid = 0;
        QString host;
        QByteArray machineId; // empty in a lock that names none
        MachineIdentity machine() const { return {machineId, host, {}}; }
    };

    // The library's lock in dir.
    explicit LibraryLock(const QString &dir, LockTimes times = LockTimes::fromEnvironment(),
                         MachineIdentity machine = MachineIdentity::thisMachine(),
                         LockHolds &holds = LockHolds::ofThisProcess());
    // The lock at lockFile, for any file that one copy at a time keeps.
    static std::unique_ptr<LibraryLock> onFile(const QString &lockFile, LockTimes times = LockTimes::fromEnvironment(),
                                               MachineIdentity machine = MachineIdentity::thisMachine(),
                                               LockHolds &holds = LockHolds::ofThisProcess());
    ~LibraryLock() override; // releases a lock this copy holds

    const QString &path() const { return m_path; }
    // The machine this copy runs on, as the lock names it.
    const MachineIdentity &machine() const { return m_machine; }

    // Tries once; later calls answer as the first did (or as the lock
    // changed hands since). From then on the lock is renewed while held,
    // and watched while another machine holds it.
    State acquire();
    // Lets a lock this copy holds go now (the destructor does it too); a
    // lock that names another copy is left alone, and one that another
    // acquire in this process still shares stays.
    void release();
    State state() const { return m_state; }
    // Who holds it (HeldElsewhere), or whose lock this copy took over
    // (takenOver()).
    Owner owner() const { return m_owner; }
    // Held elsewhere by a copy on another machine: the machine id the lock
    // names is another one (or, in a lock naming none, its host name is).
    bool heldOnAnotherMachine() const { return m_state == State::HeldElsewhere && !m_ownerHere; }
    // This copy holds the lock since it took it over from another
    // machine's copy that had stopped renewing it (owner() names it).
    bool takenOver() const { return m_takenOver; }
    // The plain recovery file is this copy's own: it holds the lock, and
    // took it neither by age nor while running beside another machine's.
    bool keepsPlainJournal() const { return m_state == State::Held && !m_takenOver && m_heldFromStart; }

    // One renewal (while held) or look at another machine's lock (while it
    // holds it); the timer calls it every renewal interval.
    void check();
    // The same without the renewal: whenever the folder changes (a sync
    // tool bringing another machine's lock in, or taking this one away),
    // so that a lock lost is known as soon as the news arrives.
    void look() { check(false); }

    // For tests: runs between the judgement that a lock is stale and its
    // take-over (another copy may renew or take it meanwhile).
    void setBeforeTakeOver(std::function<void()> step) { m_beforeTakeOver = std::move(step); }

signals:
    // While running: another machine's lock went stale and this copy took
    // it over (owner() names that machine's copy).
    void tookOver();
    // The lock this copy held names another copy now (state()
    // HeldElsewhere, owner() names it), or was removed by another hand
    // (state() Held: this copy put its own back). Either way the plain
    // recovery file may now be another copy's, or gone with the lock.
    void lost();

private:
    using HeldFile = LockHolds::HeldFile;
    LibraryLock(QString lockFile, LockTimes times, MachineIdentity machine, LockHolds &holds, bool);
    void check(bool renew);
    bool create();
    bool takeOverStale(const QByteArray &seenStamp);
    void watchFolder(bool on);
    void setOwner(const QByteArray &content);

    QString m_path;
    LockTimes m_times;
    MachineIdentity m_machine;
    LockHolds &m_holds;
    std::shared_ptr<HeldFile> m_held;
    State m_state = State::NotTried;
    Owner m_owner;
    bool m_ownerHere = false;
    bool m_takenOver = false;
    bool m_heldFromStart = false;
    bool m_watching = false;
    QByteArray m_seen; // another machine's lock as last seen: its bytes and time
    QElapsedTimer m_seenSince;
    QTimer m_timer;
    std::function<void()> m_beforeTakeOver;
};

// A file kept for this machine under a name of earlier versions (such as
// the recovery file named for the host alone) takes its new name, never
// over one there, when the lock beside it (file + ".lock") names this
// machine's id and its holder has ended; the lock is held meanwhile. Any
// other is left alone: it may be another machine's of the same host name.
void takeOverFileOfEndedCopy(const QString &file, const QString &newName, const MachineIdentity &machine);

} // namespace snip
