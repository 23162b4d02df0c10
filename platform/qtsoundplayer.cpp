// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qtsoundplayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace snip {

QtSoundPlayer::QtSoundPlayer() = default;
QtSoundPlayer::~QtSoundPlayer() = default;

void QtSoundPlayer::play(const QString &path)
{
    // QSoundEffect loads the file once and plays it without blocking; a file
    // that is missing or cannot be decoded, or a machine without sound
    // output, leaves it silent.
    if (!QFileInfo::exists(path))
        return;
    if (!m_sound || m_soundPath != path) {
        m_sound = std::make_unique<QSoundEffect>();
        m_sound->setSource(QUrl::fromLocalFile(path));
        m_soundPath = path;
    }
    m_sound->stop(); // a new point starts the sound again from the beginning
    m_sound->play();
}

} // namespace snip
