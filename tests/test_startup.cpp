// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up through the splash window, the splash switch on the "Keywords:"
// label, and the About window.

#include "settings/settingsstore.h"
#include "settings/splashsetting.h"
#include "support/fakes.h"
#include "platform/sessionplatform.h"
#include "ui/common/caption.h"
#include "ui/dialogs/frmabout.h"
#include "ui/dialogs/frmsplash.h"

#include "author.h"
#include "version.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace snip;
using snip::test::FakeDesktop;
using snip::test::FakePrompter;

namespace {

// Records the Show events a window receives.
class ShowWatcher : public QObject
{
public:
    // Counts from the moment the filter is installed, so a window must get its watcher before the
    // call that might show it.
    int shows = 0;
    // Returns false for each event, so the watched window still handles it itself and behaves as
    // it would without a watcher.
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

// Objects released with deleteLater() go only when their DeferredDelete event is handled. Sending
// that one type, for any receiver, destroys them at once, without running timers or other queued
// work in between.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One tick of the timer, as the event loop would deliver it after 1500 ms.
void tick(QTimer *timer)
{
    // QTimer emits timeout only for an event that carries its own id, hence timerId() here.
    // sendEvent() delivers directly, so slots connected directly to the timeout have run by the
    // time tick() returns.
    QTimerEvent e(timer->timerId());
    QCoreApplication::sendEvent(timer, &e);
}

// Brings both images to one format first, because QImage also counts a difference in format as
// inequality. Images of different size are unequal too, so callers crop to the same rectangle.
bool sameImage(QImage a, QImage b)
{
    return a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}

// Centred on the screen, give or take the window frame, whose size the
// program cannot know before the window is first shown.
bool isCentred(QWidget *w)
{
    // Both centres are in screen coordinates; the distance d is then held against what the frame
    // adds to the window. With a frame adding 8 pixels across and 30 down, offsets up to 9 and 31
    // pass; the extra pixel absorbs the rounding of integer centres.
    const QPoint d = w->geometry().center() - w->screen()->availableGeometry().center();
    const QSize frame = w->frameGeometry().size() - w->size();
    return std::abs(d.x()) <= frame.width() + 1 && std::abs(d.y()) <= frame.height() + 1;
}

// Shared by the test of the About label and the test of the address handed to the desktop, so both
// expect the same text.
const QString kAuthorUrl = QStringLiteral(SNIPWARD_AUTHOR_URL);
const QString kAuthorEmail = QStringLiteral(SNIPWARD_AUTHOR_EMAIL);

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the rows for the
// slot of the same name without the ending, and init() and cleanup() run around every row, not
// just once per slot.
class TestStartup : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The splash is constructed with a reference to this store, so the store has to outlive the
    // splash; cleanup() keeps that order.
    std::unique_ptr<SettingsStore> m_settings;

    // One record for each time the splash asks for the main window. The number of records matters
    // as much as their contents: a start must lead to exactly one, and a splash closed by hand to
    // none.
    struct MainCall
    {
        bool bold;
        bool splashVisible; // was the splash still on screen when the main window came?
    };
    QList<MainCall> m_mainCalls;
    // Turns null when the window is destroyed, by whatever route. That is how the tests see that a
    // splash has deleted itself, and how cleanup() knows whether one is left.
    QPointer<frmSplash> m_splash;

    // The caller gets a plain pointer and must not delete it: either the window deletes itself or
    // cleanup() does. Only the latest splash is tracked, so a test should make one at a time.
    frmSplash *makeSplash()
    {
        // The callback goes through m_splash and not through s, so it can also be called after the
        // window is gone; a vanished splash then counts as not visible.
        auto *s = new frmSplash(*m_settings, [this](bool bold) {
            m_mainCalls.append({bold, m_splash && m_splash->isVisible()});
        });
        m_splash = s;
        return s;
    }

