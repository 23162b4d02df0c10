// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's questions and messages as the desktop's message boxes.

#include "platform/prompter.h"

namespace snip {

class MessageBoxPrompter : public Prompter
{
public:
    Answer ask(QWidget *parent, const QString &text, const QString &caption,
               Buttons buttons, Answer defaultAnswer, Icon icon = NoIcon) override;
};

} // namespace snip
