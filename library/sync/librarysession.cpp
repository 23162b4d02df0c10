// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/sync/librarysession.h"

#include "library/base/posixfile.h"
#include "library/file/libraryread.h"
#include "library/file/librarywatch.h"
#include "library/recovery/recoveryjournal.h"
#include "library/sync/libraryversions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

LibrarySession::LibrarySession(SnippetLibrary &library, QString dir, LibraryLock &lock, LockHolds &holds,
                               SessionHost &host, const SessionFiles &files, QObject *parent)
    : QObject(parent), m_library(library), m_dir(std::move(dir)), m_lock(&lock), m_holds(&holds), m_host(host),
      m_files(&files), m_keeper(library, nullptr, files.journalWriter)
{
}

LibrarySession::LibrarySession(SnippetLibrary &library, QString dir, SessionHost &host, Files files, Command)
    : QObject(nullptr), m_library(library), m_dir(std::move(dir)), m_host(host), m_ownFiles(std::move(files)),
      m_files(&m_ownFiles), m_keeper(library)
{
}

std::unique_ptr<LibrarySession> LibrarySession::forCommand(SnippetLibrary &library, QString dir,
                                                           SessionHost &policy, Files files)
{
    files.readAhead = nullptr;
    return std::unique_ptr<LibrarySession>(
        new LibrarySession(library, std::move(dir), policy, std::move(files), Command{}));
}

LibrarySession::~LibrarySession() = default;

QString LibrarySession::libraryFile() const
{
    return libraryPath(m_dir);
}

QString LibrarySession::recoveryFile() const
{
    return m_keeper.journal() ? m_keeper.journal()->path() : QString();
}

bool LibrarySession::claimJournal(const QString &journalFile, qint64 *holder)
{
    if (!m_holds)
        return false; // a command keeps no recovery file
    std::unique_ptr<LibraryLock> lock = LibraryLock::onFile(journalFile + QLatin1String(kLockFileSuffix),
                                                            LockTimes::fromEnvironment(),
                                                            MachineIdentity::thisMachine(), *m_holds);
    switch (lock->acquire()) {
    case LibraryLock::State::Held:
        m_journalLocks.push_back(std::move(lock));
        return true;
    case LibraryLock::State::HeldElsewhere:
        if (holder)
            *holder = lock->owner().pid;
        return false;
    case LibraryLock::State::NotTried:
    case LibraryLock::State::Unavailable:
        break;
    }
    return true;
}

// The program's start-up has taken the lock already, and handed over to the
// copy that holds it where it could. Beside another machine's lock (or one
// taken over from a machine whose copy stopped renewing it), another copy
// on this machine may run too: the recovery file named for this machine is
// the first one's. Machines are told apart by the id their lock names, not
// by their host names.
//
// The copy that holds the lock keeps the unsaved work safe (as does one in a
// folder where no lock can be made, which no other copy can hold either).
// The plain recovery file of a copy that runs elsewhere is that copy's own:
// beside another machine's lock this copy keeps one named for its own
// machine, and never touches the other's.
SessionOpening LibrarySession::open()
{
    if (!m_lock)
        return openForCommand();
    SessionOpening opening;
    LibraryLock &lock = *m_lock;
    const QString library = libraryFile();
    const bool heldElsewhere = lock.acquire() == LibraryLock::State::HeldElsewhere;
    const bool besideAnotherMachine = lock.heldOnAnotherMachine() || lock.takenOver();
    // Work an earlier version kept under this host's name alone is this
    // machine's only where its lock says so.
    takeOverFileOfEndedCopy(oldHostRecoveryJournalPath(library, lock.machine().host),
                            machineRecoveryJournalPath(library, lock.machine()), lock.machine());
    const QString ownJournal = machineRecoveryJournalPath(library, lock.machine());
    opening.ownJournal = ownJournal;
    const bool ownJournalKept = besideAnotherMachine && !claimJournal(ownJournal, &opening.ownJournalHolder);
    if (lock.takenOver())
        giveJournalToHolder(library, lock.owner().machine());
    if (ownJournalKept)
        opening.lock = SessionOpening::Lock::SecondCopyOnThisMachine;
    else if (heldElsewhere)
        opening.lock = SessionOpening::Lock::SecondCopy;
    else if (lock.takenOver())
        opening.lock = SessionOpening::Lock::TakenOver;
    followLock();
    opening.read = ReadLibraryFile(m_library, m_dir, m_files->readFile, m_files->readAhead);
    m_sourceVersions = knownFileVersion();
    if ((!heldElsewhere || besideAnotherMachine) && !ownJournalKept) {
        QString journalFile;
        if (besideAnotherMachine)
            journalFile = ownJournal;
        else {
            // What a save cut short before this start left beside the library.
            removeSaveLeftovers(m_dir, QDateTime::currentMSecsSinceEpoch());
            // Work this machine kept beside another machine's lock comes
            // back under the plain name, now that this copy holds the lock
            // (never over a journal there, nor while a copy that runs still
            // keeps it).
            const QString plain = recoveryJournalPath(library);
            if (!QFileInfo::exists(plain) && QFileInfo::exists(ownJournal) && claimJournal(ownJournal, nullptr)
                && QFile::rename(ownJournal, plain)) {
                // Its base goes with it (whatever lay there was no journal's).
                QFile::remove(journalVersionPath(plain));
                QFile::rename(journalVersionPath(ownJournal), journalVersionPath(plain));
            }
        }
        m_keeper.start(library, journalFile);
        opening.offerRecovery = true;
    }
    return opening;
}

