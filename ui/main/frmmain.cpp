#include "ui/main/frmmain.h"

#include "library/edits.h"
#include "library/libraryfile.h"
#include "library/search.h"
#include "settings/encodings.h"
#include "settings/settingsstore.h"
#include "ui/common/desktop.h"
#include "ui/common/prompter.h"
#include "ui/common/windowplacement.h"
#include "ui/dialogs/editorcontroller.h"
#include "ui/dialogs/frmabout.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/game/frmbreak.h"
#include "ui/main/printout.h"
#include "ui/main/snippetlabel.h"
#include "ui/main/titlelist.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

namespace snip {

namespace {

// The window's client area below the menu bar; it reports its size and
// opens the pop-up menu on a right-button press over the background.
class MainSurface : public QWidget
{
public:
    std::function<void()> resized;
    std::function<void(const QPoint &)> rightPressed;
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (resized)
            resized();
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // Only a press on the background itself: the keyword row and the
        // search row do not open the menu, though their presses reach here.
        if (e->button() == Qt::RightButton && rightPressed && !childAt(e->position().toPoint()))
            rightPressed(e->globalPosition().toPoint());
        QWidget::mousePressEvent(e);
    }
};

QString helpFilePath(const AppContext &ctx)
{
    const QString built = QStringLiteral(SNIPWARD_HELP_FILE);
    if (!built.isEmpty())
        return built;
    return QDir(ctx.programDir).filePath(QStringLiteral("snipwarden-help.html"));
}

} // namespace

QString mainCaption()
{
    return QStringLiteral("Tolvane Snipwarden   Version: %1.%2.%3")
        .arg(SNIPWARD_VERSION_MAJOR)
        .arg(SNIPWARD_VERSION_MINOR)
        .arg(SNIPWARD_VERSION_REVISION);
}

frmMain::frmMain(AppContext &ctx, QWidget *parent) : QMainWindow(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kProgramCaption);
    buildControls();
    buildMenus();
    m_editor = new EditorController(ctx, *this, this);
    // Designed placement of the client area, until the settings say otherwise.
    const QRect client = kMainDesignedClient.toPixels();
    m_surface->setFixedSize(client.size());
    adjustSize();
    m_surface->setMinimumSize(0, 0);
    m_surface->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->activate(); // drop the minimum size the fixed client gave
    move(client.topLeft());
    Form_Load();
}

frmMain::~frmMain() = default;

void frmMain::buildControls()
{
    auto *surface = new MainSurface(this);
    surface->setObjectName(QStringLiteral("frmMainClient"));
    surface->resized = [this] { Form_Resize(); };
    surface->rightPressed = [this](const QPoint &p) { showListPopup(p); };
    m_surface = surface;
    setCentralWidget(surface);

    lstTitles = new TitleList(surface);
    lstTitles->setObjectName(QStringLiteral("lstTitles"));
    connect(lstTitles, &TitleList::selectionMoved, this, [this] { ShowSelectedSnippet(); });
    connect(lstTitles, &TitleList::rightPressed, this, &frmMain::showListPopup);
    connect(lstTitles, &TitleList::lineDoubleClicked, this, [this] {
        ShowSelectedSnippet();
        mnuEditProperties_Click();
    });

    auto whiteBoxed = [](SnippetLabel *l) {
        l->setAutoFillBackground(true);
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, Qt::white);
        pal.setColor(QPalette::WindowText, Qt::black);
        l->setPalette(pal);
        l->setFrameShape(QFrame::Box);
        l->setFrameShadow(QFrame::Plain);
        l->setLineWidth(1);
    };
    lblCode = new SnippetLabel(surface);
    lblCode->setObjectName(QStringLiteral("lblCode"));
    lblCode->setWordWrap(true);
    whiteBoxed(lblCode);
    connect(lblCode, &SnippetLabel::rightPressed, this, &frmMain::showListPopup);

    lblKeyCaption = new SnippetLabel(surface);
    lblKeyCaption->setObjectName(QStringLiteral("lblKeyCaption"));
    lblKeyCaption->setRawText(QStringLiteral("Keywords:"));
    connect(lblKeyCaption, &SnippetLabel::doubleClicked, this, &frmMain::lblKeyCaption_DblClick);

    lblKey = new SnippetLabel(surface);
    lblKey->setObjectName(QStringLiteral("lblKey"));
    whiteBoxed(lblKey);

    cmdSearch = new QPushButton(QStringLiteral("&Search"), surface);
    cmdSearch->setObjectName(QStringLiteral("cmdSearch"));
    cmdSearch->setAutoDefault(false);
    connect(cmdSearch, &QPushButton::clicked, this, &frmMain::cmdSearch_Click);

    txtSearch = new QLineEdit(QStringLiteral("SearchText"), surface);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setCursorPosition(0);
    connect(txtSearch, &QLineEdit::returnPressed, this, &frmMain::cmdSearch_Click);

    // The menu's shortcuts act wherever the focus is in this window: the
    // search box and the list must not keep Ctrl+C or Del for themselves.
    for (QWidget *w : {static_cast<QWidget *>(lstTitles), static_cast<QWidget *>(cmdSearch),
                       static_cast<QWidget *>(txtSearch)})
        w->installEventFilter(this);

    setTabOrder(lstTitles, cmdSearch);
    setTabOrder(cmdSearch, txtSearch);
    applyControlGeometry();
    setKeyCaptionBold(false);
    lstTitles->setFocus();
}

