// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qtdesktop.h"

#include <QDesktopServices>
#include <QProcess>
#include <QWidget>
#include <QWindow>

namespace snip {

QtDesktop::QtDesktop(std::unique_ptr<SoundPlayer> player) : m_player(std::move(player)) {}
QtDesktop::~QtDesktop() = default;

void QtDesktop::setAlwaysOnTop(QWidget *window, bool on)
{
    const Qt::WindowFlags flags = on ? window->windowFlags() | Qt::WindowStaysOnTopHint
                                     : window->windowFlags() & ~Qt::WindowStaysOnTopHint;
    if (!window->isVisible() || !window->windowHandle()) {
        window->setWindowFlags(flags); // not shown yet: it is shown in this band
        return;
    }
    // A shown window takes the flag on its native window, which the window
    // manager applies in place; QWidget::setWindowFlags would hide it.
    window->overrideWindowFlags(flags);
    window->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, on);
}

bool QtDesktop::startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

int QtDesktop::openUrl(const QUrl &url)
{
    // QDesktopServices hands the address to the desktop's handler and
    // returns without waiting for the browser.
    if (!url.isValid())
        return 5; // invalid procedure call or argument
    return QDesktopServices::openUrl(url) ? 0 : 53; // file not found
}

void QtDesktop::playSound(const QString &path)
{
    if (m_player)
        m_player->play(path);
}

} // namespace snip
