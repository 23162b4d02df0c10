// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/messages.h"

#include "library/recovery/recoveryjournal.h"
#include "library/sync/libraryversions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace snip {
namespace {

// The messages are texts of the main window, which shows them.
struct Text
{
    // Gives the struct a static tr() whose texts are looked up under the context "snip::frmMain".
    // The context is part of the key of each translation, so changing it here would leave the
    // existing translations of these messages unfound.
    Q_DECLARE_TR_FUNCTIONS(snip::frmMain)
};

// Returns a clause, not a sentence: readFailureText puts it in parentheses after "is not a snippet
// library", so it starts in lower case and has no full stop.
QString formatProblemText(const ParseResult &parsed)
{
    switch (parsed.problem) {
    case FormatProblem::IndexOutOfRange:
        return Text::tr("it names %1 as the index of its last snippet").arg(parsed.problemValue);
    case FormatProblem::UnknownTag:
        return Text::tr("its index has the unknown type %1").arg(parsed.problemValue);
    case FormatProblem::None:
        break;
    }
    return {};
}

// What a merge brought in: "2 snippets added, 1 snippet changed", or an
// empty text for nothing.
QString broughtInText(int added, int changed, int removed)
{
    // Kinds with a count of 0 are left out, and the order stays added, changed, deleted: counts of
    // 2, 0 and 1 give two entries, one for the added and one for the deleted. Callers test the
    // result for emptiness to learn that nothing came in.
    QStringList came;
    if (added > 0)
        came << Text::tr("%n snippet(s) added", "", added);
    if (changed > 0)
        came << Text::tr("%n snippet(s) changed", "", changed);
    if (removed > 0)
        came << Text::tr("%n snippet(s) deleted", "", removed);
    return came.join(QStringLiteral(", "));
}

} // namespace

// An empty result means that the library was read and there is nothing to tell. Otherwise the text
// is picked by the kind of problem, and says what became of the file on disk as well as what the
// window now shows.
QString readFailureText(const ReadOutcome &outcome)
{
    if (outcome.result.ok())
        return {};
    // The failure is taken out after ok() has been ruled out. Its detail is the library's path,
    // and its reason is a clause that fits after a colon.
    const Failure<ReadProblem> &f = outcome.result.failure();
    const QString path = QDir::toNativeSeparators(f.detail);
    // Shared by the cases where the file stays in its place although the window does not show all
    // it held. The question it announces is worded by replaceQuestionText.
    const QString willAsk = Text::tr("The file is left as it is: before a save would replace it, you will be asked.");
    switch (f.what) {
    // Here there is no file to protect, so the promise to ask before replacing it is left out. The
    // folder shown is worked out from the library's own path.
    case ReadProblem::CannotCreate:
        return Text::tr("The snippet library \"%1\" could not be created: %2.\n\n"
                        "Snipwarden keeps its library in its own folder, \"%3\", and cannot write there. "
                        "To keep a library, install the program into a folder of your own, such as "
                        "~/.local/opt/snipwarden in your home folder.\n\n"
                        "The program starts with an empty library; saving will try again.")
            .arg(path, f.reason, QDir::toNativeSeparators(QFileInfo(f.detail).absolutePath()));
    case ReadProblem::CannotOpen:
        return Text::tr("The snippet library \"%1\" could not be opened: %2.\n\n"
                        "The program starts with an empty library. %3")
            .arg(path, f.reason, willAsk);
    case ReadProblem::CannotRead:
        return Text::tr("The snippet library \"%1\" could not be read: %2.\n\n"
                        "The program starts with an empty library. %3")
            .arg(path, f.reason, willAsk);
    // The file now stands under asidePath, so this text names that path instead of promising a
    // question. CannotSetAside below is the same finding with the file still in place, and so
    // carries the promise.
    case ReadProblem::NotALibrary:
        return Text::tr("The file \"%1\" is not a snippet library (%2).\n\n"
                        "It has been kept unchanged as \"%3\", and the program starts with an empty library.")
            .arg(path, formatProblemText(outcome.parsed), QDir::toNativeSeparators(outcome.asidePath));
    case ReadProblem::CannotSetAside:
        return Text::tr("The file \"%1\" is not a snippet library (%2), and it could not be set aside.\n\n"
                        "The program starts with an empty library. %3")
            .arg(path, formatProblemText(outcome.parsed), willAsk);
    case ReadProblem::EndedEarly:
    case ReadProblem::EndedEarlyNotKept: {
        // The clamp keeps the cast to int from overflowing, and it affects the plural form alone.
        // For a file of 3000000000 bytes the form is chosen for 2147483647, while the text still
        // prints 3000000000 from p.size.
        const ParseResult &p = outcome.parsed;
        // Each count takes its own plural form; a size beyond int's range
        // takes the form of the largest int.
        const int sizeForm = int(std::min<qint64>(p.size, std::numeric_limits<int>::max()));
        // A tr() call takes one %n, so the three counts (bytes, snippets listed, snippets read
        // whole) are three calls joined into running text. A translation has to keep the pieces in
        // this order.
        const QString read = Text::tr("The snippet library \"%1\" ends early, after %2 byte(s).", "", sizeForm)
                                 .arg(path)
                                 .arg(p.size)
            + QLatin1Char(' ') + Text::tr("Of the %n snippet(s) it lists, ", "", p.recordsNamed)
            + Text::tr("%n was read whole.", "", p.wholeRecords) + QLatin1Char(' ')
            + Text::tr("The program shows what the file holds; the rest is blank.");
        // Both kinds of early end share the text above and differ in whether a copy of the
        // original bytes exists. With a copy its path is named; without one the reason is given,
        // together with the promise to ask before a save replaces the file.
        if (f.what == ReadProblem::EndedEarly)
            return read + QStringLiteral("\n\n")
                + Text::tr("The file's original bytes are kept unchanged as \"%1\".")
                      .arg(QDir::toNativeSeparators(outcome.asidePath));
        return read + QStringLiteral("\n\n")
            + Text::tr("Its original bytes could not be kept beside it (%1). %2").arg(f.reason, willAsk);
    }
    }
    // Each case above returns, so this line is reached just for a value that the switch does not
    // list. A new ReadProblem needs a case of its own, or its message will be empty.
    return {};
}

