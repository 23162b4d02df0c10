// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvane Snipwarden: a personal library of code snippets.

#include "cli/commands.h"
#include "platform/devicemodule.h"
#include "platform/endsignals.h"
#include "platform/messageboxprompter.h"
#include "platform/qtdesktop.h"
#include "platform/runningcopy.h"
#include "platform/sessionplatform.h"
#include "settings/settingsstore.h"
#include "ui/common/caption.h"
#include "ui/common/translations.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/main/appcontext.h"
#include "ui/main/frmmain.h"

#include "version.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <unistd.h>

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

// How the program ends in order when it is told to end (see main), while
// its event loop runs; empty otherwise.
std::function<void()> g_endInOrder;

// The toolkit ends the program with exit(1), from inside the event loop,
// when the X server goes away (a logout that ends the display before any
// signal comes). Nothing else in the program calls exit() while the loop
// runs, so an exit then is that end: it is taken as a signal's end is, and
// the program ends with the same status.
void endAtExitWhileRunning()
{
    if (std::function<void()> end = std::exchange(g_endInOrder, nullptr))
        end();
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
    // A command (snipwarden list, show, add, ...) runs without a window.
    if (snip::isCommandLine(argc, argv))
        return snip::runCommand(argc, argv);

    // The library file is read on a thread of its own while the toolkit
    // starts (the program's folder as QCoreApplication::applicationDirPath
    // finds it); the main window's load takes what was read.
    snip::LibraryReadAhead libraryAhead(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    snip::chooseSessionPlatform(); // X11 in a Wayland session, unless the user chose
    QApplication app(argc, argv);
    snip::installTranslations();
    // The name the desktop and screen readers announce (Qt gives it to the
    // accessibility bus and the window manager); the settings name their
    // own folder and file, "SnipWard", whatever it is. No display name of
    // its own: Qt would add it to every window's caption.
    QApplication::setApplicationName(snip::programCaption());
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
    // Another machine is known by the machine id its lock names: one of the
    // same host name is not asked.
    if (ctx.libraryLock.acquire() == Lock::HeldElsewhere && !ctx.libraryLock.heldOnAnotherMachine()
        && snip::askRunningCopyToShow(ctx.programDir))
        return 0;
    // The copy that holds the lock listens for second starts once its main
    // window has drawn itself, so that making the socket does not hold up
    // the first drawing (a second start meanwhile asks again until it
    // answers), for as long as that window lives.
    const bool listens = ctx.libraryLock.state() == Lock::Held;
    QPointer<snip::frmMain> mainWindow;

    // Told to end (a logout, a shutdown, Ctrl+C in a terminal), the program
    // asks nothing, as nobody may be there to answer: the recovery journal
    // already holds every unsaved change, and gets the editor's typed text;
    // the placements are stored, the lock goes, and the program ends at
    // once with status 0, whatever window or message box is open (none of
    // them may go on to act on an answer it never got).
    // The X server going away ends the program the same way.
    const auto endInOrder = [&ctx, &mainWindow] {
        if (mainWindow)
            mainWindow->endForSignal();
        ctx.libraryLock.release();
        std::fflush(nullptr);
        ::_exit(0);
    };
    snip::EndSignals endSignals;
    QObject::connect(&endSignals, &snip::EndSignals::endRequested, endInOrder);
    g_endInOrder = endInOrder;
    std::atexit(endAtExitWhileRunning);

    auto showMain = [&ctx, &mainWindow, listens](bool keyCaptionBold) {
        auto *main = new snip::frmMain(ctx);
        mainWindow = main;
        main->setAttribute(Qt::WA_DeleteOnClose);
        if (listens)
            onFirstDrawing(main, [main, dir = ctx.programDir] {
                auto *listener = new snip::RunningCopyListener([main] { bringForward(main); }, main);
                if (!listener->listen(dir))
                    delete listener;
            });
        main->show();
        main->setKeyCaptionBold(keyCaptionBold);
    };
    auto *splash = new snip::frmSplash(settings, showMain);
    splash->load();
    const int status = app.exec();
    g_endInOrder = nullptr;
    return status;
}
