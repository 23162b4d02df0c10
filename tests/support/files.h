// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and writing a file whole in the tests, the library file's bytes
// written as hex, and what the file system under a test's folder does.

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace snip::test {

// The file's bytes; "<missing>" when it cannot be opened, so that a
// comparison with any real content fails and says why.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes the file whole, replacing what it held. A write that fails fails
// the running test, with the file's name and the system's reason, whether
// or not the caller looks at the result.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    const QByteArray why = (path + QStringLiteral(": ") + f.errorString()).toLocal8Bit();
    return QTest::qVerify(written, "writeFile(path, bytes)", why.constData(), __FILE__, __LINE__);
}

// Bytes written as hex digits ("0200" "0000"): the library file's fields.
inline QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// The stamp that starts every library file.
inline const QByteArray kStamp = QByteArrayLiteral("-04/25/99-");

} // namespace snip::test

namespace snip::test {

// What the file system under a folder does, found by trying there (a USB
// stick's FAT, exFAT or NTFS lacks some): tests that assert one of these
// skip where it is missing.
inline bool hardLinksWork(const QString &dir)
{
    const QString a = dir + QStringLiteral("/.probe-link-a"), b = dir + QStringLiteral("/.probe-link-b");
    QFile f(a);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    const bool linked = ::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()) == 0;
    QFile::remove(b);
    QFile::remove(a);
    return linked;
}

inline bool symbolicLinksWork(const QString &dir)
{
    const QString s = dir + QStringLiteral("/.probe-symlink");
    const bool made = ::symlink("target", QFile::encodeName(s).constData()) == 0;
    QFile::remove(s);
    return made;
}

// Whether the file system there exchanges two names in one step
// (renameat2 RENAME_EXCHANGE).
inline bool renameExchangeWorks(const QString &dir)
{
    const QByteArray a = QFile::encodeName(dir + QStringLiteral("/.probe-exchange-a"));
    const QByteArray b = QFile::encodeName(dir + QStringLiteral("/.probe-exchange-b"));
    for (const QByteArray &name : {a, b}) {
        QFile f(QFile::decodeName(name));
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    const bool exchanged = ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0;
    ::unlink(a.constData());
    ::unlink(b.constData());
    return exchanged;
}

// Whether a mode set on a file there is kept (and so whether a file or
// folder can be made unreadable or read-only for its owner).
inline bool modesKept(const QString &dir)
{
    const QString p = dir + QStringLiteral("/.probe-mode");
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    struct stat st;
    const QByteArray name = QFile::encodeName(p);
    const bool kept = ::chmod(name.constData(), 0400) == 0 && ::stat(name.constData(), &st) == 0
        && (st.st_mode & 0777) == 0400;
    QFile::remove(p);
    return kept;
}

} // namespace snip::test

namespace snip::test {

// Sets an open file's last access and last write to when. Both at once: a
// FUSE exFAT driver leaves the last write at now when it is set alone
// (QFileDevice::setFileTime leaves the other time as it is).
inline bool setFileTimes(QFile &f, const QDateTime &when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    const struct timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000};
    const struct timespec both[2] = {t, t};
    return ::futimens(f.handle(), both) == 0;
}

} // namespace snip::test
