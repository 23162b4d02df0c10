// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/posixfile.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

// Wraps the system's file calls to read an open file, to move a file without overwriting another,
// and to choose names beside a file. The reading helpers stack: readWhole loops over readAt, and
// the copy step of the move calls readWhole twice, first on the source and then on the finished
// copy. Failures travel as errno values, so the move code saves errno before any cleanup call can
// change it. No state is kept between calls.
QString systemErrorText(int error)
{
    return qt_error_string(error);
}

qint64 readAt(int fd, char *data, qint64 size, qint64 offset)
{
    ssize_t n;
    do {
        // pread leaves the descriptor's own position alone, so a file that was just written can be
        // read from its start without seeking.
        n = ::pread(fd, data, size_t(size), off_t(offset));
    } while (n < 0 && errno == EINTR);
    return qint64(n);
}

bool readWhole(int fd, QByteArray &out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    out.clear();
    // The size is only a reservation. The loop runs until a read returns 0, so a file that grew or
    // shrank since fstat is still read to its actual end.
    out.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (qint64 at = 0;;) {
        const qint64 n = readAt(fd, buffer, qint64(sizeof buffer), at);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, qsizetype(n));
        at += n;
    }
}

namespace {

// What a file system answers for a kind of rename or link it does not do.
bool notDoneHere(int error)
{
    // These errors send the move on to its next, plainer step; others, such as EEXIST, end it.
    // link reports EPERM where hard links are not supported.
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == EPERM || error == ENOSYS;
}

// The caller's errno is copied into the argument before close runs, so close cannot overwrite it.
int closeKeepingError(int fd, int error)
{
    ::close(fd);
    return error;
}

// The copy step of moveWithoutReplacing: 0 once to holds from's bytes on
// the disk, read back as written.
int copyToNewFile(const QByteArray &from, const QByteArray &to)
{
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return errno;
    QByteArray bytes;
    if (!readWhole(in, bytes))
        return closeKeepingError(in, errno);
    ::close(in);
    const int out = ::open(to.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return errno;
    int error = 0;
    // A write may take only part: if 6 of 10 bytes go out, the next pass starts at 6. After EINTR
    // nothing has advanced and the same bytes are tried again.
    for (qsizetype at = 0; !error && at < bytes.size();) {
        const ssize_t w = ::write(out, bytes.constData() + at, size_t(bytes.size() - at));
        if (w < 0 && errno != EINTR)
            error = errno;
        else if (w > 0)
            at += w;
    }
    if (!error && ::fsync(out) != 0)
        error = errno;
    QByteArray back;
    if (!error && !readWhole(out, back))
        error = errno;
    if (!error && back != bytes)
        error = EIO;
    if (::close(out) != 0 && !error)
        error = errno;
    if (error)
        ::unlink(to.constData()); // made here with O_EXCL: the program's own
    return error;
}

} // namespace

int moveWithoutReplacing(const QByteArray &from, const QByteArray &to, const MoveSteps &steps)
{
    if (steps.renameFlags) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        if (!notDoneHere(errno))
            return errno;
    }
    if (steps.links) {
        if (::link(from.constData(), to.constData()) == 0) {
            if (::unlink(from.constData()) == 0)
                return 0;
            // Saved first, because the unlink that takes the second name away again may set errno
            // itself.
            const int error = errno;
            ::unlink(to.constData());
            return error;
        }
        if (!notDoneHere(errno))
            return errno;
    }
    if (const int error = copyToNewFile(from, to))
        return error;
    if (::unlink(from.constData()) != 0) {
        const int error = errno;
        ::unlink(to.constData());
        return error;
    }
    return 0;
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
        // exists() follows links and is false for a dangling one, hence the separate link test.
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
        // Only ASCII ranges count as letters and digits, so "büro pc" becomes "b_ro_pc".
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'_' || c == u'.';
        safe += kept ? c : QChar(u'_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("_");
    return safe;
}

} // namespace snip
