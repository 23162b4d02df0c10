// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/base/posixfile.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

QString systemErrorText(int error)
{
    return qt_error_string(error);
}

qint64 readAt(int fd, char *data, qint64 size, qint64 offset)
{
    ssize_t n;
    // pread takes its own offset and leaves the one of fd where it was, so reading here does not
    // shift a later write on fd.
    do {
        n = ::pread(fd, data, size_t(size), off_t(offset));
    } while (n < 0 && errno == EINTR);
    return qint64(n);
}

namespace {

// Up to cap bytes of the open file fd from its start (its size, when the
// file is smaller, is known ahead so that the bytes are held once).
bool readUpTo(int fd, qint64 cap, QByteArray &out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    out.clear();
    // The size only sets what is reserved. The loop ends when a read gives 0 or cap is reached, so
    // a file that reports size 0 or grows meanwhile is still read. After a failed read, out keeps
    // the bytes that came before it.
    out.reserve(qsizetype(std::min<qint64>(st.st_size, cap)));
    char buffer[65536];
    for (qint64 at = 0; at < cap;) {
        // With a cap of 100000 the first read asks for 65536 bytes and, if it gets them, the next
        // for 34464.
        const qint64 n = readAt(fd, buffer, std::min<qint64>(qint64(sizeof buffer), cap - at), at);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        out.append(buffer, qsizetype(n));
        at += n;
    }
    return true;
}

} // namespace

bool readWhole(int fd, QByteArray &out)
{
    return readUpTo(fd, std::numeric_limits<qint64>::max(), out);
}

bool readSmallFile(const QByteArray &path, qint64 cap, QByteArray &out, struct stat *status)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && readUpTo(fd, cap, out);
    // close can change errno, so the reason is held across it for the caller.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        errno = error;
        return false;
    }
    if (status)
        *status = st;
    return true;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Taking nothing would leave done unchanged and the loop would not end, so it counts as a
        // failure.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

QString numberedNameBeside(const QString &path, const char *suffix, int n)
{
    const QString first = path + QLatin1String(suffix);
    return n <= 1 ? first : first + QLatin1Char('-') + QString::number(n);
}

QString freeNameBeside(const QString &path, const char *suffix,
                       const std::function<bool(const QString &taken)> &serves)
{
    for (int n = 1;; ++n) {
        const QString candidate = numberedNameBeside(path, suffix, n);
        const QFileInfo info(candidate);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked too.
        // Nothing is created here: the name is free only at the moment of the check.
        if (!info.exists() && !info.isSymLink())
            return candidate;
        if (serves && serves(candidate))
            return candidate;
    }
}

QString hostNamePart(const QString &host)
{
    QString safe;
    safe.reserve(host.size());
    for (const QChar c : host) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'_' || c == u'.';
        // Case stays as it is, and each UTF-16 unit is replaced singly: "Büro PC" gives "B_ro_PC".
        safe += kept ? c : QChar(u'_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("_");
    return safe;
}

} // namespace snip