namespace {

// This machine's own recovery file, as a message names it.
QString ownJournalWords(const LibraryLock &lock, const QString &libraryFile)
{
    // The path is built from this machine's identity, lock.machine(), and not from the lock's
    // owner, who may be on another machine.
    return QDir::toNativeSeparators(machineRecoveryJournalPath(libraryFile, lock.machine()));
}

// The other machine, by its host name; one that has this machine's host
// name is told apart as such.
QString otherMachineWords(const LibraryLock &lock)
{
    // Host names are all that is compared here, so callers use this for an owner already known to
    // be on another machine. With both hosts named "laptop" the text says "another machine of the
    // same name", since the bare name would seem to mean this computer.
    const QString host = lock.owner().host;
    if (host == lock.machine().host)
        return Text::tr("another machine of the same name, \"%1\"").arg(host);
    return Text::tr("the machine \"%1\"").arg(host);
}

} // namespace

// The two branches promise different things. Against a copy on another machine, this one has its
// own recovery file and its saves are merged; against a copy on the same machine it has no
// recovery file, and a save asks before it replaces the other's work.
QString secondCopyText(const LibraryLock &lock, const QString &libraryFile)
{
    const LibraryLock::Owner owner = lock.owner();
    if (lock.heldOnAnotherMachine())
        return Text::tr("The snippet library \"%1\" is also open on %2.\n\n"
                        "This copy keeps the changes you have not saved yet in a recovery file of its own, "
                        "\"%3\", and a save here is merged with what the other machine has saved.")
            .arg(QDir::toNativeSeparators(libraryFile), otherMachineWords(lock), ownJournalWords(lock, libraryFile));
    return Text::tr("The snippet library \"%1\" is already open in another copy of Snipwarden "
                    "(process %2 on %3).\n\n"
                    "Changes made in the two copies do not mix: before a save here replaces what the other "
                    "copy saved, you will be asked.\n\n"
                    "This copy keeps no recovery file: a change made here is safe only once you save it, and is "
                    "lost if this copy ends before that.")
        .arg(QDir::toNativeSeparators(libraryFile))
        .arg(owner.pid)
        .arg(owner.host);
}

// keptIn is the path of the recovery file this copy writes to. When it is empty there is no such
// file, and the text warns that a change lasts only once it is saved; both endings say that a save
// is merged.
QString lockTakenOverText(const LibraryLock &lock, const QString &libraryFile, const QString &keptIn)
{
    const QString takenOver =
        Text::tr("The snippet library \"%1\" was marked as open on %2, but that mark has not been "
                 "renewed for some minutes: the copy of Snipwarden there seems to have ended without closing (a "
                 "crash, or the machine went off). This copy has taken the library over.")
            .arg(QDir::toNativeSeparators(libraryFile), otherMachineWords(lock));
    if (keptIn.isEmpty())
        return takenOver + QStringLiteral("\n\n")
            + Text::tr("This copy keeps no recovery file: a change made here is safe only once you save it. A save "
                       "here is merged with what the other machine has saved.");
    return takenOver + QStringLiteral("\n\n")
        + Text::tr("In case that copy still runs out of reach, this copy keeps the changes you have not saved yet in "
                   "a recovery file of its own, \"%1\", until it is closed; a save here is merged with what the "
                   "other machine has saved.")
              .arg(QDir::toNativeSeparators(keptIn));
}

