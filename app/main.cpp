// Tolvane Snipwarden: a personal library of code snippets.

#include "settings/settingsstore.h"
#include "ui/common/appcontext.h"
#include "ui/common/desktop.h"
#include "ui/common/prompter.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/main/frmmain.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SnipWard"));
    QApplication::setOrganizationName(QStringLiteral("SnipWard"));
    QApplication::setApplicationVersion(QStringLiteral("1.8.0.31"));
    QGuiApplication::setDesktopFileName(QStringLiteral("snipwarden"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/snipwarden-%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    snip::SettingsStore settings;
    snip::QtDesktop desktop;
    snip::MessageBoxPrompter prompter;
    snip::AppContext ctx{settings, desktop, prompter, QCoreApplication::applicationDirPath(), {}, {}};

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
