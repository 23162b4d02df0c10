// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's side of the recovery journal beside the library
// (snipward.dat.recovery), which the keeper (library/recovery/recoverykeeper.h)
// keeps: the start-up question about what a journal left by an earlier run
// holds, and the words for the journal's failures.

#include "library/recovery/recoverykeeper.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace snip {

class Prompter;
class SnippetLibrary;

class UnsavedWork : public QObject
{
    Q_OBJECT
public:
    // keeper: the library session's, which chose the recovery file and
    // started it for the library file at libraryPath.
    UnsavedWork(SnippetLibrary &library, RecoveryKeeper &keeper, QString libraryPath, QObject *parent = nullptr);
    ~UnsavedWork() override;

    // Asks about the work an earlier run left, if any: Yes replays its
    // changes onto the library and hands the editor's typed texts to
    // reopenEditor; No keeps the journal aside. A journal whose changes
    // were made on another version of the library is kept aside whatever
    // the answer (its base with it); Yes merges its work into the library
    // where that version is still kept (the journal's base, checked again
    // as it is now) or beside it, and otherwise adds the snippets it added (its
    // editor text comes back in the New Snippet editor). One that cannot be
    // read, or is damaged, is kept aside, unchanged, and said so, with what
    // could be read before the damage offered. One that holds no work is
    // removed without a word. Files an earlier run wrote under the journal's
    // numbered names (where its own was taken) are offered after it, in
    // turn, until one is put back.
    void offerRecovery(QWidget *parent, Prompter &prompter, const std::function<void(const EditorTexts &)> &reopenEditor);

    // The open editor's typed texts: on disk before the call returns
    // (editorTyped), or written on the journal's own thread while typing
    // goes on, so that no key waits for the disk (editorTyping).
    void editorTyped(const EditorTexts &typed);
    void editorTyping(const EditorTexts &typed) { m_keeper.editorTyping(typed); }
    void editorClosed();
    // The change the library reports next (until false) is an editor's
    // store: it voids the editor's text in the same entry.
    void editorStoring(bool storing) { m_keeper.editorStoring(storing); }

    // After a completed save: the journal is marked saved and goes, and
    // starts again from the library now on disk (with the editor's texts,
    // when it holds any).
    void saved(const std::optional<EditorTexts> &typed);
    // After a save that put the new file in place but could not flush its
    // folder: after a power cut the file may be either version, so the
    // journal goes on, applying to both.
    void savedUnflushed();
    // The library was read again from its file while nothing was unsaved:
    // the journal starts again on the file's version (with the editor's
    // texts, when it holds any).
    void reread(const std::optional<EditorTexts> &typed);
    // Another copy's save was merged into the library while work is unsaved:
    // the journal starts again on the file's version, holding the edits
    // that take it to the library (with the editor's texts).
    void baseMoved(const std::vector<JournalEdit> &edits, const std::optional<EditorTexts> &typed);
    // The user closed the program and decided about everything: nothing
    // needs recovering.
    void discard();
    // The journal goes on under another name (the library's lock changed
    // hands), holding the same work.
    void moveTo(const QString &journalFile, const std::vector<JournalEdit> &edits,
                const std::optional<EditorTexts> &typed)
    {
        m_keeper.moveTo(journalFile, edits, typed);
    }

    // The journal records nothing more in this run (its file is another
    // copy's now): path() is empty from here on.
    void stop() { m_keeper.stop(); }

    // Where the journal lives (empty before start(), and after stop()).
    QString path() const;

signals:
    // A journal entry could not be written: said once per run, in these words.
    void failed(const QString &message);

private:
    void offerFound(QWidget *parent, Prompter &prompter, const std::function<void(const EditorTexts &)> &reopenEditor);
    void offerWorkOfAnotherVersion(QWidget *parent, Prompter &prompter, const RecoveredWork &work,
                                   const QString &damage,
                                   const std::function<void(const EditorTexts &)> &reopenEditor);

    void editorTextBack(const std::optional<EditorTexts> &typed,
                        const std::function<void(const EditorTexts &)> &reopenEditor);

    SnippetLibrary &m_library;
    RecoveryKeeper &m_keeper;
    QString m_libraryPath;
};

} // namespace snip
