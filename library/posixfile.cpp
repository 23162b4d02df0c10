// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/posixfile.h"

#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {

// Wraps the system's file calls and picks file names for the code that reads and saves the
// library. readWhole repeats readAt until nothing is left, and both leave errno for the caller to
// turn into words with systemErrorText. freeNameBeside counts up through numberedNameBeside until
// a name is free or accepted.
QString systemErrorText(int error)
{
    return qt_error_string(error);
}

qint64 readAt(int fd, char *data, qint64 size, qint64 offset)
{
    ssize_t n;
    do {
        // pread leaves the descriptor's own position alone.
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
    // Only a hint: the loop reads to the real end, even if the file grew since.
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
        // exists() follows links and is false for a dangling one, hence the second test.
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
        // Accented letters are replaced too.
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'_' || c == u'.';
        safe += kept ? c : QChar(u'_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("_");
    return safe;
}

} // namespace snip
