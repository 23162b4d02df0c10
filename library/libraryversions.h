// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The versions of the library file, by name: a version is the file's size
// and the hash of its content ("1234:9f0c…"), as the recovery file records
// the version its work was made on. Finding a version again among the files
// beside the library (the library itself, its .bak, a sync tool's conflict
// copies of either, copies merged and moved aside) gives the base a merge
// needs.

#include "library/filestate.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace snip {

// The name of the version a file status and hash describe.
QByteArray libraryVersionName(const FileVersion &version);

// The name of the version of the file at path as it is now, read whole; an
// empty name (and why) when it cannot be read.
QByteArray libraryVersionNameOf(const QString &path, QString *why = nullptr);

// A file in dir, beside the library and named like it ("snipward" first),
// that holds the version named: its path, the library file's own first,
// then its .bak, then the others in the order of their names. Only files of
// the version's size are read. Nothing when none does.
std::optional<QString> findLibraryVersion(const QString &dir, const QByteArray &versionName);

} // namespace snip
