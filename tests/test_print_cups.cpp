// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+P and File > Print > All in the main window, with the real desktop
// layer, printing on real CUPS queues: the job reaches the default printer
// without any dialog, and the document CUPS received holds the current
// snippet alone; a default queue that refuses jobs, or a server that turns
// the document away after taking the job, gets the user a message that says
// so, and no job is left waiting; a server with no printer at all is told
// apart from one that is not running.
//
// Runs against the private print server of test_print_cups.sh (see there):
// started on its own, the program runs itself through that script, so it
// never reaches a printer of this machine.

#include "library/file/libraryfile.h"
#include "settings/settingsstore.h"
#include "support/fakes.h"
#include "support/library.h"
#include "ui/main/appcontext.h"
#include "platform/devicemodule.h"
#include "platform/qtdesktop.h"
#include "ui/main/frmmain.h"
#include "ui/main/titlelist.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

using namespace snip;

namespace {

const QString kQueue = QStringLiteral("SnipPDF");
const QString kRefusingQueue = QStringLiteral("SnipRefuse");
const QString kSeparator = QStringLiteral("==================================================");

const QList<QStringList> kLibrary = {
    {"Alpha loop", "for next", "For i = 1 To 10\r\nPrint i\r\nNext i"},
    {"Beta socket", "net tcp", "s = socket(&addr);\r\nconnect(s);"},
    {"Gamma swap", "temp", "t = a: a = b: b = t"},
};

QString cupsDir() { return qEnvironmentVariable("SNIPWARD_CUPS_DIR"); }
QString cupsSocket() { return cupsDir() + QStringLiteral("/cups.sock"); }
QString spoolDir() { return cupsDir() + QStringLiteral("/spool"); }

// Runs a tool to its end; its standard output, or an empty text with the
// reason in *error.
QString run(const QString &tool, const QStringList &arguments, QString *error)
{
    const QString path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty()) {
        *error = tool + QStringLiteral(" is not installed");
        return {};
    }
    QProcess p;
    p.start(path, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3").arg(tool, arguments.join(u' '),
                                                         QString::fromLocal8Bit(p.readAllStandardError()));
        return {};
    }
    error->clear();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The jobs the private server holds, finished or not, one line each.
QStringList jobs(QString *error)
{
    const QString out = run(QStringLiteral("lpstat"),
                            {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-W"), QStringLiteral("all"),
                             QStringLiteral("-o")},
                            error);
    return out.split(u'\n', Qt::SkipEmptyParts);
}

