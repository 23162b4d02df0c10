// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop services on the Linux desktop, through Qt.

#include "platform/desktop.h"
#include "platform/soundplayer.h"

#include <memory>

namespace snip {

class QtDesktop : public Desktop
{
public:
    // Sounds go to player; with none they play nothing.
    explicit QtDesktop(std::unique_ptr<SoundPlayer> player = nullptr);
    ~QtDesktop() override;
    void setAlwaysOnTop(QWidget *window, bool on) override;
    bool startProgram(const QString &program, const QStringList &arguments, ProgramFailed failed = {}) override;
    int openUrl(const QUrl &url, ProgramFailed failed = {}) override;
    SoundPlayer &sound() override;

private:
    std::unique_ptr<SoundPlayer> m_player;
};

} // namespace snip