QAction *frmMain::addItem(QMenu *menu, const char *name, const QString &caption,
                          const QKeySequence &shortcut, bool checkable)
{
    auto *a = new QAction(caption, this);
    a->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) {
        a->setShortcut(shortcut);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    a->setCheckable(checkable);
    menu->addAction(a);
    return a;
}

void frmMain::buildMenus()
{
    QMenuBar *bar = menuBar();
    auto topMenu = [&](const char *name, const QString &caption) {
        QMenu *m = bar->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setObjectName(QString::fromLatin1(name) + QStringLiteral("Item"));
        return m;
    };
    auto subMenu = [&](QMenu *parent, const char *name, const QString &caption) {
        QMenu *m = parent->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setObjectName(QString::fromLatin1(name) + QStringLiteral("Item"));
        return m;
    };

    QMenu *file = topMenu("mnuFile", QStringLiteral("&File"));
    mnuFileNew = addItem(file, "mnuFileNew", QStringLiteral("&New Snippet"), QKeySequence(Qt::CTRL | Qt::Key_N));
    mnuFileSave = addItem(file, "mnuFileSave", QStringLiteral("&Save"), QKeySequence(Qt::CTRL | Qt::Key_S));
    QMenu *print = subMenu(file, "mnuFilePrint", QStringLiteral("&Print"));
    mnuFilePrintCode[kPrintAll] = addItem(print, "mnuFilePrintCode_1", QStringLiteral("&All"));
    mnuFilePrintCode[kPrintCurrent] = addItem(print, "mnuFilePrintCode_2", QStringLiteral("&Current Snippet"),
                                  QKeySequence(Qt::CTRL | Qt::Key_P));
    mnuFileExit = addItem(file, "mnuFileExit", QStringLiteral("E&xit"));

    QMenu *edit = topMenu("mnuEdit", QStringLiteral("&Edit"));
    mnuEditProperties = addItem(edit, "mnuEditProperties", QStringLiteral("Snippet &Properties"));
    mnuEditCopy = addItem(edit, "mnuEditCopy", QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuEditDelete = addItem(edit, "mnuEditDelete", QStringLiteral("&Delete"), QKeySequence(Qt::Key_Delete));
    mnuEditSort = addItem(edit, "mnuEditSort", QStringLiteral("&Sort by Title"));

    QMenu *options = topMenu("mnuOptions", QStringLiteral("&Options"));
    mnuOptionsMinimize = addItem(options, "mnuOptionsMinimize", QStringLiteral("&Minimize on Copy"), {}, true);
    mnuOptionsConfirm = addItem(options, "mnuOptionsConfirm", QStringLiteral("&Confirm on delete"), {}, true);
    mnuOptionsTop = addItem(options, "mnuOptionsTop", QStringLiteral("&Always on Top"), {}, true);
    mnuOptionsMinimize->setChecked(true);
    mnuOptionsConfirm->setChecked(true);
    QMenu *where = subMenu(options, "mnuOptionsSearch", QStringLiteral("&Search Location"));
    const char *choiceNames[4] = {"mnuOptionsSearchChoice_0", "mnuOptionsSearchChoice_1",
                                  "mnuOptionsSearchChoice_2", "mnuOptionsSearchChoice_3"};
    const QString choiceCaptions[4] = {QStringLiteral("All"), QStringLiteral("Key"), QStringLiteral("Title"),
                                       QStringLiteral("Code")};
    for (int i = 0; i < 4; ++i) {
        mnuOptionsSearchChoice[size_t(i)] = addItem(where, choiceNames[i], choiceCaptions[i], {}, true);
        mnuOptionsSearchChoice[size_t(i)]->setProperty("index", i);
        connect(mnuOptionsSearchChoice[size_t(i)], &QAction::triggered, this,
                [this, i] { mnuOptionsSearchChoice_Click(i); });
    }
    QMenu *start = subMenu(options, "mnuOptionsStart", QStringLiteral("&Search Starting Point"));
    mnuOptionsStartTop = addItem(start, "mnuOptionsStartTop", QStringLiteral("Top"), {}, true);
    mnuOptionsStartCurrent = addItem(start, "mnuOptionsStartCurrent", QStringLiteral("Current"), {}, true);

    QMenu *help = topMenu("mnuHelp", QStringLiteral("&Help"));
    mnuHelpContent = addItem(help, "mnuHelpContent", QStringLiteral("&Content"));
    mnuHelpBreak = addItem(help, "mnuHelpBreak", QStringLiteral("&Take a Break"));
    mnuHelpAbout = addItem(help, "mnuHelpAbout", QStringLiteral("&About"));

    // The pop-up menu: never in the menu bar.
    mnuListPopup = new QMenu(QStringLiteral("ListPopUp"), this);
    mnuListPopup->setObjectName(QStringLiteral("mnuListPopup"));
    QAction *popNew = addItem(mnuListPopup, "mnuListPopupNew", QStringLiteral("New"));
    QAction *popCopy = addItem(mnuListPopup, "mnuListPopUpCopy", QStringLiteral("Copy"));
    QAction *popDelete = addItem(mnuListPopup, "mnuListPopUpDelete", QStringLiteral("Delete"));
    QAction *popEdit = addItem(mnuListPopup, "mnuListPopUpEdit", QStringLiteral("Edit"));
    QAction *popSort = addItem(mnuListPopup, "mnuListPopUpSort", QStringLiteral("Sort"));
    mnuListPopUpMinimize = addItem(mnuListPopup, "mnuListPopUpMinimize", QStringLiteral("Minimize on Copy"), {}, true);

    connect(mnuFileNew, &QAction::triggered, this, &frmMain::mnuFileNew_Click);
    connect(mnuFileSave, &QAction::triggered, this, &frmMain::mnuFileSave_Click);
    connect(mnuFilePrintCode[kPrintAll], &QAction::triggered, this, [this] { mnuFilePrintCode_Click(kPrintAll); });
    connect(mnuFilePrintCode[kPrintCurrent], &QAction::triggered, this,
            [this] { mnuFilePrintCode_Click(kPrintCurrent); });
    connect(mnuFileExit, &QAction::triggered, this, &frmMain::mnuFileExit_Click);
    connect(mnuEditProperties, &QAction::triggered, this, &frmMain::mnuEditProperties_Click);
    connect(mnuEditCopy, &QAction::triggered, this, &frmMain::mnuEditCopy_Click);
    connect(mnuEditDelete, &QAction::triggered, this, &frmMain::mnuEditDelete_Click);
    connect(mnuEditSort, &QAction::triggered, this, &frmMain::mnuEditSort_Click);
    connect(mnuOptionsMinimize, &QAction::triggered, this, &frmMain::mnuOptionsMinimize_Click);
    connect(mnuOptionsConfirm, &QAction::triggered, this, &frmMain::mnuOptionsConfirm_Click);
    connect(mnuOptionsTop, &QAction::triggered, this, &frmMain::mnuOptionsTop_Click);
    connect(mnuOptionsStartTop, &QAction::triggered, this, &frmMain::mnuOptionsStartTop_Click);
    connect(mnuOptionsStartCurrent, &QAction::triggered, this, &frmMain::mnuOptionsStartCurrent_Click);
    connect(mnuHelpContent, &QAction::triggered, this, &frmMain::mnuHelpContent_Click);
    connect(mnuHelpBreak, &QAction::triggered, this, &frmMain::mnuHelpBreak_Click);
    connect(mnuHelpAbout, &QAction::triggered, this, &frmMain::mnuHelpAbout_Click);

    // Each pop-up item only calls the handler of its main-menu item.
    connect(popNew, &QAction::triggered, this, &frmMain::mnuFileNew_Click);
    connect(popCopy, &QAction::triggered, this, &frmMain::mnuEditCopy_Click);
    connect(popDelete, &QAction::triggered, this, &frmMain::mnuEditDelete_Click);
    connect(popEdit, &QAction::triggered, this, &frmMain::mnuEditProperties_Click);
    connect(popSort, &QAction::triggered, this, &frmMain::mnuEditSort_Click);
    connect(mnuListPopUpMinimize, &QAction::triggered, this, [this] {
        // The option's own command flips its mark and mirrors it here.
        mnuOptionsMinimize->setChecked(!mnuOptionsMinimize->isChecked());
        mnuOptionsMinimize_Click();
    });
}

void frmMain::Form_Load()
{
    restoreOptions();
    const ReadOutcome read = ReadLibraryFile(m_ctx.library, m_ctx.programDir);
    if (read.status != ReadOutcome::Loaded) {
        const QString message = read.message;
        QTimer::singleShot(0, this, [this, message] {
            m_ctx.prompter.tell(this, message, kProgramCaption, Prompter::Warning);
        });
    }
    setWindowTitle(mainCaption());
    FillTitleList();
    selectPosition(0);
}

void frmMain::restoreOptions()
{
    SettingsStore &s = m_ctx.settings;
    mnuOptionsMinimize->setChecked(flagIsOn(s.read(keys::Minimize, kTrue)));
    mnuListPopUpMinimize->setChecked(mnuOptionsMinimize->isChecked());

    const bool top = flagIsOn(s.read(keys::Top, kTrue));
    m_ctx.desktop.setAlwaysOnTop(this, top);
    mnuOptionsTop->setChecked(top);

    mnuOptionsConfirm->setChecked(flagIsOn(s.read(keys::Confirm, kTrue)));

    const int where = searchLocationIndex(s.read(keys::Search, QStringLiteral("0")));
    mnuOptionsSearchChoice[size_t(where)]->setChecked(true);

    const bool fromTop = s.read(keys::StartSearch, QStringLiteral("Current")) == u"Top";
    mnuOptionsStartTop->setChecked(fromTop);
    mnuOptionsStartCurrent->setChecked(!fromTop);

    restorePlacement(this, s, mainPlacementKeys());
}

void frmMain::FillTitleList()
{
    lstTitles->titles()->setLines(titlesOf(m_ctx.library));
}

void frmMain::ShowSelectedSnippet()
{
    const int p = lstTitles->selectedPosition();
    if (p < 0 || p >= m_ctx.library.count())
        return; // nothing selected: the labels keep what they show
    const SnippetRecord &r = m_ctx.library.Snippets[size_t(p)];
    lblCode->setRawText(r.Code);
    lblKey->setRawText(r.Keywords);
}

int frmMain::selectedPosition() const
{
    return lstTitles->selectedPosition();
}

void frmMain::selectPosition(int position)
{
    lstTitles->selectPosition(position);
}

const QStringList &frmMain::listLines() const
{
    return lstTitles->titles()->lines();
}

void frmMain::setKeyCaptionBold(bool bold)
{
    QFont f = font();
    f.setBold(bold);
    // The row was designed for a small system font: shrink the caption's
    // font until "Keywords:" fits its label.
    const int width = lblKeyCaption->width();
    for (int px = QFontInfo(f).pixelSize(); px > 7; --px) {
        if (QFontMetrics(f).horizontalAdvance(lblKeyCaption->text()) <= width - 1)
            break;
        f.setPixelSize(px - 1);
    }
    lblKeyCaption->setFont(f);
}

QString frmMain::selectedTitle() const
{
    const int p = selectedPosition();
    return p >= 0 && p < listLines().size() ? listLines()[p] : QString();
}

QString frmMain::keywordsShown() const
{
    return lblKey->rawText();
}

QString frmMain::codeShown() const
{
    return lblCode->rawText();
}

bool frmMain::storeFromEditor(const QString &title, const QString &keywords, const QString &code)
{
    Library &lib = m_ctx.library;
    const bool adding = editModeAdds(m_ctx.EditMode);
    if (adding && lib.count() >= kMaxSnippets) {
        m_ctx.prompter.tell(this,
                            QStringLiteral("The library is full: it holds %1 snippets, the most it can hold.\n\n"
                                           "The new snippet was not added.")
                                .arg(kMaxSnippets),
                            kProgramCaption, Prompter::Warning);
        return false;
    }
    lib.Dirty = true;
    if (adding) {
        const int last = appendBlankSnippet(lib);
        lstTitles->titles()->appendLine(title);
        selectPosition(last);
    }
    const int p = selectedPosition();
    if (p < 0 || p >= lib.count())
        return false;
    lstTitles->titles()->setLine(p, title);
    lblKey->setRawText(keywords);
    lblCode->setRawText(code);
    SnippetRecord &r = lib.Snippets[size_t(p)];
    r.Title = title;
    r.Keywords = keywords;
    r.Code = code;
    return true;
}

void frmMain::mnuFileNew_Click()
{
    m_editor->newSnippet();
}

void frmMain::mnuEditProperties_Click()
{
    m_editor->snippetProperties();
}

bool frmMain::mnuFileSave_Click()
{
    Library &lib = m_ctx.library;
    const int bad = firstUnencodableSnippet(lib);
    if (bad >= 0) {
        const QString title = lib.Snippets[size_t(bad)].Title;
        const auto answer = m_ctx.prompter.ask(
            this,
            QStringLiteral("The snippet \"%1\" (number %2 in the list) holds characters that the library "
                           "file cannot store.\n\nChoose OK to save such characters as \"?\", or Cancel to "
                           "leave the file as it is.")
                .arg(title)
                .arg(bad + 1),
            QStringLiteral("Save"), Prompter::OkCancel, Prompter::AnswerCancel, Prompter::Warning);
        if (answer != Prompter::AnswerOk)
            return false;
    }
    const SaveOutcome saved = WriteLibraryFile(lib, m_ctx.programDir);
    if (!saved.ok) {
        m_ctx.prompter.tell(this, saved.message, QStringLiteral("Save"), Prompter::Critical);
        return false;
    }
    return true;
}

void frmMain::mnuFilePrintCode_Click(int index)
{
    const std::optional<PrintDocument> doc = composePrintout(m_ctx.library, index, selectedPosition());
    if (!doc)
        return; // Current with no selected title prints nothing
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString error = m_ctx.desktop.printDocument(*doc);
    QApplication::restoreOverrideCursor();
    if (!error.isEmpty())
        m_ctx.prompter.tell(this, error, QStringLiteral("Print"), Prompter::Warning);
}

void frmMain::mnuFileExit_Click()
{
    close();
}

void frmMain::closeEvent(QCloseEvent *e)
{
    bool stay = false;
    if (m_ctx.library.Dirty) {
        const auto answer = m_ctx.prompter.ask(this, QStringLiteral("Save changes?"), QStringLiteral("Exit"),
                                               Prompter::YesNoCancel, Prompter::AnswerYes);
        if (answer == Prompter::AnswerYes)
            stay = !mnuFileSave_Click(); // a failed save keeps the window and the changes
        else if (answer == Prompter::AnswerCancel)
            stay = true;
    }
    savePlacement(this, m_ctx.settings, mainPlacementKeys());
    if (stay) {
        e->ignore();
        return;
    }
    m_editor->closeForExit();
    e->accept();
}

void frmMain::mnuEditCopy_Click()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(lblCode->rawText());
    if (mnuOptionsMinimize->isChecked())
        showMinimized();
}

