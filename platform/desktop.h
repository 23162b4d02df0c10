// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few services the program asks of the desktop, behind one small
// interface so that tests can stand in for them.

#include "platform/soundplayer.h"

#include <QString>
#include <functional>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace snip {

class Desktop
{
public:
    virtual ~Desktop() = default;

    // Keeps a top-level window above all others, or releases it, without
    // moving, resizing or hiding it.
    virtual void setAlwaysOnTop(QWidget *window, bool on) = 0;

    // Starts a program on its own, without waiting. The arguments go to it
    // as they are, never through a shell. False when it could not be started.
    // When the program later ends with a status other than 0 (or crashes:
    // status -1), failed is called with that status on the user-interface
    // thread. The program goes on running when this one ends.
    using ProgramFailed = std::function<void(int status)>;
    virtual bool startProgram(const QString &program, const QStringList &arguments,
                              ProgramFailed failed = {}) = 0;

    // Asks the desktop to open an address with its default handler, without
    // waiting. Returns 0 when the request was made, or an error number when
    // it could not be made at all. When the handler later ends with a
    // failing status (xdg-open: 3 when no program on this computer opens
    // such addresses), failed is called with it, as for startProgram.
    virtual int openUrl(const QUrl &url, ProgramFailed failed = {}) = 0;

    // What plays the program's sounds (SoundPlayer::play).
    virtual SoundPlayer &sound() = 0;
};

} // namespace snip
