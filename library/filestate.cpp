// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/filestate.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {
namespace {

qint64 nanoseconds(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

constexpr quint64 kPrime1 = 0x9E3779B185EBCA87ull;
constexpr quint64 kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr quint64 kPrime3 = 0x165667B19E3779F9ull;
constexpr quint64 kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr quint64 kPrime5 = 0x27D4EB2F165667C5ull;

inline quint64 rotl(quint64 x, int r)
{
    return (x << r) | (x >> (64 - r));
}

inline quint64 read64(const unsigned char *p)
{
    quint64 v;
    std::memcpy(&v, p, 8);
    return v; // the machine's byte order: the hash is never stored
}

inline quint64 avalanche(quint64 h)
{
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

// One 32-byte stripe into the four lanes.
inline void stripe(quint64 &l0, quint64 &l1, quint64 &l2, quint64 &l3, const unsigned char *p)
{
    l0 = rotl(l0 + read64(p) * kPrime2, 31) * kPrime1;
    l1 = rotl(l1 + read64(p + 8) * kPrime2, 31) * kPrime1;
    l2 = rotl(l2 + read64(p + 16) * kPrime2, 31) * kPrime1;
    l3 = rotl(l3 + read64(p + 24) * kPrime2, 31) * kPrime1;
}

// Takes a file's status and content hash to judge whether a save may replace it, and makes folder
// entries durable. Both status lookups, by path and by descriptor, go through one conversion that
// leaves the hash empty. The doubt check compares a fresh status with the remembered one first,
// and reads and hashes the file only when that cannot settle the matter. Hashing is incremental:
// pieces must be added in file order before the result is taken.
FileVersion fromStat(const struct stat &st)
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

} // namespace

FileVersion FileVersion::statusOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return fromStat(st);
}

ContentHash::ContentHash() : m_lanes{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void ContentHash::add(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    qsizetype n = bytes.size();
    m_total += quint64(n);
    // The lanes in locals, so that the loop keeps them in registers.
    quint64 l0 = m_lanes[0], l1 = m_lanes[1], l2 = m_lanes[2], l3 = m_lanes[3];
    if (m_tailSize > 0) {
        const int take = int(std::min<qsizetype>(32 - m_tailSize, n));
        std::memcpy(m_tail + m_tailSize, p, size_t(take));
        m_tailSize += take;
        p += take;
        n -= take;
        if (m_tailSize < 32)
            return;
        stripe(l0, l1, l2, l3, m_tail);
        m_tailSize = 0;
    }
    for (; n >= 32; p += 32, n -= 32)
        stripe(l0, l1, l2, l3, p);
    m_lanes[0] = l0, m_lanes[1] = l1, m_lanes[2] = l2, m_lanes[3] = l3;
    if (n > 0) {
        std::memcpy(m_tail, p, size_t(n));
        m_tailSize = int(n);
    }
}

QByteArray ContentHash::result() const
{
    // Two 64-bit halves from the four lanes, each also taking in what is
    // left over and the length.
    quint64 h[2] = {rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18),
                    rotl(m_lanes[0], 29) ^ (m_lanes[1] * kPrime5) ^ rotl(m_lanes[2], 41) ^ (m_lanes[3] * kPrime4)};
    for (quint64 &x : h) {
        x += m_total * kPrime5;
        for (int i = 0; i < m_tailSize; ++i)
            x = rotl(x ^ (m_tail[i] * kPrime5), 11) * kPrime1;
    }
    h[1] ^= h[0] * kPrime3;
    const quint64 out[2] = {avalanche(h[0]), avalanche(h[1] + kPrime4)};
    return QByteArray(reinterpret_cast<const char *>(out), sizeof out);
}

FileVersion FileVersion::ofOpenFile(int fd, std::shared_ptr<const QByteArray> content)
{
    FileVersion v;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        v = fromStat(st);
    v.exists = true;
    if (content)
        v.content = std::move(content);
    else
        v.knownHash = hashOf({});
    return v;
}

QByteArray FileVersion::hash() const
{
    if (knownHash.isEmpty() && content)
        return hashOf(*content);
    return knownHash;
}

QByteArray FileVersion::hashOf(QByteArrayView content)
{
    ContentHash h;
    h.add(content);
    return h.result();
}

// The hash and the raced flag are not compared, so callers must check raced themselves. Two
// missing files do not count as the same.
bool FileVersion::sameStatusAs(const FileVersion &o) const
{
    return exists && o.exists && device == o.device && inode == o.inode && size == o.size
        && modifiedNs == o.modifiedNs && changedNs == o.changedNs;
}

ReplaceDoubt replaceDoubt(const LibraryFileState &state)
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
    if (now.sameStatusAs(state.version))
        return ReplaceDoubt::None;
    // Something touched the file: the content decides. A file that cannot
    // be read now cannot be shown to be the same.
    QFile file(state.path);
    if (!file.open(QIODevice::ReadOnly))
        return ReplaceDoubt::ChangedOnDisk;
    ContentHash hash;
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = file.read(piece.data(), piece.size())) != 0;) {
        if (n < 0)
            return ReplaceDoubt::ChangedOnDisk;
        hash.add(QByteArrayView(piece.constData(), n));
    }
    return hash.result() == state.version.hash() ? ReplaceDoubt::None : ReplaceDoubt::ChangedOnDisk;
}

bool syncFolder(const QString &dir, QString *why)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true; // a folder that cannot be opened has nothing of ours to sync
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems do not sync folders at all; there is nothing more to do.
    if (error == 0 || error == EINVAL || error == EROFS || error == ENOTSUP || error == EBADF)
        return true;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

} // namespace snip
