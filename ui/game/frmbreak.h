// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Take a Break window: a red ball bounces about at random speeds, the
// user drags a cyan box, and every tick with the ball wholly inside the box
// scores a point and plays the sound file it was given (score.wav beside
// the program).
//
// Opened modally:  frmBreak w(sound, soundFile, this); w.exec();
// Each window is one game; a new one starts again from the design.

#include "ui/game/gamelogic.h"

#include <QDialog>
#include <QString>

class QLabel;
class QTimer;

namespace snip {

class SoundPlayer;

class frmBreak : public QDialog
{
    Q_OBJECT

public:
    frmBreak(SoundPlayer &sound, QString soundFile, QWidget *parent = nullptr);
    ~frmBreak() override;

    // Replaces the clock-seeded generator, e.g. with fixed numbers.
    void setRandomSource(RandomSource random);

    // The game's own state, in twips.
    TwipsRect ballRect() const { return m_ball; }
    TwipsRect boxRect() const { return m_box; }
    const GameCounters &counters() const { return m_counters; }

    // The window's full size, frame included, in twips.
    float outerWidth() const;
    float outerHeight() const;

public slots:
    // One game tick; Timer1 calls it every 25 ms.
    void Timer1_Timer();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void done(int result) override;

private:
    void Box_MouseDown(float x, float y);
    void Form_DragDrop(float x, float y);
    void Form_Resize();
    void endDrag();
    void placeBox();
    void placeBall();

    SoundPlayer &m_sound;
    const QString m_soundFile;
    RandomSource m_random;
    GameCounters m_counters;
    TwipsRect m_ball = gamedesign::ball;
    TwipsRect m_box = gamedesign::box;
    float xShift = 0;
    float yShift = 0;
    bool m_dragging = false;

    QTimer *Timer1 = nullptr;
    QLabel *Box = nullptr;
    QLabel *lblScore = nullptr;
    QWidget *Ball = nullptr;
    QWidget *m_dragOutline = nullptr; // the box's outline under the pointer while dragging
};

} // namespace snip