// The message has two independent parts: what became of the unsaved changes, worked out first as
// one text, and who holds the lock now. Either form of the second part can go with any form of the
// first.
QString lockLostText(const LibraryLock &lock, const QString &libraryFile, const LockLostMove &move)
{
    // The order of the tests matters, because keptIn changes its meaning. Empty means no recovery
    // file at all; with moved set it is the new file; otherwise it is the old file, in which this
    // copy has stopped recording. A positive ownKeptBy is the process that already keeps this
    // machine's own file, and explains why the move failed.
    const QString kept = move.keptIn.isEmpty()
        ? Text::tr("This copy keeps no recovery file: a change made here is safe only once you save it.")
        : move.moved
        ? Text::tr("This copy now keeps the changes you have not saved yet in a recovery file of its own, \"%1\".")
              .arg(QDir::toNativeSeparators(move.keptIn))
        : move.ownKeptBy > 0
        ? Text::tr("The changes you have not saved yet could not be moved to this machine's own recovery file, "
                   "\"%1\", which another copy of Snipwarden on this machine (process %2) keeps. This copy has "
                   "stopped recording them in \"%3\", which the other copy may take for its own: they are safe "
                   "only once you save them. Save them soon.")
              .arg(ownJournalWords(lock, libraryFile))
              .arg(move.ownKeptBy)
              .arg(QDir::toNativeSeparators(move.keptIn))
        : Text::tr("The changes you have not saved yet could not be moved to this machine's own recovery file, "
                   "\"%1\". This copy has stopped recording them in \"%2\", which the other copy may take for its "
                   "own: they are safe only once you save them. Save them soon.")
              .arg(ownJournalWords(lock, libraryFile), QDir::toNativeSeparators(move.keptIn));
    // Held means that this copy has the lock again after its mark was removed, so the text names
    // the lock file, the library's path plus kLockFileSuffix. In any other state the library
    // counts as taken by someone else, and the text goes on to name the holder.
    if (lock.state() == LibraryLock::State::Held)
        return Text::tr("The mark that the snippet library \"%1\" is open in this copy of Snipwarden, \"%2\", was "
                        "removed by another program, or by another machine through a sync tool. This copy has put "
                        "it back.")
                   .arg(QDir::toNativeSeparators(libraryFile),
                        QDir::toNativeSeparators(libraryFile + QLatin1String(kLockFileSuffix)))
            + QStringLiteral("\n\n") + kept + QLatin1Char(' ')
            + Text::tr("A save here is merged with what others have saved.");
    // An owner without a host name is tested for first, since otherMachineWords would otherwise
    // quote an empty name. Next comes an owner on another machine, and what remains is a copy on
    // this one.
    const QString holder = lock.owner().host.isEmpty() ? Text::tr("another copy of Snipwarden")
        : lock.heldOnAnotherMachine()                  ? otherMachineWords(lock)
                                                       : Text::tr("another copy of Snipwarden on this machine");
    return Text::tr("The snippet library \"%1\" is now marked as open by %2: this copy was not heard from there "
                    "for a while, and that copy took the library over.")
               .arg(QDir::toNativeSeparators(libraryFile), holder)
        + QStringLiteral("\n\n") + Text::tr("This copy goes on.") + QLatin1Char(' ') + kept + QLatin1Char(' ')
        + Text::tr("A save here is merged with what the other copy has saved.");
}

// Three copies are involved: the lock's owner on another machine, the copy with process number
// holder on this machine, and this one. This machine's recovery file is already kept by holder,
// which is why this copy has none.
QString secondCopyOnThisMachineText(const LibraryLock &lock, const QString &libraryFile, qint64 holder)
{
    // The first arg() call fills %1 and %2 together. Each later call fills the lowest marker left,
    // so holder goes to %3 and the recovery file to %4; swapping the last two calls would swap
    // them in the text.
    return Text::tr("The snippet library \"%1\" is also open on %2, and in another copy of "
                    "Snipwarden on this machine (process %3), which keeps the changes it has not saved in \"%4\".\n\n"
                    "This copy keeps no recovery file: a change made here is safe only once you save it, and is "
                    "lost if this copy ends before that. A save here is merged with what the others have saved.")
        .arg(QDir::toNativeSeparators(libraryFile), otherMachineWords(lock))
        .arg(holder)
        .arg(ownJournalWords(lock, libraryFile));
}

// Each question opens with its own account of why the file differs from what the window shows, and
// ends with the same choice between OK and Cancel.
QString replaceQuestionText(const Failure<SaveProblem> &f)
{
    const QString path = QDir::toNativeSeparators(f.detail);
    // The choice is built beforehand with its own %1, the backup's path, and then goes into the
    // question as one finished piece. The backup is named by adding kBackupSuffix to the library's
    // full path.
    const QString choice = Text::tr("Choose OK to replace it with the library shown here (what it holds now is kept "
                                    "as \"%1\"), or Cancel to leave the file as it is; your changes stay unsaved.")
                               .arg(QDir::toNativeSeparators(f.detail + QLatin1String(kBackupSuffix)));
    // Path, reason and choice are filled in by one arg() call, which replaces all markers in a
    // single pass. A "%2" inside a file name or inside the finished choice is therefore not taken
    // for a marker.
    if (f.what == SaveProblem::CutNotKept)
        return Text::tr("The snippet library \"%1\" ended early when the program started, and its original bytes "
                        "could not be kept beside it (%2): what this window shows is all that could be read of it.\n\n%3")
            .arg(path, f.reason, choice);
    if (f.what == SaveProblem::NotRead) {
        // An empty reason stands for a file that could be read but was no library, so the
        // parentheses still get an explanation.
        const QString why = f.reason.isEmpty() ? Text::tr("it is not a snippet library") : f.reason;
        return Text::tr("The snippet library \"%1\" could not be read when the program started (%2), so what it "
                        "holds is not shown here.\n\n%3")
            .arg(path, why, choice);
    }
    // Any problem other than the two above gets this wording. The function therefore suits just
    // those failures that a question about replacing the file can settle; saveFailureText words
    // the others.
    return Text::tr("The snippet library \"%1\" has changed on disk since this copy of Snipwarden read or saved it: "
                    "another copy of the program, or another program, has saved it since.\n\n%2")
        .arg(path, choice);
}

