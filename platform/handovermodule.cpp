// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/handovermodule.h"

#include "platform/programmodule.h"

namespace snip {

namespace {

using AskToShow = bool (*)(const QString &dir, int timeoutMs);
using Listen = QObject *(*)(const QString &dir, const std::function<void()> &showRequested, QObject *parent);

QFunctionPointer resolve(const QString &programDir, const char *symbol)
{
    // Built once, by the first call: the programDir of that call fixes the module for both
    // functions below, and a later call with another folder still uses it.
    static ProgramModule module(programDir, kHandoverModule);
    return module.resolve(symbol);
}

} // namespace

bool handOverToRunningCopy(const QString &programDir, int timeoutMs)
{
    auto ask = reinterpret_cast<AskToShow>(resolve(programDir, "snipwardenAskRunningCopyToShow"));
    // A function that was not found gives the same false as a copy that did not answer, so the
    // caller cannot tell them apart.
    return ask && ask(programDir, timeoutMs);
}

QObject *listenForSecondStarts(const QString &programDir, std::function<void()> showRequested, QObject *parent)
{
    auto listen = reinterpret_cast<Listen>(resolve(programDir, "snipwardenListenForSecondStarts"));
    return listen ? listen(programDir, showRequested, parent) : nullptr;
}

} // namespace snip
