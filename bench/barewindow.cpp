// SPDX-License-Identifier: GPL-3.0-or-later
// The reference for the program's start-up: a bare Qt main window with a
// menu bar, a list and a label, nothing else.

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.menuBar()->addMenu(QStringLiteral("&File"))->addAction(QStringLiteral("E&xit"), &window, &QWidget::close);
    auto *client = new QWidget(&window);
    auto *list = new QListWidget(client);
    list->addItem(QStringLiteral("Snippet"));
    list->setGeometry(0, 0, 273, 95);
    auto *label = new QLabel(QStringLiteral("code"), client);
    label->setGeometry(280, 0, 383, 113);
    window.setCentralWidget(client);
    window.resize(681, 147);
    window.show();
    return app.exec();
}
