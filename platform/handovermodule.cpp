// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/handovermodule.h"

#include <QDir>
#include <QLibrary>
#include <QObject>

namespace snip {

namespace {

using AskToShow = bool (*)(const QString &dir, int timeoutMs);
using Listen = QObject *(*)(const QString &dir, const std::function<void()> &showRequested, QObject *parent);

// The module beside the program, by its full path: no other is ever loaded.
// It stays loaded until the program ends.
QFunctionPointer resolve(const QString &programDir, const char *symbol)
{
    static QLibrary library;
    if (library.fileName().isEmpty())
        library.setFileName(QDir(programDir).absoluteFilePath(QString::fromLatin1(kHandoverModule)));
    return library.resolve(symbol);
}

} // namespace

bool askRunningCopyToShowFrom(const QString &programDir, const QString &dir, int timeoutMs)
{
    auto ask = reinterpret_cast<AskToShow>(resolve(programDir, "snipwardenAskRunningCopyToShow"));
    return ask && ask(dir, timeoutMs);
}

QObject *listenForSecondStarts(const QString &programDir, const QString &dir, std::function<void()> showRequested,
                               QObject *parent)
{
    auto listen = reinterpret_cast<Listen>(resolve(programDir, "snipwardenListenForSecondStarts"));
    return listen ? listen(dir, showRequested, parent) : nullptr;
}

} // namespace snip
