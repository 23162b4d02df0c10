#pragma once
// The main window: the title list, the selected snippet's code and keywords,
// the search row, the menus and the options.

#include "ui/common/appcontext.h"
#include "ui/common/editorhost.h"
#include "ui/main/mainlayout.h"

#include <QMainWindow>
#include <array>

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;

namespace snip {

class EditorController;
class SnippetLabel;
class TitleList;

class frmMain : public QMainWindow, public EditorHost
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

    void FillTitleList();
    void ShowSelectedSnippet();
    int selectedPosition() const;
    void selectPosition(int position);
    const QStringList &listLines() const;

    // The bold font marks that the splash window is switched off.
    void setKeyCaptionBold(bool bold);

    const MainControls &controls() const { return m_controls; }
    EditorController *editor() const { return m_editor; }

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
    void cmdSearch_Click();
    void lblKeyCaption_DblClick();
    void showListPopup(const QPoint &globalPos);

protected:
    void closeEvent(QCloseEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *e) override;

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void restoreOptions();
    void Form_Resize();
    void applyControlGeometry();
    QAction *addItem(QMenu *menu, const char *name, const QString &caption,
                     const QKeySequence &shortcut = {}, bool checkable = false);

    AppContext &m_ctx;
    MainControls m_controls;
    QWidget *m_surface = nullptr;
    TitleList *lstTitles = nullptr;
    SnippetLabel *lblCode = nullptr;
    SnippetLabel *lblKeyCaption = nullptr;
    SnippetLabel *lblKey = nullptr;
    QPushButton *cmdSearch = nullptr;
    QLineEdit *txtSearch = nullptr;

    QAction *mnuFileNew = nullptr, *mnuFileSave = nullptr, *mnuFileExit = nullptr;
    std::array<QAction *, 3> mnuFilePrintCode{}; // indexes 1 and 2
    QAction *mnuEditProperties = nullptr, *mnuEditCopy = nullptr, *mnuEditDelete = nullptr,
            *mnuEditSort = nullptr;
    QAction *mnuOptionsMinimize = nullptr, *mnuOptionsConfirm = nullptr, *mnuOptionsTop = nullptr;
    std::array<QAction *, 4> mnuOptionsSearchChoice{};
    QAction *mnuOptionsStartTop = nullptr, *mnuOptionsStartCurrent = nullptr;
    QAction *mnuHelpContent = nullptr, *mnuHelpBreak = nullptr, *mnuHelpAbout = nullptr;
    QMenu *mnuListPopup = nullptr;
    QAction *mnuListPopUpMinimize = nullptr;

    EditorController *m_editor = nullptr;
};

// "Tolvane Snipwarden   Version: 1.8.31"
QString mainCaption();

} // namespace snip
