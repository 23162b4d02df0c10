// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A helper program run as an ordinary user: uid and gid 65534 (nobody),
// dropped to with setpriv when the test runs as root, else the user running
// it. The helper is copied into a folder of its own, which that user may
// enter, so that it runs wherever the build lies.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace snip::test {

class OrdinaryUser
{
public:
    // Copies helper in and makes the folders named, owned by that user.
    // Empty when ready, else why the test cannot run here.
    QString prepare(const QString &helper, const QStringList &ownFolders = {})
    {
        if (!m_root.isValid())
            return QStringLiteral("no temporary folder");
        m_dropping = ::geteuid() == 0;
        if (m_dropping) {
            m_setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (m_setpriv.isEmpty())
                return QStringLiteral("setpriv (util-linux) is missing: cannot drop root's rights");
            m_uid = 65534;
            m_gid = 65534;
        } else {
            m_uid = ::getuid();
            m_gid = ::getgid();
        }
        m_helper = path(QStringLiteral("helper"));
        if (!QFile::copy(helper, m_helper))
            return QStringLiteral("cannot copy the helper");
        for (const QString &sub : ownFolders) {
            QDir(m_root.path()).mkdir(sub);
            if (!own(path(sub)))
                return QStringLiteral("cannot hand the folder to uid %1").arg(m_uid);
        }
        if (!ownFolders.isEmpty() && !own(path({})))
            return QStringLiteral("cannot hand the folder to uid %1").arg(m_uid);
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        ::chmod(QFile::encodeName(m_helper).constData(), 0755);
        // A ThreadSanitizer build's suppressions lie in the source tree,
        // which that user may not enter: the helper reads a copy of them.
        const QString tsan = qEnvironmentVariable("TSAN_OPTIONS");
        const QRegularExpressionMatch supp = suppressionsOption().match(tsan);
        if (supp.hasMatch()) {
            m_tsanSuppressions = path(QStringLiteral("tsan.supp"));
            if (!QFile::copy(supp.captured(1), m_tsanSuppressions))
                return QStringLiteral("cannot copy the ThreadSanitizer suppressions");
            ::chmod(QFile::encodeName(m_tsanSuppressions).constData(), 0644);
        }
        return {};
    }

    // A file or folder in the user's folder (the folder itself for an empty name).
    QString path(const QString &name) const { return name.isEmpty() ? m_root.path() : m_root.filePath(name); }

    // A folder of the given mode, owned by whoever runs the test.
    QString folder(const QString &name, mode_t mode) const
    {
        const QString dir = path(name);
        QDir().mkdir(dir);
        ::chmod(QFile::encodeName(dir).constData(), mode);
        return dir;
    }

    // Hands a file or folder to that user.
    bool own(const QString &p) const { return ::chown(QFile::encodeName(p).constData(), m_uid, m_gid) == 0; }

    uint uid() const { return m_uid; }

    // Sets p up to run the helper with args as that user, in env. A
    // sanitizer build's leak check needs files the user may not read: it is
    // off there (the other tests check for leaks).
    void setUp(QProcess &p, const QStringList &args, QProcessEnvironment env) const
    {
        QStringList command{m_helper};
        command += args;
        if (m_dropping) {
            p.setProgram(m_setpriv);
            p.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
                                       QStringLiteral("--clear-groups"), QStringLiteral("--")}
                           + command);
        } else {
            p.setProgram(command.takeFirst());
            p.setArguments(command);
        }
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + u':') + QStringLiteral("detect_leaks=0"));
        env.remove(QStringLiteral("LSAN_OPTIONS"));
        if (!m_tsanSuppressions.isEmpty())
            env.insert(QStringLiteral("TSAN_OPTIONS"),
                       env.value(QStringLiteral("TSAN_OPTIONS"))
                           .replace(suppressionsOption(), QStringLiteral("suppressions=") + m_tsanSuppressions));
        p.setProcessEnvironment(env);
    }

private:
    static QRegularExpression suppressionsOption()
    {
        return QRegularExpression(QStringLiteral("suppressions=([^:]+)"));
    }

    QTemporaryDir m_root;
    QString m_helper, m_setpriv, m_tsanSuppressions;
    bool m_dropping = false;
    uint m_uid = 0, m_gid = 0;
};

} // namespace snip::test
