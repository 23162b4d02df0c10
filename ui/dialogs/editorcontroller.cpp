// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/editorcontroller.h"

#include "ui/dialogs/frmedit.h"

#include <QApplication>
#include <QEventLoop>
#include <QWidget>

namespace snip {

// Keeps at most one snippet editor open, either for a new snippet, which leaves the main window
// usable, or as an application-modal properties window whose call returns once it closes. The
// editor's edited signal starts a single-shot timer; its timeout, or focus leaving a box, sends
// the typed texts out through typedTextsChanged. The editor's unloaded signal clears m_editor,
// which the other methods test to learn whether an editor is open. The new-or-properties flag and
// the position mean something only while it is set.
EditorController::EditorController(EditMode &editMode, SettingsStore &settings, EditorHost &host,
                                   QWidget *mainWindow)
    : QObject(mainWindow), m_editMode(editMode), m_settings(settings), m_host(host), m_mainWindow(mainWindow),
      m_typingReport(new QTimer(this))
{
    // Typed texts are reported at most a moment after a key, also while
    // typing goes on (the wait starts at the first key not yet reported,
    // and later keys do not start it again), and at once when the focus
    // leaves a box of the editor.
    m_typingReport->setSingleShot(true);
    m_typingReport->setInterval(kTypingReportMs);
    connect(m_typingReport, &QTimer::timeout, this, &EditorController::reportTyped);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *) {
        if (m_editor && old && m_editor->isAncestorOf(old))
            reportTyped();
    });
}

bool EditorController::propertiesOpen() const
{
    return m_editor && !m_editorIsNew;
}

std::optional<EditorTexts> EditorController::typedTexts() const
{
    if (!m_editor || !m_editor->hasTypedText())
        return std::nullopt;
    // A properties window whose target is no longer Snippet has nothing to replace, so its texts
    // go out with position -1, like those of a new snippet. With the target still Snippet,
    // position 3 is reported as 3, and a negative position yields nothing.
    const bool storesAsNew = m_editorIsNew || m_propertiesTarget != PropertiesTarget::Snippet;
    if (!storesAsNew && m_editPosition < 0)
        return std::nullopt;
    const QStringList texts = m_editor->textsToStore();
    return EditorTexts{storesAsNew ? -1 : m_editPosition, SnippetRecord{texts[0], texts[1], texts[2]}};
}

void EditorController::propertiesSnippetMoved(int position, PropertiesTarget target)
{
    if (!propertiesOpen())
        return;
    m_editPosition = position;
    m_propertiesTarget = target;
}

void EditorController::reportTyped()
{
    // Stopped first, so that a report made early, on a focus change say, is not repeated by the
    // pending timeout.
    m_typingReport->stop();
    if (const std::optional<EditorTexts> typed = typedTexts())
        emit typedTextsChanged(*typed);
}

void EditorController::savePlacementNow()
{
    if (m_editor)
        m_editor->savePlacementNow();
}

void EditorController::reopen(const EditorTexts &typed)
{
    const SnippetRecord &r = typed.record;
    if (typed.isNewSnippet()) {
        newSnippet();
        // newSnippet only raises a properties window that is already open; the typed texts must
        // not land in that one.
        if (m_editor && m_editorIsNew) {
            m_editor->restoreTyped(r.Title, r.Keywords, r.Code);
            reportTyped();
        }
        return;
    }
    // Handed over through a member because snippetProperties blocks until the window closes, too
    // late to fill it afterwards.
    m_restore = r;
    snippetProperties(typed.position);
}

EditorController::~EditorController() = default;

frmEdit *EditorController::createEditor()
{
    auto *editor = new frmEdit(m_editMode, m_settings, m_host, m_mainWindow);
    m_editor = editor;
    // The editor is gone for the program once it closes, even though the
    // widget itself is deleted a moment later.
    connect(editor, &frmEdit::unloaded, this, [this, editor] {
        // A late signal from an earlier editor must not clear its successor.
        if (m_editor != editor)
            return;
        const bool reported = m_editorIsNew || m_editPosition >= 0 || m_propertiesTarget != PropertiesTarget::Snippet;
        m_editor = nullptr;
        m_typingReport->stop();
        if (reported)
            emit editorClosed();
    });
    connect(editor, &frmEdit::edited, this, [this, editor] {
        if (m_editor == editor && !m_typingReport->isActive())
            m_typingReport->start();
    });
    return editor;
}

void EditorController::bringToFront(frmEdit *editor)
{
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    if (editor->isMinimized())
        editor->setWindowState(editor->windowState() & ~Qt::WindowMinimized);
    editor->show();
    editor->raise();
    editor->activateWindow();
}

void EditorController::newSnippet()
{
    if (m_editor && !m_editorIsNew) {
        bringToFront(m_editor);
        return;
    }
    m_editMode = EditMode::New;
    m_editPosition = -1;
    frmEdit *editor = m_editor;
    if (editor) {
        bringToFront(editor);
    } else {
        editor = createEditor();
        m_editorIsNew = true;
        editor->show();
        editor->activateWindow();
    }
    editor->setWindowTitle(frmEdit::tr("New Code Snippet"));
}

void EditorController::snippetProperties(int position)
{
    // Taken out before the early return, so texts left unused cannot turn up in a later properties
    // window.
    const std::optional<SnippetRecord> restore = std::exchange(m_restore, std::nullopt);
    if (m_editor) {
        bringToFront(m_editor);
        return;
    }
    m_editMode = EditMode::Edit;
    QPointer<frmEdit> editor = createEditor();
    m_editorIsNew = false;
    m_editPosition = position;
    m_propertiesTarget = PropertiesTarget::Snippet;
    editor->setWindowModality(Qt::ApplicationModal);
    if (restore) {
        editor->restoreTyped(restore->Title, restore->Keywords, restore->Code);
        reportTyped();
    }

    QEventLoop loop;
    connect(editor, &frmEdit::unloaded, &loop, &QEventLoop::quit);
    connect(editor, &QObject::destroyed, &loop, &QEventLoop::quit);
    editor->show();
    editor->activateWindow();
    // If the window has already closed while being shown, its quit came before exec and would be
    // lost, leaving the loop waiting forever.
    if (editor && m_editor == editor)
        loop.exec(QEventLoop::DialogExec);
}

frmEdit *EditorController::newEditorWithTypedText() const
{
    return m_editor && m_editorIsNew && m_editor->hasTypedText() ? m_editor.data() : nullptr;
}

bool EditorController::storeOpenEditor()
{
    if (!m_editor)
        return false;
    m_editor->cmdSave_Click();
    // Success is read from m_editor, which the unloaded handler clears; an editor still open after
    // the save gives false.
    return !m_editor;
}

void EditorController::showOpenEditor()
{
    if (m_editor)
        bringToFront(m_editor);
}

void EditorController::closeForExit()
{
    if (m_editor)
        m_editor->close();
}

} // namespace snip
