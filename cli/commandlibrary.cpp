// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commandlibrary.h"

#include "library/base/machineidentity.h"
#include "library/base/posixfile.h"
#include "library/file/libraryread.h"
#include "library/sync/libraryversions.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

CommandOutcome readLibraryForCommand(const QString &dir, SnippetLibrary &lib)
{
    CommandOutcome outcome;
    const QString path = libraryPath(dir);
    auto fail = [&](CommandProblem what, const QString &reason) {
        outcome.result = Failure<CommandProblem>{what, reason, path};
        return outcome;
    };
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        // No library yet: the empty one a first start would make, and a
        // save creates the file (never over one that arrives meanwhile).
        lib.loadContent(StoredContent{});
        lib.setFileState(LibraryFileState::whole(path, {}));
        return outcome;
    }
    // The start-up's read ahead opens the file only for reading and parses
    // its bytes, touching nothing else.
    std::optional<ReadAheadResult> read = LibraryReadAhead(dir).take();
    if (!read) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return fail(CommandProblem::CannotRead, fd < 0 ? systemErrorText(error) : QString());
    }
    outcome.parsed = read->parsed;
    if (!read->parsed.readable())
        return fail(CommandProblem::NotALibrary, {});
    if (read->parsed.endedEarly())
        return fail(CommandProblem::EndedEarly, {});
    lib.loadContent(std::move(read->content));
    lib.setFileState(LibraryFileState::whole(path, read->bytes.version));
    return outcome;
}

namespace {

// The version of the library file lib knows (none for a file there was not).
QByteArray knownVersion(const SnippetLibrary &lib)
{
    const LibraryFileState &known = lib.fileState();
    if (known.knowledge != LibraryFileState::Knowledge::Whole || !known.version.exists
        || known.version.hash.isEmpty())
        return {};
    return libraryVersionName(known.version);
}

} // namespace

CommandOutcome commitForCommand(const QString &dir, const LibraryChange &change)
{
    const QString path = libraryPath(dir);
    SaveLockHold saving(dir);
    if (saving.state() == SaveLockHold::State::Busy) {
        CommandOutcome busy;
        busy.result = Failure<CommandProblem>{CommandProblem::Busy, {}, path};
        return busy;
    }
    // Under the save lock no copy of the program on this machine saves
    // between the read and the save; a sync tool may still bring another
    // machine's version, which the save does not replace: the change then
    // goes onto that one.
    constexpr int kRounds = 3;
    CommandOutcome outcome;
    for (int round = 0; round < kRounds; ++round) {
        SnippetLibrary lib;
        outcome = readLibraryForCommand(dir, lib);
        if (outcome.result.failed())
            return outcome;
        bool changed = false;
        outcome.refusal = change(lib, &changed);
        if (outcome.refusal.failed()) {
            outcome.result = Failure<CommandProblem>{CommandProblem::Refused, {}, path};
            return outcome;
        }
        if (!changed)
            return outcome;
        const QByteArray from = knownVersion(lib);
        outcome.saved = WriteLibraryFile(lib, dir, {}, Replace::IfUnchanged);
        if (outcome.saved.failed() && outcome.saved->what == SaveProblem::ChangedOnDisk)
            continue;
        if (outcome.saved.failed() && outcome.saved->what != SaveProblem::CannotSync) {
            outcome.result = Failure<CommandProblem>{CommandProblem::SaveFailed, {}, path};
            return outcome;
        }
        outcome.changed = true;
        // The version written came from the one read: the record that the
        // merge of a sync tool's conflict copy looks for later.
        const QByteArray written = knownVersion(lib);
        if (!written.isEmpty() && !from.isEmpty() && written != from) {
            const auto added = addVersionRecord(versionRecordPath(path, MachineIdentity::thisMachine()),
                                                VersionRecord{QDateTime::currentDateTimeUtc(), written, {from}});
            if (added.failed())
                outcome.recordNotWritten = added->reason.isEmpty() ? QStringLiteral("?") : added->reason;
        }
        return outcome;
    }
    outcome.result = Failure<CommandProblem>{CommandProblem::SaveFailed, {}, path};
    return outcome;
}

} // namespace snip
