// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of test_safekeeping: the main window on a program folder, run by the
// test as an ordinary user (root reads and writes any file, so what an
// unreadable library or a folder that cannot be written does to a user is
// seen only without root's rights).
//   test_safekeeping_helper DIR SETTINGS [save ANSWER...]
// Opens the main window on DIR with its settings in SETTINGS and lets it
// tell what it tells at start-up. With "save" it then adds a snippet and
// chooses File > Save, answering the questions asked with the ANSWERs in
// turn (ok, cancel, yes, no; Cancel, or OK, when none is left). It prints
// what it was asked and how the library stands, one fact a line:
//   USER <the user id it ran as>
//   ASKED <caption>|<buttons>|<default answer>|<text, line breaks as \n>
//   SAVED 0|1
//   DIRTY 0|1
//   TITLES <the titles the list shows, separated by |>

#include "settings/settingsstore.h"
#include "support/fakes.h"
#include "support/windows.h"
#include "ui/main/appcontext.h"
#include "ui/main/frmmain.h"

#include <QAction>
#include <QApplication>
#include <cstdio>
#include <unistd.h>

using namespace snip;

namespace {

Prompter::Answer answerOf(const QByteArray &word)
{
    if (word == "ok")
        return Prompter::AnswerOk;
    if (word == "yes")
        return Prompter::AnswerYes;
    if (word == "no")
        return Prompter::AnswerNo;
    return Prompter::AnswerCancel;
}

const char *name(Prompter::Answer a)
{
    switch (a) {
    case Prompter::AnswerOk: return "ok";
    case Prompter::AnswerCancel: return "cancel";
    case Prompter::AnswerYes: return "yes";
    case Prompter::AnswerNo: return "no";
    }
    return "?";
}

const char *name(Prompter::Buttons b)
{
    switch (b) {
    case Prompter::Ok: return "Ok";
    case Prompter::OkCancel: return "OkCancel";
    case Prompter::YesNo: return "YesNo";
    case Prompter::YesNoCancel: return "YesNoCancel";
    }
    return "?";
}

void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR SETTINGS [save ANSWER...]\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    SettingsStore settings(QString::fromLocal8Bit(argv[2]));
    test::FakeDesktop desktop;
    test::FakePrompter prompter;
    AppContext ctx(settings, desktop, test::unusedPrinter(), prompter, dir);
    frmMain w(ctx);
    w.show();
    // The start-up messages come once the window is up, as posted events.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    bool saved = false;
    if (argc > 3 && QByteArray(argv[3]) == "save") {
        for (int i = 4; i < argc; ++i)
            prompter.answers.push_back(answerOf(argv[i]));
        ctx.editMode = EditMode::New;
        w.storeFromEditor(QStringLiteral("added by the user"), QStringLiteral("k"), QStringLiteral("new code"));
        saved = w.mnuFileSave_Click();
    }
    print(QStringLiteral("USER %1").arg(::getuid()));
    for (const test::FakePrompter::Asked &a : prompter.asked) {
        QString text = a.text;
        text.replace(u'\n', QStringLiteral("\\n"));
        print(QStringLiteral("ASKED %1|%2|%3|%4")
                  .arg(a.caption, QString::fromLatin1(name(a.buttons)), QString::fromLatin1(name(a.defaultAnswer)),
                       text));
    }
    print(QStringLiteral("SAVED %1").arg(saved ? 1 : 0));
    print(QStringLiteral("DIRTY %1").arg(ctx.library.isDirty() ? 1 : 0));
    print(QStringLiteral("TITLES ") + test::listLines(w).join(u'|'));
    std::fflush(stdout);
    return 0;
}
