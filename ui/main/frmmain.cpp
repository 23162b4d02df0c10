// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/frmmain.h"

#include "library/model/search.h"
#include "library/model/snippetlibrary.h"
#include "library/sync/librarysession.h"
#include "platform/desktop.h"
#include "platform/lineends.h"
#include "platform/printer.h"
#include "platform/prompter.h"
#include "settings/splashsetting.h"
#include "ui/common/caption.h"
#include "ui/dialogs/editorcontroller.h"
#include "ui/dialogs/frmabout.h"
#include "ui/game/frmbreak.h"
#include "ui/main/mainoptions.h"
#include "ui/main/messages.h"
#include "ui/main/printout.h"
#include "ui/main/snippetlabel.h"
#include "ui/main/snippetview.h"
#include "ui/main/titlelist.h"
#include "ui/main/unsavedwork.h"
#include "ui/placement/fittedfont.h"
#include "ui/placement/windowplacement.h"

#include "helpfile.h"

#include <QApplication>
#include <algorithm>
#include <functional>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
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

// The files of the Help menu's commands, beside the program.
QString besideProgram(const AppContext &ctx, const char *name)
{
    return QDir(ctx.programDir).filePath(QLatin1String(name));
}

QString helpFilePath(const AppContext &ctx)
{
    const QString built = QStringLiteral(SNIPWARD_HELP_FILE);
    if (!built.isEmpty())
        return built;
    return besideProgram(ctx, "snipwarden-help.html");
}

} // namespace

frmMain::frmMain(AppContext &ctx, QWidget *parent) : QMainWindow(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(programCaption());
    buildControls();
    buildMenus();
    m_editor = new EditorController(ctx.editMode, ctx.settings, *this, this);
    m_session = new LibrarySession(ctx.library, ctx.programDir, ctx.libraryLock, ctx.lockHolds, *this, ctx.files,
                                   this);
    m_unsaved = new UnsavedWork(ctx.library, m_session->recovery(), m_session->libraryFile(), this);
    followSession();
    connect(m_editor, &EditorController::typedTextsChanged, m_unsaved, &UnsavedWork::editorTyping);
    connect(m_editor, &EditorController::editorClosed, m_unsaved, &UnsavedWork::editorClosed);
    connect(m_unsaved, &UnsavedWork::failed, this,
            [this](const QString &message) { m_ctx.prompter.tell(this, message, programCaption(), Prompter::Warning); });
    // Designed placement of the client area, until the settings say otherwise.
    const QRect client = kMainDesignedClient.toPixels();
    m_surface->setFixedSize(client.size());
    adjustSize();
    m_surface->setMinimumSize(0, 0);
    m_surface->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->activate(); // drop the minimum size the fixed client gave
    // The designed client area lies below the menu bar, at its place on the
    // screen; the window's inside starts a menu bar higher.
    setDesignedPlacement(this, QRect(client.topLeft() - m_surface->pos(), size()));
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

    lstTitles = new TitleList(m_ctx.library, surface);
    lstTitles->setObjectName(QStringLiteral("lstTitles"));
    lstTitles->setAccessibleName(tr("Snippet titles"));
    connect(lstTitles, &TitleList::selectionMoved, this, [this] { ShowSelectedSnippet(); });
    connect(lstTitles, &TitleList::rightPressed, this, &frmMain::showListPopup);
    connect(lstTitles, &TitleList::lineDoubleClicked, this, [this] {
        ShowSelectedSnippet();
        mnuEditProperties_Click();
    });

    // The code and the keywords: read-only views that the keyboard reaches
    // after the search box, as they look on a label.
    lblCode = new SnippetView(SnippetView::Lines::Wrapped, surface);
    lblCode->setObjectName(QStringLiteral("lblCode"));
    lblCode->setAccessibleName(tr("Code"));
    connect(lblCode, &SnippetView::rightPressed, this, &frmMain::showListPopup);

    lblKeyCaption = new SnippetLabel(surface);
    lblKeyCaption->setObjectName(QStringLiteral("lblKeyCaption"));
    lblKeyCaption->setRawText(tr("Keywords:"));
    connect(lblKeyCaption, &SnippetLabel::doubleClicked, this, &frmMain::lblKeyCaption_DblClick);

    lblKey = new SnippetView(SnippetView::Lines::AsStored, surface);
    lblKey->setObjectName(QStringLiteral("lblKey"));
    lblKey->setAccessibleName(tr("Keywords"));

    cmdSearch = new QPushButton(tr("&Search"), surface);
    cmdSearch->setObjectName(QStringLiteral("cmdSearch"));
    cmdSearch->setAutoDefault(false);
    connect(cmdSearch, &QPushButton::clicked, this, &frmMain::cmdSearch_Click);

    txtSearch = new QLineEdit(tr("SearchText"), surface);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    txtSearch->setAccessibleName(tr("Search text"));
    txtSearch->setCursorPosition(0);
    connect(txtSearch, &QLineEdit::returnPressed, this, &frmMain::cmdSearch_Click);

    // The menu's shortcuts act wherever the focus is in this window: the
    // search box and the list must not keep Ctrl+C or Del for themselves.
    for (QWidget *w : std::initializer_list<QWidget *>{lstTitles, cmdSearch, txtSearch, lblCode, lblKey})
        w->installEventFilter(this);

    setTabOrder(lstTitles, cmdSearch);
    setTabOrder(cmdSearch, txtSearch);
    setTabOrder(txtSearch, lblCode);
    setTabOrder(lblCode, lblKey);
    applyControlGeometry();
    // The keyword row and the search row were designed for a small system
    // font: they share the largest font in which each of their designed
    // texts fits its control, and "Keywords:" stands level with the
    // keywords it names.
    m_rowFont = fittedFont(m_surface->font(), {{lblKeyCaption, lblKeyCaption->text()},
                                               {cmdSearch, cmdSearch->text()},
                                               {txtSearch, txtSearch->text()}});
    for (QWidget *w : std::initializer_list<QWidget *>{lblKeyCaption, lblKey, cmdSearch, txtSearch})
        w->setFont(m_rowFont);
    lblKeyCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setKeyCaptionBold(false);
    lstTitles->setFocus();
}

