// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/runningcopy.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace snip {
namespace {

// Lets a second start ask the copy running from the same folder, under the same user, to show
// itself. Both sides derive one socket name from the folder; the asker sends a line, and the
// listener answers with a line, runs its callback and disconnects.
constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";

// The local socket's name for a program folder and the user running it.
QString runningCopyName(const QString &dir)
{
    const QFileInfo info(dir);
    // The canonical path gives a folder reached through a symbolic link the same name; it is empty
    // for a folder that does not exist.
    const QString canonical = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const QByteArray hash = QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("snipwarden-%1-%2").arg(QString::fromLatin1(hash)).arg(::getuid());
}

} // namespace

RunningCopyListener::RunningCopyListener(std::function<void()> showRequested, QObject *parent)
    : QObject(parent), m_showRequested(std::move(showRequested))
{
}

RunningCopyListener::~RunningCopyListener() = default;

bool RunningCopyListener::listen(const QString &dir)
{
    const QString name = runningCopyName(dir);
    // A socket file left by a crashed copy would make listen fail. This removes a live copy's
    // socket too, so only the one running copy may listen.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == kShowRequest) {
                    socket->write(kShownAnswer);
                    // Sent before the callback, so the asker does not wait for that to finish.
                    socket->flush();
                    if (m_showRequested)
                        m_showRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

bool askRunningCopyToShow(const QString &dir, int timeoutMs)
{
    const QString name = runningCopyName(dir);
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running copy may have taken the lock a moment ago and not yet listen.
    for (;;) {
        socket.connectToServer(name);
        // All waits share one deadline: with 1200 of 2000 ms gone, this one gets 800. The minimum
        // of 1 ms still allows an attempt when nothing is left.
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        // A missing socket fails at once, so without this pause the loop would spin.
        QThread::msleep(50);
    }
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return socket.readLine() == kShownAnswer;
}

} // namespace snip
