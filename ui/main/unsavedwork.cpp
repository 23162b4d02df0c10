// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/unsavedwork.h"

#include "library/model/snippetlibrary.h"
#include "library/sync/savemerge.h"
#include "platform/prompter.h"
#include "ui/common/caption.h"
#include "ui/main/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

namespace snip {
namespace {

// Brings back work that an earlier run recorded in its recovery journal but did not save, and
// passes later events on to the keeper that writes the journal. start() has to come before
// offerRecovery(), which does nothing without a journal and needs the library's path to look for
// other versions. offerRecovery() replays edits made on the version now loaded and hands those of
// another version to offerWorkOfAnotherVersion(). Both compose one question from the small text
// helpers, then change the library, settle the journal and reopen the editor, in that order.
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(snip::UnsavedWork)
};

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

QString journalProblemText(const Failure<JournalProblem> &f)
{
    // The two-argument arg() fills both markers in one pass, so a path that itself contains "%2"
    // is shown as it is. An empty reason gets general words, so the colon is never left with
    // nothing after it.
    return Text::tr("The changes you have not saved yet cannot be kept safe in \"%1\": %2.\n\n"
                    "They are kept in memory as before: save the library (Ctrl+S) to keep them.")
        .arg(native(f.detail), f.reason.isEmpty() ? Text::tr("it could not be written") : f.reason);
}

QString readProblemText(const Failure<JournalReadProblem> &f)
{
    // The reason of an open or read error is passed on unchanged; the other kinds get words of
    // their own that complete the caller's "could not read it: ...". There is no default, so a
    // compiler can warn when a kind is added.
    switch (f.what) {
    case JournalReadProblem::CannotOpen:
    case JournalReadProblem::CannotRead: return f.reason;
    case JournalReadProblem::NotAJournal: return Text::tr("it is no recovery file of Snipwarden");
    case JournalReadProblem::UnknownFormat: return Text::tr("it was written by a newer version of Snipwarden");
    case JournalReadProblem::Damaged: return Text::tr("it is damaged at its start");
    }
    return {};
}

// Keeps the journal aside and says where it went (or that it stayed).
QString keptAsideText(const QString &path)
{
    // Composing this sentence is what moves the file. Call it once for a journal, and only when
    // the file is really to be put aside; a text that merely announces the name uses
    // freeKeptAsideName() instead.
    QString keptAs;
    const Outcome<JournalProblem> kept = keepAside(path, &keptAs);
    if (kept.ok() && !keptAs.isEmpty())
        return Text::tr("It has been kept aside, unchanged, as \"%1\".").arg(native(keptAs));
    // Success without a new name leaves nothing to tell, so the text is empty.
    if (kept.ok())
        return {};
    return Text::tr("It could not be kept aside (%1) and stays where it is.").arg(kept->reason);
}

// A few titles, quoted, for the question.
QString someTitles(const QStringList &titles)
{
    // Five titles give the first three in quotes and "and 2 more"; exactly three give no such
    // ending.
    constexpr int kNamed = 3;
    QStringList named;
    for (int i = 0; i < titles.size() && i < kNamed; ++i)
        named << QStringLiteral("\u201c%1\u201d").arg(titles[i].isEmpty() ? Text::tr("(no title)") : titles[i]);
    QString text = named.join(QStringLiteral(", "));
    // tr() puts the number in for %n before arg() adds the titles, so a title that contains "%n"
    // is not altered.
    if (titles.size() > kNamed)
        text = Text::tr("%1 and %n more", "", int(titles.size() - kNamed)).arg(text);
    return text;
}

// The lines of what edits hold, for the question.
QStringList heldLines(const WorkSummary &summary)
{
    // Each group has a line only when it has entries, so the list is empty when the edits cancel
    // each other out. The callers must expect that.
    QStringList held;
    if (!summary.added.isEmpty())
        held << Text::tr("%n snippet(s) added: %1", "", int(summary.added.size())).arg(someTitles(summary.added));
    if (!summary.changed.isEmpty())
        held << Text::tr("%n snippet(s) changed: %1", "", int(summary.changed.size())).arg(someTitles(summary.changed));
    if (!summary.deleted.isEmpty())
        held << Text::tr("%n snippet(s) deleted: %1", "", int(summary.deleted.size())).arg(someTitles(summary.deleted));
    if (summary.sorted)
        held << Text::tr("the library sorted by title");
    return held;
}

QString bulleted(const QStringList &lines)
{
    // join() puts bullets only between lines, so the first is written here. An empty list would
    // still give a bare bullet, which is why both callers make sure there is a line to show.
    return QStringLiteral("  \u2022 ") + lines.join(QStringLiteral("\n  \u2022 "));
}

QString editorLine(const EditorTexts &typed, const SnippetLibrary &lib, bool onThisVersion)
{
    // A position means something only in the version the text was typed on. On another version it
    // could name a different snippet, so the title is looked up only when the versions match and
    // the position is within the library.
    if (!typed.isNewSnippet() && onThisVersion && lib.isValidPosition(typed.position))
        return Text::tr("text typed into Snippet Properties of \u201c%1\u201d").arg(lib.title(typed.position));
    if (!typed.isNewSnippet())
        return Text::tr("text typed into Snippet Properties, to come back in the New Snippet editor");
    return Text::tr("text typed into the New Snippet editor");
}

QString mergedWorkText(const OtherVersionWorkPlan &plan)
{
    return Text::tr("It was made on another version of the snippet library, which has been saved since, "
                    "perhaps by another copy of Snipwarden. That version is still in \"%1\": the work is "
                    "merged into the library as it is now.")
        .arg(native(plan.basePath));
}

QString addedWorkText()
{
    return Text::tr("It was made on another version of the snippet library, which has been saved since, "
                    "perhaps by another copy of Snipwarden, and is no longer beside it.");
}

// What the work of another version brings besides what it holds.
QStringList otherVersionNotes(const OtherVersionWorkPlan &plan)
{
    QStringList notes;
    if (plan.kind == OtherVersionWorkPlan::Kind::Merge) {
        if (plan.merged.hasConflicts())
            notes << Text::tr("%n snippet(s) were changed differently in this work and in the library, or changed "
                              "on one side and deleted on the other: %1. Both versions are kept side by side.",
                              "", int(plan.merged.conflicts.size()))
                         .arg(mergeConflictTitles(plan.merged));
        return notes;
    }
    if (plan.alreadyThere > 0)
        notes << Text::tr("%n snippet(s) it added are in the library already.", "", plan.alreadyThere);
    if (plan.notFitting > 0)
        notes << Text::tr("%n snippet(s) it added do not fit in the library, which holds at most %1.", "",
                          plan.notFitting)
                     .arg(kMaxSnippets);
    if (plan.notApplied > 0)
        notes << Text::tr("%n change(s) it made to the snippets that were there (changes, deletions, a sort) "
                          "cannot be applied, because the version of the library they were made on is gone.",
                          "", plan.notApplied);
    return notes;
}

} // namespace

