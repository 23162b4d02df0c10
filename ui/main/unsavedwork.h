// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the work done since the last save safe in the recovery journal
// beside the library (snipward.dat.recovery): every change the library
// reports, and the text typed into an open New Snippet editor. At start-up
// it offers what a journal left by an earlier run holds.

#include "library/recoveryjournal.h"

#include <QObject>
#include <QString>
#include <QStringList>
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
    bool isStarted() const { return bool(m_journal); }

    // Asks about the work an earlier run left, if any: Yes replays its
    // changes onto the library and hands the editor's typed texts (title,
    // keywords, code) to reopenEditor; No keeps the journal aside. A journal
    // made on another version of the library, or one that cannot be read,
    // is kept aside and said so.
    void offerRecovery(QWidget *parent, Prompter &prompter, const std::function<void(const QStringList &)> &reopenEditor);

    // The open New Snippet editor's typed texts (title, keywords, code), or
    // empty when it is closed or holds nothing typed.
    void editorTyped(const QStringList &texts);
    void editorClosed();

    // After a completed save: the journal goes, and starts again from the
    // library now on disk (with the editor's texts, when it holds any).
    void saved(const QStringList &typedTexts);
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
    bool m_told = false;
};

} // namespace snip