void frmMain::buildMenus()
{
    mnuListPopup = new QMenu(QStringLiteral("ListPopUp"), this); // never in the menu bar
    mnuListPopup->setObjectName(QStringLiteral("mnuListPopup"));
    m_items = buildMainMenus(*this, menuBar(), mnuListPopup);
    MainOptions::Items options;
    options.minimize = m_items.mnuOptionsMinimize;
    options.popupMinimize = m_items.mnuListPopUpMinimize;
    options.confirm = m_items.mnuOptionsConfirm;
    options.top = m_items.mnuOptionsTop;
    options.searchChoice = {m_items.mnuOptionsSearchChoice_0, m_items.mnuOptionsSearchChoice_1,
                            m_items.mnuOptionsSearchChoice_2, m_items.mnuOptionsSearchChoice_3};
    options.startTop = m_items.mnuOptionsStartTop;
    options.startCurrent = m_items.mnuOptionsStartCurrent;
    m_options = std::make_unique<MainOptions>(m_ctx.settings, m_ctx.desktop, this, options);
}

void frmMain::Form_Load()
{
    m_options->restore();
    restorePlacement(this, m_ctx.settings, mainPlacementKeys());
    // The program's start-up has taken the lock already; the session
    // chooses the recovery file and reads the library.
    const SessionOpening opening = m_session->open();
    // Told once the window is up, so that the messages stand in front of
    // it, one after another.
    QStringList told;
    if (const QString lockText = lockAtStartText(opening); !lockText.isEmpty())
        told << lockText;
    if (opening.read.result.failed())
        told << readFailureText(opening.read);
    QTimer::singleShot(0, this, [this, told, offer = opening.offerRecovery] { afterShown(told, offer); });
    setWindowTitle(mainCaption());
    selectPosition(0);
}

