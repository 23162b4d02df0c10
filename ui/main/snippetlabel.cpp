// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/snippetlabel.h"

#include <QMouseEvent>

namespace snip {

// Holds a snippet's text as stored and gives QLabel a copy with plain line feeds to draw. A right
// press and a left double click go out as signals before QLabel gets the event.
SnippetLabel::SnippetLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
}

QString SnippetLabel::displayText(const QString &raw)
{
    if (!raw.contains(u'\r'))
        return raw;
    QString out = raw;
    // The pairs go first: the other way round, "a\r\nb" would become a, two line feeds and b, and
    // show an empty line.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

void SnippetLabel::setRawText(const QString &text)
{
    m_raw = text;
    setText(displayText(text));
}

void SnippetLabel::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton)
        emit rightPressed(e->globalPosition().toPoint());
    QLabel::mousePressEvent(e);
}

void SnippetLabel::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        emit doubleClicked();
    QLabel::mouseDoubleClickEvent(e);
}

} // namespace snip
