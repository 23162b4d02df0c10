// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the library file was when this copy of the program last read or
// wrote it, so that a save can tell whether something else (another copy of
// the program, another program) changed it on disk since, and whether the
// copy holds all of what the file held.

#include "core/outcome.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

struct XXH3_state_s;
struct stat;

namespace snip {

// The 128-bit hash of a file's content (XXH3-128), taken in pieces as the
// bytes go by, to tell whether the content changed. It tells changes apart,
// not a forgery from the real thing (nothing here needs that).
class ContentHash
{
public:
    ContentHash();
    ~ContentHash();
    ContentHash(const ContentHash &) = delete;
    ContentHash &operator=(const ContentHash &) = delete;

    void add(QByteArrayView bytes);
    QByteArray result() const; // 16 bytes

    static QByteArray of(QByteArrayView bytes);

private:
    struct FreeState
    {
        void operator()(XXH3_state_s *state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> m_state;
};

// One version of a file on disk: the file's identity (device, inode), its
// size and the times its data and its inode last changed, which every write
// moves on, and the hash of its content.
struct FileVersion
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // last change of the data
    qint64 changedNs = 0;  // last change of the inode: writes, renames, links, modes
    QByteArray hash;       // ContentHash of the bytes as they were read or written
    // Written to while it was read, or so shortly before that the file
    // system's times (which move on in steps of some milliseconds) cannot
    // tell such a write apart: the status cannot vouch for the hash, so a
    // save compares the content.
    bool raced = false;

    // The version of the file at path as it is now: its status only, the
    // hash left empty. A missing file gives exists == false.
    static FileVersion statusOf(const QString &path);
    // The same for an open file (exists == false when fd gives no status).
    static FileVersion statusOf(int fd);
    // The same from a status the system gave.
    static FileVersion fromStat(const struct stat &st);
    // The status of the open file (or of the file at path) as the version
    // this copy goes on from, raced where it cannot vouch for the content
    // from now on: where the file system's times are coarse (whole steps of
    // 10 ms or more, as FAT and exFAT stamp them, which a write of the same
    // size within the step leaves as they were), or where the file's last
    // change came within the tick of the clock in which this look began
    // (a write later in that tick may get the same times).
    static FileVersion lookAt(int fd);
    static FileVersion lookAt(const QString &path);

    // True when the status shows the very same file, not written since.
    bool sameStatusAs(const FileVersion &other) const;
};

// What this copy knows of the file it shows.
struct LibraryFileState
{
    enum class Knowledge {
        None,    // the library did not come from a file: a save writes without looking
        Whole,   // everything the file held (version) is in memory, or kept beside it
        NotRead, // the file exists but could not be read (reason)
        CutNotKept, // it ended early, and its bytes could not be kept beside it (reason)
    };

    Knowledge knowledge = Knowledge::None;
    QString path;     // the library file
    FileVersion version; // Whole: the file as read or written; exists == false: there was none
    QString reason;   // NotRead, CutNotKept: why (the system's words, or the program's)

    static LibraryFileState whole(const QString &path, const FileVersion &version)
    {
        return {Knowledge::Whole, path, version, {}};
    }
    static LibraryFileState notRead(const QString &path, const QString &reason)
    {
        return {Knowledge::NotRead, path, {}, reason};
    }
    static LibraryFileState cutNotKept(const QString &path, const QString &reason)
    {
        return {Knowledge::CutNotKept, path, {}, reason};
    }
};

// Why a save must not replace the file without the user's word.
enum class ReplaceDoubt {
    None,
    ChangedOnDisk, // the file differs from what this copy last read or wrote
    NotRead,       // this copy could not read the file
    CutNotKept,    // the file ended early, and nothing of it was kept beside it
};

// The ContentHash of what the file at path holds now; none when it cannot
// be read whole.
std::optional<QByteArray> contentHashOf(const QString &path);

// Compares the file at state.path with what this copy knows of it. A
// missing file is never in doubt: nothing is lost by creating it anew. When
// the status differs (or cannot vouch for the content), the content
// decides, so a file that was only touched or had its mode changed is not
// in doubt either.
// Where the content decided and a look at the file just before it was
// read can vouch from then on, *vouched is that look, with the hash known.
ReplaceDoubt replaceDoubt(const LibraryFileState &state, FileVersion *vouched = nullptr);

enum class FolderProblem {
    NotSynced, // reason: the system's; detail: the folder
};

// Makes the folder's entries (a rename, a new file) durable: fsync on the
// folder. Failed only when the file system reports a failure to write; a
// file system that cannot sync folders counts as done.
Outcome<FolderProblem> syncFolder(const QString &dir);

// The name of the version a file status and hash describe.
QByteArray libraryVersionName(const FileVersion &version);

// The name of the version of the file at path as it is now, read whole; an
// empty name (and why) when it cannot be read.
QByteArray libraryVersionNameOf(const QString &path, QString *why = nullptr);

} // namespace snip