// What the start found of the lock, in the window's words (empty: nothing
// to say).
QString frmMain::lockAtStartText(const SessionOpening &opening) const
{
    const LibraryLock &lock = m_ctx.libraryLock;
    const QString library = m_session->libraryFile();
    switch (opening.lock) {
    case SessionOpening::Lock::SecondCopyOnThisMachine:
        return secondCopyOnThisMachineText(lock, library, opening.ownJournalHolder);
    case SessionOpening::Lock::SecondCopy: return secondCopyText(lock, library);
    case SessionOpening::Lock::TakenOver: return lockTakenOverText(lock, library, opening.ownJournal);
    case SessionOpening::Lock::Held: break;
    }
    return {};
}

// Once the window is up, one after another (each box modal, none over
// another): the messages about the lock and the file, the offer of what an
// earlier run left unsaved, the sync tools' conflict copies; then the
// file's changes are watched while the program runs.
void frmMain::afterShown(const QStringList &told, bool offer)
{
    const QPointer<frmMain> self(this); // a box runs events: the window may go meanwhile
    for (const QString &message : told) {
        m_ctx.prompter.tell(this, message, programCaption(), Prompter::Warning);
        if (!self)
            return;
    }
    if (offer) {
        m_unsaved->offerRecovery(this, m_ctx.prompter, [this](const EditorTexts &typed) {
            // Snippet Properties runs modally: it opens once the offer is done.
            QTimer::singleShot(0, this, [this, typed] {
                EditorTexts again = typed;
                if (!again.isNewSnippet() && m_ctx.library.isValidPosition(again.position))
                    selectPosition(again.position);
                else
                    again.position = -1;
                m_editor->reopen(again);
                m_session->lookAgain(); // the folder may have changed while Snippet Properties was open
            });
        });
        if (!self)
            return;
        // The work put back may have changed the snippet shown.
        ShowSelectedSnippet();
    }
    m_session->mergeConflictCopies();
    if (self)
        m_session->startWatching();
}

// The session's reports, told in the window's words over the window.
void frmMain::followSession()
{
    LibrarySession *s = m_session;
    auto warn = [this](const QString &text) { m_ctx.prompter.tell(this, text, programCaption(), Prompter::Warning); };
    // Taken over from another machine whose copy stopped renewing it: said
    // once. Lost to another copy: said once in a run, with where the
    // unsaved work went.
    connect(s, &LibrarySession::lockTakenOver, this, [this, warn] {
        warn(lockTakenOverText(m_ctx.libraryLock, m_session->libraryFile(), m_session->recoveryFile()));
    });
    connect(s, &LibrarySession::lockLost, this, [this, warn](const LockLostMove &move) {
        if (!std::exchange(m_lockLostTold, true))
            warn(lockLostText(m_ctx.libraryLock, m_session->libraryFile(), move));
    });
    connect(s, &LibrarySession::libraryChanging, this, [this] {
        m_shownBefore = selectedPosition();
        m_wasShown = m_ctx.library.isValidPosition(m_shownBefore)
            ? std::optional<StoredSnippet>(m_ctx.library.stored(m_shownBefore))
            : std::nullopt;
    });
    connect(s, &LibrarySession::libraryReplaced, this, &frmMain::selectAfterOtherSave);
    connect(s, &LibrarySession::snippetMoved, this, &frmMain::followPropertiesSnippet);
    connect(s, &LibrarySession::conflictCopiesMerged, this, [this] {
        selectPosition(std::min(std::max(m_shownBefore, 0), m_ctx.library.lastPosition()));
        ShowSelectedSnippet();
    });
    connect(s, &LibrarySession::conflictCopyFull, this, [this, warn](const QString &name, int added, int left) {
        warn(conflictCopyFullText(name, added, left));
        ShowSelectedSnippet();
    });
    connect(s, &LibrarySession::versionRecordsPassedOver, this,
            [warn](const QStringList &records) { warn(versionRecordsPassedOverText(records)); });
    connect(s, &LibrarySession::conflictCopyNotMoved, this,
            [warn](const QString &path, const QString &why) { warn(conflictCopyNotMovedText(path, why)); });
    connect(s, &LibrarySession::versionRecordFailed, this, [this](const QString &record, const QString &why) {
        m_ctx.prompter.tell(this, versionRecordFailedText(record, why), tr("Save"), Prompter::Warning);
    });
    connect(s, &LibrarySession::arrivalKept, this,
            [warn](const QString &path, const QString &copy) { warn(arrivalKeptPastTheLimitText(path, copy)); });
    connect(s, &LibrarySession::arrivalNotKept, this,
            [warn](const QString &path, const QString &why) { warn(arrivalNotKeptText(path, why)); });
}