void frmMain::mnuEditDelete_Click()
{
    if (mnuOptionsConfirm->isChecked()) {
        const auto answer = m_ctx.prompter.ask(this, QStringLiteral("Are you sure?"), QStringLiteral("Delete Code"),
                                               Prompter::OkCancel, Prompter::AnswerOk);
        if (answer != Prompter::AnswerOk)
            return;
    }
    const int p = selectedPosition();
    if (p < 0 || p >= m_ctx.library.count())
        return;
    const int next = deleteSnippet(m_ctx.library, p);
    FillTitleList();
    selectPosition(next);
}

void frmMain::mnuEditSort_Click()
{
    sortByTitle(m_ctx.library);
    FillTitleList();
    selectPosition(0);
}

void frmMain::mnuOptionsMinimize_Click()
{
    // The check mark has already been flipped by the menu.
    mnuListPopUpMinimize->setChecked(mnuOptionsMinimize->isChecked());
    m_ctx.settings.write(keys::Minimize, flagText(mnuOptionsMinimize->isChecked()));
}

void frmMain::mnuOptionsConfirm_Click()
{
    m_ctx.settings.write(keys::Confirm, flagText(mnuOptionsConfirm->isChecked()));
}

void frmMain::mnuOptionsTop_Click()
{
    const bool on = mnuOptionsTop->isChecked();
    m_ctx.settings.write(keys::Top, flagText(on));
    m_ctx.desktop.setAlwaysOnTop(this, on);
}

