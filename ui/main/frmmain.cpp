// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/frmmain.h"

#include "library/conflictcopies.h"
#include "library/libraryfile.h"
#include "library/libraryversions.h"
#include "library/librarywatch.h"
#include "library/savemerge.h"
#include "library/search.h"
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
#include <QFile>
#include <QFileInfo>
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
    m_unsaved = new UnsavedWork(ctx.library, this);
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
    // Told once the window is up, so that the messages stand in front of
    // it, one after another (see the end).
    QStringList told;
    auto tellWhenShown = [&told](const QString &message) { told << message; };
    // The program's start-up has taken the lock already, and handed over
    // to the copy that holds it where it could. Beside another machine's
    // lock (or one taken over from a machine whose copy stopped renewing
    // it), another copy on this machine may run too: the recovery file
    // named for this machine is the first one's. Machines are told apart
    // by the id their lock names, not by their host names.
    LibraryLock &lock = m_ctx.libraryLock;
    const QString library = libraryPath(m_ctx.programDir);
    const bool heldElsewhere = lock.acquire() == LibraryLock::State::HeldElsewhere;
    const bool besideAnotherMachine = lock.heldOnAnotherMachine() || lock.takenOver();
    // Work an earlier version kept under this host's name alone is this
    // machine's only where its lock says so.
    takeOverFileOfEndedCopy(oldHostRecoveryJournalPath(library, lock.machine().host),
                            machineRecoveryJournalPath(library, lock.machine()), lock.machine());
    const QString ownJournal = machineRecoveryJournalPath(library, lock.machine());
    qint64 ownJournalHolder = 0;
    const bool ownJournalKept =
        besideAnotherMachine && !m_unsaved->claimJournal(ownJournal, &ownJournalHolder, m_ctx.lockHolds);
    if (lock.takenOver())
        giveJournalToHolder(library, lock.owner().machine());
    if (ownJournalKept)
        tellWhenShown(secondCopyOnThisMachineText(lock, library, ownJournalHolder));
    else if (heldElsewhere)
        tellWhenShown(secondCopyText(lock, library));
    else if (lock.takenOver())
        tellWhenShown(lockTakenOverText(lock, library, ownJournal));
    followLock();
    const ReadOutcome read =
        ReadLibraryFile(m_ctx.library, m_ctx.programDir, m_ctx.readFile, m_ctx.libraryReadAhead);
    if (read.result.failed())
        tellWhenShown(readFailureText(read));
    m_origins = knownFileVersion();
    // The copy that holds the lock keeps the unsaved work safe (as does one
    // in a folder where no lock can be made, which no other copy can hold
    // either), and offers what an earlier run left unsaved once the window
    // is up, after the messages about the file. The plain journal of a copy
    // that runs elsewhere is that copy's own: beside another machine's lock
    // this copy keeps one named for its own machine, and never touches the
    // other's.
    bool offer = false;
    if ((!heldElsewhere || besideAnotherMachine) && !ownJournalKept) {
        QString journalFile;
        if (besideAnotherMachine)
            journalFile = ownJournal;
        else {
            // What a save cut short before this start left beside the library.
            removeSaveLeftovers(m_ctx.programDir, QDateTime::currentMSecsSinceEpoch());
            // Work this machine kept beside another machine's lock comes
            // back under the plain name, now that this copy holds the lock
            // (never over a journal there, nor while a copy that runs still
            // keeps it).
            const QString plain = recoveryJournalPath(libraryPath(m_ctx.programDir));
            if (!QFileInfo::exists(plain) && QFileInfo::exists(ownJournal) && m_unsaved->claimJournal(ownJournal, nullptr, m_ctx.lockHolds)
                && QFile::rename(ownJournal, plain)) {
                // Its base goes with it (whatever lay there was no journal's).
                QFile::remove(journalVersionPath(plain));
                QFile::rename(journalVersionPath(ownJournal), journalVersionPath(plain));
            }
        }
        m_unsaved->start(libraryPath(m_ctx.programDir), journalFile);
        offer = true;
    }
    // Once the window is up, one after another (each box modal, none over
    // another): the messages about the lock and the file, the offer of what
    // an earlier run left unsaved, the sync tools' conflict copies; then the
    // file's changes are watched while the program runs.
    QTimer::singleShot(0, this, [this, told, offer] {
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
                    if (m_watch)
                        libraryFolderChanged(); // the folder may have changed while Snippet Properties was open
                });
            });
            if (!self)
                return;
            // The work put back may have changed the snippet shown.
            ShowSelectedSnippet();
        }
        mergeConflictCopies();
        if (self)
            startWatching();
    });
    setWindowTitle(mainCaption());
    selectPosition(0);
}

