// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/frmsplash.h"

#include "settings/splashsetting.h"
#include "ui/common/caption.h"
#include "ui/placement/twips.h"
#include "ui/placement/windowplacement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QPainter>
#include <QTimer>

namespace snip {

namespace {
constexpr int kSplashMilliseconds = 1500;

// Screen readers are told of a plain widget as a filler. The splash is a
// window of its own, announced as one and named by its caption, as the
// other windows are.
QAccessibleInterface *splashAccessible(const QString &className, QObject *object)
{
    if (className != QLatin1String(frmSplash::staticMetaObject.className()))
        return nullptr;
    auto *splash = qobject_cast<frmSplash *>(object);
    return splash ? new QAccessibleWidget(splash, QAccessible::Window) : nullptr;
}
} // namespace

const QSize frmSplash::kClientSize{toPixels(3480), toPixels(2115)};

frmSplash::frmSplash(SettingsStore &settings, std::function<void(bool)> showMain, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_settings(settings),
      m_showMain(std::move(showMain)),
      Timer1(new QTimer(this))
{
    static const bool accessibleAsWindow = [] {
        QAccessible::installFactory(splashAccessible);
        return true;
    }();
    Q_UNUSED(accessibleAsWindow);
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setWindowTitle(programCaption());
    setFixedSize(kClientSize);
    setFocusPolicy(Qt::NoFocus);

    // The timer runs from the moment the window exists; its one tick ends
    // the splash.
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kSplashMilliseconds);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::Timer1_Timer);
    Timer1->start();
}

frmSplash::~frmSplash() = default;

void frmSplash::load()
{
    if (splashSwitchedOff(m_settings)) {
        // Stopped first: the main window's load may show a message box, and
        // the splash must not tick while it waits.
        Timer1->stop();
        if (m_showMain)
            m_showMain(true);
        close();
        return;
    }
    // The picture is decoded only for a splash that shows.
    m_picture.load(QStringLiteral(":/images/splash.png"));
    snip::centreOnScreen(this);
    show();
}

void frmSplash::Timer1_Timer()
{
    // Close first, so that the main window loads after the splash is gone.
    // The window is deleted later, from the event loop; keep the call apart.
    const auto showMain = m_showMain;
    close();
    if (showMain)
        showMain(false);
}

void frmSplash::closeEvent(QCloseEvent *event)
{
    // Closed by its close box before the tick: the main window never opens.
    Timer1->stop();
    QWidget::closeEvent(event);
}

void frmSplash::paintEvent(QPaintEvent *)
{
    // The picture at its own size from the top-left corner; what does not
    // fit the client area is cut off.
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.drawPixmap(0, 0, m_picture);
    // The version, in the band below the picture's gold line, right-aligned
    // as a light grey text: the picture has no version of its own.
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(QColor(221, 225, 228));
    p.drawText(kVersionArea, Qt::AlignRight | Qt::AlignVCenter, versionText());
}

} // namespace snip
