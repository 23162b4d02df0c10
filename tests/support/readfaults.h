// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads that fail part-way, through the real library file: the bytes come
// from the file until the fault strikes, then reading fails with an I/O
// error, as on a failing disk.

#include "library/file/libraryfile.h"

#include <QFile>
#include <algorithm>
#include <memory>

namespace snip::test {

class FailingReadFile : public QFile
{
public:
    FailingReadFile(const QString &path, qint64 goodBytes) : QFile(path), m_left(goodBytes) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_left <= 0) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = QFile::readData(data, std::min(maxSize, m_left));
        if (n > 0)
            m_left -= n;
        return n;
    }

private:
    qint64 m_left;
};

// The file a read opens, failing after this many bytes.
inline ReadFileFactory readFailingAfter(qint64 goodBytes)
{
    return [goodBytes](const QString &path) { return std::make_unique<FailingReadFile>(path, goodBytes); };
}

} // namespace snip::test
