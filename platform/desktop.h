// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The few services the program asks of the desktop, behind one small
// interface so that tests can stand in for them.

#include <QString>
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
    virtual bool startDetached(const QString &program, const QStringList &arguments) = 0;

    // Asks the desktop to open an address with its default handler, without
    // waiting. Returns 0 when the request was made, or an error number when
    // it could not be made at all.
    virtual int openUrl(const QUrl &url) = 0;

    // Plays a sound file in the background, replacing one still playing.
    // Never waits; a missing or unplayable file plays nothing.
    virtual void playSound(const QString &path) = 0;
};

} // namespace snip
