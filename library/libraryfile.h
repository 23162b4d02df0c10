// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library file "snipward.dat": a 10-byte stamp, the tagged index of the
// last snippet, then the snippets, each as three length-prefixed texts
// (title, keywords, code). Integers are little-endian.
//
// A text's length is an unsigned 16-bit number. Texts of 65,535 bytes or
// more are written as the length 0xFFFF followed by an unsigned 32-bit length.

#include "core/outcome.h"
#include "library/filestate.h"
#include "library/snippetlibrary.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

namespace snip {

inline constexpr char kLibraryFileName[] = "snipward.dat";
inline constexpr char kFileStamp[] = "-04/25/99-";

// Why bytes are not a library at all.
enum class FormatProblem {
    None,
    UnknownTag,      // the index has a type tag other than 0, 2 and 3 (value: the tag)
    IndexOutOfRange, // the index is negative or beyond the largest library (value: the index)
};

struct ParseResult
{
    FormatProblem problem = FormatProblem::None;
    qint64 problemValue = 0;
    bool cut = false; // the file ended inside a text (what it held is kept)
    int recordsNamed = 0; // the records the index names
    int wholeRecords = 0; // of these, the ones the file holds whole
    qint64 size = 0;      // the bytes read

    bool readable() const { return problem == FormatProblem::None; }
    // The file ended before the last record it names was whole. An empty
    // file (the one a first start creates) does not count.
    bool endedEarly() const { return readable() && size > 0 && wholeRecords < recordsNamed; }
};

// Reads bytes into content. Whatever ends early is read as far as it goes.
// When the bytes cannot be read as a library, content holds one blank
// snippet and the result says why. The stored snippets keep bytes' data
// (shared, not copied) as their texts.
ParseResult parseLibrary(const QByteArray &bytes, StoredContent &content);
// The same, decoded.
ParseResult parseLibrary(const QByteArray &bytes, LibraryContent &content);


// The whole file as written by a save (the stamp is always kFileStamp).
QByteArray serializeLibrary(const LibraryContent &content);
QByteArray serializeLibrary(const SnippetLibrary &lib);

// Index of the first snippet holding a character the code page cannot hold,
// or -1 when every text can be written as it is.
int firstUnencodableSnippet(const SnippetLibrary &lib);

QString libraryPath(const QString &dir);

inline constexpr char kBackupSuffix[] = ".bak";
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

// Reads dir/snipward.dat into lib, creating an empty file when there is none,
// and records in lib what the file was (LibraryFileState). A file that ends
// early is read as far as it goes and its bytes are kept beside it as
// snipward.dat.incomplete. The changed flag stays as it is.
ReadOutcome ReadLibraryFile(SnippetLibrary &lib, const QString &dir, const ReadFileFactory &open = {});

// The file a save writes: the new library beside the old one, which it
// replaces in one step on commit.
class SaveFile
{
public:
    virtual ~SaveFile() = default;
    virtual bool open() = 0;
    virtual qint64 write(const char *data, qint64 size) = 0;
    virtual bool flush() = 0;
    virtual bool commit() = 0; // replaces the old file
    virtual void cancel() = 0; // drops the new file, leaving the old one
    virtual QString errorString() const = 0;
};

// The real one, over QSaveFile.
class QSaveFileTarget : public SaveFile
{
public:
    explicit QSaveFileTarget(const QString &path);
    ~QSaveFileTarget() override;
    bool open() override;
    qint64 write(const char *data, qint64 size) override;
    bool flush() override;
    bool commit() override;
    void cancel() override;
    QString errorString() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

using SaveFileFactory = std::function<std::unique_ptr<SaveFile>(const QString &path)>;

enum class SaveProblem {
    FolderInTheWay, // a folder named snipward.dat stands where the file goes
    CannotOpen,
    CannotWrite,
    CannotKeepBackup, // the old library could not be kept as snipward.dat.bak
    CannotReplace,
    CannotSync,     // the new file is in place, but the folder could not be flushed to disk
    Busy,           // another copy of the program is saving this library
    // Nothing was written because the file holds what this copy does not
    // show; the user decides, and the save runs again with Replace::Anyway.
    ChangedOnDisk,  // the file changed since this copy last read or wrote it
    NotRead,        // this copy could not read the file (reason: why)
    CutNotKept,     // it ended early and its bytes could not be kept beside it (reason: why)
};
using SaveOutcome = Outcome<SaveProblem>; // reason: the system's; detail: the file's path

inline bool needsConsent(SaveProblem p)
{
    return p == SaveProblem::ChangedOnDisk || p == SaveProblem::NotRead || p == SaveProblem::CutNotKept;
}

enum class Replace {
    IfUnchanged, // only a file this copy knows whole and that is as it was
    Anyway,      // the user agreed to replace whatever the file holds
};

// Writes the whole library to dir/snipward.dat and clears the changed flag.
// The new file is written beside the old one and replaces it in one step;
// the old one is kept as snipward.dat.bak (a hard link where the file system
// allows, a copy otherwise); the folder is flushed to disk. A save that fails
// leaves the old file as it was and the flag set. With Replace::IfUnchanged
// it writes nothing when the file changed on disk since lib last read or
// wrote it, could not be read, or ended early and could not be kept beside
// (ChangedOnDisk, NotRead, CutNotKept). The factory makes
// the file written (the real one when none is given).
SaveOutcome WriteLibraryFile(SnippetLibrary &lib, const QString &dir, const SaveFileFactory &factory = {},
                             Replace replace = Replace::IfUnchanged);

} // namespace snip