// A command's read: the file's bytes into memory, as the start-up's read
// ahead takes them, opening the file only for reading. Nothing on disk
// changes, whatever the file holds: a file that is no whole library (or
// that cannot be read) stays as it is, kept by nobody, for the window to
// offer what to do with it, and nothing is saved over it. A missing file is
// the empty library a first start makes, in memory only: a command that
// reads leaves the folder as it was, and the save of one that writes
// creates the file (never over one that arrives meanwhile). An empty file
// is that empty library too, as the window reads it.
SessionOpening LibrarySession::openForCommand()
{
    SessionOpening opening;
    const QString path = libraryFile();
    auto refuse = [&](ReadProblem what, OtherSave::State state, const QString &reason) {
        opening.read.result = Failure<ReadProblem>{what, reason, path};
        opening.whole = false;
        opening.notWhole = state;
        opening.reason = reason;
        m_refused = true;
        return opening;
    };
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT) {
        m_library.loadContent(StoredContent{});
        m_library.setFileState(LibraryFileState::whole(path, {}));
        m_sourceVersions.clear();
        return opening;
    }
    std::optional<ReadAheadResult> read = LibraryReadAhead(m_dir).take();
    if (!read) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        // Opened but not read whole: no reason of the system's to give.
        return fd < 0 ? refuse(ReadProblem::CannotOpen, OtherSave::State::Unreadable, systemErrorText(error))
                      : refuse(ReadProblem::CannotRead, OtherSave::State::Unreadable, {});
    }
    opening.read.parsed = read->parsed;
    if (!read->parsed.readable())
        return refuse(ReadProblem::NotALibrary, OtherSave::State::NotALibrary, {});
    if (read->parsed.endedEarly())
        return refuse(ReadProblem::EndedEarly, OtherSave::State::Cut, {});
    m_library.loadContent(std::move(read->content));
    m_library.setFileState(LibraryFileState::whole(path, read->bytes.version));
    m_sourceVersions = knownFileVersion();
    return opening;
}

// The lock changing hands while the program runs. Taken over from another
// machine whose copy stopped renewing it: the unsaved work stays in this
// machine's own recovery file for the run, and that machine's plain one is
// named for it. Lost to another copy (this one was not heard from for a
// while there): the unsaved work goes on in this machine's own recovery
// file, so that the two never write one file; where that move cannot be
// made (another copy here keeps that file, or it cannot be written),
// nothing more is recorded in the plain one, which the new holder takes for
// its own.
void LibrarySession::followLock()
{
    connect(m_lock, &LibraryLock::tookOver, this, [this] {
        giveJournalToHolder(libraryFile(), m_lock->owner().machine());
        emit lockTakenOver();
    });
    connect(m_lock, &LibraryLock::lost, this, [this] {
        const QString own = machineRecoveryJournalPath(libraryFile(), m_lock->machine());
        LockLostMove move;
        move.keptIn = recoveryFile();
        // The file named for this machine is kept by one copy at a time
        // (this one may hold it already).
        if (!move.keptIn.isEmpty() && move.keptIn != own) {
            if (claimJournal(own, &move.ownKeptBy))
                m_keeper.moveTo(own, editsBetween(m_library.base(), m_library.storedSnippets()), m_host.typedTexts());
            move.keptIn = recoveryFile();
        }
        move.moved = !move.keptIn.isEmpty() && move.keptIn == own;
        if (!move.keptIn.isEmpty() && !move.moved)
            m_keeper.stop();
        emit lockLost(move);
    });
}

