// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/messageboxprompter.h"

#include <QMessageBox>

namespace snip {

// Shows one modal message box and blocks in its event loop until the user answers, translating the
// Prompter's button set and default answer into Qt's values beforehand and the clicked button back
// afterwards.
Prompter::Answer MessageBoxPrompter::ask(QWidget *parent, const QString &text, const QString &caption,
                                         Buttons buttons, Answer defaultAnswer, Icon icon)
{
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    // Qt's default format guesses, so text that looks like HTML would be rendered as markup.
    box.setTextFormat(Qt::PlainText);
    box.setIcon(icon == Warning ? QMessageBox::Warning : icon == Critical ? QMessageBox::Critical
                                                                          : QMessageBox::NoIcon);
    QMessageBox::StandardButtons set;
    switch (buttons) {
    case Ok: set = QMessageBox::Ok; break;
    case OkCancel: set = QMessageBox::Ok | QMessageBox::Cancel; break;
    case YesNo: set = QMessageBox::Yes | QMessageBox::No; break;
    case YesNoCancel: set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    }
    box.setStandardButtons(set);
    auto toButton = [](Answer a) {
        switch (a) {
        case AnswerOk: return QMessageBox::Ok;
        case AnswerCancel: return QMessageBox::Cancel;
        case AnswerYes: return QMessageBox::Yes;
        case AnswerNo: return QMessageBox::No;
        }
        return QMessageBox::Ok;
    };
    // Must follow setStandardButtons: Qt looks the default up among the buttons already in the box
    // and ignores one that isn't there.
    box.setDefaultButton(toButton(defaultAnswer));
    if (set.testFlag(QMessageBox::Cancel))
        box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Ok: return AnswerOk;
    case QMessageBox::Yes: return AnswerYes;
    case QMessageBox::No: return AnswerNo;
    // Cancel arrives here, as does any other result; a box with only OK still reports AnswerOk.
    default: return buttons == Ok ? AnswerOk : AnswerCancel;
    }
}

} // namespace snip