namespace {

constexpr int kNamed = 5; // titles named of each kind, then "…"

// Takes any number of titles and keeps a long list from swelling the message box.
QString quotedTitles(const QStringList &titles)
{
    QStringList out;
    for (const QString &t : titles) {
        // The test comes before a title is added, so exactly five titles appear without an
        // ellipsis, while six give the first five and then "…".
        if (out.size() == kNamed) {
            out << QStringLiteral("\u2026");
            break;
        }
        out << QStringLiteral("\"%1\"").arg(t);
    }
    return out.join(QStringLiteral(", "));
}

// The titles of one kind of conflict: this copy's version's where there is
// one, else the file's.
QStringList conflictTitles(const MergeResult &merge, MergeConflictKind kind)
{
    // A negative ownPosition means that this copy has no version in the merged library, as when
    // the snippet was deleted here. The positions index merge.snippets, so at least one of the two
    // has to be valid: a negative number turned into size_t would point far outside the vector.
    QStringList titles;
    for (const MergeConflict &c : merge.conflicts) {
        if (c.kind == kind)
            titles << merge.snippets[size_t(c.ownPosition >= 0 ? c.ownPosition : c.filePosition)].title();
    }
    return titles;
}

// Counts all conflicts of the kind, while quotedTitles names at most five. With eight of them the
// question says 8 and then lists five titles and an ellipsis.
int conflictsOf(const MergeResult &merge, MergeConflictKind kind)
{
    return int(std::count_if(merge.conflicts.begin(), merge.conflicts.end(),
                             [kind](const MergeConflict &c) { return c.kind == kind; }));
}

// A snippet kept in both versions, and which one is this copy's: the
// merge puts it right after the other's, unless the result was sorted.
QString bothVersionsItem(const MergeResult &merge, const MergeConflict &c)
{
    // Both positions are used unchecked, so this is for ChangedOnBoth conflicts, where both
    // versions are in the merged library. mergeConflictsKeptText filters by that kind before
    // calling.
    const QString own = merge.snippets[size_t(c.ownPosition)].title();
    const QString theirs = merge.snippets[size_t(c.filePosition)].title();
    // When the titles differ they are enough to tell the versions apart. Only versions with the
    // same title need to be described by their place in the list.
    if (own != theirs)
        return Text::tr("\"%1\" (yours is the one titled \"%2\", the other copy's \"%3\")").arg(own, own, theirs);
    // With the other copy's version at position 4 and this one's at 5, the two are neighbours and
    // this one is "the second of the two".
    if (c.ownPosition == c.filePosition + 1)
        return Text::tr("\"%1\" (yours is the second of the two)").arg(own);
    // Sorting can pull the pair apart or turn it round, so all that can be said is which comes
    // first: own at 9 and the other at 4 gives "later", own at 4 and the other at 5 gives
    // "earlier".
    return c.ownPosition > c.filePosition ? Text::tr("\"%1\" (yours is the later of the two)").arg(own)
                                          : Text::tr("\"%1\" (yours is the earlier of the two)").arg(own);
}

} // namespace

// Mixes all kinds of conflict in the order the merge recorded them, so the five titles named may
// all be of one kind.
QString mergeConflictTitles(const MergeResult &merge)
{
    QStringList titles;
    for (const MergeConflict &c : merge.conflicts)
        titles << merge.snippets[size_t(c.ownPosition >= 0 ? c.ownPosition : c.filePosition)].title();
    return quotedTitles(titles);
}

// Gives one sentence for each kind of conflict that occurred, or an empty text when there were
// none. It tells what the merge has done, whereas mergeConflictQuestionText asks beforehand.
QString mergeConflictsKeptText(const MergeResult &merge)
{
    QStringList sentences;
    QStringList both;
    for (const MergeConflict &c : merge.conflicts) {
        if (c.kind != MergeConflictKind::ChangedOnBoth)
            continue;
        // The limit is checked against the entries gathered so far, after other kinds have been
        // skipped, so those do not use up any of the five places.
        if (both.size() == kNamed) {
            both << QStringLiteral("\u2026");
            break;
        }
        both << bothVersionsItem(merge, c);
    }
    if (!both.isEmpty())
        sentences << Text::tr("Both versions are kept of %1.").arg(both.join(QStringLiteral(", ")));
    if (const QStringList t = conflictTitles(merge, MergeConflictKind::ChangedHereDeletedThere); !t.isEmpty())
        sentences << Text::tr("Kept as you changed it, though the other copy deleted it: %1.").arg(quotedTitles(t));
    if (const QStringList t = conflictTitles(merge, MergeConflictKind::DeletedHereChangedThere); !t.isEmpty())
        sentences << Text::tr("Kept as the other copy changed it, though you deleted it: %1.").arg(quotedTitles(t));
    return sentences.join(QLatin1Char(' '));
}

