// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the work done since the last save safe in the recovery journal
// beside the library (snipward.dat.recovery): every change the library
// reports, and the text typed into an open editor (New Snippet or Snippet
// Properties). At start-up it offers what a journal left by an earlier run
// holds.

#include "library/recoveryjournal.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace snip {

class Prompter;
class SnippetLibrary;

class UnsavedWork : public QObject
{
    Q_OBJECT
public:
    explicit UnsavedWork(SnippetLibrary &library, QObject *parent = nullptr);
    ~UnsavedWork() override;

    // Starts keeping the journal beside the library file at libraryPath,
    // for the library as just read, and reads what an earlier run left
    // there. Only the copy of the program that holds the library's lock
    // calls it: the journal is that copy's.
    void start(const QString &libraryPath);

    // Asks about the work an earlier run left, if any: Yes replays its
    // changes onto the library and hands the editor's typed texts to
    // reopenEditor; No keeps the journal aside. A journal whose changes
    // were made on another version of the library is kept aside and said
    // so (its editor text is offered all the same); one that cannot be
    // read, or is damaged, is kept aside, unchanged, and said so, with what
    // could be read before the damage offered. One that holds no work is
    // removed without a word.
    void offerRecovery(QWidget *parent, Prompter &prompter, const std::function<void(const EditorTexts &)> &reopenEditor);

    // The open editor's typed texts.
    void editorTyped(const EditorTexts &typed);
    void editorClosed();
    // The change the library reports next (until false) is an editor's
    // store: it voids the editor's text in the same entry.
    void editorStoring(bool storing) { m_editorStoring = storing; }

    // After a completed save: the journal is marked saved and goes, and
    // starts again from the library now on disk (with the editor's texts,
    // when it holds any).
    void saved(const std::optional<EditorTexts> &typed);
    // After a save that put the new file in place but could not flush its
    // folder: after a power cut the file may be either version, so the
    // journal goes on, applying to both.
    void savedUnflushed();
    // The user closed the program and decided about everything: nothing
    // needs recovering.
    void discard();

    // Where the journal lives (empty before start()).
    QString path() const;

signals:
    // A journal entry could not be written: said once per run, in these words.
    void failed(const QString &message);

private:
    void connectLibrary();
    void record(const Outcome<JournalProblem> &outcome);
    QByteArray libraryVersion() const;

    SnippetLibrary &m_library;
    std::unique_ptr<RecoveryJournal> m_journal;
    RecoveredWork m_found;
    std::optional<Failure<JournalReadProblem>> m_readFailure;
    bool m_replaying = false;
    bool m_editorStoring = false;
    bool m_told = false;
};

} // namespace snip