// Makes the queue the private server's default printer.
bool makeDefault(const QString &queue, QString *error)
{
    run(QStringLiteral("lpadmin"), {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-d"), queue}, error);
    return error->isEmpty();
}

// How often the private server has started taking connections: once at
// start-up and again after each reload of its configuration.
int serverResumes()
{
    QFile log(cupsDir() + QStringLiteral("/log/error_log"));
    return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("Resuming new connection processing")) : 0;
}

// Sets a directive of the private server's cupsd.conf and waits until the
// server has reloaded it and answers again.
bool setServerDirective(const QString &name, const QString &value, QString *error)
{
    const int resumes = serverResumes();
    run(QStringLiteral("cupsctl"), {QStringLiteral("-h"), cupsSocket(), name + u'=' + value}, error);
    if (!error->isEmpty())
        return false;
    if (!QTest::qWaitFor([&] { return serverResumes() > resumes; }, 20000)) {
        *error = QStringLiteral("the print server did not reload its configuration");
        return false;
    }
    run(QStringLiteral("lpstat"), {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-r")}, error);
    return error->isEmpty();
}

// The jobs that are not finished: held, waiting or printing.
QStringList unfinishedJobs(QString *error)
{
    const QString out = run(QStringLiteral("lpstat"),
                            {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-W"), QStringLiteral("not-completed"),
                             QStringLiteral("-o")},
                            error);
    return out.split(u'\n', Qt::SkipEmptyParts);
}

// The documents of all jobs as CUPS spooled them.
QStringList spooledDocuments()
{
    const QDir spool(spoolDir());
    QStringList files;
    for (const QString &name : spool.entryList({QStringLiteral("d*")}, QDir::Files, QDir::Name))
        files.append(spool.filePath(name));
    return files;
}

// The lines of each page of a PDF file as pdftotext lays them out, trailing
// blanks dropped, the blanks between a label and its value shown as one.
QList<QStringList> pdfPages(const QString &pdf, QString *error)
{
    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")},
                             error);
    QStringList pages = text.split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    static const QRegularExpression label(QStringLiteral("^(Title:|Keywords:) +"));
    QList<QStringList> result;
    for (const QString &page : std::as_const(pages)) {
        QStringList lines = page.split(u'\n');
        for (QString &l : lines) {
            while (l.endsWith(u' '))
                l.chop(1);
            l.replace(label, QStringLiteral("\\1 "));
        }
        while (!lines.isEmpty() && lines.first().isEmpty())
            lines.removeFirst();
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        result.append(lines);
    }
    return result;
}

// The main window over a library in a temporary folder, with the desktop
// layer the program itself uses and scripted message boxes.
struct CupsFixture
{
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    // The printer comes from the devices module beside the program.
    QtDesktop desktop;
    ModulePrinter printer{qEnvironmentVariable("SNIPWARD_RUNTIME_DIR")};
    test::FakePrompter prompter;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<frmMain> window;

    bool writeLibrary(const QList<QStringList> &records)
    {
        QFile f(dir.filePath(QStringLiteral("snipward.dat")));
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && f.write(serializeLibrary(test::contentFromTriples(records))) > 0;
    }

    frmMain &openShown()
    {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("SnipWard.conf")));
        ctx = std::make_unique<AppContext>(*settings, desktop, printer, prompter, dir.path());
        window = std::make_unique<frmMain>(*ctx);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get()))
            qWarning("main window did not become active");
        return *window;
    }
};

// Watches for dialogs while an action runs: a modal one runs its own event
// loop, where the watcher notes it and closes it, so that a dialog fails the
// test instead of hanging it.
class DialogWatcher
{
public:
    DialogWatcher()
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start();
    }
    QStringList seen()
    {
        look();
        return m_seen;
    }

private:
    void look()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QDialog *>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            m_seen.append(QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()),
                                                          w->windowTitle()));
            dialog->reject();
        }
    }
    QTimer m_timer;
    QStringList m_seen;
};

} // namespace

class TestPrintCups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ctrlPPrintsCurrentSnippetOnDefaultPrinter();
    void refusedJobIsReported_data();
    void refusedJobIsReported();
    void documentThatDoesNotArriveIsReported();
    void serverWithoutPrintersSaysSo(); // last: it removes the queues
};

