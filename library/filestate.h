// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the library file was when this copy of the program last read or
// wrote it, so that a save can tell whether something else (another copy of
// the program, another program) changed it on disk since, and whether the
// copy holds all of what the file held.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>

namespace snip {

// A 128-bit hash of a file's content, to tell whether it changed: several
// gigabytes a second, taken in pieces as the bytes go by. It tells changes
// apart, not a forgery from the real thing (nothing here needs that).
class ContentHash
{
public:
    ContentHash();
    void add(QByteArrayView bytes);
    QByteArray result() const;

private:
    quint64 m_lanes[4];
    unsigned char m_tail[32] = {};
    int m_tailSize = 0;
    quint64 m_total = 0;
};

// One version of a file on disk: the file's identity (device, inode) and the
// times its data and its inode last changed, which every write moves on,
// and a hash of its content.
struct FileVersion
{
    bool exists = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // last change of the data
    qint64 changedNs = 0;  // last change of the inode: writes, renames, links, modes
    // The content's hash (ContentHash): known at once for what a save
    // wrote; for what a read found, taken from the bytes read, kept here,
    // the first time a save needs it, so that reading the largest library
    // spends no time on it.
    QByteArray knownHash;
    std::shared_ptr<const QByteArray> content;
    QByteArray hash() const; // empty when nothing of the content is known

    // The version of the file at path as it is now: its status only, the
    // content's hash left empty. A missing file gives exists == false.
    static FileVersion statusOf(const QString &path);
    // The version of an open file, whose content is known (null: empty).
    static FileVersion ofOpenFile(int fd, std::shared_ptr<const QByteArray> content);
    static QByteArray hashOf(QByteArrayView content);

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
    FileVersion version; // Whole: the file as read or written
    QString reason;   // NotRead: why (the system's words, or the program's)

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
// the status differs, the content decides, so a file that was only touched
// or had its mode changed is not in doubt either.
ReplaceDoubt replaceDoubt(const LibraryFileState &state);

// Makes the folder's entries (a rename, a new file) durable: fsync on the
// folder. False only when the file system reports a failure to write; a file
// system that cannot sync folders counts as done.
bool syncFolder(const QString &dir, QString *why = nullptr);

} // namespace snip