// The sync tools' conflict copies, in the window's words: asked about where
// any merges, else said why none does.
bool frmMain::mergeConflictCopies(const std::vector<ConflictCopyMerge> &merges)
{
    const QString path = m_session->libraryFile();
    std::vector<ConflictCopyFound> found;
    bool any = false;
    for (const ConflictCopyMerge &m : merges) {
        ConflictCopyFound copy;
        copy.name = m.name;
        copy.adds = m.merge.added;
        using How = ConflictCopyMerge::How;
        switch (m.how) {
        case How::Gone: continue; // gone since the folder was listed
        case How::ThreeWay:
            copy.threeWay = true;
            copy.changed = m.merge.changed;
            copy.removed = m.merge.removed;
            copy.bothKept = mergeConflictsKeptText(m.merge);
            break;
        case How::Ancestor: copy.seen = true; break;
        case How::Union: break;
        case How::Unreadable:
            copy.unreadable = m.reason.isEmpty() ? tr("it kept changing while it was read") : m.reason;
            break;
        case How::NotALibrary: copy.unreadable = tr("it is no snippet library"); break;
        case How::Cut: copy.unreadable = tr("it ends early, or is empty"); break;
        case How::TooMany:
            copy.unreadable = tr("merged with it, the library would hold more than %1 snippets").arg(kMaxSnippets);
            break;
        }
        any = any || m.merges();
        found.push_back(copy);
    }
    if (!any) {
        if (const QString left = conflictCopiesLeftText(path, found); !left.isEmpty())
            m_ctx.prompter.tell(this, left, programCaption(), Prompter::Warning);
        return false;
    }
    return m_ctx.prompter.ask(this, conflictCopiesQuestionText(path, found), programCaption(), Prompter::YesNo,
                              Prompter::AnswerYes, Prompter::Warning)
        == Prompter::AnswerYes;
}

bool frmMain::mayOfferConflictCopies() const
{
    return !m_editor->propertiesOpen();
}

std::optional<EditorTexts> frmMain::typedTexts() const
{
    return m_editor->typedTexts();
}

int frmMain::followedPosition() const
{
    return m_editor->propertiesOpen() ? m_editor->propertiesPosition() : -1;
}

// Another copy's save was taken in: the selection stays on the same
// snippet where the library still holds it, the nearest one to where it
// was when it is there more than once; else the nearest one of the same
// title (its code or keywords changed there); else the same position, or
// the last. Snippet Properties' Save stores over the snippet it follows.
void frmMain::selectAfterOtherSave()
{
    SnippetLibrary &lib = m_ctx.library;
    const int shown = m_shownBefore;
    int select = std::min(std::max(shown, 0), lib.lastPosition());
    if (const std::optional<StoredSnippet> was = std::exchange(m_wasShown, std::nullopt)) {
        const int count = lib.count();
        const QString title = was->title();
        auto nearest = [&](const std::function<bool(int)> &same) {
            for (int d = 0; d <= std::max(shown, count - shown); ++d) {
                if (shown - d >= 0 && shown - d < count && same(shown - d))
                    return shown - d;
                if (shown + d < count && same(shown + d))
                    return shown + d;
            }
            return -1;
        };
        int found = nearest([&](int p) { return sameTexts(lib.stored(p), *was); });
        if (found < 0)
            found = nearest([&](int p) { return lib.title(p) == title; });
        if (found >= 0)
            select = found;
    }
    if (m_editor->propertiesOpen() && lib.isValidPosition(m_editor->propertiesPosition()))
        select = m_editor->propertiesPosition();
    selectPosition(select);
    ShowSelectedSnippet();
}

