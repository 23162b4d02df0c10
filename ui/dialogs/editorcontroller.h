// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Opens the snippet editor for the main window's two commands: New Snippet
// (a window that leaves the main window usable) and Snippet Properties (a
// modal window on the selected snippet). At most one editor is open.

#include "library/recovery/recoveryjournal.h"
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
    // The typed texts are reported at most this long after a key not yet
    // reported (milliseconds).
    static constexpr int kTypingReportMs = 700;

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
    // snippet (the one at position), runs modally; returns once it has
    // closed.
    void snippetProperties(int position = -1);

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

    // The editor brought back with the texts typed into it in an earlier
    // run: New Snippet, or (typed.position set) Snippet Properties on the
    // snippet at that position, which must be the selected one; that one
    // runs modally and returns once it has closed.
    void reopen(const EditorTexts &typed);

    // Whether Snippet Properties is open (its texts depend on the snippet
    // it was opened on).
    bool propertiesOpen() const;

    // What Snippet Properties' Save stores its texts over. Snippet: the
    // snippet it was opened on, which it replaces. Once another copy's save
    // that changed or deleted that snippet was read or merged in meanwhile,
    // the editor's version is stored as a snippet of its own beside the
    // other copy's (ChangedThere: the editor follows that version), or
    // again (DeletedThere).
    enum class PropertiesTarget { Snippet, ChangedThere, DeletedThere };
    PropertiesTarget propertiesTarget() const { return m_propertiesTarget; }
    // The position of the snippet it follows (-1: none).
    int propertiesPosition() const { return m_editPosition; }
    // Another copy's save came in: the snippet it follows is now at
    // position (-1: gone), and target says what Save does.
    void propertiesSnippetMoved(int position, PropertiesTarget target);

    // The texts the open editor would store, when the user has typed into
    // it (as a new snippet's, position -1, when Snippet Properties stores
    // them as a snippet of its own); nothing otherwise.
    std::optional<EditorTexts> typedTexts() const;

signals:
    // What the user typed into the open editor: at most kTypingReportMs
    // after the first key not yet reported, however fast the keys follow,
    // and when the focus leaves a box.
    void typedTextsChanged(const snip::EditorTexts &texts);
    // An editor that reported typed texts closed: what it held is stored or
    // dropped.
    void editorClosed();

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
    int m_editPosition = -1; // Snippet Properties: the snippet it edits
    PropertiesTarget m_propertiesTarget = PropertiesTarget::Snippet;
    std::optional<SnippetRecord> m_restore; // for the next Snippet Properties
    QTimer *m_typingReport = nullptr; // from the first key not yet reported
};

} // namespace snip
