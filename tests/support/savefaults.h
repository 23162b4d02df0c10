// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Saves that fail at a chosen step, through the real save file: the bytes
// go to the program's own save file until the fault strikes.

#include "library/file/libraryfile.h"

#include <functional>
#include <memory>

namespace snip::test {

struct SaveFault
{
    qint64 writeFailsAfter = -1; // bytes accepted before writes fail, as on a full disk
    bool flushFails = false;     // the buffered bytes cannot be written out
    bool commitFails = false;    // the new file cannot replace the old one
    // Runs once the new file is written, before it replaces the old one,
    // with the new file's descriptor.
    std::function<void(int newFile)> beforeCommit;
};

class FaultySaveFile : public LibrarySaveFile
{
public:
    FaultySaveFile(const QString &path, SaveFault fault) : LibrarySaveFile(path), m_fault(std::move(fault)) {}

    qint64 write(const char *data, qint64 size) override
    {
        if (m_fault.writeFailsAfter >= 0) {
            const qint64 room = m_fault.writeFailsAfter - m_written;
            if (room <= 0) {
                m_failed = true;
                return -1;
            }
            size = std::min(size, room);
        }
        const qint64 n = LibrarySaveFile::write(data, size);
        if (n > 0)
            m_written += n;
        return n;
    }
    bool flush() override
    {
        if (m_fault.flushFails) {
            m_failed = true;
            return false;
        }
        return LibrarySaveFile::flush();
    }
    Commit commit(const std::function<bool(int fd)> &seen) override
    {
        if (m_fault.beforeCommit)
            m_fault.beforeCommit(handle());
        if (m_fault.commitFails) {
            cancel();
            m_failed = true;
            return Commit::Failed;
        }
        return LibrarySaveFile::commit(seen);
    }
    QString errorString() const override
    {
        return m_failed ? QStringLiteral("No space left on device") : LibrarySaveFile::errorString();
    }

private:
    SaveFault m_fault;
    qint64 m_written = 0;
    bool m_failed = false;
};

// The real save file, recording how each step went: the bytes write()
// accepted, and what flush() and commit() answered.
struct SaveSteps
{
    qint64 accepted = 0;
    bool writeFailed = false;
    int flushes = 0;
    bool flushFailed = false;
    bool committed = false;
    bool commitFailed = false;
};

class RecordingSaveFile : public LibrarySaveFile
{
public:
    RecordingSaveFile(const QString &path, std::shared_ptr<SaveSteps> steps)
        : LibrarySaveFile(path), m_steps(std::move(steps))
    {
    }
    qint64 write(const char *data, qint64 size) override
    {
        const qint64 n = LibrarySaveFile::write(data, size);
        if (n > 0)
            m_steps->accepted += n;
        else
            m_steps->writeFailed = true;
        return n;
    }
    bool flush() override
    {
        ++m_steps->flushes;
        const bool ok = LibrarySaveFile::flush();
        m_steps->flushFailed = m_steps->flushFailed || !ok;
        return ok;
    }
    Commit commit(const std::function<bool(int fd)> &seen) override
    {
        const Commit done = LibrarySaveFile::commit(seen);
        (done == Commit::Done ? m_steps->committed : m_steps->commitFailed) = true;
        return done;
    }

private:
    std::shared_ptr<SaveSteps> m_steps;
};

inline SaveFileFactory recordedSaves(std::shared_ptr<SaveSteps> steps)
{
    return [steps](const QString &path) { return std::make_unique<RecordingSaveFile>(path, steps); };
}

// Saves whose writes fail once this many bytes have been taken.
inline SaveFault writeFailsAfter(qint64 bytes)
{
    SaveFault fault;
    fault.writeFailsAfter = bytes;
    return fault;
}

// The real save file with a test's seams (SaveSeams).
inline SaveFileFactory seamedSaves(SaveSeams seams)
{
    return [seams](const QString &path) { return std::make_unique<LibrarySaveFile>(path, seams); };
}

inline SaveFileFactory faultySaves(SaveFault fault)
{
    return [fault](const QString &path) { return std::make_unique<FaultySaveFile>(path, fault); };
}

} // namespace snip::test
