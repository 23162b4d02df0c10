// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a file whole in the tests.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace snip::test {

// The file's bytes; "<missing>" when it cannot be opened, so that a
// comparison with any real content fails and says why.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace snip::test
