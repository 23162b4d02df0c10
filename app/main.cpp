// SPDX-License-Identifier: GPL-3.0-or-later
// Tolvane Snipwarden: a personal library of code snippets.

#include "platform/devicemodule.h"
#include "platform/messageboxprompter.h"
#include "platform/qtdesktop.h"
#include "platform/runningcopy.h"
#include "platform/sessionplatform.h"
#include "settings/settingsstore.h"
#include "ui/appcontext.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/main/frmmain.h"

#include "version.h"

#include <QApplication>
#include <QIcon>
#include <QSysInfo>
#include <QWidget>

int main(int argc, char *argv[])
{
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

    // One library, one window: a second start on the same folder brings the
    // running copy's window forward and ends. Where that copy cannot be
    // reached (another user, another machine), this one opens and says so.
    using Lock = snip::LibraryLock::State;
    if (ctx.libraryLock.acquire() == Lock::HeldElsewhere) {
        const QString host = ctx.libraryLock.owner().host;
        const bool here = host.isEmpty() || host == QSysInfo::machineHostName();
        if (here && snip::askRunningCopyToShow(ctx.programDir))
            return 0;
    }
    snip::RunningCopyListener listener([] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *main = qobject_cast<snip::frmMain *>(w);
            if (!main || !main->isVisible())
                continue;
            main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
            main->show();
            main->raise();
            main->activateWindow();
        }
    });
    if (ctx.libraryLock.state() == Lock::Held)
        listener.listen(ctx.programDir);

    auto showMain = [&ctx](bool keyCaptionBold) {
        auto *main = new snip::frmMain(ctx);
        main->setAttribute(Qt::WA_DeleteOnClose);
        main->show();
        main->setKeyCaptionBold(keyCaptionBold);
    };
    auto *splash = new snip::frmSplash(settings, showMain);
    splash->load();
    return app.exec();
}
