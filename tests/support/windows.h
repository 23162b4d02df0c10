// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What tests read off the windows as the user sees them.

#include "ui/dialogs/frmedit.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QStringList>
#include <QWidget>

namespace snip::test {

// The lines the main window's title list shows, in order.
inline QStringList listLines(const QWidget &mainWindow)
{
    QStringList out;
    const auto *list = mainWindow.findChild<QListView *>(QStringLiteral("lstTitles"));
    if (!list || !list->model())
        return out;
    const QAbstractItemModel &model = *list->model();
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.index(row, 0).data(Qt::DisplayRole).toString());
    return out;
}

// The snippet editor open over this window, or nullptr. An editor that has
// closed is no longer open, though it is deleted only a moment later.
inline frmEdit *openEditor(const QWidget &mainWindow)
{
    frmEdit *open = nullptr;
    for (frmEdit *e : mainWindow.findChildren<frmEdit *>()) {
        if (!e->isVisible())
            continue;
        if (open)
            qWarning("more than one editor is open");
        open = e;
    }
    return open;
}

} // namespace snip::test
