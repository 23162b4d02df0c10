// SPDX-License-Identifier: GPL-3.0-or-later
// Every designed text fits its designed control at the desktop's fonts:
// each caption of each window (the main window, the editor, About, the
// game), measured with the font the control draws it in, fits the room the
// control has for it, on one line (two where the label breaks its lines),
// and the captions of one row sit level with each other.

#include "support/mainfixture.h"
#include "ui/dialogs/frmabout.h"
#include "ui/game/frmbreak.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>

using namespace snip;
using namespace snip::test;

namespace {

// What a text looks like on the screen: an access key's marker not drawn.
QString drawn(QString text)
{
    static const QRegularExpression marker(QStringLiteral("&(.)"));
    return text.replace(marker, QStringLiteral("\\1"));
}

// The room a control draws its text in, as its style lays it out.
QRect roomFor(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return label->contentsRect();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        opt.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    }
    if (const auto *box = qobject_cast<const QLineEdit *>(w)) {
        QStyleOptionFrame opt;
        opt.initFrom(box);
        opt.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, box);
        // A line edit keeps 2 pixels each side of its text and 1 above and
        // below (Qt's own margins), and its cursor takes one more.
        return box->style()->subElementRect(QStyle::SE_LineEditContents, &opt, box).marginsRemoved(
            box->textMargins() + QMargins(2, 1, 3, 1));
    }
    return {};
}

QString textOf(const QWidget *w)
{
    if (const auto *label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(w))
        return drawn(button->text());
    if (const auto *box = qobject_cast<const QLineEdit *>(w))
        return box->text();
    return {};
}

// Each captioned control of the window: its text fits its room.
void checkCaptionsFit(const QWidget *window, const QStringList &controls)
{
    for (const QString &name : controls) {
        const QWidget *w = window->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        const QString text = textOf(w);
        QVERIFY2(!text.isEmpty(), qPrintable(name));
        const QRect room = roomFor(w);
        const QFontMetrics fm(w->font());
        const auto *label = qobject_cast<const QLabel *>(w);
        const QRect needs = label && label->wordWrap()
            ? fm.boundingRect(room, Qt::TextWordWrap | label->alignment(), text)
            : QRect(room.topLeft(), QSize(fm.horizontalAdvance(text), fm.height()));
        QVERIFY2(needs.width() <= room.width() && needs.height() <= room.height(),
                 qPrintable(QStringLiteral("%1: \"%2\" needs %3 x %4 pixels in %5 at %6 px; it has %7 x %8")
                                .arg(name, text)
                                .arg(needs.width())
                                .arg(needs.height())
                                .arg(QFontInfo(w->font()).family())
                                .arg(QFontInfo(w->font()).pixelSize())
                                .arg(room.width())
                                .arg(room.height())));
    }
}

} // namespace

class TestCaptions : public QObject
{
    Q_OBJECT
private slots:
    void mainWindow_data();
    void mainWindow();
    void editor();
    void about();
    void game();
};

void TestCaptions::mainWindow_data()
{
    QTest::addColumn<bool>("bold");
    QTest::newRow("splash on") << false;
    QTest::newRow("splash off: Keywords: in bold") << true;
}

void TestCaptions::mainWindow()
{
    QFETCH(bool, bold);
    MainFixture f;
    f.writeLibrary({{"Alpha", "sort list", "int a;"}});
    frmMain &w = f.openShown();
    w.setKeyCaptionBold(bold);
    checkCaptionsFit(&w, {"lblKeyCaption", "cmdSearch", "txtSearch"});

    // "Keywords:" reads in the font of the keywords it names, level with
    // them; so do the search row's texts.
    const auto *caption = f.child<QLabel>("lblKeyCaption");
    QVERIFY(caption->font().bold() == bold);
    const auto centre = [](const QWidget *c, const QFont &font, int textTop) {
        return c->mapTo(c->window(), QPoint(0, textTop)).y() + QFontMetrics(font).height() / 2.0;
    };
    const auto *keys = f.child<QPlainTextEdit>("lblKey");
    const int keysTop = keys->viewport()->mapTo(keys, QPoint()).y() + int(keys->document()->documentMargin());
    QCOMPARE(QFontInfo(keys->font()).pixelSize(), QFontInfo(f.child<QWidget>("txtSearch")->font()).pixelSize());
    if (!bold)
        QCOMPARE(QFontInfo(caption->font()).pixelSize(), QFontInfo(keys->font()).pixelSize());
    const QFontMetrics cm(caption->font());
    const int captionTop = caption->contentsRect().top() + (caption->alignment() & Qt::AlignVCenter
                                                                  ? (caption->contentsRect().height() - cm.height()) / 2
                                                                  : 0);
    QVERIFY2(qAbs(centre(caption, caption->font(), captionTop) - centre(keys, keys->font(), keysTop)) <= 1.0,
             qPrintable(QStringLiteral("caption %1, keywords %2")
                            .arg(centre(caption, caption->font(), captionTop))
                            .arg(centre(keys, keys->font(), keysTop))));
}

void TestCaptions::editor()
{
    MainFixture f;
    frmMain &w = f.openShown();
    w.mnuFileNew_Click();
    frmEdit *e = openEditor(w);
    QVERIFY(e);
    checkCaptionsFit(e, {"Label1", "Label2", "Label3", "cmdSave", "cmdCancel"});
    e->close();
}

void TestCaptions::about()
{
    MainFixture f;
    frmAbout about(f.dir.filePath("credits.txt"), f.desktop, f.prompter);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    checkCaptionsFit(&about, {"Command1", "Label2"});
}

void TestCaptions::game()
{
    MainFixture f;
    frmBreak game(f.desktop.sound(), f.dir.filePath("score.wav"));
    game.findChild<QTimer *>(QStringLiteral("Timer1"))->stop();
    game.show();
    QVERIFY(QTest::qWaitForWindowExposed(&game));
    checkCaptionsFit(&game, {"lblScore"});
}

QTEST_MAIN(TestCaptions)
#include "test_captions.moc"