// The library now holds a merge with the file another copy saved, its base
// is that file, and its changes since that base are what the merge kept of
// this copy's: the recovery file starts again from that file, in one step,
// holding the edits that take it to the library, so that it never names a
// version that is gone. (A save that succeeds next removes it, as always.)
void LibrarySession::recoveryBaseMoved()
{
    m_keeper.baseMoved(editsBetween(m_library.base(), m_library.storedSnippets()), m_host.typedTexts());
}

// The version of the library file this copy read, saved or merged last
// (none when it knows no whole file, or there was none).
QByteArrayList LibrarySession::knownFileVersion() const
{
    const LibraryFileState &known = m_library.fileState();
    if (known.knowledge != LibraryFileState::Knowledge::Whole || !known.version.exists || known.version.hash.isEmpty())
        return {};
    return {libraryVersionName(known.version)};
}

// The library now holds a merge with the file another copy saved: it came
// from that file's version too.
void LibrarySession::noteMergedFileVersion()
{
    for (const QByteArray &version : knownFileVersion()) {
        if (!m_sourceVersions.contains(version))
            m_sourceVersions << version;
    }
}

// A save put its file in place: this machine's record of versions notes
// the version written and those the library came from, which the merge of
// a sync tool's conflict copy of it looks for later. A failure fails no
// save (such a merge is then a union), and is said once a run.
void LibrarySession::recordSave()
{
    const QByteArrayList written = knownFileVersion();
    if (!written.isEmpty())
        m_lastSave = LastSave{written[0], std::move(m_replacing)};
    else
        m_lastSave.reset();
    QByteArrayList from = m_sourceVersions;
    m_sourceVersions = written;
    if (written.isEmpty())
        return;
    from.removeAll(written[0]);
    if (from.isEmpty())
        return; // nothing to tell: a first save, or the same version saved again
    const MachineIdentity machine = m_lock ? m_lock->machine() : MachineIdentity::thisMachine();
    const QString record = versionRecordPath(libraryFile(), machine);
    // Under the save lock: a command of this machine appends to the same
    // record under it, and a rewrite of the record must not drop its entry.
    // A lock kept busy (or none to be had) leaves the record to be written
    // as before.
    const SaveLockHold hold(m_dir);
    const auto added = addVersionRecord(record, VersionRecord{QDateTime::currentDateTimeUtc(), written[0], from});
    if (added.ok() || std::exchange(m_toldVersionRecord, true))
        return;
    emit versionRecordFailed(record, added->reason);
}

// One write of the library file, noting the version it replaces.
SaveOutcome LibrarySession::writeLibrary(Replace replace, const FileVersion &agreed)
{
    m_replacing = m_library.base();
    return WriteLibraryFile(m_library, m_dir, m_files->saveFile, replace, agreed);
}

// The file changed on disk since this copy read or saved it (or while it
// saved), and the save replaced nothing: where it is a whole library, the
// two are merged. Without conflicts that needs no question; with conflicts
// the host decides: merge (both versions kept), replace the file as before,
// or leave it. A merge past the most snippets a library holds is TooLarge
// (the save asks then). Anything else (no library, cut short) keeps the
// question that replaces or leaves. onDisk: the file as read, the one a
// Replace may replace.
LibrarySession::MergeChoice LibrarySession::mergeWithFileOnDisk(std::optional<MergeResult> &merged,
                                                                FileVersion &onDisk)
{
    const QString path = libraryFile();
    const OtherSave other = readOtherSave(path);
    if (other.state != OtherSave::State::Library)
        return MergeChoice::NotMergeable;
    onDisk = other.version;
    MergeResult result = mergeWithFile(m_library, other.content.snippets);
    if (!result.fits()) {
        merged = std::move(result);
        return MergeChoice::TooLarge;
    }
    if (result.hasConflicts()) {
        const SessionHost::ConflictAnswer answer = m_host.confirmMergeWithConflicts(path, result);
        if (answer == SessionHost::ConflictAnswer::Replace)
            return MergeChoice::Replace;
        if (answer != SessionHost::ConflictAnswer::Merge)
            return MergeChoice::Cancel;
    }
    const int editing = m_host.followedPosition();
    const bool following = m_library.isValidPosition(editing);
    merged = result;
    takeMerge(m_library, path, std::move(result), other);
    if (following)
        emit snippetMoved(merged->own[size_t(editing)]);
    noteMergedFileVersion();
    // A sorted merge would take a journal of every snippet moved; the save
    // follows at once, and one that fails leaves the journal naming the
    // file before the merge, which the next start keeps aside.
    if (!merged->sorted)
        recoveryBaseMoved();
    return MergeChoice::Merged;
}

