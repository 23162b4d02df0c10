// SPDX-License-Identifier: GPL-3.0-or-later
// The entry points of libsnipwarden-handover.so (see handovermodule.h).

#include "platform/runningcopy.h"

#include <QtGlobal>

// Exports the hand-over under unmangled names, which handovermodule.cpp looks up as strings. Its
// casts check nothing, so a changed signature here must be changed in its function types too.
extern "C" Q_DECL_EXPORT bool snipwardenAskRunningCopyToShow(const QString &dir, int timeoutMs)
{
    return snip::askRunningCopyToShow(dir, timeoutMs);
}

extern "C" Q_DECL_EXPORT QObject *snipwardenListenForSecondStarts(const QString &dir,
                                                                  const std::function<void()> &showRequested,
                                                                  QObject *parent)
{
    auto *listener = new snip::RunningCopyListener(showRequested, parent);
    if (listener->listen(dir))
        return listener;
    // Deleting it also detaches it from parent.
    delete listener;
    return nullptr;
}
