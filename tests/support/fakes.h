// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stand-ins for the desktop, the printer and the message boxes in tests.

#include "platform/desktop.h"
#include "platform/printer.h"
#include "platform/prompter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>

namespace snip::test {

class FakeDesktop : public Desktop
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
        ProgramFailed failed; // what the program's end with a failing status calls
    };
    QList<QPair<QWidget *, bool>> topCalls;
    QList<Start> starts;
    QList<QUrl> urls;
    QList<ProgramFailed> urlFailed; // what the handler's end with a failing status calls, per address
    QStringList sounds;
    bool startResult = true;
    int urlResult = 0;

    void setAlwaysOnTop(QWidget *window, bool on) override { topCalls.append({window, on}); }
    bool startProgram(const QString &program, const QStringList &arguments, ProgramFailed failed = {}) override
    {
        starts.append({program, arguments, std::move(failed)});
        return startResult;
    }
    int openUrl(const QUrl &url, ProgramFailed failed = {}) override
    {
        urls.append(url);
        urlFailed.append(std::move(failed));
        return urlResult;
    }
    SoundPlayer &sound() override { return m_sound; }

private:
    // Adds each sound played to sounds.
    class SoundRecorder : public SoundPlayer
    {
    public:
        explicit SoundRecorder(QStringList &played) : m_played(played) {}
        void play(const QString &path) override { m_played.append(path); }

    private:
        QStringList &m_played;
    };
    SoundRecorder m_sound{sounds};
};

// Records every document instead of printing it.
class FakePrinter : public Printer
{
public:
    QList<PrintDocument> printed;
    PrintOutcome result; // what every print answers

    PrintOutcome print(const PrintDocument &doc) override
    {
        printed.append(doc);
        return result;
    }
};

// A printer for tests that print nothing.
inline FakePrinter &unusedPrinter()
{
    static FakePrinter printer;
    return printer;
}

// Answers message boxes from a queue and records what was asked.
class FakePrompter : public Prompter
{
public:
    struct Asked
    {
        QString text, caption;
        Buttons buttons;
        Answer defaultAnswer;
    };
    QList<Asked> asked;
    std::deque<Answer> answers; // answered in order; OK (or Cancel) when empty
    std::function<void()> whileAsking; // runs while a question is up (a real one runs the event loop)

    Answer ask(QWidget *, const QString &text, const QString &caption, Buttons buttons,
               Answer defaultAnswer, Icon = NoIcon) override
    {
        asked.append({text, caption, buttons, defaultAnswer});
        if (whileAsking)
            whileAsking();
        if (!answers.empty()) {
            const Answer a = answers.front();
            answers.pop_front();
            return a;
        }
        return buttons == Ok ? AnswerOk : AnswerCancel;
    }
};

} // namespace snip::test
