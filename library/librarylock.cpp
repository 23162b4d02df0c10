// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/librarylock.h"

#include "library/libraryformat.h"

#include <QLockFile>
#include <QSysInfo>

namespace snip {

LibraryLock::LibraryLock(const QString &dir)
    : m_path(libraryPath(dir) + QLatin1String(kLockFileSuffix))
{
}

LibraryLock::~LibraryLock() = default;

void LibraryLock::release()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

bool LibraryLock::heldOnAnotherHost() const
{
    return m_state == State::HeldElsewhere && !m_owner.host.isEmpty()
        && m_owner.host != QSysInfo::machineHostName();
}

LibraryLock::State LibraryLock::acquire()
{
    if (m_state != State::NotTried)
        return m_state;
    m_lock = std::make_unique<QLockFile>(m_path);
    // Held for the whole run: only a holder that has ended makes it stale,
    // never its age.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_state = State::Held;
        return m_state;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        QString app;
        m_lock->getLockInfo(&m_owner.pid, &m_owner.host, &app);
        m_state = State::HeldElsewhere;
    } else {
        m_state = State::Unavailable;
    }
    m_lock.reset();
    return m_state;
}

} // namespace snip
