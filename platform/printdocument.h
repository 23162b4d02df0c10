// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A printed document as lines of items: texts and column steps.

#include <QList>
#include <QString>

namespace snip {

struct PrintItem
{
    enum Kind { Text, Column };
    Kind kind = Text;
    QString text;   // for Text: part of one line, without line breaks
    int column = 0; // for Column: move to this column (in average character widths)

    static PrintItem textItem(const QString &t) { return {Text, t, 0}; }
    static PrintItem columnStep(int c) { return {Column, {}, c}; }
    bool operator==(const PrintItem &) const = default;
};

using PrintLine = QList<PrintItem>; // an empty line has no items

struct PrintDocument
{
    QList<PrintLine> lines;
};

} // namespace snip
