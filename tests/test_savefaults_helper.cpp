// Helper of test_savefaults: saves the library in the folder given with the
// switch on that kills the process after the new file has been written and
// before it replaces the old one.
//   test_savefaults_helper DIR library   WriteLibraryFile on the file's library plus one snippet
//   test_savefaults_helper DIR window    the main window's Save after adding a snippet
// Exits with 3 if the save returns at all.

#include "library/edits.h"
#include "library/libraryfile.h"
#include "settings/settingsstore.h"
#include "support/fakes.h"
#include "ui/common/appcontext.h"
#include "ui/main/frmmain.h"

#include <QAction>
#include <QApplication>
#include <cstdio>

using namespace snip;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR library|window\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];

    if (mode == "library") {
        Library lib;
        if (ReadLibraryFile(lib, dir).status != ReadOutcome::Loaded)
            return 4;
        const int last = appendBlankSnippet(lib);
        lib.Snippets[size_t(last)] = {QStringLiteral("lost"), QStringLiteral("k"), QString(20000, u'z')};
        lib.Dirty = true;
        testing::setKillBeforeReplace(true);
        WriteLibraryFile(lib, dir);
        return 3;
    }
    if (mode == "window") {
        SettingsStore settings(dir + QStringLiteral("/SnipWard.conf"));
        test::FakeDesktop desktop;
        test::FakePrompter prompter;
        AppContext ctx{settings, desktop, prompter, dir, {}, {}};
        frmMain w(ctx);
        ctx.EditMode = QStringLiteral("new");
        w.storeFromEditor(QStringLiteral("lost"), QStringLiteral("k"), QString(20000, u'z'));
        testing::setKillBeforeReplace(true);
        w.findChild<QAction *>(QStringLiteral("mnuFileSave"))->trigger();
        return 3;
    }
    return 2;
}
