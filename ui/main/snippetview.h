// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The code and the keywords of the selected snippet: shown literally, every
// character as stored (CR LF as a line break), on white in a thin black
// box, with no scroll bars, and what does not fit cut off at the box's
// edges. The user cannot change the text. By the keyboard (Tab, after the
// search box) the view takes the focus: the arrow keys and Page Up and Down
// move through the text and scroll it, Shift with them selects, and screen
// readers read the text through its text interface.

#include <QPlainTextEdit>

namespace snip {

class SnippetView : public QPlainTextEdit
{
    Q_OBJECT
public:
    enum class Lines { Wrapped, AsStored };
    // Wrapped: lines break at the text's line breaks and at word boundaries
    // where a line is wider than the view (the code); AsStored: at the
    // text's line breaks only (the keywords).
    explicit SnippetView(Lines lines, QWidget *parent = nullptr);

    // The text exactly as stored; shown from its start.
    void setRawText(const QString &text);
    const QString &rawText() const { return m_raw; }

    // The text as shown.
    QString text() const { return toPlainText(); }

signals:
    // The right mouse button went down over the view.
    void rightPressed(const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    QString m_raw;
};

} // namespace snip
