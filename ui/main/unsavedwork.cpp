// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/unsavedwork.h"

#include "library/snippetlibrary.h"
#include "platform/prompter.h"
#include "ui/common/caption.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

namespace snip {
namespace {

struct Text
{
    Q_DECLARE_TR_FUNCTIONS(snip::UnsavedWork)
};

QString native(const QString &path) { return QDir::toNativeSeparators(path); }

QString when(const QDateTime &time)
{
    return time.isValid() ? QLocale().toString(time.toLocalTime(), QLocale::ShortFormat)
                          : Text::tr("an unknown time");
}

QString journalProblemText(const Failure<JournalProblem> &f)
{
    return Text::tr("The changes you have not saved yet cannot be kept safe in \"%1\": %2.\n\n"
                    "They are kept in memory as before: save the library (Ctrl+S) to keep them.")
        .arg(native(f.detail), f.reason.isEmpty() ? Text::tr("it could not be written") : f.reason);
}

QString readProblemText(const Failure<JournalReadProblem> &f)
{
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
    QString keptAs;
    const Outcome<JournalProblem> kept = keepAside(path, &keptAs);
    if (kept.ok() && !keptAs.isEmpty())
        return Text::tr("It has been kept aside, unchanged, as \"%1\".").arg(native(keptAs));
    if (kept.ok())
        return {};
    return Text::tr("It could not be kept aside (%1) and stays where it is.").arg(kept->reason);
}

// A few titles, quoted, for the question.
QString someTitles(const QStringList &titles)
{
    constexpr int kNamed = 3;
    QStringList named;
    for (int i = 0; i < titles.size() && i < kNamed; ++i)
        named << QStringLiteral("\u201c%1\u201d").arg(titles[i].isEmpty() ? Text::tr("(no title)") : titles[i]);
    QString text = named.join(QStringLiteral(", "));
    if (titles.size() > kNamed)
        text = Text::tr("%1 and %n more", "", int(titles.size() - kNamed)).arg(text);
    return text;
}

QString editorLine(const EditorTexts &typed, const SnippetLibrary &lib, bool onThisVersion)
{
    if (!typed.isNewSnippet() && onThisVersion && lib.isValidPosition(typed.position))
        return Text::tr("text typed into Snippet Properties of \u201c%1\u201d").arg(lib.title(typed.position));
    if (!typed.isNewSnippet())
        return Text::tr("text typed into Snippet Properties, to come back in the New Snippet editor");
    return Text::tr("text typed into the New Snippet editor");
}

} // namespace

UnsavedWork::UnsavedWork(SnippetLibrary &library, QObject *parent)
    : QObject(parent), m_library(library), m_keeper(library)
{
    connect(&m_keeper, &RecoveryKeeper::failed, this,
            [this](const Failure<JournalProblem> &f) { emit failed(journalProblemText(f)); });
}

UnsavedWork::~UnsavedWork() = default;

QString UnsavedWork::path() const { return m_keeper.journal() ? m_keeper.journal()->path() : QString(); }

void UnsavedWork::start(const QString &libraryPath, const QString &journalFile)
{
    m_keeper.start(libraryPath, journalFile);
}

void UnsavedWork::offerRecovery(QWidget *parent, Prompter &prompter,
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
    const QString damage =
        work.isDamaged()
            ? Text::tr("The recovery file is damaged after this point: what follows could not be read. The file is "
                       "kept aside, unchanged, as \"%1\", whatever you answer.")
                  .arg(native(freeKeptAsideName(path)))
            : QString();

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
        // Nothing in it that is not in the library (it was saved, or a torn
        // first entry): the journal starts again on this version.
        m_keeper.record(journal->startAgain(std::nullopt));
        return;
    }

    // Edits made on another version cannot be replayed; the editor's text
    // needs no version, and comes back in the New Snippet editor.
    std::optional<EditorTexts> typedAsNew = typed;
    if (typedAsNew && !from)
        typedAsNew->position = -1;
    if (!from && !work.edits.empty()) {
        QString told = Text::tr("Snipwarden found work that was not saved when it ended after %1 (in \"%2\"), but "
                                "its changes were made on another version of the snippet library: the library has "
                                "been saved since, perhaps by another copy of Snipwarden. They are not applied to "
                                "the library.")
                           .arg(when(work.lastChange), native(path))
            + QLatin1String("\n\n") + keptAsideText(path);
        if (typedAsNew)
            told += QLatin1String("\n\n") + Text::tr("The text typed into the editor comes back in the New Snippet editor.");
        prompter.tell(parent, told, caption, Prompter::Warning);
        if (typedAsNew) {
            m_keeper.record(journal->startAgain(typedAsNew));
            if (reopenEditor)
                reopenEditor(*typedAsNew);
        }
        return;
    }

    const WorkSummary summary = summarizeEdits(work.edits, from.value_or(work.edits.size()), m_library);
    QStringList held;
    if (!summary.added.isEmpty())
        held << Text::tr("%n snippet(s) added: %1", "", int(summary.added.size())).arg(someTitles(summary.added));
    if (!summary.changed.isEmpty())
        held << Text::tr("%n snippet(s) changed: %1", "", int(summary.changed.size())).arg(someTitles(summary.changed));
    if (!summary.deleted.isEmpty())
        held << Text::tr("%n snippet(s) deleted: %1", "", int(summary.deleted.size())).arg(someTitles(summary.deleted));
    if (summary.sorted)
        held << Text::tr("the library sorted by title");
    if (typed)
        held << editorLine(*typed, m_library, from.has_value());
    if (held.isEmpty()) // edits that come to nothing together
        held << Text::tr("changes that leave the library as it is");
    QString question = Text::tr("Snipwarden ended after %1 (when it recorded its last change) before this work was "
                                "saved:\n\n%2")
                           .arg(when(work.lastChange), QStringLiteral("  \u2022 ") + held.join(QStringLiteral("\n  \u2022 ")));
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
    // file they all apply to; a damaged one is kept aside as it is, and a
    // copy of what came before the damage goes on in its place.
    if (work.isDamaged()) {
        QString keptAs;
        m_keeper.record(journal->adoptBefore(work.wholeEnd, &keptAs));
    } else if (from) {
        m_keeper.record(journal->adopt());
    } else {
        m_keeper.record(journal->startAgain(typedAsNew));
    }
    if (typedAsNew && reopenEditor)
        reopenEditor(*typedAsNew);
}

void UnsavedWork::editorTyped(const EditorTexts &typed) { m_keeper.editorTyped(typed); }

void UnsavedWork::editorClosed() { m_keeper.editorClosed(); }

void UnsavedWork::saved(const std::optional<EditorTexts> &typed) { m_keeper.saved(typed); }

void UnsavedWork::savedUnflushed() { m_keeper.savedUnflushed(); }

void UnsavedWork::reread(const std::optional<EditorTexts> &typed) { m_keeper.reread(typed); }

void UnsavedWork::baseMoved(const std::vector<JournalEdit> &edits, const std::optional<EditorTexts> &typed)
{
    m_keeper.baseMoved(edits, typed);
}

void UnsavedWork::discard() { m_keeper.discard(); }

} // namespace snip
