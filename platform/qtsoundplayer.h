// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sound through Qt Multimedia.

#include "platform/soundplayer.h"

#include <memory>

class QSoundEffect;

namespace snip {

class QtSoundPlayer : public SoundPlayer
{
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;
    void play(const QString &path) override;

private:
    std::unique_ptr<QSoundEffect> m_sound;
    QString m_soundPath;
};

} // namespace snip