// Snippet Properties is open while another copy's save came in: the editor
// follows its snippet to where it now is. Once that copy changed it (and
// this one had not), it follows that copy's version, beside which its Save
// stores the editor's; once that copy deleted it, its Save stores the
// editor's version again. Either way both are kept.
void frmMain::followPropertiesSnippet(const OwnOutcome &went)
{
    using Target = EditorController::PropertiesTarget;
    Target target = m_editor->propertiesTarget();
    if (went.position < 0)
        target = Target::DeletedThere;
    else if (went.changedThere && target == Target::Snippet)
        target = Target::ChangedThere;
    m_editor->propertiesSnippetMoved(went.position, target);
}
void frmMain::ShowSelectedSnippet()
{
    const int p = lstTitles->selectedPosition();
    if (!m_ctx.library.isValidPosition(p))
        return; // nothing selected: the labels keep what they show
    const SnippetRecord &r = m_ctx.library.snippet(p);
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

void frmMain::setKeyCaptionBold(bool bold)
{
    // In bold, "Keywords:" may need a smaller size of the row's font to fit.
    QFont f = m_rowFont;
    f.setBold(bold);
    lblKeyCaption->setFont(fittedFont(f, {{lblKeyCaption, lblKeyCaption->text()}}));
}

QString frmMain::selectedTitle() const
{
    const int p = selectedPosition();
    return m_ctx.library.isValidPosition(p) ? m_ctx.library.title(p) : QString();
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
    SnippetLibrary &lib = m_ctx.library;
    const SnippetRecord record{title, keywords, code};
    // The store and the end of the editor's text are one entry of the
    // recovery file.
    m_unsaved->editorStoring(true);
    const auto notStoring = qScopeGuard([this] { m_unsaved->editorStoring(false); });
    // Appends the snippet and selects it, or says that the library is full.
    auto append = [&](const QString &notDone) {
        const int added = lib.appendSnippet(record);
        if (added < 0) {
            m_ctx.prompter.tell(this,
                                tr("The library is full: it holds %1 snippets, the most it can hold.\n\n%2")
                                    .arg(kMaxSnippets)
                                    .arg(notDone),
                                programCaption(), Prompter::Warning);
            return false;
        }
        selectPosition(added);
        ShowSelectedSnippet();
        return true;
    };
    if (m_ctx.editMode == EditMode::New)
        return append(tr("The new snippet was not added."));
    // Snippet Properties replaces the snippet it was opened on, unless
    // another copy's save changed or deleted that snippet meanwhile: then
    // the editor's version is stored as a snippet of its own, added as New
    // Snippet adds one, and the other copy's stays.
    using Target = EditorController::PropertiesTarget;
    const Target target = m_editor->propertiesOpen() ? m_editor->propertiesTarget() : Target::Snippet;
    const int p = m_editor->propertiesOpen() ? m_editor->propertiesPosition() : selectedPosition();
    const bool alike = lib.isValidPosition(p) && sameTexts(lib.stored(p), StoredSnippet(record));
    if (target == Target::Snippet || (target == Target::ChangedThere && alike)) {
        if (!lib.isValidPosition(p))
            return false;
        lib.replaceSnippet(p, record);
        selectPosition(p);
        ShowSelectedSnippet();
        return true;
    }
    if (!append(tr("The snippet was not stored.")))
        return false;
    // Said once the editor has closed, over the list that shows both.
    const QString said =
        target == Target::ChangedThere
            ? tr("While you edited \"%1\", another copy of Snipwarden saved the library with that snippet "
                 "changed. Both versions are kept: the other copy's, and yours, stored as a snippet of its own "
                 "at the end of the list.")
                  .arg(title)
            : tr("While you edited \"%1\", another copy of Snipwarden saved the library without that snippet "
                 "(it was deleted there). Your version is stored again, as a snippet at the end of the list.")
                  .arg(title);
    QTimer::singleShot(0, this, [this, said] { m_ctx.prompter.tell(this, said, tr("Edit")); });
    return true;
}

void frmMain::mnuFileNew_Click()
{
    m_editor->newSnippet();
}

void frmMain::mnuEditProperties_Click()
{
    m_editor->snippetProperties(selectedPosition());
    // The folder may have changed while the editor was open.
    m_session->lookAgain();
}

// Characters the file cannot hold are written as "?" only when the user
// agrees; otherwise nothing is written.
bool frmMain::confirmUnencodable(int bad)
{
    const auto answer = m_ctx.prompter.ask(
        this,
        tr("The snippet \"%1\" (number %2 in the list) holds characters that the library "
           "file cannot store.\n\nChoose OK to save such characters as \"?\", or Cancel to "
           "leave the file as it is.")
            .arg(m_ctx.library.title(bad))
            .arg(bad + 1),
        tr("Save"), Prompter::OkCancel, Prompter::AnswerCancel, Prompter::Warning);
    return answer == Prompter::AnswerOk;
}

// A file that holds what this window does not show (another copy saved
// it, or it could not be read) is replaced only when the user agrees; the
// safe answer, the default, leaves it.
bool frmMain::confirmReplacing(const Failure<SaveProblem> &doubt)
{
    const auto answer = m_ctx.prompter.ask(this, replaceQuestionText(doubt), tr("Save"), Prompter::OkCancel,
                                           Prompter::AnswerCancel, Prompter::Warning);
    return answer == Prompter::AnswerOk;
}

// A merge with the file another copy saved, with conflicts: the default
// merges (both versions kept), No replaces the file as before, Cancel
// leaves it.
SessionHost::ConflictAnswer frmMain::confirmMergeWithConflicts(const QString &path, const MergeResult &merged)
{
    const auto answer = m_ctx.prompter.ask(this, mergeConflictQuestionText(path, merged), tr("Save"),
                                           Prompter::YesNoCancel, Prompter::AnswerYes, Prompter::Warning);
    if (answer == Prompter::AnswerYes)
        return ConflictAnswer::Merge;
    return answer == Prompter::AnswerNo ? ConflictAnswer::Replace : ConflictAnswer::Cancel;
}

bool frmMain::confirmMergeTooLarge(const QString &path, int snippets)
{
    return m_ctx.prompter.ask(this, mergeTooLargeQuestionText(path, snippets), tr("Save"), Prompter::OkCancel,
                              Prompter::AnswerCancel, Prompter::Warning)
        == Prompter::AnswerOk;
}

bool frmMain::mnuFileSave_Click()
{
    const int shown = selectedPosition();
    const SaveReport report = m_session->save();
    const QString path = m_session->libraryFile();
    if (report.result == SaveReport::Result::Cancelled)
        return false;
    if (report.result == SaveReport::Result::Failed) {
        if (!report.keptCopy.isEmpty())
            m_ctx.prompter.tell(this, keptAsConflictCopyText(path, report.keptCopy, report.tooLarge), tr("Save"));
        m_ctx.prompter.tell(this, saveFailureText(*report.failure), tr("Save"), Prompter::Critical);
        return false;
    }
    // Texts saved with '?' for characters the code page cannot hold now
    // read so in the library: the list and the labels show what was saved.
    // After a merge the position shown may hold another snippet, or none.
    const int keep = std::min(shown, m_ctx.library.lastPosition());
    if (selectedPosition() != keep)
        selectPosition(keep);
    ShowSelectedSnippet();
    if (!report.keptCopy.isEmpty())
        m_ctx.prompter.tell(this, keptAsConflictCopyText(path, report.keptCopy, report.tooLarge), tr("Save"),
                            Prompter::Warning);
    else if (report.merged) {
        if (const QString said = mergedText(*report.merged); !said.isEmpty())
            m_ctx.prompter.tell(this, said, tr("Save"));
    }
    return true;
}
void frmMain::mnuFilePrintCode_Click(int index)
{
    const std::optional<PrintDocument> doc = composePrintout(m_ctx.library, index, selectedPosition());
    if (!doc)
        return; // Current with no selected title prints nothing
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const PrintOutcome printed = m_ctx.printer.print(*doc);
    QApplication::restoreOverrideCursor();
    if (printed.failed())
        m_ctx.prompter.tell(this, printFailureText(printed.failure()), tr("Print"), Prompter::Warning);
}

void frmMain::mnuFileExit_Click()
{
    close();
}

// A new snippet typed into the open editor is not thrown away unasked.
bool frmMain::askAboutTypedSnippet()
{
    const frmEdit *typed = m_editor->newEditorWithTypedText();
    if (!typed)
        return true;
    const auto answer = m_ctx.prompter.ask(
        this,
        tr("The new snippet \"%1\" in the editor has not been stored in the library.\n\n"
           "Choose Yes to store it, No to discard it, or Cancel to go back to the editor.")
            .arg(typed->titleToStore()),
        tr("Exit"), Prompter::YesNoCancel, Prompter::AnswerYes, Prompter::Warning);
    switch (answer) {
    case Prompter::AnswerYes:
        return m_editor->storeOpenEditor(); // a full library keeps the editor and the window
    case Prompter::AnswerNo:
        return true; // the editor closes with the window
    default:
        m_editor->showOpenEditor();
        return false;
    }
}

bool frmMain::askToSaveOnClose()
{
    if (!m_ctx.library.isDirty())
        return true;
    switch (m_ctx.prompter.ask(this, tr("Save changes?"), tr("Exit"), Prompter::YesNoCancel, Prompter::AnswerYes)) {
    case Prompter::AnswerYes:
        return mnuFileSave_Click(); // a failed save keeps the window and the changes
    case Prompter::AnswerNo:
        return true;
    default:
        return false;
    }
}

void frmMain::closeEvent(QCloseEvent *e)
{
    const bool closing = askAboutTypedSnippet() && askToSaveOnClose();
    savePlacement(this, m_ctx.settings, mainPlacementKeys()); // also when the close is called off
    if (!closing) {
        e->ignore();
        return;
    }
    m_editor->closeForExit();
    m_unsaved->discard(); // everything is saved, or the user chose to drop it
    e->accept();
}

void frmMain::endForSignal()
{
    if (const std::optional<EditorTexts> typed = m_editor->typedTexts())
        m_unsaved->editorTyped(*typed);
    m_editor->savePlacementNow();
    savePlacement(this, m_ctx.settings, mainPlacementKeys());
}

void frmMain::mnuEditCopy_Click()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The library keeps the file's CR LF; what is pasted elsewhere gets
    // the desktop's line ends.
    clipboard->setText(toPlatformLineEnds(lblCode->rawText()));
    if (m_options->minimizeOnCopy())
        showMinimized();
}

