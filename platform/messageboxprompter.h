// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's questions and messages as the desktop's message boxes.

#include "platform/prompter.h"

namespace snip {

// The text as a message box shows it: a file's path in quotes ("/...")
// stays on one line, its characters joined by U+2060 WORD JOINER, so that
// the box breaks its lines between words only.
QString keepPathsWhole(const QString &text);

class MessageBoxPrompter : public Prompter
{
public:
    Answer ask(QWidget *parent, const QString &text, const QString &caption,
               Buttons buttons, Answer defaultAnswer, Icon icon = NoIcon) override;
};

} // namespace snip