void frmMain::mnuOptionsSearchChoice_Click(int index)
{
    for (int i = 0; i < 4; ++i)
        mnuOptionsSearchChoice[size_t(i)]->setChecked(i == index);
    m_ctx.settings.write(keys::Search, QString::number(index));
}

void frmMain::mnuOptionsStartTop_Click()
{
    mnuOptionsStartTop->setChecked(true);
    mnuOptionsStartCurrent->setChecked(false);
    m_ctx.settings.write(keys::StartSearch, QStringLiteral("Top"));
}

void frmMain::mnuOptionsStartCurrent_Click()
{
    mnuOptionsStartTop->setChecked(false);
    mnuOptionsStartCurrent->setChecked(true);
    m_ctx.settings.write(keys::StartSearch, QStringLiteral("Current"));
}

void frmMain::mnuHelpContent_Click()
{
    const QString viewer = QStringLiteral(SNIPWARD_HELP_VIEWER);
    const QString file = helpFilePath(m_ctx);
    // The path goes to the viewer as one argument, never through a shell.
    if (!m_ctx.desktop.startDetached(viewer, {file}))
        m_ctx.prompter.tell(this,
                            QStringLiteral("The help viewer \"%1\" could not be started to show \"%2\".")
                                .arg(viewer, QDir::toNativeSeparators(file)),
                            QStringLiteral("Help"), Prompter::Warning);
}

