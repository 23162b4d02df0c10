// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/snippetview.h"

#include "ui/main/snippetlabel.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTextDocument>

namespace snip {

SnippetView::SnippetView(Lines lines, QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Moved through and selected by the keyboard; the mouse neither selects
    // nor takes the focus here, as on a label.
    setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::TabFocus);
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (lines == Lines::Wrapped) {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WordWrap); // a word wider than the view is cut off
    } else {
        setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    // The designed look: black on white in a single-line box, the text as
    // near the box as on a label with a border.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    document()->setDocumentMargin(2);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setBackgroundVisible(false);
}

void SnippetView::setRawText(const QString &text)
{
    m_raw = text;
    const QString shown = SnippetLabel::displayText(text);
    if (shown != toPlainText())
        setPlainText(shown);
}

void SnippetView::mousePressEvent(QMouseEvent *e)
{
    // The right button opens the window's pop-up menu (the window decides
    // which); no button moves the cursor or selects.
    if (e->button() == Qt::RightButton)
        emit rightPressed(e->globalPosition().toPoint());
    e->accept();
}

void SnippetView::mouseReleaseEvent(QMouseEvent *e) { e->accept(); }

void SnippetView::mouseDoubleClickEvent(QMouseEvent *e) { e->accept(); }

void SnippetView::contextMenuEvent(QContextMenuEvent *e)
{
    // The mouse's menu came with the press. The keyboard's (the Menu key,
    // Shift+F10) is the window's: passed on.
    if (e->reason() == QContextMenuEvent::Mouse)
        e->accept();
    else
        e->ignore();
}

} // namespace snip
