// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/recovery/recoverykeeper.h"

#include "library/base/fileops.h"
#include "library/base/filestate.h"
#include "library/file/libraryformat.h"
#include "library/model/snippetlibrary.h"
#include "library/model/titlesort.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace snip {

RecoveryKeeper::RecoveryKeeper(SnippetLibrary &library, QObject *parent, std::shared_ptr<JournalWriter> writer)
    : QObject(parent), m_library(library), m_writer(std::move(writer))
{
}

RecoveryKeeper::~RecoveryKeeper() = default;

std::unique_ptr<RecoveryJournal> RecoveryKeeper::makeJournal(const QString &path)
{
    auto journal = std::make_unique<RecoveryJournal>(path, m_writer);
    journal->setVersionKeeper([this](const QString &versionPath) { return keepVersionFile(versionPath); });
    // A typed text that its writer thread could not write is told like any
    // other failure, on this object's thread.
    journal->setLaterFailureHandler([this](const Failure<JournalProblem> &failure) {
        QMetaObject::invokeMethod(this, [this, failure] { record(failure); }, Qt::QueuedConnection);
    });
    return journal;
}

QByteArray RecoveryKeeper::libraryVersion() const
{
    // A file that could not be read has no such version; a journal made
    // then applies only to a file that cannot be read either.
    const LibraryFileState &state = m_library.fileState();
    if (state.knowledge != LibraryFileState::Knowledge::Whole)
        return QByteArrayLiteral("not read");
    return libraryVersionName(state.version);
}

