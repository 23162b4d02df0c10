// Tolvane Snipwarden: a personal library of code snippets.

#include "platform/messageboxprompter.h"
#include "platform/qtdesktop.h"
#include "platform/qtprinter.h"
#include "settings/settingsstore.h"
#include "ui/appcontext.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/main/frmmain.h"

#include "version.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SnipWard"));
    QApplication::setOrganizationName(QStringLiteral("SnipWard"));
    QApplication::setApplicationVersion(QStringLiteral(SNIPWARD_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("snipwarden"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/snipwarden-%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    snip::SettingsStore settings;
    snip::QtDesktop desktop;
    snip::QtPrinter printer;
    snip::MessageBoxPrompter prompter;
    snip::AppContext ctx(settings, desktop, printer, prompter, QCoreApplication::applicationDirPath());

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