SaveReport LibrarySession::save()
{
    // A change of the file that a question of the save lets through is
    // looked at once the save is done.
    const auto done = busy();
    SaveReport report;
    if (m_refused)
        return report;
    if (const int bad = firstUnencodableSnippet(m_library); bad >= 0 && !m_host.confirmUnencodable(bad))
        return report;
    const QString path = libraryFile();
    SaveOutcome saved = writeLibrary(Replace::IfUnchanged);
    if (!mergeRounds(saved, report))
        return report;
    if (saved.failed() && needsConsent(saved->what) && report.keptCopy.isEmpty()) {
        const FileVersion asked = FileVersion::statusOf(path);
        if (!m_host.confirmReplacing(saved.failure()))
            return report;
        saved = writeLibrary(Replace::Anyway, asked);
    }
    if (saved.ok() || saved->what == SaveProblem::CannotSync)
        recordSave();
    if (saved.failed()) {
        // The new file is in place but may not outlive a power cut: the
        // recovery file now applies to either version.
        if (saved->what == SaveProblem::CannotSync)
            m_keeper.savedUnflushed();
        report.result = SaveReport::Result::Failed;
        report.failure = saved.failure();
        return report;
    }
    m_keeper.saved(m_host.typedTexts());
    moveMergedCopiesAside(); // the file holds what they brought now
    report.result = SaveReport::Result::Saved;
    return report;
}

// Another copy saved the file since this one read it, or a sync tool
// renamed another machine's version in while this save ran: the save
// replaced nothing, and merges it and saves again, a few times at most. A
// file that still changes then, or whose merge would not fit in a library,
// is kept as a conflict copy before this library replaces it. False when
// the save ends here (report: why).
bool LibrarySession::mergeRounds(SaveOutcome &saved, SaveReport &report)
{
    constexpr int kMergeRounds = 3;
    const QString path = libraryFile();
    auto keepAndReplace = [&] {
        FileVersion kept;
        QString why;
        report.keptCopy = keepLibraryAsConflictCopy(m_dir, &kept, &why);
        if (report.keptCopy.isEmpty()) {
            report.result = SaveReport::Result::Failed;
            report.failure = Failure<SaveProblem>{SaveProblem::CannotKeepBackup, why, path};
            return false;
        }
        saved = writeLibrary(Replace::Anyway, kept);
        return true;
    };
    for (int round = 0; saved.failed() && saved->what == SaveProblem::ChangedOnDisk; ++round) {
        if (round == kMergeRounds)
            return keepAndReplace();
        std::optional<MergeResult> m;
        FileVersion onDisk;
        const MergeChoice choice = mergeWithFileOnDisk(m, onDisk);
        if (choice == MergeChoice::Merged) {
            if (report.merged)
                addEarlierRound(*report.merged, *m); // what came in over the rounds, and every round's conflicts
            report.merged = std::move(m);
            saved = writeLibrary(Replace::IfUnchanged);
            continue;
        }
        if (choice == MergeChoice::Replace) {
            saved = writeLibrary(Replace::Anyway, onDisk);
            if (saved.failed() && saved->what == SaveProblem::ChangedOnDisk)
                continue; // yet another version came meanwhile: merged in turn
            return true;
        }
        if (choice == MergeChoice::Cancel)
            return false;
        if (choice == MergeChoice::TooLarge) {
            if (!m_host.confirmMergeTooLarge(path, int(m->snippets.size())))
                return false;
            report.tooLarge = true;
            return keepAndReplace();
        }
        return true; // NotMergeable: the question that replaces or leaves
    }
    return true;
}

void LibrarySession::startWatching()
{
    if (m_watch || !m_lock)
        return;
    m_watch = new LibraryWatch(libraryFile(), this);
    connect(m_watch, &LibraryWatch::folderChanged, this, &LibrarySession::folderChanged);
    m_watch->start();
    folderChanged(); // a change before the watch began
}

void LibrarySession::lookAgain()
{
    if (m_watch)
        folderChanged();
}

