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

// Compares the file at state.path with what this copy knows of it. A
// missing file is never in doubt: nothing is lost by creating it anew. When
// the status differs (or cannot vouch for the content), the content
// decides, so a file that was only touched or had its mode changed is not
// in doubt either.
ReplaceDoubt replaceDoubt(const LibraryFileState &state);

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
