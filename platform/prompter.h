// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every question and message the program shows goes through the Prompter,
// so that tests can answer them.

#include <QString>

class QWidget;

namespace snip {

class Prompter
{
public:
    enum Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum Answer { AnswerOk, AnswerCancel, AnswerYes, AnswerNo };
    enum Icon { NoIcon, Warning, Critical };

    virtual ~Prompter() = default;
    // Shows a modal message box; defaultAnswer names the default button.
    virtual Answer ask(QWidget *parent, const QString &text, const QString &caption,
                       Buttons buttons, Answer defaultAnswer, Icon icon = NoIcon) = 0;

    void tell(QWidget *parent, const QString &text, const QString &caption, Icon icon = NoIcon)
    {
        ask(parent, text, caption, Ok, AnswerOk, icon);
    }
};

} // namespace snip
