// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/titlelist.h"

#include "library/model/snippetlibrary.h"

#include <QMouseEvent>

namespace snip {

TitleListModel::TitleListModel(const SnippetLibrary &library, QObject *parent)
    : QAbstractListModel(parent), m_library(library)
{
    connect(&library, &SnippetLibrary::aboutToReset, this, [this] { beginResetModel(); });
    connect(&library, &SnippetLibrary::reset, this, [this] { endResetModel(); });
    connect(&library, &SnippetLibrary::aboutToAppend, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(&library, &SnippetLibrary::appended, this, [this] { endInsertRows(); });
    connect(&library, &SnippetLibrary::replaced, this,
            [this](int row) { emit dataChanged(index(row), index(row)); });
}

int TitleListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_library.count();
}

QModelIndex TitleListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || parent.isValid() || !m_library.isValidPosition(row))
        return {};
    return createIndex(row, column);
}

QVariant TitleListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || !m_library.isValidPosition(index.row()))
        return {};
    const QString &line = m_library.title(index.row());
    if (!line.contains(u'\n') && !line.contains(u'\r'))
        return line;
    // A line break inside a title would make its row taller than the others.
    QString shown = line;
    return shown.replace(u'\r', u' ').replace(u'\n', u' ');
}

TitleList::TitleList(const SnippetLibrary &library, QWidget *parent)
    : QListView(parent), m_model(new TitleListModel(library, this))
{
    setModel(m_model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true); // keeps the largest library quick to show
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    emit selectionMoved(current.row());
            });
    // One line is always selected: a list refilled (a load, a delete, a
    // sort, work put back from the recovery file) selects its first line,
    // as the window's load does, until the command that refilled it selects
    // the line it means. Connected after the view and its selection model,
    // which clear the selection on the same signal.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { selectPosition(0); });
}

int TitleList::selectedPosition() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TitleList::selectPosition(int row)
{
    const QModelIndex idx = m_model->index(row);
    if (!idx.isValid())
        return;
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
    scrollTo(idx);
}

QItemSelectionModel::SelectionFlags TitleList::selectionCommand(const QModelIndex &index,
                                                               const QEvent *event) const
{
    // There is always a selected line: Ctrl with a click or Space on the
    // selected line, which would take its selection away, leaves it selected.
    const QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
    if (command.testFlag(QItemSelectionModel::Deselect) || command.testFlag(QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return command;
}

void TitleList::mousePressEvent(QMouseEvent *e)
{
    // The right button opens the pop-up menu and leaves the selection alone.
    if (e->button() == Qt::RightButton) {
        emit rightPressed(e->globalPosition().toPoint());
        e->accept();
        return;
    }
    QListView::mousePressEvent(e);
}

void TitleList::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QListView::mouseReleaseEvent(e);
}

void TitleList::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(e);
    if (indexAt(e->position().toPoint()).isValid())
        emit lineDoubleClicked();
}

} // namespace snip
