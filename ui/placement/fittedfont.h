// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Controls keep the sizes they were designed with, in twips, whatever the
// desktop's fonts: a designed text is drawn in the window's font, made
// smaller where it does not fit the room its control has for it.

#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

class QWidget;

namespace snip {

// The room a control draws its text in, as its style lays it out: a
// label's inside, a button's contents, a text box's text area (without its
// frame, its margins and its cursor).
QRect textRoom(const QWidget *control);

// A designed text and the control that shows it.
struct DesignedText
{
    const QWidget *control;
    QString text; // an access key's marker (&) is not drawn
};

// The font in the largest pixel size, from the font's own down to 7, at
// which every one of the texts fits its control's room: on one line, or
// within the room's height where wrap is set (a label that breaks its
// lines).
QFont fittedFont(const QFont &font, const QList<DesignedText> &texts, bool wrap = false);

} // namespace snip