UnsavedWork::UnsavedWork(SnippetLibrary &library, RecoveryKeeper &keeper, QString libraryPath, QObject *parent)
    : QObject(parent), m_library(library), m_keeper(keeper), m_libraryPath(std::move(libraryPath))
{
    connect(&m_keeper, &RecoveryKeeper::failed, this,
            [this](const Failure<JournalProblem> &f) { emit failed(journalProblemText(f)); });
}

// Defined where QLockFile is a complete type, as deleting it through the pointer requires. Its
// destructor releases the lock, so the claim on the journal ends with this object.
UnsavedWork::~UnsavedWork() = default;

QString UnsavedWork::path() const { return m_keeper.journal() ? m_keeper.journal()->path() : QString(); }

void UnsavedWork::offerRecovery(QWidget *parent, Prompter &prompter,
                                const std::function<void(const EditorTexts &)> &reopenEditor)
{
    if (!m_keeper.journal())
        return;
    // The journal's own file, then any an earlier run wrote under its
    // numbered names (its own was taken), each offered in turn, until one
    // is put back and the run goes on in it; the others stay for the next
    // start. A question may run long enough for the library's lock to be
    // lost, and the journal stopped with it: then nothing more is offered.
    do
        offerFound(parent, prompter, reopenEditor);
    while (m_keeper.journal() && !m_keeper.journal()->ownsFile() && m_keeper.lookAtNextFound());
    m_keeper.backHome();
}

