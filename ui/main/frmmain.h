// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: the title list, the selected snippet's code and keywords,
// the search row, the menus and the options. It shows the library and hands
// every change to it.

#include "library/sync/librarysession.h"
#include "ui/dialogs/editorhost.h"
#include "ui/main/appcontext.h"
#include "ui/main/mainlayout.h"
#include "ui/main/mainmenu.h"

#include <QByteArrayList>
#include <QFont>
#include <QMainWindow>
#include <QSet>
#include <memory>
#include <optional>
#include <utility>

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;

namespace snip {

class EditorController;
class MainOptions;
class SnippetLabel;
class SnippetView;
class TitleList;
class UnsavedWork;

class frmMain : public QMainWindow, public EditorHost, public SessionHost
{
    Q_OBJECT
public:
    // Builds the window as designed and runs its load: options and
    // placement from the settings, the library file, caption, title list and
    // the first selection.
    explicit frmMain(AppContext &ctx, QWidget *parent = nullptr);
    ~frmMain() override;

    // EditorHost
    QString selectedTitle() const override;
    QString keywordsShown() const override;
    QString codeShown() const override;
    bool storeFromEditor(const QString &title, const QString &keywords, const QString &code) override;

    // SessionHost: the library session's questions, asked in the window.
    bool confirmUnencodable(int position) override;
    ConflictAnswer confirmMergeWithConflicts(const QString &path, const MergeResult &merged) override;
    bool confirmMergeTooLarge(const QString &path, int snippets) override;
    bool confirmReplacing(const Failure<SaveProblem> &doubt) override;
    bool mergeConflictCopies(const std::vector<ConflictCopyMerge> &copies) override;
    bool mayOfferConflictCopies() const override;
    std::optional<EditorTexts> typedTexts() const override;
    int followedPosition() const override;

    void ShowSelectedSnippet();
    int selectedPosition() const;
    void selectPosition(int position);

    // The bold font marks that the splash window is switched off.
    void setKeyCaptionBold(bool bold);

    // Where the controls stand now, in twips.
    const MainControls &controls() const { return m_controls; }

    // The program is told to end (a logout, a shutdown): nothing is asked.
    // What was typed into the New Snippet editor goes into the recovery
    // journal, which then holds all unsaved work, and the placements of the
    // open windows are stored.
    void endForSignal();

    // The recovery journal's keeper (for tests: where the journal lives).
    const UnsavedWork &unsavedWork() const { return *m_unsaved; }
    // The library's session (for tests).
    LibrarySession &session() const { return *m_session; }

public slots:
    void mnuFileNew_Click();
    bool mnuFileSave_Click(); // true when the library was written
    void mnuFilePrintCode_Click(int index);
    void mnuFileExit_Click();
    void mnuEditProperties_Click();
    void mnuEditCopy_Click();
    void mnuEditDelete_Click();
    void mnuEditSort_Click();
    void mnuOptionsMinimize_Click();
    void mnuOptionsConfirm_Click();
    void mnuOptionsTop_Click();
    void mnuOptionsSearchChoice_Click(int index);
    void mnuOptionsStartTop_Click();
    void mnuOptionsStartCurrent_Click();
    void mnuHelpContent_Click();
    void mnuHelpBreak_Click();
    void mnuHelpAbout_Click();
    void mnuListPopUpMinimize_Click();
    void cmdSearch_Click();
    void lblKeyCaption_DblClick();
    void showListPopup(const QPoint &globalPos);

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void Form_Resize();
    void applyControlGeometry();
    QString lockAtStartText(const SessionOpening &opening) const;
    void afterShown(const QStringList &told, bool offer);
    void followSession();
    void selectAfterOtherSave();
    void followPropertiesSnippet(const OwnOutcome &went);
    bool askAboutTypedSnippet(); // false: the close is called off
    bool askToSaveOnClose();     // false: the close is called off

    AppContext &m_ctx;
    MainControls m_controls;
    QWidget *m_surface = nullptr;
    TitleList *lstTitles = nullptr;
    SnippetView *lblCode = nullptr;
    SnippetLabel *lblKeyCaption = nullptr;
    SnippetView *lblKey = nullptr;
    QPushButton *cmdSearch = nullptr;
    QLineEdit *txtSearch = nullptr;
    QMenu *mnuListPopup = nullptr;
    QFont m_rowFont; // the keyword and search rows' font
    MenuItems m_items;
    std::unique_ptr<MainOptions> m_options;
    EditorController *m_editor = nullptr;
    UnsavedWork *m_unsaved = nullptr;
    LibrarySession *m_session = nullptr;
    // What was shown as the session began to change the library.
    int m_shownBefore = -1;
    std::optional<StoredSnippet> m_wasShown;
    bool m_lockLostTold = false; // the lock lost to another copy: said once in a run
};

} // namespace snip
