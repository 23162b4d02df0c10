// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvane Snipwarden: a personal library of code snippets.

#include "platform/devicemodule.h"
#include "platform/messageboxprompter.h"
#include "platform/qtdesktop.h"
#include "platform/handovermodule.h"
#include "platform/sessionplatform.h"
#include "settings/settingsstore.h"
#include "ui/appcontext.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/main/frmmain.h"

#include "version.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace {

// Runs `then` once from the event loop, after the window has first drawn
// itself on the screen: the window shows and is exposed, and the drawing
// that its exposure starts is done.
void onFirstDrawing(QWidget *window, std::function<void()> then)
{
    class Watch : public QObject
    {
    public:
        Watch(QWindow *w, std::function<void()> then) : QObject(w), m_window(w), m_then(std::move(then))
        {
            w->installEventFilter(this);
        }
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Expose && m_window->isExposed()) {
                m_window->removeEventFilter(this);
                QTimer::singleShot(0, m_window, m_then); // once this exposure has drawn
                deleteLater();
            }
            return false;
        }

    private:
        QWindow *m_window;
        std::function<void()> m_then;
    };
    window->winId(); // its native window, now
    new Watch(window->windowHandle(), std::move(then));
}

// Brings the window forward, restored when it was minimised.
void bringForward(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

int main(int argc, char *argv[])
{
    // The library file is read on a thread of its own while the toolkit
    // starts (the program's folder as QCoreApplication::applicationDirPath
    // finds it); the main window's load takes what was read.
    snip::LibraryReadAhead libraryAhead(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    snip::chooseSessionPlatform(); // X11 in a Wayland session, unless the user chose
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SnipWard"));
    QApplication::setOrganizationName(QStringLiteral("SnipWard"));
    QApplication::setApplicationVersion(QStringLiteral(SNIPWARD_VERSION));
    // The desktop entry's name, which is also the AppStream id.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Snipwarden"));
    // The sizes of title bars and window switchers. Every size given here is
    // decoded and handed to the X server as the window shows; the larger
    // pictures serve the desktop's menu, from the installed icon theme.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/snipwarden-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    const QString programDir = QCoreApplication::applicationDirPath();
    snip::SettingsStore settings;
    snip::QtDesktop desktop(std::make_unique<snip::ModuleSoundPlayer>(programDir));
    snip::ModulePrinter printer(programDir);
    snip::MessageBoxPrompter prompter;
    snip::AppContext ctx(settings, desktop, printer, prompter, programDir);
    ctx.libraryReadAhead = &libraryAhead;

    // One library, one window: a second start on the same folder brings the
    // running copy's window forward and ends. Where that copy cannot be
    // reached (another user, another machine), this one opens and says so.
    using Lock = snip::LibraryLock::State;
    if (ctx.libraryLock.acquire() == Lock::HeldElsewhere) {
        const QString host = ctx.libraryLock.owner().host;
        const bool here = host.isEmpty() || host == QSysInfo::machineHostName();
        if (here && snip::handOverToRunningCopy(ctx.programDir))
            return 0;
    }
    // The copy that holds the lock listens for second starts once its main
    // window has drawn itself (a second start meanwhile asks again until
    // it answers), for as long as that window lives.
    const bool listens = ctx.libraryLock.state() == Lock::Held;
    auto showMain = [&ctx, listens](bool keyCaptionBold) {
        auto *main = new snip::frmMain(ctx);
        main->setAttribute(Qt::WA_DeleteOnClose);
        if (listens)
            onFirstDrawing(main, [main, dir = ctx.programDir] {
                snip::listenForSecondStarts(dir, [main] { bringForward(main); }, main);
            });
        main->show();
        main->setKeyCaptionBold(keyCaptionBold);
    };
    auto *splash = new snip::frmSplash(settings, showMain);
    splash->load();
    return app.exec();
}