void frmMain::mnuEditDelete_Click()
{
    // The snippet asked about is the one deleted: another copy's save
    // arriving meanwhile waits for the answer.
    const auto done = m_session->busy();
    if (m_options->confirmOnDelete()) {
        const auto answer = m_ctx.prompter.ask(this, tr("Are you sure?"), tr("Delete Code"), Prompter::OkCancel,
                                               Prompter::AnswerOk);
        if (answer != Prompter::AnswerOk)
            return;
    }
    const int p = selectedPosition();
    if (!m_ctx.library.isValidPosition(p))
        return;
    selectPosition(m_ctx.library.deleteSnippet(p));
}

void frmMain::mnuEditSort_Click()
{
    m_ctx.library.sortByTitle();
    selectPosition(0);
}

void frmMain::mnuOptionsMinimize_Click()
{
    m_options->minimizeToggled();
}

void frmMain::mnuOptionsConfirm_Click()
{
    m_options->confirmToggled();
}

void frmMain::mnuOptionsTop_Click()
{
    m_options->topToggled();
}

void frmMain::mnuOptionsSearchChoice_Click(int index)
{
    m_options->chooseSearchLocation(index);
}

void frmMain::mnuOptionsStartTop_Click()
{
    m_options->chooseStartTop();
}

void frmMain::mnuOptionsStartCurrent_Click()
{
    m_options->chooseStartCurrent();
}

