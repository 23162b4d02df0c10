// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/game/frmbreak.h"

#include "platform/soundplayer.h"
#include "ui/placement/twips.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

namespace snip {
namespace {

// Turns timer ticks and mouse events into calls to the game rules, which compute in twips, and
// shows the results as pixel positions of child widgets. m_ball and m_box hold the real state, and
// the widgets are placed from them, so rounding to pixels does not add up from tick to tick.
// During a drag only the outline follows the pointer; the release ends the drag and lets the rules
// decide where the box goes. The tick and the resize work with the window's outer size, the drop
// with its client area.
float twips(qreal pixels)
{
    return static_cast<float>(pixels * kTwipsPerPixel);
}

// A circle with an opaque red interior and a thin black outline; it takes
// no mouse input, so clicks and drops fall through to what lies beneath.
class BallShape : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(255, 0, 0));
        // The pen is centred on the path, so half a pixel is taken off each side to keep the
        // outline within the widget: at 17 pixels wide the path runs from 0.5 to 16.5 and the
        // stroke covers 0 to 17.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// The outline drawn under the pointer while the box is dragged.
class DragOutline : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

} // namespace

frmBreak::frmBreak(SoundPlayer &sound, QString soundFile, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
    , m_sound(sound)
    , m_soundFile(std::move(soundFile))
    , m_random(clockRandom())
{
    setObjectName(QStringLiteral("frmBreak"));
    setWindowTitle(tr("Tolvane \"Take a Break\""));
    setSizeGripEnabled(false);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(pal);
    setAutoFillBackground(true);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(gamedesign::timerInterval);
    connect(Timer1, &QTimer::timeout, this, &frmBreak::Timer1_Timer);

    Box = new QLabel(this);
    Box->setObjectName(QStringLiteral("Box"));
    Box->setAccessibleName(tr("Playing field"));
    Box->setFrameStyle(QFrame::Box | QFrame::Plain);
    Box->setLineWidth(1);
    {
        QPalette p = Box->palette();
        p.setColor(QPalette::Window, QColor(0, 255, 255));
        p.setColor(QPalette::WindowText, Qt::black);
        Box->setPalette(p);
    }
    Box->setAutoFillBackground(true);
    Box->installEventFilter(this);

    // Created after Box and so stacked above it; dropTargetAt relies on this when it tests the
    // label first.
    lblScore = new QLabel(initialScoreCaption(), this);
    lblScore->setObjectName(QStringLiteral("lblScore"));
    lblScore->setAlignment(Qt::AlignCenter);
    lblScore->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblScore->setLineWidth(1);
    lblScore->setAutoFillBackground(false);
    lblScore->setGeometry(gamedesign::scoreLabel.toPixels());

    Ball = new BallShape(this);
    Ball->setObjectName(QStringLiteral("Ball"));
    Ball->setAccessibleName(tr("Ball"));
    Ball->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The ball's size is set only here; placeBall just moves it.
    Ball->resize(m_ball.toPixels().size());

    m_dragOutline = new DragOutline(this);
    m_dragOutline->setObjectName(QStringLiteral("BoxDragOutline"));
    // Screen readers list it with the window's other parts, shown or not.
    m_dragOutline->setAccessibleName(tr("Box outline"));
    m_dragOutline->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dragOutline->hide();

    // The ball is drawn in front of the box and the score label.
    Ball->raise();
    m_dragOutline->raise();

    placeBox();
    placeBall();
    // The children must exist by now: a resize event leads to placeBox, which uses Box.
    setGeometry(gamedesign::window.toPixels());

    Timer1->start();
}

frmBreak::~frmBreak()
{
    Timer1->stop();
}

// Takes effect at the next tick. The source's next must be callable, as gameTick calls it
// untested; reseed may be empty.
void frmBreak::setRandomSource(RandomSource random)
{
    m_random = std::move(random);
}

float frmBreak::outerWidth() const
{
    return twips(frameGeometry().width());
}

float frmBreak::outerHeight() const
{
    return twips(frameGeometry().height());
}

void frmBreak::Timer1_Timer()
{
    // gameTick updates the counters but not the rectangles, so the new position is stored here. On
    // the first tick at the designed size the ball goes from 1680, 1560 to 1730, 1610; its right
    // edge, 1985, is past the box's 1695, so nothing is scored.
    const TickResult r = gameTick(m_counters, m_ball, m_box, outerWidth(), outerHeight(), m_random);
    m_ball.left = r.ballLeft;
    m_ball.top = r.ballTop;
    placeBall();
    if (r.scored) {
        lblScore->setText(r.caption);
        m_sound.play(m_soundFile);
    }
}

bool frmBreak::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != Box)
        return QDialog::eventFilter(watched, event);

    // The box keeps the mouse from the press to the release, so every move
    // and the release come here, wherever the pointer goes.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double-click in place of the second press, so without this case a quick second
    // grab would start no drag.
    case QEvent::MouseButtonDblClick: {
        const auto *me = static_cast<QMouseEvent *>(event);
        Box_MouseDown(twips(me->position().x()), twips(me->position().y()));
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragging)
            break;
        const auto *me = static_cast<QMouseEvent *>(event);
        const QPointF at = Box->mapTo(this, me->position());
        // The same subtraction as in droppedBox, so the outline shows where the box would land.
        m_dragOutline->move(QPoint(toPixels(twips(at.x()) - xShift), toPixels(twips(at.y()) - yShift)));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        // A release that comes after done() has ended the drag moves nothing.
        if (!m_dragging)
            break;
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->buttons() != Qt::NoButton)
            return true; // the drag lasts while any button is held
        const QPointF at = Box->mapTo(this, me->position());
        // endDrag leaves xShift and yShift alone; the drop on the next line still needs them.
        endDrag();
        Form_DragDrop(twips(at.x()), twips(at.y()));
        return true;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void frmBreak::Box_MouseDown(float x, float y)
{
    xShift = x;
    yShift = y;
    m_dragging = true;
    m_dragOutline->setGeometry(Box->geometry());
    m_dragOutline->show();
    m_dragOutline->raise();
}

void frmBreak::Form_DragDrop(float x, float y)
{
    // Tested against the box's old place, so short drags leave it there. Grabbed 20 twips from its
    // left edge at 1080 and dropped level at x 1500, it stays, as 1500 is still inside 1080 to
    // 1695; dropped at 2000, its left becomes 1980.
    const DropTarget target = dropTargetAt(x, y, m_box, gamedesign::scoreLabel, twips(width()), twips(height()));
    m_box = droppedBox(m_box, target, x, y, xShift, yShift);
    placeBox();
}

void frmBreak::endDrag()
{
    m_dragging = false;
    m_dragOutline->hide();
}

void frmBreak::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    Form_Resize();
}

void frmBreak::Form_Resize()
{
    // With the box's top at 1200, an outer height of 1100 sends it to 0, while exactly 1200 leaves
    // it.
    m_box = resizedBox(m_box, outerWidth(), outerHeight());
    placeBox();
}

void frmBreak::done(int result)
{
    // The object can outlive its closing, so the timer is stopped here and not only in the
    // destructor.
    Timer1->stop();
    endDrag();
    QDialog::done(result);
}

void frmBreak::placeBox()
{
    Box->setGeometry(m_box.toPixels());
}

void frmBreak::placeBall()
{
    Ball->move(m_ball.toPixels().topLeft());
}

} // namespace snip