QString mergeConflictQuestionText(const QString &libraryFile, const MergeResult &merge)
{
    const QString path = QDir::toNativeSeparators(libraryFile);
    // The two lists grow together: each kind of conflict present adds what happened to cases and
    // what Yes would do about it to yes. A new kind needs an entry in both, or the question would
    // offer an answer to something it did not mention.
    QStringList cases, yes;
    using Kind = MergeConflictKind;
    // A count of zero is false, so a kind without conflicts adds nothing. tr() has already
    // replaced %n by the time arg() puts the titles in for %1.
    if (const int n = conflictsOf(merge, Kind::ChangedOnBoth)) {
        cases << Text::tr("%n snippet(s) was/were changed there and here differently: %1.", "", n)
                     .arg(quotedTitles(conflictTitles(merge, Kind::ChangedOnBoth)));
        // Conflicts of other kinds pass the test, since they have no pair to look at. Pairs at 3
        // and 4 and at 7 and 8 keep the side-by-side wording, but a single pair at 2 and 6
        // switches the whole text to "in the order of their titles".
        const bool side = std::all_of(merge.conflicts.begin(), merge.conflicts.end(), [](const MergeConflict &c) {
            return c.kind != Kind::ChangedOnBoth || c.ownPosition == c.filePosition + 1;
        });
        yes << (side ? Text::tr("keeps both versions of a snippet changed on both sides, side by side: the other "
                                "copy's first, then yours")
                     : Text::tr("keeps both versions of a snippet changed on both sides, in the order of their titles"));
    }
    if (const int n = conflictsOf(merge, Kind::ChangedHereDeletedThere)) {
        cases << Text::tr("%n snippet(s) you changed was/were deleted there: %1.", "", n)
                     .arg(quotedTitles(conflictTitles(merge, Kind::ChangedHereDeletedThere)));
        yes << Text::tr("keeps your version of a snippet you changed and the other copy deleted");
    }
    if (const int n = conflictsOf(merge, Kind::DeletedHereChangedThere)) {
        cases << Text::tr("%n snippet(s) you deleted was/were changed there: %1.", "", n)
                     .arg(quotedTitles(conflictTitles(merge, Kind::DeletedHereChangedThere)));
        yes << Text::tr("keeps the other copy's version of a snippet you deleted and it changed");
    }
    // Expects at least one conflict, because without any the clause after "the merge" would be
    // empty. No keeps the replaced file under the backup name, and Cancel changes nothing on disk.
    return Text::tr("The snippet library \"%1\" has changed on disk since this copy of Snipwarden read or saved it: "
                    "another copy of the program, or another program, has saved it since. %2\n\n"
                    "Choose Yes to merge the two libraries: the merge %3. Choose No to replace the file with the "
                    "library shown here (what it holds now is kept as \"%4\"), or Cancel to leave the file as it "
                    "is; your changes stay unsaved.")
        .arg(path, cases.join(QLatin1Char(' ')), yes.join(QStringLiteral("; ")),
             QDir::toNativeSeparators(libraryFile + QLatin1String(kBackupSuffix)));
}

// merged is the size the merged library would have had, shown beside the limit kMaxSnippets. As
// merging is impossible, OK keeps the file on disk as a conflict copy, to be merged once there is
// room.
QString mergeTooLargeQuestionText(const QString &libraryFile, int merged)
{
    const QString path = QDir::toNativeSeparators(libraryFile);
    return Text::tr("The snippet library \"%1\" has changed on disk since this copy of Snipwarden read or saved it: "
                    "another copy of the program, or another program, has saved it since. Merged with the library "
                    "shown here, it would hold %2 snippets, more than the %3 a library can hold.\n\n"
                    "Choose OK to save the library shown here and keep the file as it is now as a conflict copy "
                    "beside it, which Snipwarden offers to merge again at each start; or Cancel to leave the "
                    "file as it is; your changes stay unsaved.")
        .arg(path)
        .arg(merged)
        .arg(kMaxSnippets);
}

// Tells of a save that succeeded: the window's library is in the file, and the version it
// displaced is the copy. copyName is a name without a folder, so the folder is given separately.
QString keptAsConflictCopyText(const QString &libraryFile, const QString &copyName, bool tooLarge)
{
    const QString dir = QDir::toNativeSeparators(QFileInfo(libraryFile).absolutePath());
    const QString why = tooLarge
        ? Text::tr("Merged with it, the library would have held more than %1 snippets.").arg(kMaxSnippets)
        : Text::tr("Another program (a sync tool) kept replacing the library file while this copy of Snipwarden "
                   "merged it and saved.");
    return why + QLatin1Char(' ')
        + Text::tr("The library shown here was saved, and the version that was on disk is kept as \"%1\" in "
                   "\"%2\", which Snipwarden offers to merge as it does every copy of the library that a sync "
                   "tool keeps beside it.")
              .arg(copyName, dir);
}

