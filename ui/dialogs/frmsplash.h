// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The splash window: the program's first window. It hands over to the main
// window at once when the user has switched it off, or after 1.5 seconds.

#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <functional>

class QTimer;

namespace snip {

class SettingsStore;

class frmSplash : public QWidget
{
    Q_OBJECT

public:
    // showMain shows the main window; its argument tells it to make its
    // "Keywords:" label bold (true only when the splash is skipped).
    frmSplash(SettingsStore &settings, std::function<void(bool keyCaptionBold)> showMain,
              QWidget *parent = nullptr);
    ~frmSplash() override;

    // The window's Load handler: either hands over to the main window at once
    // and closes unseen, or shows the splash until Timer1 ticks.
    void load();

    static const QSize kClientSize; // 3480 x 2115 twips
    // Where the version is drawn over the picture (pixels).
    static constexpr QRect kVersionArea{160, 121, 66, 20};

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Timer1_Timer();

    SettingsStore &m_settings;
    std::function<void(bool)> m_showMain;
    QTimer *Timer1;
    QPixmap m_picture;
};

} // namespace snip
