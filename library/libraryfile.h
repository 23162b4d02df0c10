#pragma once
// The library file "snipward.dat": a 10-byte stamp, the tagged index of the
// last snippet, then the snippets, each as three length-prefixed texts
// (title, keywords, code). Integers are little-endian.
//
// A text's length is an unsigned 16-bit number. Texts of 65,535 bytes or
// more are written as the length 0xFFFF followed by an unsigned 32-bit length.

#include "library/snippetlibrary.h"

#include <QByteArray>
#include <QString>

namespace snip {

inline constexpr char kLibraryFileName[] = "snipward.dat";
inline constexpr char kFileStamp[] = "-04/25/99-";

struct ParseResult
{
    bool readable = true;  // false: the bytes are not a library at all
    bool cut = false;      // the file ended inside a record (what it held is kept)
    QString problem;       // why it is not readable
};

// Reads bytes into lib (FileStamp, LastIndex, Snippets); Dirty is left alone.
// Whatever ends early is read as far as it goes. When the bytes cannot be read
// as a library, lib holds one blank snippet and readable is false.
ParseResult parseLibrary(const QByteArray &bytes, Library &lib);

// The whole file as written by a save (the stamp is always kFileStamp).
QByteArray serializeLibrary(const Library &lib);

// Index of the first snippet holding a character the code page cannot hold,
// or -1 when every text can be written as it is.
int firstUnencodableSnippet(const Library &lib);

struct ReadOutcome
{
    enum Status {
        Loaded,     // the file was read (or created empty)
        SetAside,   // the file was no library; its bytes were moved aside
        Failed,     // the file could not be opened or created
    };
    Status status = Loaded;
    QString message;     // for the user, when status is not Loaded
    QString asidePath;   // where the unreadable file now lies
};

// Reads dir/snipward.dat into lib, creating an empty file when there is none.
ReadOutcome ReadLibraryFile(Library &lib, const QString &dir);

struct SaveOutcome
{
    bool ok = false;
    QString message; // why the save failed
};

// Writes the whole library to dir/snipward.dat and clears Dirty. The new file
// is written beside the old one and replaces it in one step; a save that fails
// leaves the old file as it was and Dirty set.
SaveOutcome WriteLibraryFile(Library &lib, const QString &dir);

namespace testing {
// Makes the next saves fail after this many bytes have been written (as a
// full disk would); -1 turns it off.
void setWriteFailureAfter(qint64 bytes);
// Makes the next saves stop the process with SIGKILL after the new file has
// been written, before it replaces the old one.
void setKillBeforeReplace(bool on);
} // namespace testing

} // namespace snip