bool keepLibraryVersion(const SnippetLibrary &library, const QString &path, VersionFileBy by)
{
    const QByteArray target = QFile::encodeName(path);
    ::unlink(target.constData()); // an earlier version's: the journal names this one now
    const LibraryFileState &state = library.fileState();
    const QByteArray version = libraryVersionName(state.version);
    if (state.knowledge != LibraryFileState::Knowledge::Whole || !state.version.exists)
        return false;
    const QString dir = QFileInfo(path).absolutePath();
    // The file read, where it is still the one read: a hard link, which
    // costs no write. Its content decides, read again, when its status
    // cannot vouch for it.
    if (by == VersionFileBy::LinkWhereAllowed && hardLink(QFile::encodeName(state.path), target) == 0) {
        const FileVersion linked = FileVersion::statusOf(path);
        const bool same = !state.version.raced && linked.exists && linked.device == state.version.device
            && linked.inode == state.version.inode && linked.size == state.version.size
            && linked.modifiedNs == state.version.modifiedNs;
        if ((same || libraryVersionNameOf(path) == version) && syncFolder(dir).ok())
            return true;
        ::unlink(target.constData());
    }
    // No hard links here, or the file is another version by now: a copy of
    // the version's bytes, as the file still holds them or as a save
    // writes them, whichever gives that version; written, on disk, and
    // read back.
    QByteArray bytes;
    {
        QFile file(state.path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    FileVersion candidate;
    candidate.size = bytes.size();
    candidate.hash = ContentHash::of(bytes);
    if (libraryVersionName(candidate) != version) {
        SnippetLibrary asRead;
        asRead.loadContent(StoredContent{library.base(), library.lastIndex(), library.fileStamp()});
        bytes.clear();
        writeLibraryBytes(asRead, [&bytes](const char *data, qsizetype size) {
            bytes.append(data, size);
            return true;
        });
        candidate.size = bytes.size();
        candidate.hash = ContentHash::of(bytes);
        if (libraryVersionName(candidate) != version)
            return false;
    }
    // Written whole, flushed and read back (writeNewFile): its bytes are
    // the version's, as their hash showed above.
    if (writeNewFile(target, bytes) != 0)
        return false;
    if (syncFolder(dir).ok())
        return true;
    ::unlink(target.constData());
    return false;
}

bool RecoveryKeeper::keepVersionFile(const QString &path)
{
    return keepLibraryVersion(m_library, path);
}

void RecoveryKeeper::start(const QString &libraryPath, const QString &journalFile)
{
    m_journal = makeJournal(journalFile.isEmpty() ? recoveryJournalPath(libraryPath) : journalFile);
    m_journal->setLibraryVersion(libraryVersion(), int(m_library.base().size()));
    // Files an earlier run wrote under the journal's numbered names (its
    // own was taken) come after it.
    m_moreFound = numberedJournalsBeside(m_journal->home());
    readFound();
    connect(&m_library, &SnippetLibrary::appended, this, [this](int position) {
        if (!m_replaying && m_journal)
            record(m_journal->recordAppend(m_library.snippet(position), std::exchange(m_editorStoring, false)));
    });
    connect(&m_library, &SnippetLibrary::replaced, this, [this](int position) {
        if (!m_replaying && m_journal)
            record(m_journal->recordReplace(position, m_library.snippet(position),
                                            std::exchange(m_editorStoring, false)));
    });
    connect(&m_library, &SnippetLibrary::deleted, this, [this](int position) {
        if (!m_replaying && m_journal)
            record(m_journal->recordDelete(position));
    });
    connect(&m_library, &SnippetLibrary::sorted, this, [this] {
        if (!m_replaying && m_journal)
            record(m_journal->recordSort());
    });
}

void RecoveryKeeper::readFound()
{
    m_found = RecoveredWork{};
    m_readFailure.reset();
    const Outcome<JournalReadProblem> read = m_journal->readFound(m_found);
    if (read.failed())
        m_readFailure = read.failure();
}

bool RecoveryKeeper::lookAtNextFound()
{
    if (!m_journal || m_journal->ownsFile() || m_moreFound.isEmpty())
        return false;
    m_journal->openAt(m_moreFound.takeFirst());
    readFound();
    return true;
}

void RecoveryKeeper::backHome()
{
    m_moreFound.clear();
    if (m_journal && !m_journal->ownsFile())
        m_journal->openAt(m_journal->home());
}

ReplayResult RecoveryKeeper::replay(const RecoveredWork &work, size_t from)
{
    m_replaying = true;
    const ReplayResult result = replayOnto(work, m_library, from);
    m_replaying = false;
    return result;
}

void RecoveryKeeper::record(const Outcome<JournalProblem> &outcome)
{
    if (outcome.ok() || m_told)
        return;
    m_told = true;
    QTimer::singleShot(0, this, [this, failure = outcome.failure()] { emit failed(failure); });
}

void RecoveryKeeper::editorTyped(const EditorTexts &typed)
{
    if (m_journal)
        record(m_journal->recordEditorText(typed));
}

void RecoveryKeeper::editorTyping(const EditorTexts &typed)
{
    if (m_journal)
        m_journal->recordEditorTextLater(typed);
}

void RecoveryKeeper::editorClosed()
{
    if (m_journal)
        record(m_journal->recordEditorClosed());
}

void RecoveryKeeper::saved(const std::optional<EditorTexts> &typed)
{
    if (!m_journal)
        return;
    // Marked saved first: a journal that outlives the save (the program
    // ends before it goes) then holds nothing for the library on disk.
    static_cast<void>(m_journal->recordSaved(libraryVersion())); // the removal follows anyway
    record(m_journal->discard());
    m_journal->setLibraryVersion(libraryVersion(), int(m_library.base().size()));
    if (typed)
        editorTyped(*typed);
}

void RecoveryKeeper::savedUnflushed()
{
    if (m_journal)
        record(m_journal->recordSaved(libraryVersion()));
}

void RecoveryKeeper::reread(const std::optional<EditorTexts> &typed)
{
    if (!m_journal)
        return;
    m_journal->setLibraryVersion(libraryVersion(), int(m_library.base().size()));
    record(m_journal->startAgain(typed));
}

void RecoveryKeeper::baseMoved(const std::vector<JournalEdit> &edits, const std::optional<EditorTexts> &typed)
{
    if (!m_journal)
        return;
    m_journal->setLibraryVersion(libraryVersion(), int(m_library.base().size()));
    record(m_journal->startAgainWith(edits, typed));
}

void RecoveryKeeper::moveTo(const QString &journalFile, const std::vector<JournalEdit> &edits,
                            const std::optional<EditorTexts> &typed)
{
    if (!m_journal || m_journal->home() == journalFile)
        return;
    // A file there already holds older work of this machine that was never
    // offered: it is kept aside, not written over.
    if (const Outcome<JournalProblem> kept = keepAside(journalFile); kept.failed()) {
        record(kept);
        return;
    }
    auto moved = makeJournal(journalFile);
    moved->setLibraryVersion(libraryVersion(), int(m_library.base().size()));
    if (const Outcome<JournalProblem> written = moved->startAgainWith(edits, typed); written.failed()) {
        record(written);
        return;
    }
    const std::unique_ptr<RecoveryJournal> old = std::exchange(m_journal, std::move(moved));
    record(old->discard());
}

void RecoveryKeeper::stop()
{
    m_journal.reset();
}

void RecoveryKeeper::takeWork(std::vector<StoredSnippet> snippets, const std::optional<EditorTexts> &typed,
                              QString *keptAs)
{
    const bool changes = snippets.size() != m_library.storedSnippets().size()
        || !std::equal(snippets.begin(), snippets.end(), m_library.storedSnippets().begin(), sameTexts);
    if (changes)
        m_library.takeChanges(std::move(snippets));
    if (!m_journal)
        return;
    const std::vector<JournalEdit> edits =
        changes ? editsBetween(m_library.base(), m_library.storedSnippets()) : std::vector<JournalEdit>{};
    record(m_journal->startAgainKeepingAside(edits, typed, keptAs));
}

void RecoveryKeeper::discard()
{
    if (m_journal)
        record(m_journal->discard());
}

ReplayResult replayOnto(const RecoveredWork &work, SnippetLibrary &lib, size_t from)
{
    ReplayResult result;
    for (size_t i = from; i < work.edits.size(); ++i) {
        const JournalEdit &edit = work.edits[i];
        bool applied = true;
        switch (edit.kind) {
        case JournalEdit::Kind::Append:
            applied = lib.appendSnippet(edit.record) >= 0;
            break;
        case JournalEdit::Kind::Replace:
            if ((applied = lib.isValidPosition(edit.position)))
                lib.replaceSnippet(edit.position, edit.record);
            break;
        case JournalEdit::Kind::Delete:
            if ((applied = lib.isValidPosition(edit.position)))
                lib.deleteSnippet(edit.position);
            break;
        case JournalEdit::Kind::Sort:
            lib.sortByTitle();
            break;
        }
        ++(applied ? result.applied : result.skipped);
    }
    return result;
}

WorkSummary summarizeEdits(const std::vector<JournalEdit> &edits, size_t from, const SnippetLibrary &lib)
{
    // Each place of the library as the edits leave it: the snippet of the
    // library it holds (-1: one added), and its texts once an edit set them.
    struct Place
    {
        int origin = -1;
        std::optional<SnippetRecord> record;
    };
    std::vector<Place> places(size_t(lib.count()));
    for (int i = 0; i < lib.count(); ++i)
        places[size_t(i)].origin = i;
    const auto titleOf = [&lib](const Place &p) {
        return p.record ? p.record->Title : lib.title(p.origin);
    };
    WorkSummary summary;
    std::vector<bool> gone(size_t(lib.count()), false);
    const auto valid = [&places](int p) { return p >= 0 && size_t(p) < places.size(); };
    for (size_t i = from; i < edits.size(); ++i) {
        const JournalEdit &e = edits[i];
        switch (e.kind) {
        case JournalEdit::Kind::Append:
            if (places.size() < size_t(kMaxSnippets))
                places.push_back({-1, e.record});
            break;
        case JournalEdit::Kind::Replace:
            if (valid(e.position))
                places[size_t(e.position)].record = e.record;
            break;
        case JournalEdit::Kind::Delete:
            if (!valid(e.position))
                break;
            if (places[size_t(e.position)].origin >= 0)
                gone[size_t(places[size_t(e.position)].origin)] = true;
            if (places.size() == 1)
                places[0] = {-1, SnippetRecord{}}; // the only one is emptied, as the library does
            else
                places.erase(places.begin() + e.position);
            break;
        case JournalEdit::Kind::Sort: {
            summary.sorted = true;
            std::vector<QString> titles;
            titles.reserve(places.size());
            for (const Place &p : places)
                titles.push_back(titleOf(p));
            std::vector<QStringView> views(titles.begin(), titles.end());
            applyOrder(places, exchangeSortOrder(views));
            break;
        }
        }
    }
    for (const Place &p : places) {
        if (p.origin < 0) {
            if (p.record && *p.record != SnippetRecord{})
                summary.added << p.record->Title;
        } else if (p.record && *p.record != lib.snippet(p.origin)) {
            summary.changed << p.record->Title;
        }
    }
    for (size_t i = 0; i < gone.size(); ++i) {
        if (gone[i])
            summary.deleted << lib.title(int(i));
    }
    return summary;
}
std::vector<JournalEdit> editsBetween(const std::vector<StoredSnippet> &from, const std::vector<StoredSnippet> &to)
{
    std::vector<JournalEdit> edits;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto edit = [&](JournalEdit::Kind kind, int position, const StoredSnippet *s) {
        edits.push_back(JournalEdit{kind, position, s ? s->record() : SnippetRecord{}, now});
    };
    // Positions below p hold to[0 .. j) already; from[i] is at p.
    size_t i = 0, j = 0;
    int p = 0;
    while (i < from.size() && j < to.size()) {
        if (sameTexts(from[i], to[j])) {
            ++i, ++j, ++p;
        } else if (i + 1 < from.size() && sameTexts(from[i + 1], to[j])) {
            edit(JournalEdit::Kind::Delete, p, nullptr); // from[i] is gone
            ++i;
        } else {
            edit(JournalEdit::Kind::Replace, p, &to[j]);
            ++i, ++j, ++p;
        }
    }
    for (; j < to.size(); ++j)
        edit(JournalEdit::Kind::Append, -1, &to[j]);
    // What is left of from lies at p and after; to holds at least one
    // snippet, so none of these deletes is of the only one.
    for (; i < from.size(); ++i)
        edit(JournalEdit::Kind::Delete, p, nullptr);
    return edits;
}

} // namespace snip
