// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/base/filestate.h"

#include "library/base/posixfile.h"

#include <QFile>

#include <xxhash.h>

#include <cerrno>
#include <new>
#include <time.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

FileVersion FileVersion::fromStat(const struct stat &st)
{
    FileVersion v;
    v.exists = true;
    v.device = quint64(st.st_dev);
    v.inode = quint64(st.st_ino);
    v.size = qint64(st.st_size);
    v.modifiedNs = nanoseconds(st.st_mtim);
    v.changedNs = nanoseconds(st.st_ctim);
    return v;
}

namespace {

// A change time in whole steps of 10 ms: the file system stamps changes no
// finer than that (FAT, exFAT), or keeps no change time of its own (FUSE
// exFAT gives the last write's whole second). A finer stamp falls on such a
// step once in ten million; its file is only compared by content then.
bool coarse(qint64 ns)
{
    return ns % 10000000 == 0;
}

// The coarse clock's tick now: the one the file system stamps changes with.
qint64 tickNow()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now);
}

FileVersion looked(qint64 tick, FileVersion v)
{
    v.raced = v.exists && (coarse(v.changedNs) || v.changedNs >= tick);
    return v;
}

} // namespace

FileVersion FileVersion::lookAt(int fd)
{
    const qint64 tick = tickNow();
    return looked(tick, statusOf(fd));
}

FileVersion FileVersion::lookAt(const QString &path)
{
    const qint64 tick = tickNow();
    return looked(tick, statusOf(path));
}

FileVersion FileVersion::statusOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return fromStat(st);
}

void ContentHash::FreeState::operator()(XXH3_state_s *state) const
{
    XXH3_freeState(state);
}

ContentHash::ContentHash() : m_state(XXH3_createState())
{
    if (!m_state)
        throw std::bad_alloc();
    XXH3_128bits_reset(m_state.get());
}

ContentHash::~ContentHash() = default;

void ContentHash::add(QByteArrayView bytes)
{
    XXH3_128bits_update(m_state.get(), bytes.data(), size_t(bytes.size()));
}

QByteArray ContentHash::result() const
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(m_state.get()));
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest);
}

QByteArray ContentHash::of(QByteArrayView bytes)
{
    ContentHash h;
    h.add(bytes);
    return h.result();
}

FileVersion FileVersion::statusOf(int fd)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return fromStat(st);
}

bool FileVersion::sameStatusAs(const FileVersion &o) const
{
    return exists && o.exists && device == o.device && inode == o.inode && size == o.size
        && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
}

ReplaceDoubt replaceDoubt(const LibraryFileState &state, FileVersion *vouched)
{
    if (state.knowledge == LibraryFileState::Knowledge::None)
        return ReplaceDoubt::None;
    const FileVersion now = FileVersion::statusOf(state.path);
    if (!now.exists)
        return ReplaceDoubt::None; // removed: a save creates it anew
    if (state.knowledge == LibraryFileState::Knowledge::NotRead)
        return ReplaceDoubt::NotRead;
    if (state.knowledge == LibraryFileState::Knowledge::CutNotKept)
        return ReplaceDoubt::CutNotKept;
    if (!state.version.exists)
        return ReplaceDoubt::ChangedOnDisk; // it was not there, and now it is
    if (!state.version.raced && now.sameStatusAs(state.version))
        return ReplaceDoubt::None;
    // Something touched the file, or its status cannot tell: the content
    // decides. A file that cannot be read now cannot be shown to be the same.
    FileVersion look = FileVersion::lookAt(state.path);
    if (contentHashOf(state.path) != state.version.hash)
        return ReplaceDoubt::ChangedOnDisk;
    // Still the status looked at before the read: what the file held then is
    // the version known, and a status that can vouch does so from then on.
    if (vouched && look.exists && !look.raced && FileVersion::statusOf(state.path).sameStatusAs(look)) {
        look.hash = state.version.hash;
        *vouched = look;
    }
    return ReplaceDoubt::None;
}

std::optional<QByteArray> contentHashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ContentHash hash;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = file.read(piece.data(), piece.size())) != 0;) {
        if (n < 0)
            return std::nullopt;
        hash.add(QByteArrayView(piece.constData(), n));
    }
    return hash.result();
}

Outcome<FolderProblem> syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {}; // a folder that cannot be opened has nothing of ours to sync
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems do not sync folders at all; there is nothing more to do.
    if (error == 0 || error == EINVAL || error == EROFS || error == ENOTSUP || error == EBADF)
        return {};
    return Failure<FolderProblem>{FolderProblem::NotSynced, systemErrorText(error), dir};
}

QByteArray libraryVersionName(const FileVersion &version)
{
    return QByteArray::number(version.size) + ':' + version.hash.toHex();
}

QByteArray libraryVersionNameOf(const QString &path, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QByteArray bytes;
    const bool read = fd >= 0 && readWhole(fd, bytes);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!read) {
        if (why)
            *why = systemErrorText(error);
        return {};
    }
    FileVersion version;
    version.size = bytes.size();
    version.hash = ContentHash::of(bytes);
    return libraryVersionName(version);
}

} // namespace snip
