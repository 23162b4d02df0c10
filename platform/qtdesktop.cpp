#include "platform/qtdesktop.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QSoundEffect>
#include <QWidget>
#include <QWindow>

namespace snip {

QtDesktop::QtDesktop() = default;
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
    // QSoundEffect loads the file once and plays it without blocking; a file
    // that is missing or cannot be decoded, or a machine without sound
    // output, leaves it silent.
    if (!QFileInfo::exists(path))
        return;
    if (!m_sound || m_soundPath != path) {
        m_sound = std::make_unique<QSoundEffect>();
        m_sound->setSource(QUrl::fromLocalFile(path));
        m_soundPath = path;
    }
    m_sound->stop(); // a new point starts the sound again from the beginning
    m_sound->play();
}

} // namespace snip
