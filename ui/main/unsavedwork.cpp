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
    case JournalReadProblem::Damaged: return Text::tr("it is damaged");
    }
    return {};
}

// Keeps the journal aside and says where it went (or that it stayed).
QString keptAsideText(const QString &path)
{
    const Outcome<JournalProblem> kept = keepAside(path);
    if (kept.ok())
        return Text::tr("It has been kept aside, unchanged, as \"%1\".")
            .arg(native(path + QLatin1String(kKeptAsideSuffix)));
    return Text::tr("It could not be kept aside (%1) and stays where it is.").arg(kept->reason);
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
            record(m_journal->recordAppend(m_library.snippet(position)));
    });
    connect(&m_library, &SnippetLibrary::replaced, this, [this](int position) {
        if (!m_replaying)
            record(m_journal->recordReplace(position, m_library.snippet(position)));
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
                                const std::function<void(const QStringList &)> &reopenEditor)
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
    if (!work.holdsWork()) {
        m_journal->adopt(); // nothing in it: a torn first entry goes
        return;
    }
    if (!work.appliesTo(libraryVersion())) {
        prompter.tell(parent,
                      Text::tr("Snipwarden found work that was not saved when it ended on %1 (in \"%2\"), but it "
                               "was made on another version of the snippet library: the library has been saved "
                               "since, perhaps by another copy of Snipwarden. It is not applied to the library.")
                              .arg(when(work.lastChange), native(path))
                          + QLatin1String("\n\n") + keptAsideText(path),
                      caption, Prompter::Warning);
        return;
    }

    QStringList held;
    if (work.added > 0)
        held << Text::tr("%n snippet(s) added", "", work.added);
    if (work.changed > 0)
        held << Text::tr("%n snippet(s) changed", "", work.changed);
    if (work.deleted > 0)
        held << Text::tr("%n snippet(s) deleted", "", work.deleted);
    if (work.sorted)
        held << Text::tr("the library sorted by title");
    if (work.editorText)
        held << Text::tr("text typed into the New Snippet editor");
    const QString question =
        Text::tr("Snipwarden ended on %1 before this work was saved:\n\n%2\n\n"
                 "Put it back? Yes puts it back: the library is then changed, and unsaved until you save it. "
                 "No keeps it aside, unchanged, as \"%3\".")
            .arg(when(work.lastChange), QStringLiteral("  \u2022 ") + held.join(QStringLiteral("\n  \u2022 ")),
                 native(path + QLatin1String(kKeptAsideSuffix)));
    if (prompter.ask(parent, question, caption, Prompter::YesNo, Prompter::AnswerYes, Prompter::Warning)
        != Prompter::AnswerYes) {
        const QString kept = keptAsideText(path);
        if (QFileInfo::exists(path))
            prompter.tell(parent, kept, caption, Prompter::Warning); // it could not be moved
        return;
    }
    m_replaying = true;
    replayOnto(work, m_library);
    m_replaying = false;
    // Later changes follow in the same file, which still names the library
    // file they all apply to.
    record(m_journal->adopt());
    if (work.editorText && reopenEditor)
        reopenEditor({work.editorText->Title, work.editorText->Keywords, work.editorText->Code});
}

void UnsavedWork::editorTyped(const QStringList &texts)
{
    if (m_journal && texts.size() == 3)
        record(m_journal->recordEditorText(SnippetRecord{texts[0], texts[1], texts[2]}));
}

void UnsavedWork::editorClosed()
{
    if (m_journal)
        record(m_journal->recordEditorClosed());
}

void UnsavedWork::saved(const QStringList &typedTexts)
{
    if (!m_journal)
        return;
    record(m_journal->discard());
    m_journal->setBase(libraryVersion());
    editorTyped(typedTexts);
}

void UnsavedWork::discard()
{
    if (m_journal)
        record(m_journal->discard());
}

} // namespace snip
