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

UnsavedWork::UnsavedWork(SnippetLibrary &library, QObject *parent) : QObject(parent), m_library(library) {}

UnsavedWork::~UnsavedWork() = default;

QString UnsavedWork::path() const { return m_journal ? m_journal->path() : QString(); }

QByteArray UnsavedWork::libraryVersion() const
{
    // The library file as this copy read or wrote it: its size and the hash
    // of its bytes. A file that could not be read has no such version; a
    // journal made then applies only to a file that cannot be read either.
    const LibraryFileState &state = m_library.fileState();
    if (state.knowledge != LibraryFileState::Knowledge::Whole)
        return QByteArrayLiteral("not read");
    return QByteArray::number(state.version.size) + ':' + state.version.hash.toHex();
}

void UnsavedWork::start(const QString &libraryPath)
{
    m_journal = std::make_unique<RecoveryJournal>(recoveryJournalPath(libraryPath));
    m_journal->setBase(libraryVersion());
    const Outcome<JournalReadProblem> read = readRecoveryJournal(m_journal->path(), m_found);
    if (read.failed())
        m_readFailure = read.failure();
    connectLibrary();
}

void UnsavedWork::connectLibrary()
{
    connect(&m_library, &SnippetLibrary::appended, this, [this](int position) {
        if (!m_replaying)
            record(m_journal->recordAppend(m_library.snippet(position), std::exchange(m_editorStoring, false)));
    });
    connect(&m_library, &SnippetLibrary::replaced, this, [this](int position) {
        if (!m_replaying)
            record(m_journal->recordReplace(position, m_library.snippet(position),
                                            std::exchange(m_editorStoring, false)));
    });
    connect(&m_library, &SnippetLibrary::deleted, this, [this](int position) {
        if (!m_replaying)
            record(m_journal->recordDelete(position));
    });
    connect(&m_library, &SnippetLibrary::sorted, this, [this] {
        if (!m_replaying)
            record(m_journal->recordSort());
    });
}

void UnsavedWork::record(const Outcome<JournalProblem> &outcome)
{
    if (outcome.ok() || m_told)
        return;
    m_told = true;
    // Said once the change that could not be kept has run to its end.
    QTimer::singleShot(0, this, [this, message = journalProblemText(outcome.failure())] { emit failed(message); });
}

void UnsavedWork::offerRecovery(QWidget *parent, Prompter &prompter,
                                const std::function<void(const EditorTexts &)> &reopenEditor)
{
    if (!m_journal)
        return;
    const QString path = m_journal->path();
    const QString caption = programCaption();
    if (m_readFailure) {
        const Failure<JournalReadProblem> f = *m_readFailure;
        m_readFailure.reset();
        prompter.tell(parent,
                      Text::tr("Snipwarden found the recovery file \"%1\" of work that was not saved, but could not "
                               "read it: %2.")
                              .arg(native(path), readProblemText(f))
                          + QLatin1String("\n\n") + keptAsideText(path),
                      caption, Prompter::Warning);
        return;
    }
    if (!m_found.found)
        return;
    const RecoveredWork work = std::move(m_found);
    m_found = {};
    const QByteArray version = libraryVersion();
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
        record(m_journal->startAgain(std::nullopt));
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
            record(m_journal->startAgain(typedAsNew));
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
    question += QLatin1String("\n\n")
        + Text::tr("Put it back? Yes puts it back: the library is then changed, and unsaved until you save it. "
                   "No keeps it aside, unchanged, as \"%1\".")
              .arg(native(freeKeptAsideName(path)));
    if (prompter.ask(parent, question, caption, Prompter::YesNo, Prompter::AnswerYes, Prompter::Warning)
        != Prompter::AnswerYes) {
        const QString kept = keptAsideText(path);
        if (QFileInfo::exists(path))
            prompter.tell(parent, kept, caption, Prompter::Warning); // it could not be moved
        return;
    }
    if (from) {
        m_replaying = true;
        replayOnto(work, m_library, *from);
        m_replaying = false;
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
        record(m_journal->adoptBefore(work.wholeEnd, &keptAs));
    } else if (from) {
        record(m_journal->adopt());
    } else {
        record(m_journal->startAgain(typedAsNew));
    }
    if (typedAsNew && reopenEditor)
        reopenEditor(*typedAsNew);
}

void UnsavedWork::editorTyped(const EditorTexts &typed)
{
    if (m_journal)
        record(m_journal->recordEditorText(typed));
}

void UnsavedWork::editorClosed()
{
    if (m_journal)
        record(m_journal->recordEditorClosed());
}

void UnsavedWork::saved(const std::optional<EditorTexts> &typed)
{
    if (!m_journal)
        return;
    // Marked saved first: a journal that outlives the save (the program
    // ends before it goes) then holds nothing for the library on disk.
    static_cast<void>(m_journal->recordSaved(libraryVersion())); // the removal follows anyway
    record(m_journal->discard());
    m_journal->setBase(libraryVersion());
    if (typed)
        editorTyped(*typed);
}

void UnsavedWork::savedUnflushed()
{
    if (m_journal)
        record(m_journal->recordSaved(libraryVersion()));
}

void UnsavedWork::discard()
{
    if (m_journal)
        record(m_journal->discard());
}

} // namespace snip