void TestPrintCups::initTestCase()
{
    // The private server is up, its queue is the default and has no jobs.
    QString error;
    const QString dest = run(QStringLiteral("lpstat"), {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-d")},
                             &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(dest.trimmed(), QStringLiteral("system default destination: ") + kQueue);
    QCOMPARE(jobs(&error), QStringList());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(spooledDocuments(), QStringList());
}

void TestPrintCups::ctrlPPrintsCurrentSnippetOnDefaultPrinter()
{
    CupsFixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(f.writeLibrary(kLibrary));
    frmMain &w = f.openShown();
    auto *list = w.findChild<TitleList *>(QStringLiteral("lstTitles"));
    QVERIFY(list);
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(w.selectedPosition(), 1);

    {
        DialogWatcher watcher;
        QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
        const QStringList dialogs = watcher.seen();
        QVERIFY2(dialogs.isEmpty(), qPrintable(QStringLiteral("dialogs shown: ") + dialogs.join(u',')));
    }
    QStringList asked;
    for (const auto &a : std::as_const(f.prompter.asked))
        asked.append(a.caption + QStringLiteral(": ") + a.text);
    QVERIFY2(asked.isEmpty(), qPrintable(QStringLiteral("message boxes: ") + asked.join(u',')));
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QPrintDialog *>(top), "a print dialog was made");
    QVERIFY(!QApplication::overrideCursor());

    // One job, on the default queue, as soon as the handler returned.
    QString error;
    const QStringList queued = jobs(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(queued.size() == 1, qPrintable(QStringLiteral("jobs: ") + queued.join(u',')));
    QVERIFY2(queued.first().startsWith(kQueue + u'-'), qPrintable(queued.first()));

    // The document CUPS received: a PDF with the heading and the selected
    // snippet's block, nothing of the others.
    const QStringList documents = spooledDocuments();
    QVERIFY2(documents.size() == 1, qPrintable(QStringLiteral("spooled: ") + documents.join(u',')));
    QFile doc(documents.first());
    QVERIFY2(doc.open(QIODevice::ReadOnly), qPrintable(doc.errorString()));
    QCOMPARE(doc.read(5), QByteArray("%PDF-"));
    doc.close();

    const QList<QStringList> pages = pdfPages(documents.first(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(pages.size(), 1);
    const QStringList expected{QStringLiteral("Tolvane Snipwarden"),
                               QString(),
                               QString(),
                               QStringLiteral("Title: Beta socket"),
                               QStringLiteral("Keywords: net tcp"),
                               QString(),
                               QStringLiteral("s = socket(&addr);"),
                               QStringLiteral("connect(s);"),
                               QString(),
                               kSeparator};
    QVERIFY2(pages.first() == expected,
             qPrintable(QStringLiteral("printed:\n%1\nexpected:\n%2")
                            .arg(pages.first().join(u'\n'), expected.join(u'\n'))));

    // Printing leaves the library and the selection as they were.
    QVERIFY(!f.ctx->library.isDirty());
    QCOMPARE(w.selectedPosition(), 1);
}

void TestPrintCups::refusedJobIsReported_data()
{
    QTest::addColumn<bool>("all"); // File > Print > All, else Ctrl+P
    QTest::newRow("Ctrl+P") << false;
    QTest::newRow("Print All") << true;
}

// The default queue refuses jobs (cupsreject): the printout is not lost
// without a word.
void TestPrintCups::refusedJobIsReported()
{
    QFETCH(bool, all);
    QString error;
    QVERIFY2(makeDefault(kRefusingQueue, &error), qPrintable(error));
    const auto restore = qScopeGuard([] {
        QString ignored;
        makeDefault(kQueue, &ignored);
    });
    QCOMPARE(QPrinterInfo::defaultPrinterName(), kRefusingQueue);
    const QStringList jobsBefore = jobs(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList spooledBefore = spooledDocuments();

    CupsFixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(f.writeLibrary(kLibrary));
    frmMain &w = f.openShown();
    {
        DialogWatcher watcher;
        if (all)
            w.findChild<QAction *>(QStringLiteral("mnuFilePrintCode_1"))->trigger();
        else
            QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
        const QStringList dialogs = watcher.seen();
        QVERIFY2(dialogs.isEmpty(), qPrintable(QStringLiteral("dialogs shown: ") + dialogs.join(u',')));
    }
    QVERIFY(!QApplication::overrideCursor());

    // One message, in the program's words, naming the queue and what it did.
    QCOMPARE(f.prompter.asked.size(), 1);
    const auto &told = f.prompter.asked.first();
    QCOMPARE(told.caption, QStringLiteral("Print"));
    QCOMPARE(told.buttons, Prompter::Ok);
    QVERIFY2(told.text.startsWith(QStringLiteral("The printout could not be printed on \"%1\": the printer "
                                                 "refused the job: ")
                                      .arg(kRefusingQueue)),
             qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral("not accepting jobs")), qPrintable(told.text));

    // The queue holds no new job, complete or not.
    QCOMPARE(jobs(&error), jobsBefore);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(spooledDocuments(), spooledBefore);
    QVERIFY(!f.ctx->library.isDirty());
}

// The queue takes the job but its document does not arrive in full (here the
// server takes no request larger than 4 KiB, MaxRequestSize, so the job is
// created and its PDF is turned away): the user is told, and no half job is
// left waiting in the queue.
void TestPrintCups::documentThatDoesNotArriveIsReported()
{
    QString error;
    QVERIFY2(setServerDirective(QStringLiteral("MaxRequestSize"), QStringLiteral("4k"), &error), qPrintable(error));
    const auto restore = qScopeGuard([] {
        QString ignored;
        setServerDirective(QStringLiteral("MaxRequestSize"), QStringLiteral("0"), &ignored);
    });
    const QStringList unfinishedBefore = unfinishedJobs(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList jobsBefore = jobs(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // A printout of many lines, far larger than the limit.
    QList<QStringList> big = kLibrary;
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines.append(QStringLiteral("line %1 of a long snippet").arg(i));
    big.append({QStringLiteral("Long"), QStringLiteral("many lines"), lines.join(QStringLiteral("\r\n"))});

    CupsFixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(f.writeLibrary(big));
    frmMain &w = f.openShown();
    {
        DialogWatcher watcher;
        w.findChild<QAction *>(QStringLiteral("mnuFilePrintCode_1"))->trigger();
        QVERIFY(watcher.seen().isEmpty());
    }
    QCOMPARE(f.prompter.asked.size(), 1);
    const auto &told = f.prompter.asked.first();
    QCOMPARE(told.caption, QStringLiteral("Print"));
    QVERIFY2(told.text.startsWith(QStringLiteral("The printout could not be printed on \"%1\": the job could "
                                                 "not be handed over to the printer: ")
                                      .arg(kQueue)),
             qPrintable(told.text));

    // The job that was created for it has been cancelled: one job more in
    // the server's history, none more waiting.
    QCOMPARE(jobs(&error).size(), jobsBefore.size() + 1);
    QCOMPARE(unfinishedJobs(&error), unfinishedBefore);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// The print service runs but has no printer set up: the message says that,
// and where to add one, rather than that the service is not running.
void TestPrintCups::serverWithoutPrintersSaysSo()
{
    for (const QString &queue : {kQueue, kRefusingQueue}) {
        QString error;
        run(QStringLiteral("lpadmin"), {QStringLiteral("-h"), cupsSocket(), QStringLiteral("-x"), queue}, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QCOMPARE(QPrinterInfo::availablePrinterNames(), QStringList());

    CupsFixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(f.writeLibrary(kLibrary));
    frmMain &w = f.openShown();
    QTest::keyClick(&w, Qt::Key_P, Qt::ControlModifier);
    QCOMPARE(f.prompter.asked.size(), 1);
    const auto &told = f.prompter.asked.first();
    QCOMPARE(told.caption, QStringLiteral("Print"));
    QVERIFY2(told.text.startsWith(QStringLiteral("No printer is available: no printer is set up on this computer.")),
             qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral("Add a printer in the system's printer settings")),
             qPrintable(told.text));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("SNIPWARD_CUPS_DIR")) {
        // Not under the script: run through it, with a print server of our own.
        std::error_code ec;
        const std::string self = std::filesystem::canonical("/proc/self/exe", ec).string();
        if (ec) {
            std::perror("/proc/self/exe");
            return 1;
        }
        std::vector<char *> args{const_cast<char *>("sh"), const_cast<char *>(SNIPWARD_CUPS_WRAPPER),
                                 const_cast<char *>(self.c_str())};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv("/bin/sh", args.data());
        std::perror("/bin/sh");
        return 1;
    }
    if (qgetenv("CUPS_SERVER") != cupsSocket().toLocal8Bit()) {
        std::fprintf(stderr, "CUPS_SERVER must be the socket of the private print server\n");
        return 1;
    }
    QApplication app(argc, argv);
    TestPrintCups test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_print_cups.moc"