    // No value leaves the key out of the file altogether, which is a different case from a key
    // stored with empty text.
    void storeSplash(const std::optional<QString> &value)
    {
        if (value)
            m_settings->write(keys::Splash, *value);
    }

    // The credits file beside the program, as the main window names it.
    QString creditsPath() const { return m_dir->filePath(QStringLiteral("credits.txt")); }

private slots:
    // Each test and each data row starts with a new folder, so neither a stored setting nor a
    // credits file carries over from the one before.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_settings = std::make_unique<SettingsStore>(m_dir->filePath(QStringLiteral("settings.ini")));
        m_mainCalls.clear();
    }
    void cleanup()
    {
        // The splash goes first, while the settings it refers to still exist; the folder goes
        // last, because destroying QTemporaryDir removes the files in it. If the splash has
        // already deleted itself the pointer is null and delete does nothing.
        delete m_splash.data();
        m_settings.reset();
        m_dir.reset();
    }

    // ---- pictures -------------------------------------------------------

    void pictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // One pixel wider and higher than the splash window, which splashLooks() expects to be 232
        // by 141.
        QTest::newRow("splash") << QStringLiteral(":/images/splash.png") << QSize(233, 142);
        QTest::newRow("banner") << QStringLiteral(":/images/banner.png") << QSize(234, 63);
    }
    void pictures()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage img(path);
        // An image that is missing from the resources or cannot be decoded loads as null without
        // any other sign, so this comes before the checks on its properties, and names the path on
        // failure.
        QVERIFY2(!img.isNull(), qPrintable(path));
        QCOMPARE(img.size(), size);
        QVERIFY(!img.hasAlphaChannel());
        QCOMPARE(img.depth(), 32); // 24-bit colour, held as RGB32
    }

    // ---- splash window --------------------------------------------------

    void splashShows_data()
    {
        // Each of these stored values must still show the splash. Only the exact text FALSE skips
        // it, as splashSkipped() checks: lower case or a leading blank is enough to make it
        // another value.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("absent") << std::optional<QString>();
        QTest::newRow("TRUE") << std::optional<QString>(QStringLiteral("TRUE"));
        QTest::newRow("false in lower case") << std::optional<QString>(QStringLiteral("false"));
        QTest::newRow("FALSE after a blank") << std::optional<QString>(QStringLiteral(" FALSE"));
        QTest::newRow("empty") << std::optional<QString>(QString());
    }
    void splashShows()
    {
        QFETCH(std::optional<QString>, stored);
        storeSplash(stored);
        frmSplash *s = makeSplash();
        // Found by object name, so renaming the timer in the window breaks these tests. The
        // guarded pointer lets the end of the test see the timer destroyed along with its window.
        QPointer<QTimer> timer = s->findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 1500);
        QVERIFY(timer->isActive()); // running from creation

        s->load();
        QVERIFY(s->isVisible());
        QVERIFY(m_mainCalls.isEmpty());
        QVERIFY(timer->isActive());

        // The tick closes the splash, then opens the main window, regular font.
        tick(timer);
        QCOMPARE(m_mainCalls.size(), 1);
        QCOMPARE(m_mainCalls[0].bold, false);
        // False here fixes the order: the splash has to be hidden before the callback runs, not
        // merely soon after it.
        QCOMPARE(m_mainCalls[0].splashVisible, false);
        // The window is still used after the tick, so it must not be destroyed inside its own
        // timer handler. Its deletion has to wait in the event queue until flushDeletes() lets it
        // through.
        QVERIFY(!s->isVisible());
        flushDeletes();
        QVERIFY(!m_splash);
        QVERIFY(!timer); // gone with its window: no second tick
        QCOMPARE(m_mainCalls.size(), 1);
        // Reading never writes.
        QCOMPARE(m_settings->contains(keys::Splash), stored.has_value());
    }

    void splashSkipped()
    {
        m_settings->write(keys::Splash, QStringLiteral("FALSE"));
        frmSplash *s = makeSplash();
        ShowWatcher watcher;
        // Installed before load(), because a splash that was shown and hidden again within load()
        // would look the same afterwards as one never shown. The count of Show events tells the
        // two apart.
        s->installEventFilter(&watcher);
        QPointer<QTimer> timer = s->findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer);

        s->load();
        // No tick is needed here: load() itself asks for the main window, with the bold font that
        // marks the splash as switched off.
        QCOMPARE(m_mainCalls.size(), 1);
        QCOMPARE(m_mainCalls[0].bold, true);
        // The timer runs from creation, so load() has to stop it on this path; otherwise a later
        // timeout could ask for a second main window.
        QVERIFY(!timer->isActive());
        QCOMPARE(watcher.shows, 0);
        flushDeletes();
        QVERIFY(!m_splash);
        QVERIFY(!timer);
        QCOMPARE(m_settings->read(keys::Splash, QString()), QStringLiteral("FALSE"));
    }

    // Closing the splash before its timer fires ends the start: the main window must not come
    // afterwards.
    void splashClosedByUser()
    {
        frmSplash *s = makeSplash();
        s->load();
        QVERIFY(s->isVisible());
        QPointer<QTimer> timer = s->findChild<QTimer *>(QStringLiteral("Timer1"));

        QVERIFY(s->close()); // what the close box does
        // Either outcome will do, a timer already destroyed or one merely stopped, as long as it
        // can no longer fire.
        QVERIFY(!timer || !timer->isActive());
        flushDeletes();
        QVERIFY(!m_splash);
        // Gives anything still queued its chance to run, so that a delayed request for the main
        // window would be recorded before the list is checked.
        QCoreApplication::processEvents();
        QVERIFY(m_mainCalls.isEmpty());
    }

    void splashIgnoresClicksAndKeys()
    {
        frmSplash *s = makeSplash();
        s->load();
        // This wait runs the event loop, so the splash's real timer counts on. Waits added here
        // must stay well below its 1500 ms, or the splash closes by itself and the checks below
        // fail for another reason.
        QVERIFY(QTest::qWaitForWindowExposed(s));
        QTimer *timer = s->findChild<QTimer *>(QStringLiteral("Timer1"));

        QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(100, 70));
        QTest::mouseDClick(s, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseClick(s, Qt::RightButton, {}, QPoint(200, 120));
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_A})
            QTest::keyClick(s, Qt::Key(key));
        QVERIFY(s->isVisible());
        QVERIFY(timer->isActive());
        QVERIFY(m_mainCalls.isEmpty());
    }

    void splashLooks()
    {
        frmSplash *s = makeSplash();
        s->load();
        QVERIFY(QTest::qWaitForWindowExposed(s));
        QCOMPARE(s->objectName(), QStringLiteral("frmSplash"));
        QVERIFY(isCentred(s));
        QCOMPARE(s->windowTitle(), QStringLiteral("Tolvane Snipwarden"));
        QCOMPARE(s->size(), QSize(232, 141));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(s->minimumSize(), s->maximumSize());
        const Qt::WindowFlags f = s->windowFlags();
        QVERIFY(f.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!f.testFlag(Qt::WindowMaximizeButtonHint));
        // The picture at its own size from the top-left: its last row and
        // column fall outside the window.
        const QImage picture = QImage(QStringLiteral(":/images/splash.png")).copy(0, 0, 232, 141);
        // grab() renders the window's contents without the frame, so its pixels line up with the
        // cropped picture from (0, 0).
        QImage shot = s->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Over it, the version the program is built with, in its own place.
        QCOMPARE(versionText(), QStringLiteral("Version ") + QString::fromLatin1(SNIPWARD_VERSION).section(u'.', 0, 1));
        // The area must lie inside the picture, since QImage::copy() fills whatever is outside
        // with blank pixels and the comparisons below would then say nothing about the version
        // text.
        const QRect version = frmSplash::kVersionArea;
        QVERIFY(picture.rect().contains(version));
        QVERIFY2(!sameImage(shot.copy(version), picture.copy(version)), "no version drawn");
        // Lays the bare picture back over the version area and compares the whole window. Any
        // pixel that still differs was drawn outside that area. The painter is ended first, so
        // that drawing is finished before the image is read.
        QPainter blank(&shot);
        blank.drawImage(version.topLeft(), picture.copy(version));
        blank.end();
        QVERIFY(sameImage(shot, picture));
    }

    // ---- the switch on the "Keywords:" label ------------------------------

    void toggleSplash_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("bold");
        // Only an absent key or the exact text TRUE turns to FALSE; anything else turns to TRUE.
        // So "true" in lower case, though it is not the text that skips the splash, is written as
        // TRUE by the first switch and the splash stays on.
        QTest::newRow("absent") << std::optional<QString>() << "FALSE" << true;
        QTest::newRow("TRUE") << std::optional<QString>(QStringLiteral("TRUE")) << "FALSE" << true;
        QTest::newRow("FALSE") << std::optional<QString>(QStringLiteral("FALSE")) << "TRUE" << false;
        QTest::newRow("true in lower case") << std::optional<QString>(QStringLiteral("true")) << "TRUE" << false;
        QTest::newRow("TRUE after a blank") << std::optional<QString>(QStringLiteral(" TRUE")) << "TRUE" << false;
        QTest::newRow("other text") << std::optional<QString>(QStringLiteral("maybe")) << "TRUE" << false;
    }
    void toggleSplash()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, written);
        QFETCH(bool, bold);
        storeSplash(stored);

        // The result is the new state of the label: bold when the splash is now switched off,
        // which the check through the second store confirms.
        QCOMPARE(toggleSplashSetting(*m_settings), bold);
        // Stored at once: another reader of the file sees it.
        SettingsStore again(m_dir->filePath(QStringLiteral("settings.ini")));
        QCOMPARE(again.read(keys::Splash, QString()), written);
        QCOMPARE(splashSwitchedOff(again), bold);

        // A second double-click switches back.
        QCOMPARE(toggleSplashSetting(*m_settings), !bold);
        // Back means to the opposite value, not to the original text: from "maybe" the first
        // switch writes TRUE and the second FALSE.
        QCOMPARE(m_settings->read(keys::Splash, QString()),
                 bold ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    }

    // ---- About window ---------------------------------------------------

    void aboutLayout()
    {
        FakeDesktop desktop;
        FakePrompter prompter;
        QWidget mainWindow; // in a corner: the About window still centres on the screen
        mainWindow.setGeometry(0, 0, 200, 150);
        mainWindow.show();
        frmAbout w(creditsPath(), desktop, prompter, &mainWindow);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(isCentred(&w));
        QCOMPARE(w.objectName(), QStringLiteral("frmAbout"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Tolvane Snipwarden"));
        QCOMPARE(w.size(), QSize(303, 177));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(w.isModal());

        auto *cmd = w.findChild<QPushButton *>(QStringLiteral("Command1"));
        auto *label = w.findChild<QLabel *>(QStringLiteral("Label2"));
        auto *credits = w.findChild<QPlainTextEdit *>(QStringLiteral("txtCredits"));
        // The three are looked up by object name and come back null if not found, so this check
        // has to precede their use.
        QVERIFY(cmd && label && credits);
        QCOMPARE(cmd->text(), QStringLiteral("Go There"));
        QCOMPARE(cmd->geometry(), QRect(248, 16, 41, 33));
        QCOMPARE(label->geometry(), QRect(8, 64, 257, 33));
        // Address and e-mail share one label, parted by two blanks.
        QCOMPARE(label->text(), kAuthorUrl + QStringLiteral("  ") + kAuthorEmail);
        QVERIFY(label->font().bold());
        QCOMPARE(credits->geometry(), QRect(8, 104, 289, 65));
        QVERIFY(credits->font().bold());
        QCOMPARE(credits->palette().color(QPalette::Base), QColor(255, 255, 192));
        QCOMPARE(credits->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

        // The banner at the top-left on a white window.
        const QImage shot = w.grab().toImage();
        QVERIFY(sameImage(shot.copy(0, 0, 234, 63), QImage(QStringLiteral(":/images/banner.png"))));
        // Both points avoid the controls: x = 240 is right of the banner, which ends at 233, and y
        // = 5 is above the button, which starts at 16. The point (300, 100) is right of the
        // credits box, whose last column is 296.
        QCOMPARE(shot.pixelColor(240, 5), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(300, 100), QColor(Qt::white));
    }

    void aboutCredits_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<QString>("shown");
        QTest::newRow("missing") << std::optional<QByteArray>() << QString();
        QTest::newRow("empty") << std::optional<QByteArray>(QByteArray()) << QString();
        // The bytes above 0x7F tell the encodings apart: 0x80, 0x93 and 0x94 are the euro sign and
        // curly quotes in Windows-1252 but control characters in Latin-1, and this text is not
        // valid UTF-8. Each CR LF pair becomes one line break, and the blank line stays.
        QTest::newRow("several lines, Windows-1252")
            << std::optional<QByteArray>(QByteArray("First line\r\nSecond line\r\n\r\n"
                                                    "Caf\xe9 \x93quoted\x94 \x80 5\r\nlast"))
            << QStringLiteral("First line\nSecond line\n\nCaf\u00e9 \u201cquoted\u201d \u20ac 5\nlast");
        // A line break at the very end survives too; the text is not trimmed.
        QTest::newRow("Unix line breaks") << std::optional<QByteArray>("one\ntwo\n") << QStringLiteral("one\ntwo\n");
    }
    void aboutCredits()
    {
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(QString, shown);
        const QString path = m_dir->filePath(QStringLiteral("credits.txt"));
        // Without a value no file is written, so the window finds none. The block closes the file,
        // and so flushes it, before the window reads it.
        if (file) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(*file);
        }
        FakeDesktop desktop;
        FakePrompter prompter;
        frmAbout w(creditsPath(), desktop, prompter);
        w.show();
        auto *credits = w.findChild<QPlainTextEdit *>(QStringLiteral("txtCredits"));
        QCOMPARE(credits->toPlainText(), shown);

        // The file is there afterwards, and unchanged (created empty when missing).
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file.value_or(QByteArray()));

        // Locked: typing changes nothing.
        credits->setFocus();
        // Covers adding text, deleting in both directions and breaking a line, since each could
        // get through on its own if the box were only partly locked.
        QTest::keyClicks(credits, QStringLiteral("xyz"));
        QTest::keyClick(credits, Qt::Key_Backspace);
        QTest::keyClick(credits, Qt::Key_Delete);
        QTest::keyClick(credits, Qt::Key_Return);
        QCOMPARE(credits->toPlainText(), shown);
        QVERIFY(prompter.asked.isEmpty());
    }

    void aboutRereadsCredits()
    {
        FakeDesktop desktop;
        FakePrompter prompter;
        const QString path = m_dir->filePath(QStringLiteral("credits.txt"));
        // Reads the box without showing the window, so the credits must already be loaded when the
        // constructor returns.
        auto creditsOf = [](frmAbout &w) {
            return w.findChild<QPlainTextEdit *>(QStringLiteral("txtCredits"))->toPlainText();
        };
        {
            // The first window finds no file, shows nothing and leaves an empty one behind, which
            // the next check looks for.
            frmAbout w(creditsPath(), desktop, prompter);
            QCOMPARE(creditsOf(w), QString());
        }
        QVERIFY(QFile::exists(path));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("Thanks\r\nto you");
        }
        frmAbout first(creditsPath(), desktop, prompter);
        QCOMPARE(creditsOf(first), QStringLiteral("Thanks\nto you"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("Changed");
        }
        // The first window is still alive with the old text, so this one passes only if each
        // window reads the file for itself.
        frmAbout second(creditsPath(), desktop, prompter);
        QCOMPARE(creditsOf(second), QStringLiteral("Changed"));
    }

    void aboutCreditsUnreachable()
    {
        // The program's folder is a plain file here, so credits.txt can be
        // neither read nor created, whoever runs the test.
        const QString notAFolder = m_dir->filePath(QStringLiteral("plain-file"));
        {
            // Opening for writing creates an empty file, and closing it leaves a plain file where
            // the path below expects a folder.
            QFile f(notAFolder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        FakeDesktop desktop;
        FakePrompter prompter;
        frmAbout w(notAFolder + QStringLiteral("/credits.txt"), desktop, prompter);
        w.show();
        QCOMPARE(w.findChild<QPlainTextEdit *>(QStringLiteral("txtCredits"))->toPlainText(), QString());
        // Credits that can't be read or created are no reason to disturb the user: no message
        // appears, and the window opens with an empty box.
        QVERIFY(prompter.asked.isEmpty());
        QVERIFY(w.isVisible());
    }

    // Escape closes the About window, wherever the focus is in it, as the
    // close box does; it opens no web page.
    void aboutClosesOnEscape_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("the window") << QString();
        QTest::newRow("the credits") << QStringLiteral("txtCredits");
        QTest::newRow("Go There") << QStringLiteral("Command1");
    }
    void aboutClosesOnEscape()
    {
        QFETCH(QString, focus);
        FakeDesktop desktop;
        FakePrompter prompter;
        frmAbout w(creditsPath(), desktop, prompter);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // An empty name stands for the window itself; other names are looked up among its
        // children.
        QWidget *target = focus.isEmpty() ? &w : w.findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus();
        // The key goes to the focused widget, not to the window, so the credits box and the button
        // have to let Escape pass up to the dialog.
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(desktop.urls.isEmpty());
    }

    // What a screen reader is told of the splash and the About window: the
    // splash is a window named by its caption, as the others are, and every
    // box of About has a name.
    void windowsAsScreenReadersHearThem()
    {
        frmSplash *s = makeSplash();
        s->load();
        QVERIFY(QTest::qWaitForWindowExposed(s));
        QAccessibleInterface *splash = QAccessible::queryAccessibleInterface(s);
        QVERIFY(splash);
        QCOMPARE(splash->role(), QAccessible::Window);
        QCOMPARE(splash->text(QAccessible::Name), QStringLiteral("Tolvane Snipwarden"));

        FakeDesktop desktop;
        FakePrompter prompter;
        frmAbout w(creditsPath(), desktop, prompter);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAccessibleInterface *about = QAccessible::queryAccessibleInterface(&w);
        QVERIFY(about);
        // The About window reports itself as a dialog, while the splash above must be a plain
        // window.
        QCOMPARE(about->role(), QAccessible::Dialog);
        QStringList named;
        for (int i = 0; i < about->childCount(); ++i) {
            QAccessibleInterface *child = about->child(i);
            QVERIFY(child);
            // On failure the object name is printed, because a box without an accessible name
            // could not be identified otherwise.
            QVERIFY2(!child->text(QAccessible::Name).isEmpty(), qPrintable(child->object()->objectName()));
            named.append(child->text(QAccessible::Name));
        }
        QVERIFY2(named.contains(QStringLiteral("Credits")), qPrintable(named.join(u'|')));
    }

    // Which platform the program starts on: X11 (XWayland) in a Wayland
    // session unless the user chose one; Wayland only where X11 fails.
    void sessionPlatform_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QByteArray>("platform"); // empty: left to the user's choice or Qt
        QTest::newRow("Wayland session") << QStringList{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland",
                                                        "DISPLAY=:0"}
                                         << QByteArray("xcb;wayland");
        QTest::newRow("only the session type") << QStringList{"XDG_SESSION_TYPE=wayland"} << QByteArray("xcb;wayland");
        QTest::newRow("only a Wayland display") << QStringList{"WAYLAND_DISPLAY=wayland-1"} << QByteArray("xcb;wayland");
        QTest::newRow("the user's own platform") << QStringList{"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland",
                                                                "QT_QPA_PLATFORM=wayland"}
                                                 << QByteArray();
        QTest::newRow("an empty choice is none") << QStringList{"XDG_SESSION_TYPE=wayland", "QT_QPA_PLATFORM="}
                                                 << QByteArray("xcb;wayland");
        QTest::newRow("X11 session") << QStringList{"XDG_SESSION_TYPE=x11", "DISPLAY=:0"} << QByteArray();
        QTest::newRow("no session") << QStringList{} << QByteArray();
    }
    void sessionPlatform()
    {
        QFETCH(QStringList, env);
        QFETCH(QByteArray, platform);
        // Starts out empty instead of copying the system's environment, so the session the tests
        // run in can't affect the result. Each entry is split at its first "=", so
        // "QT_QPA_PLATFORM=" becomes a variable that is set but empty.
        QProcessEnvironment e;
        for (const QString &kv : env)
            e.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
        QCOMPARE(snip::sessionPlatform(e), platform);
    }

    void goThere_data()
    {
        // The two numbers stand for failures at different times: result is returned by the request
        // itself, status arrives later, when the handler has ended. No row sets both.
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("status"); // how the desktop's handler ends; 0: well
        QTest::addColumn<QString>("message");
        const QString url = kAuthorUrl;
        QTest::newRow("request made") << 0 << 0 << QString();
        QTest::newRow("error 53") << 53 << 0
                                  << QStringLiteral("Something went wrong, but I don't know what!  Error 53");
        QTest::newRow("error 5") << 5 << 0 << QStringLiteral("Something went wrong, but I don't know what!  Error 5");
        // Told in words, as Help > Content tells of the help viewer.
        QTest::newRow("no browser") << 0 << 3
                                    << QStringLiteral("The author's web page \"%1\" could not be opened: no program "
                                                      "on this computer opens web pages (\"xdg-open\" ended with "
                                                      "status 3).\n\nInstall a web browser, for example with "
                                                      "\"sudo apt install firefox-esr\".")
                                           .arg(url);
        QTest::newRow("handler failed") << 0 << 4
                                        << QStringLiteral("The author's web page \"%1\" could not be opened: "
                                                          "\"xdg-open\" ended with status 4.")
                                               .arg(url);
    }
    void goThere()
    {
        QFETCH(int, result);
        QFETCH(int, status);
        QFETCH(QString, message);
        FakeDesktop desktop;
        desktop.urlResult = result;
        FakePrompter prompter;
        frmAbout w(creditsPath(), desktop, prompter);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
        QCOMPARE(desktop.urls, QList<QUrl>{QUrl(kAuthorUrl)});
        if (status != 0) {
            QVERIFY(prompter.asked.isEmpty()); // nothing until the handler ends
            // value(0) gives an empty default if no handler was registered, so the test fails here
            // instead of indexing an empty list on the next line.
            QVERIFY(desktop.urlFailed.value(0));
            desktop.urlFailed[0](status);
        }
        if (message.isEmpty()) {
            QVERIFY(prompter.asked.isEmpty());
        } else {
            // Exactly one message for one click, so a failure is not reported twice.
            QCOMPARE(prompter.asked.size(), 1);
            QCOMPARE(prompter.asked[0].text, message);
            QCOMPARE(prompter.asked[0].caption, programCaption());
            QCOMPARE(prompter.asked[0].buttons, Prompter::Ok);
        }
        QVERIFY(w.isVisible());
        // The page must be requested as a URL; starting a program directly would be recorded here.
        QVERIFY(desktop.starts.isEmpty());
    }
};

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