// The reverse of keptAsConflictCopyText: the other machine's version is now in the library file as
// well as in the copy, and what this window shows is in neither. Hence the advice to save again.
QString arrivalKeptPastTheLimitText(const QString &libraryFile, const QString &copyName)
{
    const QString dir = QDir::toNativeSeparators(QFileInfo(libraryFile).absolutePath());
    return Text::tr("Just after this save, another machine's version of the snippet library \"%1\" replaced it, "
                    "one that was not made from it. Merged with it, the library would have held more than %2 "
                    "snippets.")
               .arg(QDir::toNativeSeparators(libraryFile))
               .arg(kMaxSnippets)
        + QLatin1Char(' ')
        + Text::tr("That version is kept as \"%1\" in \"%2\", which Snipwarden offers to merge as it does every "
                   "copy of the library that a sync tool keeps beside it. The library shown here is no longer in "
                   "the file: save it to put it back.")
              .arg(copyName, dir);
}

// Here the arrived version exists in the library file alone, as keeping a copy failed. That is why
// the text promises a question before a save replaces it, where arrivalKeptPastTheLimitText simply
// advises saving.
QString arrivalNotKeptText(const QString &libraryFile, const QString &reason)
{
    return Text::tr("Just after this save, another machine's version of the snippet library \"%1\" replaced it, "
                    "one that was not made from it. Merged with it, the library would have held more than %2 "
                    "snippets, and it could not be kept as a copy beside the library: %3.")
               .arg(QDir::toNativeSeparators(libraryFile))
               .arg(kMaxSnippets)
               .arg(reason)
        + QLatin1Char(' ')
        + Text::tr("The library shown here is no longer in the file; a save here asks before it replaces that "
                   "version.");
}

// An empty result means that the merge brought nothing in and met no conflict, so there is nothing
// to report. Conflicts alone are enough for a message, even when all three counts are 0.
QString mergedText(const MergeResult &merge)
{
    const QString came = broughtInText(merge.added, merge.changed, merge.removed);
    if (came.isEmpty() && !merge.hasConflicts())
        return {};
    QString text = Text::tr("Another copy of Snipwarden had saved the library since this copy read or saved it; "
                            "the two were merged and saved.");
    if (!came.isEmpty())
        text += QLatin1Char(' ') + Text::tr("From the other copy: %1.").arg(came);
    if (merge.hasConflicts())
        text += QLatin1Char(' ') + mergeConflictsKeptText(merge);
    return text;
}

QString conflictCopiesQuestionText(const QString &libraryFile, const std::vector<ConflictCopyFound> &copies)
{
    const QString dir = QDir::toNativeSeparators(QFileInfo(libraryFile).absolutePath());
    QStringList lines;
    // Counts the readable copies and no others, because it sets the number and plural form in the
    // opening sentence. Unreadable ones are listed at the end by conflictCopiesLeftText.
    int count = 0;
    bool threeWay = false, unionMerged = false;
    for (const ConflictCopyFound &c : copies) {
        if (!c.unreadable.isEmpty())
            continue;
        ++count;
        QString line = QStringLiteral("  \u2022 \"%1\": ").arg(c.name);
        // A copy already seen is settled first, whatever its counts say: the library descends from
        // that version, so it has nothing to bring.
        if (c.seen) {
            line += Text::tr("nothing new: the library came from this very version");
        } else if (c.threeWay) {
            // With a known common version, changes and deletions can be told from additions, so
            // all three counts are shown. bothKept is a finished text about snippets kept in both
            // versions, added after the counts.
            threeWay = true;
            const QString came = broughtInText(c.adds, c.changed, c.removed);
            line += came.isEmpty() ? Text::tr("nothing that the library does not hold") : came;
            if (!c.bothKept.isEmpty())
                line += QStringLiteral(". ") + c.bothKept;
        } else {
            // Without a common version a copy can do no more than add snippets. The flag is set
            // just for copies that add something, so that Yes is not explained by a way of merging
            // that would have no effect.
            unionMerged = unionMerged || c.adds > 0;
            line += c.adds > 0 ? Text::tr("%n snippet(s) that the library does not hold", "", c.adds)
                               : Text::tr("nothing that the library does not hold");
        }
        lines << line;
    }
    // Nothing to merge: only moving the copies aside is worth a question.
    const bool bringsAny = std::any_of(copies.begin(), copies.end(), [](const ConflictCopyFound &c) {
        // Unreadable and already seen copies cannot make the merge worthwhile. If no copy passes
        // this test, the text offers merely to move the copies aside.
        if (!c.unreadable.isEmpty() || c.seen)
            return false;
        // Additions count for either way of merging, while changes, deletions and double versions
        // count for a three-way merge alone. A copy with no additions and one deletion brings
        // something if threeWay is set, and nothing otherwise.
        return c.adds > 0 || (c.threeWay && (c.changed > 0 || c.removed > 0 || !c.bothKept.isEmpty()));
    });
    const QString found =
        Text::tr("Beside the snippet library in \"%1\", a sync tool has kept %n copy(ies) of it that another "
                 "machine saved while the two were apart:", "", count)
            .arg(dir)
        + QLatin1String("\n\n") + lines.join(QLatin1Char('\n')) + QLatin1String("\n\n");
    const QString left = conflictCopiesLeftText(libraryFile, copies);
    // This shorter question returns early, since the explanations of merging below would make no
    // sense when there is nothing to take in.
    if (!bringsAny)
        return found
            + Text::tr("The library already holds all that they hold. Move them aside? Yes moves each aside, with "
                       "\".merged\" after its name. No leaves them as they are, and the next start asks again.")
            + (left.isEmpty() ? QString() : QLatin1String("\n\n") + left);
    QString yes;
    if (threeWay)
        yes = Text::tr("Yes takes in what the other machine added, changed and deleted since the version that its copy "
                       "and the library both came from (a snippet changed differently on both machines, or changed "
                       "on one and deleted on the other, is kept in both versions).");
    // When both ways of merging occur, this adds a second sentence limited to copies whose common
    // version is unknown. When no copy is merged three-way, the simpler sentence stands alone, so
    // the explanation of Yes is not left empty.
    if (unionMerged || !threeWay)
        yes += QString(yes.isEmpty() ? QString() : QStringLiteral(" "))
            + (threeWay ? Text::tr("Where no such version is known, Yes adds the copy's snippets that the library does "
                                   "not hold (a snippet changed on the other machine comes in beside this one's "
                                   "version, and one deleted there stays here).")
                        : Text::tr("Yes adds their snippets that the library does not hold (a snippet changed on the "
                                   "other machine comes in beside this one's version)."));
    QString text = found + Text::tr("Merge them into the library?") + QLatin1Char(' ') + yes + QLatin1Char(' ')
        + Text::tr("The library is then changed, and unsaved until you save it. Each copy is then moved aside, with "
                   "\".merged\" after its name. No leaves the library and the copies as they are.");
    if (!left.isEmpty())
        text += QLatin1String("\n\n") + left;
    return text;
}

