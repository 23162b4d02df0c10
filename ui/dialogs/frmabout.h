// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About window: who made the program, the author's addresses, the
// credits from the credits file (credits.txt beside the program), and a
// button that asks the desktop to open the author's web page.

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace snip {

class Desktop;
class Prompter;

class frmAbout : public QDialog
{
    Q_OBJECT

public:
    // Shows the text of creditsPath, read each time a window is made; the
    // prompter reports a request to open the web page that failed.
    frmAbout(QString creditsPath, Desktop &desktop, Prompter &prompter, QWidget *parent = nullptr);
    ~frmAbout() override;

    static const QSize kClientSize; // 4545 x 2655 twips

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void Form_Load();
    void Command1_Click();

    const QString m_creditsPath;
    Desktop &m_desktop;
    Prompter &m_prompter;
    QPixmap m_banner;
    QPushButton *Command1;
    QLabel *Label2;
    QPlainTextEdit *txtCredits;
};

} // namespace snip
