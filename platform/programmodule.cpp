// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/programmodule.h"

#include <QDir>

namespace snip {

ProgramModule::ProgramModule(const QString &dir, const char *fileName)
{
    m_library.setFileName(QDir(dir).absoluteFilePath(QString::fromLatin1(fileName)));
}

QFunctionPointer ProgramModule::resolve(const char *symbol, QString *error)
{
    const QFunctionPointer f = m_library.resolve(symbol);
    if (!f && error)
        *error = m_library.errorString();
    return f;
}

} // namespace snip