void frmMain::mnuHelpBreak_Click()
{
    frmBreak game(m_ctx, this);
    game.exec();
}

void frmMain::mnuHelpAbout_Click()
{
    frmAbout about(m_ctx, this);
    about.exec();
}

void frmMain::cmdSearch_Click()
{
    const int last = m_ctx.library.count() - 1;
    const int start = searchStartPosition(mnuOptionsStartTop->isChecked(), selectedPosition(), last);
    const QString needle = searchNeedle(txtSearch->text());
    // The first marked item decides, in the order All, Key, Title, Code.
    SearchLocation where = SearchLocation::All;
    for (int i = 0; i < 4; ++i) {
        if (mnuOptionsSearchChoice[size_t(i)]->isChecked()) {
            where = SearchLocation(i);
            break;
        }
    }
    const int found = findSnippet(m_ctx.library, listLines(), start, needle, where);
    if (found < 0) {
        m_ctx.prompter.tell(this, QStringLiteral("Search string not found!"), QStringLiteral("Search"));
        return;
    }
    selectPosition(found);
}

void frmMain::lblKeyCaption_DblClick()
{
    setKeyCaptionBold(toggleSplashSetting(m_ctx.settings));
}

void frmMain::showListPopup(const QPoint &globalPos)
{
    mnuListPopup->popup(globalPos);
}

