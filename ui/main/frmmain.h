// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: the title list, the selected snippet's code and keywords,
// the search row, the menus and the options. It shows the library and hands
// every change to it.

#include "library/libraryfile.h"
#include "library/librarymerge.h"
#include "library/savemerge.h"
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
class LibraryWatch;
class MainOptions;
class SnippetLabel;
class SnippetView;
class TitleList;
class UnsavedWork;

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
    bool confirmUnencodableTexts();
    bool confirmReplacing(const Failure<SaveProblem> &doubt);
    enum class SaveMergeChoice { Merged, Replace, Cancel, TooLarge, NotMergeable };
    SaveMergeChoice mergeWithFileOnDisk(std::optional<MergeResult> &merged, FileVersion &onDisk);
    SaveOutcome writeLibrary(Replace replace, const FileVersion &agreed = {});
    bool cameFrom(const QByteArray &written, const OtherSave &other) const;
    void keepArrivalPastTheLimit(const OtherSave &other);
    void recoveryBaseMoved();
    void followPropertiesSnippet(const OwnOutcome &went);
    void mergeConflictCopies();
    void putMergedCopy(const MergeResult &merged);
    void moveMergedCopiesAside();
    QByteArrayList knownFileVersion() const;
    void noteMergedFileVersion();
    void recordSave();
    void followLock();
    void startWatching();
    void libraryFolderChanged();
    class BusyGuard
    {
    public:
        explicit BusyGuard(frmMain *window) : m_window(window) {}
        BusyGuard(BusyGuard &&other) noexcept : m_window(std::exchange(other.m_window, nullptr)) {}
        BusyGuard(const BusyGuard &) = delete;
        BusyGuard &operator=(const BusyGuard &) = delete;
        BusyGuard &operator=(BusyGuard &&) = delete;
        ~BusyGuard();

    private:
        frmMain *m_window;
    };
    [[nodiscard]] BusyGuard busy();
    void lookAtLibraryFile();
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
    LibraryWatch *m_watch = nullptr;
    // A save or the question about conflict copies runs (a question runs
    // the event loop): what changes in the folder meanwhile waits for it.
    bool m_busy = false;
    bool m_lookAgain = false; // the folder changed while busy
    QSet<QString> m_askedCopies; // conflict copies asked about in this run
    bool m_toldRecordsPassedOver = false; // said once a run
    QStringList m_mergedCopies;  // merged in this run, moved aside once a save holds them
    // The versions of the library file that the library came from: the one
    // this copy last read or saved, and those merged in since (another
    // copy's save, conflict copies), which the next save records.
    QByteArrayList m_origins;
    bool m_toldVersionRecord = false; // a failure to record a save was said
    // The last save of this copy: the version it wrote, and the snippets of
    // the version it replaced (the base of a merge with a file that arrives
    // just after it and came from that older version).
    struct LastSave
    {
        QByteArray written;
        std::vector<StoredSnippet> replaced;
    };
    std::optional<LastSave> m_lastSave;
    std::vector<StoredSnippet> m_replacing; // the base as the save now under way began
    bool m_lockLostTold = false; // the lock lost to another copy: said once in a run
};

} // namespace snip
