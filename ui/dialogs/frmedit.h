// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The snippet editor: a title, a line of keywords and the code of one
// snippet, typed anew or changed. Save hands the three texts to the main
// window, which stores them; Cancel and the close box store nothing. The
// window remembers its placement in the "EditPosition" settings.

#include "ui/dialogs/editlayout.h"
#include "ui/dialogs/editorhost.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

namespace snip {

class SettingsStore;

// A text box that selects its whole text whenever it gets the focus, by the
// keyboard, the program, a click or the window's activation: the click that
// gives it the focus keeps the whole text selected until the button is
// released. The focus coming back from a menu (the box's own context menu)
// leaves the selection as it was, so that the menu's commands act on it.
template <typename Box>
class SelectsAllOnFocus : public Box
{
public:
    using Box::Box;

protected:
    void focusInEvent(QFocusEvent *e) override
    {
        Box::focusInEvent(e);
        if (e->reason() == Qt::PopupFocusReason)
            return;
        this->selectAll();
        m_focusedByClick = e->reason() == Qt::MouseFocusReason;
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        m_focusedByClick = false;
        m_holdSelection = false;
        Box::focusOutEvent(e);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        Box::mousePressEvent(e);
        if (m_focusedByClick) {
            m_focusedByClick = false;
            m_holdSelection = true;
            this->selectAll();
        }
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (m_holdSelection) {
            e->accept();
            return;
        }
        Box::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        Box::mouseReleaseEvent(e);
        if (m_holdSelection) {
            m_holdSelection = false;
            this->selectAll();
        }
    }

private:
    bool m_focusedByClick = false;
    bool m_holdSelection = false;
};

// A single-line box for texts of any length.
class EditLineBox : public SelectsAllOnFocus<QLineEdit>
{
public:
    explicit EditLineBox(QWidget *parent = nullptr);
};

// The code box: multi-line, no scroll bars, Tab moves on.
class EditCodeBox : public SelectsAllOnFocus<QPlainTextEdit>
{
public:
    explicit EditCodeBox(QWidget *parent = nullptr);

    // The document's text with its paragraph and line separators unchanged.
    QString rawText() const;
};

class frmEdit : public QWidget
{
    Q_OBJECT
public:
    // Builds the window as designed and runs its load: the boxes filled by
    // the edit mode (New: the new-snippet texts; Edit: the host's selected
    // title, keywords and code), then the placement stored in the settings.
    // The window deletes itself when it closes.
    frmEdit(EditMode mode, SettingsStore &settings, EditorHost &host, QWidget *parent = nullptr);
    ~frmEdit() override;

    // Whether a box shows something else than it was filled with: the user
    // typed into it.
    bool hasTypedText() const;

    // The title Save would store now.
    QString titleToStore() const;
    // The three texts Save would store now: title, keywords, code.
    QStringList textsToStore() const;

    // The least client area that shows every control: the window opens no
    // smaller, whatever size was stored (the user may still make it
    // smaller by hand).
    QSize minimumSizeHint() const override;

    // Stores the window's placement, as its close does.
    void savePlacementNow() { Form_Unload(); }

    // Puts texts typed in an earlier run back into the boxes, as typed.
    void restoreTyped(const QString &title, const QString &keywords, const QString &code);

signals:
    // The window is closing; its placement has been stored.
    void unloaded();
    // The user changed the text of a box.
    void edited();

public slots:
    void cmdSave_Click();
    void cmdCancel_Click();

protected:
    bool event(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildControls();
    void Form_Load();
    void Form_Activate();
    void Form_Resize();
    void Form_Unload();
    void placeAtScreenCentre();
    void applyControlGeometry();
    void fillBoxes(const QString &title, const QString &keywords, const QString &code);
    QString keywordsToStore() const;
    QString codeToStore() const;

    const EditMode m_mode;
    SettingsStore &m_settings;
    EditorHost &m_host;
    EditControls m_controls;
    bool m_unloaded = false;

    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr;
    EditLineBox *txtTitle = nullptr, *txtKey = nullptr;
    EditCodeBox *txtCode = nullptr;
    QPushButton *cmdSave = nullptr, *cmdCancel = nullptr;

    // What each box was filled with, and what it showed right after.
    QString m_filledTitle, m_filledKeywords, m_filledCode;
    QString m_shownTitle, m_shownKeywords, m_shownCode;
};

} // namespace snip