void frmMain::Form_Resize()
{
    if (isMinimized())
        return;
    layoutMainWindow(m_controls, toTwips(m_surface->width()), toTwips(m_surface->height()), false);
    applyControlGeometry();
}

void frmMain::applyControlGeometry()
{
    lstTitles->setGeometry(m_controls.lstTitles.toPixels());
    lblCode->setGeometry(m_controls.lblCode.toPixels());
    lblKeyCaption->setGeometry(m_controls.lblKeyCaption.toPixels());
    lblKey->setGeometry(m_controls.lblKey.toPixels());
    cmdSearch->setGeometry(m_controls.cmdSearch.toPixels());
    txtSearch->setGeometry(m_controls.txtSearch.toPixels());
}

void frmMain::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && !isMinimized())
        Form_Resize(); // restoring lays the controls out again
}

bool frmMain::eventFilter(QObject *obj, QEvent *e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(e);
        const QKeySequence pressed(key->keyCombination());
        for (QAction *a : {mnuEditCopy, mnuEditDelete}) {
            if (a->shortcut() == pressed) {
                // Not accepted: the window's shortcut takes the key.
                e->ignore();
                return true;
            }
        }
    }
    if (obj == txtSearch && e->type() == QEvent::FocusIn) {
        // Typing replaces the previous search text.
        QTimer::singleShot(0, txtSearch, [this] { txtSearch->selectAll(); });
    }
    return QMainWindow::eventFilter(obj, e);
}

} // namespace snip