void frmMain::mnuListPopUpMinimize_Click()
{
    // Its mark, flipped by the menu, has moved the option's own along.
    mnuOptionsMinimize_Click();
}

void frmMain::mnuHelpContent_Click()
{
    const QString viewer = QStringLiteral(SNIPWARD_HELP_VIEWER);
    const QString file = helpFilePath(m_ctx);
    // The viewer ends with a failing status when it cannot show the page
    // (xdg-open: 3 when no program on this computer opens it); the window
    // may be gone by then.
    QPointer<frmMain> self(this);
    auto failed = [self, viewer, file](int status) {
        if (!self)
            return;
        QString text;
        if (status == 3 && viewer == u"xdg-open")
            text = tr("The help file \"%1\" could not be shown: no program on this computer opens web pages "
                      "(\"%2\" ended with status 3).\n\n"
                      "Install a web browser, for example with \"sudo apt install firefox-esr\", "
                      "or open the file in a browser yourself.")
                       .arg(QDir::toNativeSeparators(file), viewer);
        else if (status < 0)
            text = tr("The help viewer \"%1\" stopped unexpectedly while opening \"%2\".")
                       .arg(viewer, QDir::toNativeSeparators(file));
        else
            text = tr("The help viewer \"%1\" could not show \"%2\": it ended with status %3.")
                       .arg(viewer, QDir::toNativeSeparators(file))
                       .arg(status);
        self->m_ctx.prompter.tell(self, text, tr("Help"), Prompter::Warning);
    };
    // The path goes to the viewer as one argument, never through a shell.
    if (!m_ctx.desktop.startProgram(viewer, {file}, failed)) {
        QString text = tr("The help viewer \"%1\" could not be started to show \"%2\".")
                           .arg(viewer, QDir::toNativeSeparators(file));
        const QString package = QStringLiteral(SNIPWARD_HELP_VIEWER_PACKAGE);
        if (!package.isEmpty())
            text += QLatin1String("\n\n")
                    + tr("It comes with the package %1: install it, for example with \"sudo apt install %1\".")
                          .arg(package);
        m_ctx.prompter.tell(this, text, tr("Help"), Prompter::Warning);
    }
}

