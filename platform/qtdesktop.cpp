// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qtdesktop.h"

#include <QProcess>
#include <QWidget>
#include <QWindow>

namespace snip {

namespace {

class Silence : public SoundPlayer
{
public:
    void play(const QString &) override {}
};

} // namespace

QtDesktop::QtDesktop(std::unique_ptr<SoundPlayer> player)
    : m_player(player ? std::move(player) : std::make_unique<Silence>())
{
}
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

bool QtDesktop::startProgram(const QString &program, const QStringList &arguments, ProgramFailed failed)
{
    // A child of this process, so that its end status is known. The object
    // is deleted only once the program has ended: a QProcess that is
    // destroyed kills its program, and a viewer still showing the help must
    // outlive the window that started it, and this process too.
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(-1)) {
        delete process;
        return false;
    }
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed = std::move(failed)](int exitCode, QProcess::ExitStatus status) {
                         if (failed && (status == QProcess::CrashExit || exitCode != 0))
                             failed(status == QProcess::CrashExit ? -1 : exitCode);
                         process->deleteLater();
                     });
    return true;
}

int QtDesktop::openUrl(const QUrl &url, ProgramFailed failed)
{
    if (!url.isValid())
        return 5; // invalid procedure call or argument
    // The desktop's handler, xdg-open (which QDesktopServices starts too),
    // as a program of its own, so that its end status tells whether a
    // browser took the address. The address goes to it as one argument.
    if (!startProgram(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}, std::move(failed)))
        return 53; // file not found: no handler to ask
    return 0;
}

SoundPlayer &QtDesktop::sound()
{
    return *m_player;
}

} // namespace snip
