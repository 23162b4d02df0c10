// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About window: who made the program, the author's addresses, the
// credits from credits.txt beside the program, and a button that opens the
// author's web page.

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace snip {

struct AppContext;

// The text of credits.txt in the given folder, read as Windows-1252. A
// missing file is created there, empty. A file that can neither be read nor
// created gives an empty text.
QString readCredits(const QString &programDir);

// The message shown when the request to open the web page fails.
QString goThereErrorText(int error);

class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(AppContext &ctx, QWidget *parent = nullptr);
    ~frmAbout() override;

    static const QSize kClientSize; // 4545 x 2655 twips

protected:
    void paintEvent(QPaintEvent *event) override;
    // Escape has no job here: only the close box closes the window.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Form_Load();
    void Command1_Click();

    AppContext &m_ctx;
    QPixmap m_banner;
    QPushButton *Command1;
    QLabel *Label2;
    QPlainTextEdit *txtCredits;
};

} // namespace snip