void frmMain::mnuHelpBreak_Click()
{
    frmBreak game(m_ctx.desktop.sound(), besideProgram(m_ctx, "score.wav"), this);
    game.exec();
}

void frmMain::mnuHelpAbout_Click()
{
    frmAbout about(besideProgram(m_ctx, "credits.txt"), m_ctx.desktop, m_ctx.prompter, this);
    about.exec();
}

void frmMain::cmdSearch_Click()
{
    const int start = searchStartPosition(m_options->searchFromTop(), selectedPosition(), m_ctx.library.lastPosition());
    const QString needle = searchNeedle(txtSearch->text());
    const int found = findSnippet(m_ctx.library, start, needle, m_options->searchLocation());
    if (found < 0) {
        m_ctx.prompter.tell(this, tr("Search string not found!"), tr("Search"));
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
        return; // a minimised window keeps its layout
    layoutMainWindow(m_controls, toTwips(m_surface->width()), toTwips(m_surface->height()));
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

void frmMain::contextMenuEvent(QContextMenuEvent *e)
{
    // The Menu key or Shift+F10 over the list, the code, the keywords or a
    // button: the window's pop-up menu, at the focused control's cursor
    // (the list's current line), not where the mouse pointer happens to be.
    if (e->reason() != QContextMenuEvent::Keyboard) {
        QMainWindow::contextMenuEvent(e);
        return;
    }
    QWidget *focused = focusWidget();
    QPoint at = e->globalPos();
    if (focused) {
        QRect cursor = focused->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (focused == lstTitles)
            cursor = lstTitles->visualRect(lstTitles->currentIndex()).translated(lstTitles->viewport()->pos());
        at = focused->mapToGlobal(cursor.isValid() ? cursor.bottomLeft() : QPoint());
    }
    e->accept();
    showListPopup(at);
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
        for (const QAction *item : {m_items.mnuEditCopy, m_items.mnuEditDelete}) {
            if (item->shortcut() == pressed) {
                // Not accepted: the window's shortcut takes the key.
                e->ignore();
                return true;
            }
        }
    }
    if (e->type() == QEvent::KeyPress) {
        // Shift+F10 opens the focused control's menu, as the Menu key does.
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            auto *w = static_cast<QWidget *>(obj);
            const QPoint at = w->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, w->mapToGlobal(at), key->modifiers());
            QCoreApplication::sendEvent(w, &menu);
            return true;
        }
    }
    if (obj == txtSearch && e->type() == QEvent::FocusIn) {
        // Typing replaces the previous search text.
        QTimer::singleShot(0, txtSearch, [this] { txtSearch->selectAll(); });
    }
    return QMainWindow::eventFilter(obj, e);
}

} // namespace snip
