// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mark that a running copy of the program has a library open:
// "snipward.dat.lock" beside the library, a QLockFile held for the whole
// run. QLockFile records the holder's process and host and takes over the
// lock of a copy that has ended without removing it.

#include <QString>
#include <memory>

class QLockFile;

namespace snip {

inline constexpr char kLockFileSuffix[] = ".lock";

class LibraryLock
{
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
    };

    explicit LibraryLock(const QString &dir);
    ~LibraryLock(); // releases a lock this copy holds

    // Tries once; later calls answer as the first did.
    State acquire();
    // Lets a lock this copy holds go now (the destructor does it too).
    void release();
    State state() const { return m_state; }
    Owner owner() const { return m_owner; }
    // Held elsewhere by a copy on another machine (named in the lock),
    // which keeps the plain recovery file as its own.
    bool heldOnAnotherHost() const;

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    State m_state = State::NotTried;
    Owner m_owner;
};

} // namespace snip