// The lock changing hands while the program runs. Taken over from another
// machine whose copy stopped renewing it: said once; the unsaved work stays
// in this machine's own recovery file for the run, and that machine's
// plain one is named for it. Lost to another copy (this one was not heard
// from for a while there): the unsaved work goes on in this machine's own
// recovery file, so that the two never write one file; where that move
// cannot be made (another copy here keeps that file, or it cannot be
// written), nothing more is recorded in the plain one, which the new
// holder takes for its own. The message says where the work is once the
// move is done, or that it could not be made and the recording stopped.
void frmMain::followLock()
{
    LibraryLock &lock = m_ctx.libraryLock;
    connect(&lock, &LibraryLock::tookOver, this, [this] {
        giveJournalToHolder(libraryPath(m_ctx.programDir), m_ctx.libraryLock.owner().machine());
        m_ctx.prompter.tell(this,
                            lockTakenOverText(m_ctx.libraryLock, libraryPath(m_ctx.programDir), m_unsaved->path()),
                            programCaption(), Prompter::Warning);
    });
    connect(&lock, &LibraryLock::lost, this, [this] {
        const QString own = machineRecoveryJournalPath(libraryPath(m_ctx.programDir), m_ctx.libraryLock.machine());
        LockLostMove move;
        move.keptIn = m_unsaved->path();
        // The file named for this machine is kept by one copy at a time
        // (this one may hold it already).
        if (!move.keptIn.isEmpty() && move.keptIn != own) {
            if (m_unsaved->claimJournal(own, &move.ownKeptBy, m_ctx.lockHolds)) {
                const SnippetLibrary &lib = m_ctx.library;
                m_unsaved->moveTo(own, editsBetween(lib.base(), lib.storedSnippets()), m_editor->typedTexts());
            }
            move.keptIn = m_unsaved->path();
        }
        move.moved = !move.keptIn.isEmpty() && move.keptIn == own;
        if (!move.keptIn.isEmpty() && !move.moved)
            m_unsaved->stop();
        if (!std::exchange(m_lockLostTold, true))
            m_ctx.prompter.tell(this, lockLostText(m_ctx.libraryLock, libraryPath(m_ctx.programDir), move),
                                programCaption(), Prompter::Warning);
    });
}

