// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's questions and messages as the desktop's message boxes. The
// text is shown as plain text, exactly as given: a path in it that is
// selected and copied (or read out by a screen reader) is the real path.

#include "platform/prompter.h"

namespace snip {

class MessageBoxPrompter : public Prompter
{
public:
    Answer ask(QWidget *parent, const QString &text, const QString &caption,
               Buttons buttons, Answer defaultAnswer, Icon icon = NoIcon) override;
};

} // namespace snip
