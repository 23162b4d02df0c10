// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of test_savefaults: saves the library in the folder given through a
// save file that kills the process after the new file has been written and
// before it replaces the old one.
//   test_savefaults_helper DIR library   WriteLibraryFile on the file's library plus one snippet
//   test_savefaults_helper DIR window    the main window's Save after adding a snippet
// Exits with 3 if the save returns at all. With library-save and
// window-save it saves the same way through the real save file, and exits
// with 0 when the save completed; a WriteLibraryFile that fails prints
// "FAILED <SaveProblem number> <reason>" and exits with 5.
//   test_savefaults_helper DIR library-exchanged        the same, killed just after the exchange
//   test_savefaults_helper DIR library-exchanged-raced  the same, another version (the file's
//                                                       snippets plus Omega) renamed over the
//                                                       library just before the exchange
//   test_savefaults_helper DIR window-save-twice
// saves twice through the main window's Save, printing each message shown,
// and exits with 0 when the library is saved in the end.

#include "library/file/libraryfile.h"
#include "settings/settingsstore.h"
#include "support/fakes.h"
#include "support/library.h"
#include "support/savefaults.h"
#include "ui/main/appcontext.h"
#include "ui/main/frmmain.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace snip;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR library|window|library-save|window-save|window-save-twice\n",
                     argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    const bool killed = !mode.endsWith("-save") && mode != "window-save-twice";
    SaveFileFactory killedBeforeReplace =
        killed ? test::faultySaves({.beforeCommit = [](int) { ::raise(SIGKILL); }})
               : SaveFileFactory{};
    if (mode.startsWith("library-exchanged")) {
        const bool raced = mode == "library-exchanged-raced";
        killedBeforeReplace = test::seamedSaves({.between = [dir, raced](const char *step) {
            const QByteArray done(step);
            if (done == "backup kept" && raced) {
                const QByteArray other = test::serializeLibrary(test::contentFromTriples(
                    {{"Alpha", "a", "int a;"}, {"Beta", "b", "int b;"}, {"Gamma", "g", "int g;"}, {"Omega", "o", "int o;"}}));
                const QString beside = dir + QStringLiteral("/.sync.tmp");
                QFile f(beside);
                if (!f.open(QIODevice::WriteOnly) || f.write(other) != other.size())
                    std::_Exit(4);
                f.close();
                if (::rename(QFile::encodeName(beside).constData(), QFile::encodeName(libraryPath(dir)).constData()) != 0)
                    std::_Exit(4);
            }
            if (done == "exchanged")
                ::raise(SIGKILL);
        }});
    }
    const int returned = killed ? 3 : 0;

    if (mode == "library" || mode == "library-save" || mode.startsWith("library-exchanged")) {
        SnippetLibrary lib;
        if (ReadLibraryFile(lib, dir).result.failed())
            return 4;
        lib.appendSnippet({QStringLiteral("lost"), QStringLiteral("k"), QString(20000, u'z')});
        const SaveOutcome saved = WriteLibraryFile(lib, dir, killedBeforeReplace);
        if (saved.failed()) {
            std::printf("FAILED %d %s\n", int(saved->what), saved->reason.toLocal8Bit().constData());
            return 5;
        }
        return returned;
    }
    if (mode == "window" || mode == "window-save" || mode == "window-save-twice") {
        SettingsStore settings(dir + QStringLiteral("/SnipWard.conf"));
        test::FakeDesktop desktop;
        test::FakePrompter prompter;
        AppContext ctx(settings, desktop, test::unusedPrinter(), prompter, dir);
        frmMain w(ctx);
        ctx.editMode = EditMode::New;
        w.storeFromEditor(QStringLiteral("lost"), QStringLiteral("k"), QString(20000, u'z'));
        ctx.saveFile = killedBeforeReplace;
        QAction *save = w.findChild<QAction *>(QStringLiteral("mnuFileSave"));
        save->trigger();
        if (mode == "window-save-twice")
            save->trigger();
        for (const test::FakePrompter::Asked &shown : prompter.asked)
            std::printf("%s\n", shown.text.toLocal8Bit().constData());
        return ctx.library.isDirty() ? 5 : returned;
    }
    return 2;
}