// The copies of the library that a sync tool kept beside it when two
// machines saved it while apart: merged in on the user's word, each once a
// run, then moved aside once a save holds what they brought, never
// deleted. Three-way where the records of the library's
// versions prove a version both came from and a file beside the library
// still holds it; else a union (what a copy holds that the library does not
// is added). Either way through the library, so the recovery file holds it.
void frmMain::mergeConflictCopies()
{
    SnippetLibrary &lib = m_ctx.library;
    const QString path = libraryPath(m_ctx.programDir);
    QStringList names;
    for (const QString &name : findConflictCopies(m_ctx.programDir)) {
        if (!m_askedCopies.contains(name))
            names << name;
    }
    if (names.isEmpty())
        return;
    m_askedCopies.unite(QSet<QString>(names.begin(), names.end()));
    const auto done = busy();
    QStringList passedOver;
    const std::vector<ConflictCopyMerge> merges = snip::mergeConflictCopies(
        m_ctx.programDir, names, lib.storedSnippets(), m_origins, lib.sortedSinceBase(), &passedOver);
    if (!passedOver.isEmpty() && !m_toldRecordsPassedOver) {
        m_toldRecordsPassedOver = true;
        m_ctx.prompter.tell(this, versionRecordsPassedOverText(passedOver), programCaption(), Prompter::Warning);
    }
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
        return;
    }
    if (m_ctx.prompter.ask(this, conflictCopiesQuestionText(path, found), programCaption(), Prompter::YesNo,
                           Prompter::AnswerYes, Prompter::Warning)
        != Prompter::AnswerYes)
        return;
    const int shown = selectedPosition();
    for (const ConflictCopyMerge &m : merges) {
        if (!m.merges())
            continue;
        const std::vector<StoredSnippet> &now = lib.storedSnippets();
        const std::vector<StoredSnippet> &to = m.merge.snippets;
        // A merge that only adds (a union, mostly) adds through the
        // library's own calls; one that changes or deletes too takes the
        // whole merged library at once.
        const bool onlyAdds = to.size() >= now.size()
            && std::equal(now.begin(), now.end(), to.begin(), [](const StoredSnippet &a, const StoredSnippet &b) {
                   return sameTexts(a, b);
               });
        if (onlyAdds) {
            const size_t start = now.size();
            for (size_t i = start; i < to.size(); ++i) {
                if (lib.appendSnippet(to[i].record()) < 0) {
                    m_ctx.prompter.tell(this, conflictCopyFullText(m.name, int(i - start), int(to.size() - i)),
                                        programCaption(), Prompter::Warning);
                    ShowSelectedSnippet();
                    return;
                }
            }
        } else {
            putMergedCopy(m.merge);
        }
        if (!m_origins.contains(m.version))
            m_origins << m.version;
        m_mergedCopies << m.name;
    }
    // A copy whose merge left nothing unsaved is held by the file already;
    // the others stay where they are until a save holds what they brought
    // (and are offered again at the next start if none does).
    if (!lib.isDirty())
        moveMergedCopiesAside();
    selectPosition(std::min(std::max(shown, 0), lib.lastPosition()));
    ShowSelectedSnippet();
}

// The conflict copies merged in this run, now that the library file holds
// what they brought: moved aside, never deleted.
void frmMain::moveMergedCopiesAside()
{
    for (const QString &name : std::exchange(m_mergedCopies, {})) {
        if (const auto moved = moveMergedCopyAside(m_ctx.programDir, name); moved.failed())
            m_ctx.prompter.tell(this, conflictCopyNotMovedText(QDir(m_ctx.programDir).filePath(name), moved->reason),
                                programCaption(), Prompter::Warning);
    }
}

// A conflict copy merged three-way: the library takes the merged snippets
// as unsaved changes on the file it knows (its base and the file stay), and
// the recovery file starts again from that file with the edits that take
// it to the library, in one step.
void frmMain::putMergedCopy(const MergeResult &merged)
{
    SnippetLibrary &lib = m_ctx.library;
    const bool sorted = lib.sortedSinceBase();
    // Where each merged snippet came from in the base, as far as the library
    // knew it of its own: a snippet the copy changed counts as replaced (the
    // merge then compares its texts), the copy's additions as added here.
    std::vector<BaseOrigin> origins;
    if (const std::vector<BaseOrigin> &was = lib.origins(); !was.empty() && was.size() == merged.own.size()) {
        origins.assign(merged.snippets.size(), BaseOrigin{});
        for (size_t i = 0; i < was.size(); ++i) {
            if (const OwnOutcome &went = merged.own[i]; went.position >= 0)
                origins[size_t(went.position)] = {was[i].position, was[i].replaced || went.changedThere};
        }
    }
    lib.takeChanges(merged.snippets, std::move(origins));
    recoveryBaseMoved();
    // The merge of a library sorted since its base is in title order: it
    // stays a sorted library (its recovery file records the sort again).
    if (sorted)
        lib.sortByTitle();
}

void frmMain::startWatching()
{
    if (m_watch)
        return;
    m_watch = new LibraryWatch(libraryPath(m_ctx.programDir), this);
    connect(m_watch, &LibraryWatch::folderChanged, this, &frmMain::libraryFolderChanged);
    m_watch->start();
    libraryFolderChanged(); // a change before the watch began
}

