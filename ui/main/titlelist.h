// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The title list: one line per snippet, in library order, never sorted by
// itself. Its model reads the titles from the library and follows its
// changes; the list keeps no texts of its own.

#include <QAbstractListModel>
#include <QListView>

namespace snip {

class SnippetLibrary;

class TitleListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit TitleListModel(const SnippetLibrary &library, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    // The list asks for every row's index as it lays out the largest
    // library: answered without the round through rowCount().
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const SnippetLibrary &m_library;
};

class TitleList : public QListView
{
    Q_OBJECT
public:
    explicit TitleList(const SnippetLibrary &library, QWidget *parent = nullptr);

    int selectedPosition() const; // -1 when no line is selected
    void selectPosition(int row);

signals:
    void selectionMoved(int row); // by the mouse, the keyboard or the program
    void rightPressed(const QPoint &globalPos);
    void lineDoubleClicked();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

private:
    TitleListModel *m_model;
};

} // namespace snip
