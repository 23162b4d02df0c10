// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A module that lives beside the program (devicemodule.h,
// handovermodule.h), loaded by its full path so that no other file of that
// name is ever loaded, the first time one of its entry points is asked for.
// It stays loaded until the program ends.

#include <QFunctionPointer>
#include <QLibrary>
#include <QString>
#include <memory>

namespace snip {

class ProgramModule
{
public:
    ProgramModule(const QString &dir, const char *fileName);

    // The entry point, or null when the module cannot be loaded or lacks
    // it; error then says why.
    QFunctionPointer resolve(const char *symbol, QString *error = nullptr);

    // An object made by the entry point `symbol` (T *symbol()), or null.
    template <class T>
    std::unique_ptr<T> make(const char *symbol, QString *error = nullptr)
    {
        auto maker = reinterpret_cast<T *(*)()>(resolve(symbol, error));
        return maker ? std::unique_ptr<T>(maker()) : nullptr;
    }

private:
    QLibrary m_library;
};

} // namespace snip
