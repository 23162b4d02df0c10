// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the library's unsaved work in the recovery journal beside its file:
// every change the library reports (except those it makes while work is
// put back), the editors' typed texts, and the saves, each marked with the
// library version the library's file then has, and that version itself
// beside the journal (its version file: keepLibraryVersion). Also the
// library's side of putting work back: replaying it, and what it comes to.

#include "library/recovery/recoveryjournal.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace snip {

class SnippetLibrary;

struct ReplayResult
{
    int applied = 0;
    int skipped = 0; // a position out of range, or an append to a full library
};

// Makes the edits from `from` on, on lib through its own calls, in order,
// so that lib keeps its rules (adds, replaces and deletes set the changed
// flag; a sort alone does not, and the caller decides). An edit that cannot
// apply is skipped.
ReplayResult replayOnto(const RecoveredWork &work, SnippetLibrary &lib, size_t from = 0);

// What edits from `from` on make of lib, taken together: a snippet added
// and then deleted counts for nothing, one added and then changed as one
// added, and so on. Titles: those of the snippets concerned, in order (as
// they end, or as they were for the deleted).
struct WorkSummary
{
    QStringList added, changed, deleted;
    bool sorted = false;
};
WorkSummary summarizeEdits(const std::vector<JournalEdit> &edits, size_t from, const SnippetLibrary &lib);

// Edits that make `from` into `to`, replayed in order:
// snippets the two hold alike in the same order stay, and the rest are
// replaced, deleted or appended, so that replayed onto `from` they give
// exactly `to`.
std::vector<JournalEdit> editsBetween(const std::vector<StoredSnippet> &from, const std::vector<StoredSnippet> &to);


// Puts the library's version as this copy read or last saved it
// (fileState()) at path, replacing what is there: a hard link to the
// library file where it is still that version and the folder allows
// (LinkWhereAllowed), else a copy of its bytes, as the file still holds
// them or as a save writes them, written, on disk and read back. False
// when that version cannot be had (the file is another version by now,
// and a save would not write its bytes), with nothing left at path.
enum class VersionFileBy { LinkWhereAllowed, Copy };
bool keepLibraryVersion(const SnippetLibrary &library, const QString &path,
                        VersionFileBy by = VersionFileBy::LinkWhereAllowed);

class RecoveryKeeper : public QObject
{
    Q_OBJECT
public:
    // writer: the calls the journals make to put entries on disk (tests
    // make them slow or fail); the system's when null.
    explicit RecoveryKeeper(SnippetLibrary &library, QObject *parent = nullptr,
                            std::shared_ptr<JournalWriter> writer = {});
    ~RecoveryKeeper() override;

    // Starts keeping the journal beside the library file at libraryPath,
    // for the library as just read, and reads what an earlier run left
    // there (found(), readFailure()). journalFile, when given, names the
    // journal instead of the plain one beside the library.
    void start(const QString &libraryPath, const QString &journalFile = QString());
    // The next file an earlier run left under the journal's numbered names
    // (numberedJournalsBeside), while the journal has no file of its own:
    // the journal looks at it, and what it holds is read as start() reads
    // the first. False when there is none left.
    bool lookAtNextFound();
    // Done with the files found: a journal with no file of its own goes back
    // to its own name (its first file takes the first free one from there).
    void backHome();

    // The journal (null before start()).
    RecoveryJournal *journal() const { return m_journal.get(); }
    // What the journal an earlier run left holds, and why it could not be
    // read; taken once.
    RecoveredWork takeFound() { return std::exchange(m_found, RecoveredWork{}); }
    std::optional<Failure<JournalReadProblem>> takeReadFailure() { return std::exchange(m_readFailure, std::nullopt); }

    // The library file as this copy read or wrote it: its size and the
    // hash of its bytes ("not read" for a file that could not be read).
    QByteArray libraryVersion() const;

    // Puts the edits from `from` on back onto the library, unrecorded (the
    // journal holds them already).
    ReplayResult replay(const RecoveredWork &work, size_t from);

    // The open editor's texts: on disk before the call returns; or, while
    // typing goes on, handed to the journal's writer thread (a key never
    // waits for the disk).
    void editorTyped(const EditorTexts &typed);
    void editorTyping(const EditorTexts &typed);
    void editorClosed();
    // The change the library reports next (until false) is an editor's
    // store: it voids the editor's text in the same entry.
    void editorStoring(bool storing) { m_editorStoring = storing; }

    // After a completed save: the journal is marked saved, goes, and starts
    // again from the library now on disk (with the editor's texts, when
    // there are any).
    void saved(const std::optional<EditorTexts> &typed);
    // After a save that put the new file in place but could not flush its
    // folder: the journal goes on, applying to the file before and after.
    void savedUnflushed();
    // The library was read again from its file (another copy saved it)
    // while nothing was unsaved: the journal starts again on the file's
    // version, in one step, holding the editor's texts when there are any.
    void reread(const std::optional<EditorTexts> &typed);
    // The library's base moved while work is unsaved (another copy's save
    // merged in): the journal starts again on the file's version, in one
    // step, holding the edits that take that file to the library and the
    // editor's texts.
    void baseMoved(const std::vector<JournalEdit> &edits, const std::optional<EditorTexts> &typed);
    // Work of another version was merged into the library (snippets: the
    // library as it is to be, at most kMaxSnippets): the library takes it,
    // changed and unsaved, keeping its base and file; the journal is kept
    // aside and starts again on the library's version holding exactly
    // what is unsaved and the editor's texts (keptAs: where the old one
    // went).
    void takeWork(std::vector<StoredSnippet> snippets, const std::optional<EditorTexts> &typed, QString *keptAs);
    // Nothing needs recovering any more: the journal goes.
    void discard();
    // The journal goes on under another name (the library's lock changed
    // hands): a new file there, holding these edits (from the file's
    // version to the library) and the editor's texts, is written whole and
    // on disk before the old one goes. When it cannot be written, the old
    // one goes on.
    void moveTo(const QString &journalFile, const std::vector<JournalEdit> &edits,
                const std::optional<EditorTexts> &typed);

    // The journal records nothing more for the rest of the run; its file
    // stays as it is (where the file is another copy's now).
    void stop();

    // Reports a journal call's failure, the first of the run only.
    void record(const Outcome<JournalProblem> &outcome);

signals:
    // A journal call failed: said once per run, once the change that could
    // not be kept has run to its end.
    void failed(const snip::Failure<snip::JournalProblem> &failure);

private:
    // The journal's version file (keepLibraryVersion).
    bool keepVersionFile(const QString &path);
    void readFound();
    std::unique_ptr<RecoveryJournal> makeJournal(const QString &path);

    SnippetLibrary &m_library;
    std::shared_ptr<JournalWriter> m_writer;
    std::unique_ptr<RecoveryJournal> m_journal;
    RecoveredWork m_found;
    QStringList m_moreFound;
    std::optional<Failure<JournalReadProblem>> m_readFailure;
    bool m_replaying = false;
    bool m_editorStoring = false;
    bool m_told = false;
};

} // namespace snip
