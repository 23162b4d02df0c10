// SPDX-License-Identifier: GPL-3.0-or-later
// Every text the windows look up for translation is one that lupdate
// extracts from the sources, under the same context. A text that lupdate
// cannot see (behind a macro, say), or that is marked under one context and
// looked up under another, would never be translated.

#include "support/mainfixture.h"
#include "ui/dialogs/frmabout.h"
#include "ui/dialogs/frmsplash.h"
#include "ui/game/frmbreak.h"
#include "ui/game/gamelogic.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

using namespace snip;
using test::MainFixture;

namespace {

using Text = QPair<QString, QString>; // context, source text

// Translates nothing; remembers every text looked up, apart from Qt's own
// (the contexts of Qt's classes: QLineEdit, QPlatformTheme, ...). Any
// thread may look a text up.
class LookupRecorder : public QTranslator
{
public:
    QSet<Text> seen() const
    {
        QMutexLocker lock(&m_mutex);
        return m_seen;
    }
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        const QString c = QString::fromUtf8(context);
        const bool qtOwn = c.size() > 1 && c[0] == u'Q' && c[1].isUpper();
        if (!qtOwn) {
            QMutexLocker lock(&m_mutex);
            m_seen.insert({c, QString::fromUtf8(source)});
        }
        return {};
    }

private:
    mutable QMutex m_mutex;
    mutable QSet<Text> m_seen;
};

// What lupdate extracts from the program's sources, or an empty set with
// the reason in `error`.
QSet<Text> extracted(QString &error)
{
    const QString lupdate = QStringLiteral(SNIPWARD_LUPDATE);
    const QString source = qEnvironmentVariable("SNIPWARD_SOURCE_DIR");
    QTemporaryDir out;
    QProcess p;
    p.setWorkingDirectory(source);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(lupdate, {QStringLiteral("-silent"), QStringLiteral("-I"), QStringLiteral("."), QStringLiteral("app"),
                      QStringLiteral("core"), QStringLiteral("library"), QStringLiteral("platform"),
                      QStringLiteral("settings"), QStringLiteral("ui"), QStringLiteral("-ts"),
                      out.filePath(QStringLiteral("all.ts"))});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        error = QStringLiteral("lupdate failed: ") + QString::fromLocal8Bit(p.readAll());
        return {};
    }
    QFile ts(out.filePath(QStringLiteral("all.ts")));
    if (!ts.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("lupdate wrote no file");
        return {};
    }
    QSet<Text> texts;
    QString context;
    QXmlStreamReader xml(&ts);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"name")
            context = xml.readElementText();
        else if (xml.name() == u"source")
            texts.insert({context, xml.readElementText()});
    }
    if (xml.hasError())
        error = QStringLiteral("unreadable .ts file: ") + xml.errorString();
    return texts;
}

// Runs `inside` once the modal window that `open` shows is up, then closes
// that window.
template <typename Window>
void whileModal(QWidget &main, const std::function<void()> &open, const std::function<void(Window &)> &inside = {})
{
    bool ran = false;
    QTimer::singleShot(0, &main, [&] {
        if (auto *w = main.findChild<Window *>()) {
            ran = true;
            if (inside)
                inside(*w);
            w->close();
        }
    });
    open();
    QVERIFY(ran);
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT
private slots:
    void everyTextLookedUpIsExtracted();
};

void TestTranslations::everyTextLookedUpIsExtracted()
{
    if (!QFileInfo(QStringLiteral(SNIPWARD_LUPDATE)).isExecutable())
        QSKIP("lupdate is not installed (scripts/deps.sh test installs qt6-l10n-tools)");
    QString error;
    const QSet<Text> inSources = extracted(error);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    LookupRecorder recorder;
    QCoreApplication::installTranslator(&recorder);

    // The windows as they open, and the messages of a few commands.
    {
        MainFixture f;
        f.writeLibrary({{"One", "k", "c"}});
        f.writeSetting("Top", "FALSE");
        frmMain &w = f.openShown();
        f.child<QLineEdit>("txtSearch")->setText(QStringLiteral("nowhere"));
        f.child<QPushButton>("cmdSearch")->click(); // "Search string not found!"
        f.action("mnuFilePrintCode_2")->trigger();  // the printout's texts
        f.printer.result = Failure<PrintProblem>{PrintProblem::NoPrinter, {}, {}};
        f.action("mnuFilePrintCode_2")->trigger();
        f.prompter.answers = {Prompter::AnswerOk};
        f.action("mnuEditDelete")->trigger(); // "Are you sure?"
        w.mnuFileNew_Click();
        frmEdit *editor = test::openEditor(w);
        QVERIFY(editor);
        QTest::keyClicks(editor->findChild<QWidget *>(QStringLiteral("txtTitle")), QStringLiteral("typed"));
        whileModal<frmAbout>(w, [&] { w.mnuHelpAbout_Click(); });
        whileModal<frmBreak>(w, [&] { w.mnuHelpBreak_Click(); });
        scoreCaption(1); // the caption of a point scored
        f.prompter.answers = {Prompter::AnswerNo, Prompter::AnswerNo};
        QVERIFY(w.close()); // the typed snippet, then the changes
        QCOMPARE(f.prompter.asked.size(), 5);
    }
    {
        MainFixture f;
        {
            QFile file(f.libraryPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("-04/25/99-") + QByteArray::fromHex("0900")); // no library
        }
        f.open();
        QTRY_COMPARE(f.prompter.asked.size(), 1);
        SettingsStore settings(f.settingsPath());
        frmSplash splash(settings, {});
    }
    QCoreApplication::removeTranslator(&recorder);

    const QSet<Text> seen = recorder.seen();
    QVERIFY(seen.contains({QStringLiteral("snip::Caption"), QStringLiteral("Tolvane Snipwarden")})); // the recorder works
    QStringList missing;
    for (const Text &t : seen)
        if (!inSources.contains(t))
            missing.append(t.first + QStringLiteral(": ") + t.second);
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("looked up but not extracted:\n") + missing.join(u'\n')));
}

QTEST_MAIN(TestTranslations)
#include "test_translations.moc"