void UnsavedWork::offerFound(QWidget *parent, Prompter &prompter,
                             const std::function<void(const EditorTexts &)> &reopenEditor)
{
    RecoveryJournal *journal = m_keeper.journal();
    if (!journal)
        return;
    const QString path = journal->path();
    const QString caption = programCaption();
    if (const std::optional<Failure<JournalReadProblem>> failure = m_keeper.takeReadFailure()) {
        const Failure<JournalReadProblem> f = *failure;
        prompter.tell(parent,
                      Text::tr("Snipwarden found the recovery file \"%1\" of work that was not saved, but could not "
                               "read it: %2.")
                              .arg(native(path), readProblemText(f))
                          + QLatin1String("\n\n") + keptAsideText(path),
                      caption, Prompter::Warning);
        return;
    }
    const RecoveredWork work = m_keeper.takeFound();
    if (!work.found)
        return;
    const QByteArray version = m_keeper.libraryVersion();
    const std::optional<size_t> from = work.editsFrom(version);
    const std::optional<EditorTexts> typed = work.editor();
    // A file of an earlier version that ends inside an entry may be
    // damaged there (its lengths have no check): it is kept aside whole, as
    // a damaged one is.
    const bool keptWhole = work.isDamaged() || work.endsUncertain();
    QString damage;
    if (work.isDamaged())
        damage = Text::tr("The recovery file is damaged after this point: what follows could not be read. The file "
                          "is kept aside, unchanged, as \"%1\", whatever you answer.")
                     .arg(native(freeKeptAsideName(path)));
    else if (work.endsUncertain())
        damage = Text::tr("The recovery file, written by an earlier version of Snipwarden, ends early after this "
                          "point: a write cut short, or damage, which files of that version cannot tell apart. What "
                          "follows could not be read. The file is kept aside, unchanged, as \"%1\", "
                          "whatever you answer.")
                     .arg(native(freeKeptAsideName(path)));

    if (!work.holdsWorkFor(version)) {
        if (work.isDamaged()) {
            prompter.tell(parent,
                          Text::tr("Snipwarden found the recovery file \"%1\" of work that was not saved, but it is "
                                   "damaged, and nothing before the damage is left to put back.")
                                  .arg(native(path))
                              + QLatin1String("\n\n") + keptAsideText(path),
                          caption, Prompter::Warning);
            return;
        }
        if (work.endsUncertain()) {
            prompter.tell(parent,
                          Text::tr("Snipwarden found the recovery file \"%1\" of work that was not saved, written by "
                                   "an earlier version of Snipwarden. It ends early (a write cut short, or "
                                   "damage), and nothing before that is left to put back.")
                                  .arg(native(path))
                              + QLatin1String("\n\n") + keptAsideText(path),
                          caption, Prompter::Warning);
            return;
        }
        // Nothing in it that is not in the library (it was saved, or a torn
        // first entry): it goes, and the journal starts again on this version.
        m_keeper.record(journal->removeFound());
        return;
    }

    // Edits made on another version cannot be replayed as they are: they
    // are merged in. The editor's text needs no version, and comes back in
    // the New Snippet editor.
    std::optional<EditorTexts> typedAsNew = typed;
    if (typedAsNew && !from)
        typedAsNew->position = -1;
    if (!from && !work.edits.empty()) {
        offerWorkOfAnotherVersion(parent, prompter, work, damage, reopenEditor);
        return;
    }

    const WorkSummary summary = summarizeEdits(work.edits, from.value_or(work.edits.size()), m_library);
    QStringList held = heldLines(summary);
    if (typed)
        held << editorLine(*typed, m_library, from.has_value());
    if (held.isEmpty()) // edits that come to nothing together
        held << Text::tr("changes that leave the library as it is");
    QString question = closedBeforeSavedText(work.lastChange) + QLatin1Char(' ')
        + Text::tr("It holds:\n\n%1").arg(bulleted(held));
    if (!damage.isEmpty())
        question += QLatin1String("\n\n") + damage;
    // Only edits change the library; typed text alone comes back in its editor.
    const bool changesLibrary = from && *from < work.edits.size();
    question += QLatin1String("\n\n")
        + (changesLibrary
               ? Text::tr("Put it back? Yes puts it back: the library is then changed, and unsaved until you save "
                          "it. No keeps it aside, unchanged, as \"%1\".")
               : Text::tr("Put it back? Yes opens the editor again with that text; the library stays as it is "
                          "until you store it. No keeps it aside, unchanged, as \"%1\"."))
              .arg(native(freeKeptAsideName(path)));
    if (prompter.ask(parent, question, caption, Prompter::YesNo, Prompter::AnswerYes, Prompter::Warning)
        != Prompter::AnswerYes) {
        const QString kept = keptAsideText(path);
        if (QFileInfo::exists(path))
            prompter.tell(parent, kept, caption, Prompter::Warning); // it could not be moved
        return;
    }
    if (from) {
        m_keeper.replay(work, *from);
        // A sort alone leaves the library unchanged by its own rule; put
        // back, it is work the user has not saved.
        if (summary.sorted)
            m_library.markChanged();
    }
    // Later changes follow in the same file, which still names the library
    // file they all apply to; a damaged one (or one of format 1 that ends
    // inside an entry) is kept aside as it is, and a copy of what came
    // before the damage goes on in its place. Where the library's lock was
    // lost while the question was up and the journal stopped, the work is
    // back in the library alone.
    journal = m_keeper.journal();
    if (journal && keptWhole) {
        QString keptAs;
        m_keeper.record(journal->adoptBefore(work.wholeEnd, &keptAs));
    } else if (journal && from) {
        m_keeper.record(journal->adopt());
    } else if (journal) {
        // Only its editor text, which the new file holds.
        journal->mayReplaceFound();
        m_keeper.record(journal->startAgain(typedAsNew));
    }
    if (typedAsNew && reopenEditor)
        reopenEditor(*typedAsNew);
}

