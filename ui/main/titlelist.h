#pragma once
// The title list: one line per snippet, in library order, never sorted by
// itself. The lines are the list's own texts; the main window keeps them
// equal to the titles.

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>

namespace snip {

class TitleListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QStringList &lines() const { return m_lines; }
    void setLines(QStringList lines); // empties the list and adds every line
    void appendLine(const QString &line);
    void setLine(int row, const QString &line);

private:
    QStringList m_lines;
};

class TitleList : public QListView
{
    Q_OBJECT
public:
    explicit TitleList(QWidget *parent = nullptr);

    TitleListModel *titles() const { return m_model; }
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

private:
    TitleListModel *m_model;
};

} // namespace snip
