// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/commandlibrary.h"

#include "library/sync/librarysession.h"

namespace snip {

namespace {

// What a command's opening of the library came to.
CommandOutcome outcomeOfOpening(const SessionOpening &opening, const QString &path)
{
    CommandOutcome outcome;
    outcome.parsed = opening.read.parsed;
    if (opening.whole)
        return outcome;
    const Failure<ReadProblem> &f = opening.read.result.failure();
    switch (f.what) {
    case ReadProblem::NotALibrary:
        outcome.result = Failure<CommandProblem>{CommandProblem::NotALibrary, {}, path};
        break;
    case ReadProblem::EndedEarly:
        outcome.result = Failure<CommandProblem>{CommandProblem::EndedEarly, {}, path};
        break;
    default:
        outcome.result = Failure<CommandProblem>{CommandProblem::CannotRead, f.reason, path};
        break;
    }
    return outcome;
}

// A save the policy stopped: why nothing was written, in the terms of the
// command.
void tellDeclined(const CommandPolicy::Declined &declined, const SnippetLibrary &lib, const QString &dir,
                  CommandOutcome &outcome)
{
    const QString path = libraryPath(dir);
    switch (declined.what) {
    case CommandPolicy::Declined::What::Unencodable: {
        std::vector<SnippetRecord> bad{lib.snippet(declined.position)};
        outcome.refusal = fitToCodePage(bad, false);
        outcome.result = Failure<CommandProblem>{CommandProblem::Refused, {}, path};
        return;
    }
    case CommandPolicy::Declined::What::MergeTooLarge:
        outcome.refusal = Failure<ExchangeProblem>{ExchangeProblem::TooMany, QString::number(declined.snippets), {}};
        outcome.result = Failure<CommandProblem>{CommandProblem::Refused, {}, path};
        return;
    case CommandPolicy::Declined::What::Replacing: {
        // The file changed into one that does not merge: say what it is
        // now, as a command that came to it first would.
        SnippetLibrary now;
        outcome = readLibraryForCommand(dir, now);
        if (outcome.result.ok()) {
            outcome.saved = *declined.doubt;
            outcome.result = Failure<CommandProblem>{CommandProblem::SaveFailed, {}, path};
        }
        return;
    }
    case CommandPolicy::Declined::What::Nothing: break;
    }
    outcome.result = Failure<CommandProblem>{CommandProblem::SaveFailed, {}, path};
}

} // namespace

CommandOutcome readLibraryForCommand(const QString &dir, SnippetLibrary &lib)
{
    CommandPolicy policy;
    const std::unique_ptr<LibrarySession> session = LibrarySession::forCommand(lib, dir, policy);
    return outcomeOfOpening(session->open(), libraryPath(dir));
}

CommandOutcome commitForCommand(const QString &dir, const LibraryChange &change, bool replaceUnrepresentable)
{
    const QString path = libraryPath(dir);
    // Held across the read, the save and the record of versions: no copy
    // of the program on this machine saves in between, and the record is
    // written under it, as this machine's copies share it.
    SaveLockHold saving(dir);
    if (saving.state() == SaveLockHold::State::Busy) {
        CommandOutcome busy;
        busy.result = Failure<CommandProblem>{CommandProblem::Busy, {}, path};
        return busy;
    }
    SnippetLibrary lib;
    CommandPolicy policy(replaceUnrepresentable);
    const std::unique_ptr<LibrarySession> session = LibrarySession::forCommand(lib, dir, policy);
    CommandOutcome outcome = outcomeOfOpening(session->open(), path);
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
    QObject::connect(session.get(), &LibrarySession::versionRecordFailed,
                     [&outcome](const QString &, const QString &why) {
                         outcome.recordNotWritten = why.isEmpty() ? QStringLiteral("?") : why;
                     });
    const SaveReport report = session->save();
    switch (report.result) {
    case SaveReport::Result::Saved: break;
    case SaveReport::Result::Failed:
        outcome.saved = *report.failure;
        // The new file is in place, only not flushed to disk yet.
        if (report.failure->what != SaveProblem::CannotSync) {
            outcome.result = Failure<CommandProblem>{CommandProblem::SaveFailed, {}, path};
            return outcome;
        }
        break;
    case SaveReport::Result::Cancelled: tellDeclined(policy.declined(), lib, dir, outcome); return outcome;
    }
    outcome.keptCopy = report.keptCopy;
    outcome.changed = true;
    return outcome;
}

} // namespace snip