// Work made on another version of the library (saved since, by another
// copy or by this one when its folder could not be flushed): the plan
// (planOtherVersionWork) says what can come back; this says it and asks.
// The journal is kept aside whatever the answer (after Yes, once a new one
// holds what is then unsaved).
void UnsavedWork::offerWorkOfAnotherVersion(QWidget *parent, Prompter &prompter, const RecoveredWork &work,
                                            const QString &damage,
                                            const std::function<void(const EditorTexts &)> &reopenEditor)
{
    const QString path = m_keeper.journal()->path();
    const QString dir = QFileInfo(m_libraryPath).absolutePath();
    OtherVersionWorkPlan plan = planOtherVersionWork(work, dir, m_library.storedSnippets(), journalVersionPath(path));
    const QString ended = closedBeforeSavedText(work.lastChange);
    using Kind = OtherVersionWorkPlan::Kind;
    if (plan.kind == Kind::TooLarge) {
        prompter.tell(parent,
                      ended + QLatin1Char(' ')
                          + Text::tr("It was made on another version of the snippet library (kept in \"%1\"), "
                                     "but merged into the library as it is now it would make more than %2 "
                                     "snippets, more than a library holds.")
                                .arg(native(plan.basePath))
                                .arg(kMaxSnippets)
                          + QLatin1String("\n\n") + keptAsideText(path),
                      programCaption(), Prompter::Warning);
        editorTextBack(plan.typed, reopenEditor);
        return;
    }
    const QString made = plan.kind == Kind::Merge ? mergedWorkText(plan) : addedWorkText();
    const QStringList notes = otherVersionNotes(plan);
    if (plan.kind == Kind::NothingToAdd) {
        // Nothing for the library: said so, and the editor text comes back
        // all the same.
        QString told = ended + QLatin1Char(' ') + made;
        for (const QString &note : notes)
            told += QLatin1String("\n\n") + note;
        told += QLatin1String("\n\n") + keptAsideText(path);
        if (plan.typed)
            told += QLatin1String("\n\n")
                + Text::tr("The text typed into the editor comes back in the New Snippet editor.");
        prompter.tell(parent, told, programCaption(), Prompter::Warning);
        editorTextBack(plan.typed, reopenEditor);
        return;
    }
    if (!plan.changesLibrary && !plan.typed) {
        prompter.tell(parent,
                      ended + QLatin1Char(' ') + made + QLatin1Char(' ')
                          + Text::tr("Everything it holds is in the library already.") + QLatin1String("\n\n")
                          + keptAsideText(path),
                      programCaption(), Prompter::Warning);
        return;
    }
    QStringList held = plan.kind == Kind::Merge ? heldLines(plan.summary) : QStringList{};
    if (plan.kind == Kind::Adds)
        held << Text::tr("%n snippet(s) added: %1", "", int(plan.added.size())).arg(someTitles(plan.added));
    if (plan.typed)
        held << editorLine(*plan.typed, m_library, false);
    QString question = ended + QLatin1Char(' ') + made;
    if (!held.isEmpty())
        question += QLatin1String("\n\n") + bulleted(held);
    for (const QString &note : notes)
        question += QLatin1String("\n\n") + note;
    if (!damage.isEmpty())
        question += QLatin1String("\n\n") + damage;
    else
        question += QLatin1String("\n\n")
            + Text::tr("The recovery file is kept aside, unchanged, as \"%1\", whatever you answer.")
                  .arg(native(freeKeptAsideName(path)));
    question += QLatin1String("\n\n")
        + (plan.changesLibrary
               ? Text::tr("Merge it in? Yes puts it into the library: the library is then changed, and "
                          "unsaved until you save it. No leaves the library as it is.")
               : Text::tr("Everything else it holds is in the library already. Put it back? Yes opens "
                          "the editor again with that text. No leaves the library as it is."));
    if (prompter.ask(parent, question, programCaption(), Prompter::YesNo, Prompter::AnswerYes, Prompter::Warning)
        != Prompter::AnswerYes) {
        const QString kept = keptAsideText(path);
        if (QFileInfo::exists(path))
            prompter.tell(parent, kept, programCaption(), Prompter::Warning); // it could not be moved
        return;
    }
    QString keptAs;
    m_keeper.takeWork(std::move(plan.result), plan.typed, &keptAs);
    if (plan.typed && reopenEditor)
        reopenEditor(*plan.typed);
}

