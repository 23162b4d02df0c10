// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A label that shows a snippet's text literally: every character as stored,
// an ampersand as an ampersand, CR LF as a line break.

#include <QLabel>

namespace snip {

class SnippetLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SnippetLabel(QWidget *parent = nullptr);

    // The text exactly as stored (the display turns CR LF into line breaks).
    void setRawText(const QString &text);
    const QString &rawText() const { return m_raw; }

    // The text as drawn.
    static QString displayText(const QString &raw);

signals:
    void rightPressed(const QPoint &globalPos);
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;

private:
    QString m_raw;
};

} // namespace snip
