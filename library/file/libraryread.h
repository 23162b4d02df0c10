// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the library file at start-up: the file's bytes, read once into
// the program's own memory, become the library; what cannot be read whole
// is told of, and its bytes are kept beside the file.

#include "core/outcome.h"
#include "library/file/libraryformat.h"
#include "library/model/snippetlibrary.h"

#include <QFile>
#include <QString>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace snip {

inline constexpr char kIncompleteSuffix[] = ".incomplete";
inline constexpr char kUnreadableSuffix[] = ".unreadable";

enum class ReadProblem {
    CannotCreate,     // there is no file, and the folder does not let one be created
    CannotOpen,       // the file exists but could not be opened
    CannotRead,       // reading it failed part-way
    NotALibrary,      // its bytes are no library; they were moved aside
    CannotSetAside,   // its bytes are no library and could not be moved aside
    EndedEarly,       // read as far as it goes; its bytes were kept beside it
    EndedEarlyNotKept, // read as far as it goes; its bytes could not be kept beside it
};

struct ReadOutcome
{
    Outcome<ReadProblem> result; // reason: the system's; detail: the file's path
    ParseResult parsed;
    QString asidePath; // where the bytes of a file that is no library, or ends early, now lie
};

// The file a read opens (tests give one that fails part-way).
using ReadFileFactory = std::function<std::unique_ptr<QFile>(const QString &path)>;

// The bytes of one read of a file, and what the file was.
struct FileBytes
{
    std::shared_ptr<const QByteArray> block;
    FileVersion version; // the status before the read, the hash of the bytes read
    bool written = true; // the status shows a write while the file was read
};

// What a read ahead found: the file's bytes and what they hold.
struct ReadAheadResult
{
    QString path;
    FileBytes bytes;
    StoredContent content;
    ParseResult parsed;
};

// The library file's bytes, read and parsed on a thread of their own while
// the program starts, for the start-up's ReadLibraryFile to take: the
// toolkit's own start-up takes longer than reading the largest library. The
// thread only opens the file for reading, reads it whole (as ReadLibraryFile
// does) and parses the bytes into plain data, touching nothing else; the
// start-up waits for it before it uses any of that. Whatever went wrong is
// found and told by ReadLibraryFile, which reads the file itself when the
// bytes are not there.
class LibraryReadAhead
{
public:
    explicit LibraryReadAhead(const QString &dir); // starts reading dir/snipward.dat
    ~LibraryReadAhead();                          // waits for the reading to end

    // What was read, once, after the reading has ended: nothing when the
    // file could not be opened or read whole, or when it was taken already.
    std::optional<ReadAheadResult> take();

private:
    std::future<std::optional<ReadAheadResult>> m_read;
};

// Reads dir/snipward.dat into lib, creating an empty file when there is none,
// and records in lib what the file was (LibraryFileState): its status and
// the hash of the bytes read. The bytes are the program's own: nothing done
// to the file afterwards changes what was read. A file written to while it
// is read is read again (a few times at most); where the status cannot show
// that what was read is what the file held, the save compares the content
// before it replaces the file. A file that ends early is read as far as it goes
// and its bytes are kept beside it as snipward.dat.incomplete. The changed
// flag stays as it is. With ahead (and no open), it takes the bytes read
// ahead when they are there.
ReadOutcome ReadLibraryFile(SnippetLibrary &lib, const QString &dir, const ReadFileFactory &open = {},
                            LibraryReadAhead *ahead = nullptr);

} // namespace snip