// Something changed beside the library: the file itself, and conflict
// copies a sync tool brought (offered while the host allows, each once a
// run).
void LibrarySession::folderChanged()
{
    if (m_busy) {
        m_lookAgain = true;
        return;
    }
    lookAtLibraryFile();
    if (m_host.mayOfferConflictCopies())
        mergeConflictCopies();
}

auto LibrarySession::busy() -> BusyGuard
{
    m_busy = true;
    return BusyGuard(this);
}

LibrarySession::BusyGuard::~BusyGuard()
{
    if (!m_session)
        return;
    m_session->m_busy = false;
    if (std::exchange(m_session->m_lookAgain, false))
        QTimer::singleShot(0, m_session, &LibrarySession::folderChanged);
}

// The library file changed on disk while the program runs (a sync tool
// brought another machine's save, another copy saved). With nothing
// unsaved here, the library is read again; with unsaved work, the other
// side's changes are merged in at once, still unsaved, as a save's merge
// takes them, and the recovery file starts again from the file now known.
// An open Snippet Properties follows its snippet. Left to the next save,
// which merges or asks: a merge with conflicts, a library sorted since its
// base (the save sorts the merge), and a file that is no whole library.
//
// A file that arrives just after this copy's save and does not come from
// the version it wrote (a sync tool's rename of another machine's save,
// made from the version before) is never read as a plain replacement,
// which would drop what this save wrote: it is merged three-way over the
// version this save replaced, with the library as this copy's side, even
// where the two disagree (both versions kept), and the merge is left
// unsaved.
void LibrarySession::lookAtLibraryFile()
{
    SnippetLibrary &lib = m_library;
    const QString path = libraryFile();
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
    const int editing = m_host.followedPosition();
    std::optional<OwnOutcome> went;
    if (!lib.isDirty()) {
        emit libraryChanging();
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
            emit snippetMoved(*went);
        m_sourceVersions = knownFileVersion();
        m_keeper.reread(m_host.typedTexts());
    } else {
        MergeResult merged = mergeWithFile(lib, other->content.snippets);
        if (!merged.fits() && overReplaced) {
            keepArrivalPastTheLimit(*other);
            return;
        }
        if (!merged.fits() || (merged.hasConflicts() && !overReplaced))
            return;
        emit libraryChanging();
        if (lib.isValidPosition(editing))
            went = merged.own[size_t(editing)];
        takeMerge(lib, path, std::move(merged), *other);
        if (went)
            emit snippetMoved(*went);
        noteMergedFileVersion();
        recoveryBaseMoved();
    }
    emit libraryReplaced();
}

// A file that arrived just after this copy's save, not made from it, whose
// merge with the library would pass the most snippets a library holds: it
// is kept as a conflict copy, which is offered as every one is, and becomes
// the file this copy knows, so that the next save puts the library shown
// back without asking (the copy and the backup hold what it replaces). The
// library stays unsaved.
void LibrarySession::keepArrivalPastTheLimit(const OtherSave &other)
{
    const QString path = libraryFile();
    FileVersion kept;
    QString why;
    const QString copy = keepLibraryAsConflictCopy(m_dir, &kept, &why);
    if (copy.isEmpty()) {
        emit arrivalNotKept(path, why);
        return;
    }
    // The copy is of the very file read unless it changed again meanwhile:
    // then the next save looks at that one as at any other.
    if (kept.exists && kept.device == other.version.device && kept.inode == other.version.inode
        && kept.size == other.version.size && kept.modifiedNs == other.version.modifiedNs) {
        kept.hash = other.version.hash;
        m_library.setFileState(LibraryFileState::whole(path, kept));
    }
    emit arrivalKept(path, copy);
}

// Whether the file another copy saved comes from the version `written`
// (this copy's last save), as the records of versions beside the library
// show (that copy noted the versions it came from). What the records do
// not show counts as not: the merge over the version before that save is
// then exact for a file made from that one, and for one made from this
// save it loses nothing either (both sides made this save's changes; a
// snippet this save added and the other changed or deleted is kept), where
// taking it as a plain replacement would drop this save's changes.
bool LibrarySession::cameFrom(const QByteArray &written, const OtherSave &other) const
{
    const QByteArray version = libraryVersionName(other.version);
    const VersionHistory history(versionRecordsIn(m_dir));
    return history.isAncestor(written, {version});
}