// Picks exactly the copies that conflictCopiesQuestionText passes over, each with the reason held
// in unreadable. The result is empty when there are none, and that function uses this to leave out
// the last paragraph.
QString conflictCopiesLeftText(const QString &libraryFile, const std::vector<ConflictCopyFound> &copies)
{
    QStringList lines;
    for (const ConflictCopyFound &c : copies) {
        if (!c.unreadable.isEmpty())
            lines << QStringLiteral("  \u2022 \"%1\": %2").arg(c.name, c.unreadable);
    }
    if (lines.isEmpty())
        return {};
    return Text::tr("These copies of the library beside \"%1\" cannot be merged and are left as they are:")
               .arg(QDir::toNativeSeparators(libraryFile))
        + QLatin1String("\n\n") + lines.join(QLatin1Char('\n'));
}

// Expects at least one path, as the names are joined into the middle of the sentence. The two
// limits come from the constants themselves, so the text follows when they change.
QString versionRecordsPassedOverText(const QStringList &paths)
{
    QStringList names;
    for (const QString &p : paths)
        names << QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(p));
    return Text::tr("Of the record of the library's versions in %1, only the newest %2 saves (in lines of at most "
                    "%3 bytes) were read; the rest was passed over. A conflict copy whose common version with the "
                    "library is noted only there is merged by adding what it holds that the library does not.")
        .arg(names.join(QStringLiteral(", ")))
        .arg(kReadVersionRecords)
        .arg(kMaxVersionLine);
}

QString closedBeforeSavedText(const QDateTime &lastChange)
{
    // Without a valid time there is nothing to format, so the message says openly that the time is
    // unknown.
    if (!lastChange.isValid())
        return Text::tr("Snipwarden closed before this work was saved; the time of its last recorded change is "
                        "unknown.");
    const QDateTime local = lastChange.toLocalTime();
    const QLocale locale;
    // Hours and minutes as the locale writes a time, without its seconds
    // (the C locale's short form has them).
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    // Removes the separator together with the seconds: "HH:mm:ss" becomes "HH:mm", and "h.mm.ss
    // AP" becomes "h.mm AP". A format without seconds passes through unchanged.
    const QString hoursMinutes = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    // The time follows the locale's own pattern, but the order of day, month name and year is
    // fixed, and the locale supplies just the month's name.
    return Text::tr("Snipwarden closed before this work was saved; its last recorded change was at %1 on %2.")
        .arg(locale.toString(local.time(), hoursMinutes), locale.toString(local.date(), QStringLiteral("d MMMM yyyy")));
}

// The save itself has succeeded here, and the text says so first. What is lost is the later
// three-way merge: without the note, a copy can be merged only by adding snippets.
QString versionRecordFailedText(const QString &recordPath, const QString &why)
{
    return Text::tr("The library was saved, but the save could not be noted in \"%1\": %2.\n\n"
                    "That file tells which version of the library each save came from. Without this note, a copy "
                    "that a sync tool keeps of this save can only be merged by adding what the other holds: a snippet "
                    "deleted on one machine would come back, and one changed on one machine would come in beside "
                    "the other machine's version.")
        .arg(QDir::toNativeSeparators(recordPath), why);
}