// Something changed beside the library: the file itself, and conflict
// copies a sync tool brought (asked about while no editor holds Snippet
// Properties open, each once a run).
void frmMain::libraryFolderChanged()
{
    if (m_busy) {
        m_lookAgain = true;
        return;
    }
    lookAtLibraryFile();
    if (!m_editor->propertiesOpen())
        mergeConflictCopies();
}

// While a save or a question runs, changes beside the library wait, and are
// looked at once it is done.
auto frmMain::busy() -> BusyGuard
{
    m_busy = true;
    return BusyGuard(this);
}

frmMain::BusyGuard::~BusyGuard()
{
    if (!m_window)
        return;
    m_window->m_busy = false;
    if (std::exchange(m_window->m_lookAgain, false))
        QTimer::singleShot(0, m_window, &frmMain::libraryFolderChanged);
}

// The library file changed on disk while the program runs (a sync tool
// brought another machine's save, another copy saved). With nothing
// unsaved here, the library is read again and shown; with unsaved work, the
// other side's changes are merged in at once, still unsaved, as a save's
// merge takes them, and the recovery file starts again from the file now
// known. Either way the selection stays on the same snippet where the
// library still holds it, and an open Snippet Properties follows its
// snippet. Left to the next save, which merges or asks: a merge with
// conflicts, a library sorted since its base (the save sorts the merge),
// and a file that is no whole library.
//
// A file that arrives just after this copy's save and does not come from
// the version it wrote (a sync tool's rename of another machine's save,
// made from the version before) is never read as a plain replacement,
// which would drop what this save wrote: it is merged three-way over the
// version this save replaced, with the library as this copy's side, even
// where the two disagree (both versions kept), and the merge is left
// unsaved.
void frmMain::lookAtLibraryFile()
{
    SnippetLibrary &lib = m_ctx.library;
    const QString path = libraryPath(m_ctx.programDir);
    std::optional<LastSave> last;
    if (m_lastSave && knownFileVersion() == QByteArrayList{m_lastSave->written})
        last = m_lastSave;
    if (lib.sortedSinceBase() && !last)
        return;
    std::optional<OtherSave> other = newerSave(lib, path);
    if (!other)
        return;
    m_lastSave.reset();
    const bool overReplaced = last && !cameFrom(last->written, *other);
    if (overReplaced) {
        lib.setBase(std::move(last->replaced)); // what this save changed is found by comparison
        if (!lib.isDirty())
            lib.markChanged();
    }
    const int shown = selectedPosition();
    const std::optional<StoredSnippet> was =
        lib.isValidPosition(shown) ? std::optional<StoredSnippet>(lib.stored(shown)) : std::nullopt;
    // The snippet Snippet Properties edits, and where it went.
    const int editing = m_editor->propertiesOpen() ? m_editor->propertiesPosition() : -1;
    std::optional<OwnOutcome> went;
    if (!lib.isDirty()) {
        if (lib.isValidPosition(editing)) {
            // Nothing is unsaved: the merge is the file, and its positions
            // the file's.
            const MergeResult merged = mergeWithFile(lib, other->content.snippets);
            went = merged.own[size_t(editing)];
            if (went->position >= 0)
                went->position = merged.fileOrigins[size_t(went->position)].position;
        }
        takeOtherSave(lib, path, std::move(*other));
        if (went)
            followPropertiesSnippet(*went);
        m_origins = knownFileVersion();
        m_unsaved->reread(m_editor->typedTexts());
    } else {
        MergeResult merged = mergeWithFile(lib, other->content.snippets);
        if (!merged.fits() && overReplaced) {
            keepArrivalPastTheLimit(*other);
            return;
        }
        if (!merged.fits() || (merged.hasConflicts() && !overReplaced))
            return;
        if (lib.isValidPosition(editing))
            went = merged.own[size_t(editing)];
        takeMerge(lib, path, std::move(merged), *other);
        if (went)
            followPropertiesSnippet(*went);
        noteMergedFileVersion();
        recoveryBaseMoved();
    }
    // The same snippet, the nearest one to where it was when it is there
    // more than once; else the nearest one of the same title (its code or
    // keywords changed there); else the same position, or the last.
    int select = std::min(std::max(shown, 0), lib.lastPosition());
    if (was) {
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
    // Snippet Properties' Save stores over the snippet it follows.
    if (m_editor->propertiesOpen() && lib.isValidPosition(m_editor->propertiesPosition()))
        select = m_editor->propertiesPosition();
    selectPosition(select);
    ShowSelectedSnippet();
}

// A file that arrived just after this copy's save, not made from it, whose
// merge with the library would pass the most snippets a library holds: it
// is kept as a conflict copy, which is offered as every one is, and becomes
// the file this copy knows, so that the next save puts the library shown
// back without asking (the copy and the backup hold what it replaces). The
// library stays unsaved; the message says so.
void frmMain::keepArrivalPastTheLimit(const OtherSave &other)
{
    SnippetLibrary &lib = m_ctx.library;
    const QString path = libraryPath(m_ctx.programDir);
    FileVersion kept;
    QString why;
    const QString copy = keepLibraryAsConflictCopy(m_ctx.programDir, &kept, &why);
    if (copy.isEmpty()) {
        m_ctx.prompter.tell(this, arrivalNotKeptText(path, why), programCaption(), Prompter::Warning);
        return;
    }
    // The copy is of the very file read unless it changed again meanwhile:
    // then the next save looks at that one as at any other.
    if (kept.exists && kept.device == other.version.device && kept.inode == other.version.inode
        && kept.size == other.version.size && kept.modifiedNs == other.version.modifiedNs) {
        kept.hash = other.version.hash;
        lib.setFileState(LibraryFileState::whole(path, kept));
    }
    m_ctx.prompter.tell(this, arrivalKeptPastTheLimitText(path, copy), programCaption(), Prompter::Warning);
}

// Whether the file another copy saved comes from the version `written`
// (this copy's last save), as the records of versions beside the library
// show (that copy noted the versions it came from). What the records do
// not show counts as not: the merge over the version before that save is
// then exact for a file made from that one, and for one made from this
// save it loses nothing either (both sides made this save's changes; a
// snippet this save added and the other changed or deleted is kept), where
// taking it as a plain replacement would drop this save's changes.
bool frmMain::cameFrom(const QByteArray &written, const OtherSave &other) const
{
    const QByteArray version = libraryVersionName(other.version);
    const VersionHistory history(versionRecordsIn(m_ctx.programDir));
    return history.isAncestor(written, {version});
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
    if (m_watch)
        libraryFolderChanged();
}

// Characters the file cannot hold are written as "?" only when the user
// agrees; otherwise nothing is written.
bool frmMain::confirmUnencodableTexts()
{
    const int bad = firstUnencodableSnippet(m_ctx.library);
    if (bad < 0)
        return true;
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

// The file changed on disk since this copy read or saved it (or while it
// saved), and the save replaced nothing: where it is a whole library, the
// two are merged. Without conflicts that needs no question; with conflicts
// the question's default merges (both versions kept), No replaces the file
// as before, Cancel leaves it. A merge past the most snippets a library
// holds is TooLarge (the save asks then). Anything else (no library, cut
// short) keeps the question that replaces or leaves. onDisk: the file as
// read, the one a Replace may replace.
frmMain::SaveMergeChoice frmMain::mergeWithFileOnDisk(std::optional<MergeResult> &merged, FileVersion &onDisk)
{
    SnippetLibrary &lib = m_ctx.library;
    const QString path = libraryPath(m_ctx.programDir);
    const OtherSave other = readOtherSave(path);
    if (other.state != OtherSave::State::Library)
        return SaveMergeChoice::NotMergeable;
    onDisk = other.version;
    MergeResult result = mergeWithFile(lib, other.content.snippets);
    if (!result.fits()) {
        merged = std::move(result);
        return SaveMergeChoice::TooLarge;
    }
    if (result.hasConflicts()) {
        const auto answer = m_ctx.prompter.ask(this, mergeConflictQuestionText(path, result), tr("Save"),
                                               Prompter::YesNoCancel, Prompter::AnswerYes, Prompter::Warning);
        if (answer == Prompter::AnswerNo)
            return SaveMergeChoice::Replace;
        if (answer != Prompter::AnswerYes)
            return SaveMergeChoice::Cancel;
    }
    const int editing = m_editor->propertiesOpen() ? m_editor->propertiesPosition() : -1;
    const bool following = lib.isValidPosition(editing);
    merged = result;
    takeMerge(lib, path, std::move(result), other);
    if (following)
        followPropertiesSnippet(merged->own[size_t(editing)]);
    noteMergedFileVersion();
    // A sorted merge would take a journal of every snippet moved; the save
    // follows at once, and one that fails leaves the journal naming the
    // file before the merge, which the next start keeps aside.
    if (!merged->sorted)
        recoveryBaseMoved();
    return SaveMergeChoice::Merged;
}

// The library now holds a merge with the file another copy saved, its base
// is that file, and its changes since that base are what the merge kept of
// this copy's: the recovery file starts again from that file, in one step,
// holding the edits that take it to the library, so that it never names a
// version that is gone. (A save that succeeds next removes it, as always.)
void frmMain::recoveryBaseMoved()
{
    const SnippetLibrary &lib = m_ctx.library;
    m_unsaved->baseMoved(editsBetween(lib.base(), lib.storedSnippets()), m_editor->typedTexts());
}

// The version of the library file this copy read, saved or merged last
// (none when it knows no whole file, or there was none).
QByteArrayList frmMain::knownFileVersion() const
{
    const LibraryFileState &known = m_ctx.library.fileState();
    if (known.knowledge != LibraryFileState::Knowledge::Whole || !known.version.exists || known.version.hash.isEmpty())
        return {};
    return {libraryVersionName(known.version)};
}

// The library now holds a merge with the file another copy saved: it came
// from that file's version too.
void frmMain::noteMergedFileVersion()
{
    for (const QByteArray &version : knownFileVersion()) {
        if (!m_origins.contains(version))
            m_origins << version;
    }
}

// A save put its file in place: this machine's record of versions notes
// the version written and those the library came from, which the merge of
// a sync tool's conflict copy of it looks for later. A failure fails no
// save (such a merge is then a union), and is said once a run.
void frmMain::recordSave()
{
    const QByteArrayList written = knownFileVersion();
    if (!written.isEmpty())
        m_lastSave = LastSave{written[0], std::move(m_replacing)};
    else
        m_lastSave.reset();
    QByteArrayList from = m_origins;
    m_origins = written;
    if (written.isEmpty())
        return;
    from.removeAll(written[0]);
    if (from.isEmpty())
        return; // nothing to tell: a first save, or the same version saved again
    const QString record = versionRecordPath(libraryPath(m_ctx.programDir), m_ctx.libraryLock.machine());
    const auto added = addVersionRecord(record, VersionRecord{QDateTime::currentDateTimeUtc(), written[0], from});
    if (added.ok() || std::exchange(m_toldVersionRecord, true))
        return;
    m_ctx.prompter.tell(this, versionRecordFailedText(record, added->reason), tr("Save"), Prompter::Warning);
}

// One write of the library file, noting the version it replaces.
SaveOutcome frmMain::writeLibrary(Replace replace, const FileVersion &agreed)
{
    m_replacing = m_ctx.library.base();
    return WriteLibraryFile(m_ctx.library, m_ctx.programDir, m_ctx.saveFile, replace, agreed);
}

bool frmMain::mnuFileSave_Click()
{
    // A change of the file that a question of the save lets through is
    // looked at once the save is done.
    const auto done = busy();
    if (!confirmUnencodableTexts())
        return false;
    const int shown = selectedPosition();
    const QString path = libraryPath(m_ctx.programDir);
    SaveOutcome saved = writeLibrary(Replace::IfUnchanged);
    std::optional<MergeResult> merged;
    QString keptCopy;      // the file on disk kept as a conflict copy before it was replaced
    bool tooLarge = false; // ... because the merge would not fit
    // Another copy saved the file since this one read it, or a sync tool
    // renamed another machine's version in while this save ran: the save
    // replaced nothing, and merges it and saves again, a few times at most.
    // A file that still changes then, or whose merge would not fit in a
    // library, is kept as a conflict copy before this library replaces it.
    constexpr int kMergeRounds = 3;
    auto keepAndReplace = [&] {
        FileVersion kept;
        QString why;
        keptCopy = keepLibraryAsConflictCopy(m_ctx.programDir, &kept, &why);
        if (keptCopy.isEmpty()) {
            m_ctx.prompter.tell(this, saveFailureText(Failure<SaveProblem>{SaveProblem::CannotKeepBackup, why, path}),
                                tr("Save"), Prompter::Critical);
            return false;
        }
        saved = writeLibrary(Replace::Anyway, kept);
        return true;
    };
    for (int round = 0; saved.failed() && saved->what == SaveProblem::ChangedOnDisk; ++round) {
        if (round == kMergeRounds) {
            if (!keepAndReplace())
                return false;
            break;
        }
        std::optional<MergeResult> m;
        FileVersion onDisk;
        const SaveMergeChoice choice = mergeWithFileOnDisk(m, onDisk);
        if (choice == SaveMergeChoice::Merged) {
            if (merged)
                addEarlierRound(*merged, *m); // what came in over the rounds, and every round's conflicts
            merged = std::move(m);
            saved = writeLibrary(Replace::IfUnchanged);
            continue;
        }
        if (choice == SaveMergeChoice::Replace) {
            saved = writeLibrary(Replace::Anyway, onDisk);
            if (saved.failed() && saved->what == SaveProblem::ChangedOnDisk)
                continue; // yet another version came meanwhile: merged in turn
            break;
        }
        if (choice == SaveMergeChoice::Cancel)
            return false;
        if (choice == SaveMergeChoice::TooLarge) {
            if (m_ctx.prompter.ask(this, mergeTooLargeQuestionText(path, int(m->snippets.size())), tr("Save"),
                                   Prompter::OkCancel, Prompter::AnswerCancel, Prompter::Warning)
                != Prompter::AnswerOk)
                return false;
            tooLarge = true;
            if (!keepAndReplace())
                return false;
        }
        break; // NotMergeable: the question below
    }
    if (saved.failed() && needsConsent(saved->what) && keptCopy.isEmpty()) {
        const FileVersion asked = FileVersion::statusOf(path);
        if (!confirmReplacing(saved.failure()))
            return false;
        saved = writeLibrary(Replace::Anyway, asked);
    }
    if (saved.ok() || saved->what == SaveProblem::CannotSync)
        recordSave();
    if (saved.failed()) {
        // The new file is in place but may not outlive a power cut: the
        // recovery file now applies to either version.
        if (saved->what == SaveProblem::CannotSync)
            m_unsaved->savedUnflushed();
        if (!keptCopy.isEmpty())
            m_ctx.prompter.tell(this, keptAsConflictCopyText(path, keptCopy, tooLarge), tr("Save"));
        m_ctx.prompter.tell(this, saveFailureText(saved.failure()), tr("Save"), Prompter::Critical);
        return false;
    }
    m_unsaved->saved(m_editor->typedTexts());
    moveMergedCopiesAside(); // the file holds what they brought now
    // Texts saved with '?' for characters the code page cannot hold now
    // read so in the library: the list and the labels show what was saved.
    // After a merge the position shown may hold another snippet, or none.
    const int keep = std::min(shown, m_ctx.library.lastPosition());
    if (selectedPosition() != keep)
        selectPosition(keep);
    ShowSelectedSnippet();
    if (!keptCopy.isEmpty())
        m_ctx.prompter.tell(this, keptAsConflictCopyText(path, keptCopy, tooLarge), tr("Save"), Prompter::Warning);
    else if (merged) {
        if (const QString said = mergedText(*merged); !said.isEmpty())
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
    const auto done = busy();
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
