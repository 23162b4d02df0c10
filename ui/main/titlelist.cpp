#include "ui/main/titlelist.h"

#include <QMouseEvent>

namespace snip {

int TitleListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TitleListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_lines.size())
        return {};
    const QString &line = m_lines[index.row()];
    if (!line.contains(u'\n') && !line.contains(u'\r'))
        return line;
    // A line break inside a title would make its row taller than the others.
    QString shown = line;
    return shown.replace(u'\r', u' ').replace(u'\n', u' ');
}

void TitleListModel::setLines(QStringList lines)
{
    beginResetModel();
    m_lines = std::move(lines);
    endResetModel();
}

void TitleListModel::appendLine(const QString &line)
{
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
}

void TitleListModel::setLine(int row, const QString &line)
{
    if (row < 0 || row >= m_lines.size())
        return;
    m_lines[row] = line;
    emit dataChanged(index(row), index(row));
}

TitleList::TitleList(QWidget *parent) : QListView(parent), m_model(new TitleListModel(this))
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
