// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Playing a sound file in the background.

#include <QString>

namespace snip {

class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // Plays the file, replacing a sound still playing. Never waits; a
    // missing or unplayable file plays nothing.
    virtual void play(const QString &path) = 0;
};

} // namespace snip
