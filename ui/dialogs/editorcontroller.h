// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opens the snippet editor for the main window's two commands: New Snippet
// (a window that leaves the main window usable) and Snippet Properties (a
// modal window on the selected snippet). At most one editor is open.

#include "ui/dialogs/editorhost.h"
#include "ui/dialogs/frmedit.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QWidget;

namespace snip {

class SettingsStore;

class EditorController : public QObject
{
    Q_OBJECT
public:
    // editMode is the main window's edit mode, which the two commands set
    // and the host's store reads. mainWindow parents every editor, so that
    // an editor stays above it and goes with it; it may be null.
    EditorController(EditMode &editMode, SettingsStore &settings, EditorHost &host, QWidget *mainWindow);
    ~EditorController() override;

    // New Snippet: the edit mode becomes New; the editor is created (filled for
    // a new snippet) or, when a new-snippet editor is open already, brought
    // to the front with its texts as they are; the caption then reads
    // "New Code Snippet". Returns at once. While the modal editor of Snippet
    // Properties is open this only brings that editor to the front.
    void newSnippet();

    // Snippet Properties: when an editor is open already (a new-snippet
    // one), it is brought to the front and nothing else happens. Otherwise
    // the edit mode becomes Edit and the editor, filled from the selected
    // snippet, runs modally; returns once it has closed.
    void snippetProperties();

    // The open new-snippet editor when the user has typed into it, else
    // nullptr: what the main window's exit would throw away.
    frmEdit *newEditorWithTypedText() const;

    // Stores the open editor's texts as its Save does; true when they were
    // stored and the editor has closed.
    bool storeOpenEditor();

    // Brings the open editor, if any, to the front.
    void showOpenEditor();

    // Closes an open editor without storing its texts (its placement is
    // stored as on every close). For the main window's exit.
    void closeForExit();

    // Stores the open editor's placement, as its close does.
    void savePlacementNow();

    // New Snippet with the texts typed into it in an earlier run.
    void reopenNewSnippet(const QString &title, const QString &keywords, const QString &code);

    // The texts the open new-snippet editor would store (title, keywords,
    // code) when the user has typed into it, empty otherwise.
    QStringList typedTexts() const;

signals:
    // What the user typed into the new-snippet editor, once typing pauses
    // or the focus leaves the box: title, keywords, code.
    void typedTextsChanged(const QStringList &texts);
    // The new-snippet editor closed: what it held is stored or dropped.
    void newEditorClosed();

private:
    frmEdit *createEditor();
    void bringToFront(frmEdit *editor);
    void reportTyped();

    EditMode &m_editMode;
    SettingsStore &m_settings;
    EditorHost &m_host;
    QPointer<QWidget> m_mainWindow;
    QPointer<frmEdit> m_editor;
    bool m_editorIsNew = false;
    QTimer *m_typingPause = nullptr;
};

} // namespace snip
