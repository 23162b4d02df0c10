// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Qt plugin that lives beside the program (devicemodule.h), loaded by its
// full path so that no other file of that name is ever loaded, the first
// time its interface is asked for. Qt checks that the plugin was built
// against a compatible Qt, in a compatible build, before it is used. It
// stays loaded until the program ends.

#include <QCoreApplication>
#include <QPluginLoader>
#include <QString>

namespace snip {

class ProgramModule
{
    Q_DECLARE_TR_FUNCTIONS(ProgramModule)

public:
    ProgramModule(const QString &dir, const char *fileName);

    // The plugin's Interface (declared with Q_DECLARE_INTERFACE), or null
    // when the plugin cannot be loaded or does not offer it; error then
    // says why.
    template <class Interface>
    Interface *instance(QString *error = nullptr)
    {
        QObject *root = rootObject(error);
        if (!root)
            return nullptr;
        Interface *offered = qobject_cast<Interface *>(root);
        if (!offered && error)
            *error = lacksInterface(qobject_interface_iid<Interface *>());
        return offered;
    }

private:
    QObject *rootObject(QString *error);
    QString lacksInterface(const char *iid) const;

    QString m_path;
    QPluginLoader m_loader;
};

} // namespace snip