// The copies of the library that a sync tool kept beside it when two
// machines saved it while apart: merged in on the host's word, each once a
// run, then moved aside once a save holds what they brought, never
// deleted. Three-way where the records of the library's versions prove a
// version both came from and a file beside the library still holds it;
// else a union (what a copy holds that the library does not is added).
// Either way through the library, so the recovery file holds it.
void LibrarySession::mergeConflictCopies()
{
    SnippetLibrary &lib = m_library;
    QStringList names;
    for (const QString &name : findConflictCopies(m_dir)) {
        if (!m_askedCopies.contains(name))
            names << name;
    }
    if (names.isEmpty())
        return;
    m_askedCopies.unite(QSet<QString>(names.begin(), names.end()));
    const auto done = busy();
    QStringList passedOver;
    std::vector<ConflictCopyMerge> merges = snip::mergeConflictCopies(m_dir, names, lib.storedSnippets(),
                                                                      m_sourceVersions, lib.sortedSinceBase(),
                                                                      &passedOver);
    if (!passedOver.isEmpty() && !std::exchange(m_toldRecordsPassedOver, true))
        emit versionRecordsPassedOver(passedOver);
    // Gone since the folder was listed: nothing to say about them.
    std::erase_if(merges, [](const ConflictCopyMerge &m) { return m.how == ConflictCopyMerge::How::Gone; });
    const bool any = std::any_of(merges.begin(), merges.end(), [](const ConflictCopyMerge &m) { return m.merges(); });
    if (!m_host.mergeConflictCopies(merges) || !any)
        return;
    emit libraryChanging();
    for (const ConflictCopyMerge &m : merges) {
        if (!m.merges())
            continue;
        const std::vector<StoredSnippet> &now = lib.storedSnippets();
        const std::vector<StoredSnippet> &to = m.merge.snippets;
        // A merge that only adds (a union, mostly) adds through the
        // library's own calls; one that changes or deletes too takes the
        // whole merged library at once.
        const bool onlyAdds = to.size() >= now.size() && std::equal(now.begin(), now.end(), to.begin(), sameTexts);
        if (onlyAdds) {
            const size_t start = now.size();
            for (size_t i = start; i < to.size(); ++i) {
                if (lib.appendSnippet(to[i].record()) < 0) {
                    emit conflictCopyFull(m.name, int(i - start), int(to.size() - i));
                    return;
                }
            }
        } else {
            putMergedCopy(m.merge);
        }
        if (!m_sourceVersions.contains(m.version))
            m_sourceVersions << m.version;
        m_mergedCopies << m.name;
    }
    // A copy whose merge left nothing unsaved is held by the file already;
    // the others stay where they are until a save holds what they brought
    // (and are offered again at the next start if none does).
    if (!lib.isDirty())
        moveMergedCopiesAside();
    emit conflictCopiesMerged();
}

// The conflict copies merged in this run, now that the library file holds
// what they brought: moved aside, never deleted.
void LibrarySession::moveMergedCopiesAside()
{
    for (const QString &name : std::exchange(m_mergedCopies, {})) {
        if (const auto moved = moveMergedCopyAside(m_dir, name); moved.failed())
            emit conflictCopyNotMoved(QDir(m_dir).filePath(name), moved->reason);
    }
}

// A conflict copy merged three-way: the library takes the merged snippets
// as unsaved changes on the file it knows (its base and the file stay), and
// the recovery file starts again from that file with the edits that take
// it to the library, in one step.
void LibrarySession::putMergedCopy(const MergeResult &merged)
{
    SnippetLibrary &lib = m_library;
    const bool sorted = lib.sortedSinceBase();
    // Where each merged snippet came from in the base, as far as the library
    // knew it of its own: a snippet the copy changed counts as replaced (the
    // merge then compares its texts), the copy's additions as added here.
    std::vector<BaseOrigin> places;
    if (const std::vector<BaseOrigin> &was = lib.origins(); !was.empty() && was.size() == merged.own.size()) {
        places.assign(merged.snippets.size(), BaseOrigin{});
        for (size_t i = 0; i < was.size(); ++i) {
            if (const OwnOutcome &went = merged.own[i]; went.position >= 0)
                places[size_t(went.position)] = {was[i].position, was[i].replaced || went.changedThere};
        }
    }
    lib.takeChanges(merged.snippets, std::move(places));
    recoveryBaseMoved();
    // The merge of a library sorted since its base is in title order: it
    // stays a sorted library (its recovery file records the sort again).
    if (sorted)
        lib.sortByTitle();
}

} // namespace snip
