// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which machine this is. A machine is known by its machine id
// (/etc/machine-id, as the system keeps it); its host name is only for the
// words, since many machines share one ("debian", "localhost"). Where the
// system keeps no id (a container), a random one is made once and kept in
// the settings folder, $XDG_CONFIG_HOME/SnipWard/machine-id. Machines
// cloned with their id cannot be told apart.
//
// The files each machine keeps for itself beside the library are named for
// it by its host name (for the reader) and 8 hex digits of a hash of its id
// keyed for this program (the id itself is not shown, as the system asks):
// "<host>-<hash>", the host lower-cased and kept to letters, digits, '-',
// '_' and '.', so that the name is one that FAT and exFAT take, and no
// other machine's name equals it when case is ignored.

#include <QByteArray>
#include <QString>

namespace snip {

struct MachineIdentity
{
    QByteArray id;     // the machine id (32 hex digits), as the lock names it
    QString host;      // the host name, for the words
    QByteArray bootId; // this boot of it (empty when not known)

    // "<host>-<hash>": the name this machine's own files carry.
    QString fileNamePart() const;

    // This machine, read once.
    static const MachineIdentity &thisMachine();
};

// The name part for a machine of this host name and id.
QString machineFileNamePart(const QString &host, const QByteArray &machineId);

// The 8 hex digits of the keyed hash of a machine id.
QByteArray machineIdHash(const QByteArray &machineId);

// Whether a text is a machine id: 32 hex digits.
bool isMachineId(const QByteArray &id);

// The id the system keeps when it is one; else the one kept in the file at
// keptFile, made there once (written whole beside it, then linked or
// renamed into place, never over one there). Where no file can be kept, an
// id made from the host name, the same at every start.
QByteArray machineIdOr(const QByteArray &systemId, const QString &keptFile, const QString &host);

// The file that keeps this user's id where the system keeps none.
QString keptMachineIdPath();

} // namespace snip
