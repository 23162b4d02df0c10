// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/programmodule.h"

#include <QDir>
#include <QFileInfo>

namespace snip {

ProgramModule::ProgramModule(const QString &dir, const char *fileName)
    : m_path(QDir(dir).absoluteFilePath(QString::fromLatin1(fileName)))
{
    m_loader.setFileName(m_path);
}

QObject *ProgramModule::rootObject(QString *error)
{
    QObject *root = m_loader.instance();
    if (!root && error) {
        // The loader takes only a file that exists; of one that does not,
        // it knows nothing to say.
        *error = QFileInfo::exists(m_path) ? m_loader.errorString()
                                           : tr("%1 does not exist").arg(QDir::toNativeSeparators(m_path));
    }
    return root;
}

QString ProgramModule::lacksInterface(const char *iid) const
{
    return tr("%1 does not offer %2").arg(QDir::toNativeSeparators(m_path), QString::fromLatin1(iid));
}

} // namespace snip