QString conflictCopyNotMovedText(const QString &path, const QString &why)
{
    return Text::tr("The copy \"%1\" was merged into the library, but it could not be moved aside: %2. It stays "
                    "where it is, and the next start offers it again.")
        .arg(QDir::toNativeSeparators(path), why);
}

// arg() fills the lowest marker left, not the next one in the sentence, so name goes to %2
// although %3 stands before it. With 30 added and 12 not added, the text reads "Of the 42 snippets
// ... 12 could not be added".
QString conflictCopyFullText(const QString &name, int added, int notAdded)
{
    return Text::tr("The library is full: it holds %1 snippets, the most it can hold. Of the %3 snippets that the "
                    "copy \"%2\" holds and the library did not, %4 could not be added; the copy stays where it is.")
        .arg(kMaxSnippets)
        .arg(name)
        .arg(added + notAdded)
        .arg(notAdded);
}

QString saveFailureText(const Failure<SaveProblem> &f)
{
    const QString path = QDir::toNativeSeparators(f.detail);
    // Handled apart because the new content has already been written to the file. The ending used
    // for the other failures, that the file on disk is unchanged, would be untrue here.
    if (f.what == SaveProblem::CannotSync)
        return Text::tr("The snippet library was written to \"%1\", but it could not be flushed to disk: %2.\n\n"
                        "Save again to be sure it is kept; until then your changes count as unsaved.")
            .arg(path, f.reason);
    QString why = f.reason;
    // why starts as the reported reason, and the kinds named here replace it with a wording of
    // their own. The rest keep the reason, with a general clause as fallback so that the colon is
    // not followed by nothing.
    switch (f.what) {
    case SaveProblem::FolderInTheWay: why = Text::tr("a folder of that name is in the way"); break;
    case SaveProblem::Busy: why = Text::tr("another copy of Snipwarden is saving it just now"); break;
    case SaveProblem::CannotKeepBackup:
        // The reported reason belongs to the failed backup and not to the save, so it goes in
        // parentheses inside the new clause, with a stand-by text when it is empty.
        why = Text::tr("the library it would replace could not be kept as \"%1\" (%2)")
                  .arg(QDir::toNativeSeparators(f.detail + QLatin1String(kBackupSuffix)),
                       f.reason.isEmpty() ? Text::tr("unknown reason") : f.reason);
        break;
    case SaveProblem::ChangedOnDisk:
        why = Text::tr("another version of it kept arriving while this copy saved (a sync tool replaced the file), "
                       "and this copy replaces no version it has not seen");
        break;
    default:
        if (why.isEmpty())
            why = Text::tr("the file could not be written");
        break;
    }
    return Text::tr("The snippet library could not be saved to \"%1\": %2.\n\n"
                    "The file on disk is unchanged; your changes are still unsaved.")
        .arg(path, why);
}

// The first three kinds return a whole message with advice, since the user can put them right in
// the system. The others set a short clause, which the end of the function builds into a common
// sentence.
QString printFailureText(const Failure<PrintProblem> &f)
{
    QString why;
    switch (f.what) {
    case PrintProblem::NoPrintService:
        // Not CUPS's reason: for the scheduler's socket it says "Host is down".
        return Text::tr("No printer is available: the print service (CUPS) is not running; it could not be "
                        "reached at \"%1\".\n\n"
                        "Start it, for example with \"sudo systemctl start cups\" (where it is not installed, "
                        "install it first with \"sudo apt install cups\"), then print again.")
            .arg(f.detail);
    case PrintProblem::NoPrinter:
        return Text::tr("No printer is available: no printer is set up on this computer.\n\n"
                        "Add a printer in the system's printer settings, then print again.");
    case PrintProblem::NoDefaultPrinter:
        return Text::tr("No default printer is set.\n\n"
                        "Choose one as the default in the system's printer settings, then print again.");
    case PrintProblem::CannotOpen: why = Text::tr("the printer could not be opened"); break;
    case PrintProblem::CannotWriteFile: why = Text::tr("the file could not be written"); break;
    case PrintProblem::CannotStartPage: why = Text::tr("a new page could not be started"); break;
    case PrintProblem::PrinterError: why = Text::tr("the printer reported an error"); break;
    case PrintProblem::Cancelled: why = Text::tr("the job was cancelled"); break;
    case PrintProblem::Refused: why = Text::tr("the printer refused the job"); break;
    case PrintProblem::NotHandedOver: why = Text::tr("the job could not be handed over to the printer"); break;
    case PrintProblem::NoPrintSupport: why = Text::tr("the program's print support could not be loaded"); break;
    }
    // The reported reason follows the general clause instead of replacing it, as in "the printer
    // reported an error: " and then the reason.
    if (!f.reason.isEmpty())
        why += QStringLiteral(": ") + f.reason;
    // detail names what was being printed on. When it is empty, the sentence without a destination
    // avoids showing a pair of empty quotes.
    if (f.detail.isEmpty())
        return Text::tr("The printout could not be printed: %1.").arg(why);
    return Text::tr("The printout could not be printed on \"%1\": %2.").arg(f.detail, why);
}

} // namespace snip