// The editor's text of work that brings nothing else back: the journal
// starts again holding it (none once the lock was lost meanwhile), and the
// New Snippet editor opens with it.
void UnsavedWork::editorTextBack(const std::optional<EditorTexts> &typed,
                                 const std::function<void(const EditorTexts &)> &reopenEditor)
{
    if (!typed)
        return;
    if (RecoveryJournal *journal = m_keeper.journal())
        m_keeper.record(journal->startAgain(typed));
    if (reopenEditor)
        reopenEditor(*typed);
}

// From here on the calls go straight to the keeper, which has the journal; this class adds only
// the questions and the wording.
void UnsavedWork::editorTyped(const EditorTexts &typed) { m_keeper.editorTyped(typed); }

void UnsavedWork::editorClosed() { m_keeper.editorClosed(); }

// An empty typed means there is no editor text to carry on, as with startAgain(std::nullopt)
// above.
void UnsavedWork::saved(const std::optional<EditorTexts> &typed) { m_keeper.saved(typed); }

// Kept apart from saved() because a file whose folder could not be flushed may not be the one
// found at the next start, which then sees the work as made on another version.
void UnsavedWork::savedUnflushed() { m_keeper.savedUnflushed(); }

void UnsavedWork::reread(const std::optional<EditorTexts> &typed) { m_keeper.reread(typed); }

void UnsavedWork::baseMoved(const std::vector<JournalEdit> &edits, const std::optional<EditorTexts> &typed)
{
    m_keeper.baseMoved(edits, typed);
}

void UnsavedWork::discard() { m_keeper.discard(); }

} // namespace snip
