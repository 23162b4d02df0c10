#pragma once
// The in-memory library: every snippet, the tagged index of the last one,
// the file's stamp and whether anything changed since the file was last
// written. SnippetLibrary keeps the library's rules; nothing else changes a
// snippet or the changed flag.

#include "library/filestate.h"

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <vector>

namespace snip {

struct SnippetRecord
{
    QString Title;
    QString Keywords;
    QString Code; // may hold CR LF line breaks

    bool operator==(const SnippetRecord &) const = default;
};

// Type tags of the index as the file stores it.
constexpr quint16 kTagEmpty = 0; // no value; counts as 0
constexpr quint16 kTagInt16 = 2; // signed 16-bit value

// List positions and the counters that walk the library are signed 16-bit.
constexpr int kMaxSnippets = 32767;

// LastIndex: a type tag and a value. Tag 0 (empty) stands for a library that
// came from a missing or empty file and has neither grown nor shrunk since.
struct TaggedIndex
{
    quint16 tag = kTagEmpty;
    qint16 value = 0;

    int number() const { return tag == kTagEmpty ? 0 : value; }
    bool isEmpty() const { return tag == kTagEmpty; }
    // Adding or subtracting 1 always yields a 16-bit integer (tag 2).
    TaggedIndex plus(int delta) const { return {kTagInt16, qint16(number() + delta)}; }

    static TaggedIndex of(int v) { return {kTagInt16, qint16(v)}; }
    bool operator==(const TaggedIndex &) const = default;
};

// What the library file holds: the snippets in list order (at least one),
// the tagged index of the last one and the stamp.
struct LibraryContent
{
    std::vector<SnippetRecord> snippets{1};
    TaggedIndex lastIndex;
    QString fileStamp;
};

class SnippetLibrary : public QObject
{
    Q_OBJECT
public:
    // One blank snippet, an empty index, nothing changed.
    explicit SnippetLibrary(QObject *parent = nullptr);
    ~SnippetLibrary() override;

    int count() const { return int(m_content.snippets.size()); }
    int lastPosition() const { return count() - 1; }
    bool isFull() const { return count() >= kMaxSnippets; }
    bool isValidPosition(int position) const { return position >= 0 && position < count(); }

    // The snippet at a position (0 .. lastPosition()).
    const SnippetRecord &snippet(int position) const { return m_content.snippets[size_t(position)]; }
    const QString &title(int position) const { return snippet(position).Title; }

    TaggedIndex lastIndex() const { return m_content.lastIndex; }
    QString fileStamp() const { return m_content.fileStamp; }
    bool isDirty() const { return m_dirty; }
    const LibraryContent &content() const { return m_content; }

    // Adds a snippet at the end and sets the changed flag. Returns its
    // position, or -1 when the library already holds kMaxSnippets (nothing
    // changes then).
    int appendSnippet(const SnippetRecord &record);

    // Replaces the snippet at a position and sets the changed flag, even when
    // the texts are the same.
    void replaceSnippet(int position, const SnippetRecord &record);

    // Removes the snippet at a position, moving the later ones down, and sets
    // the changed flag. The only snippet is not removed: its texts are
    // emptied instead, so the library keeps one entry. Returns the position
    // to select afterwards: position - 1, or 0.
    int deleteSnippet(int position);

    // Orders the snippets by title, character code by character code, as the
    // exchange procedure does (see edits.h). The changed flag stays as it is.
    void sortByTitle();

    // Takes what a read of the library file found; the changed flag stays as
    // it is.
    void loadContent(LibraryContent content);

    // After a completed save: the stamp is the one written and nothing is
    // left unsaved.
    void markSaved(const QString &stampWritten);

    // What the library file was when it was last read or written
    // (ReadLibraryFile and WriteLibraryFile keep it).
    const LibraryFileState &fileState() const { return m_fileState; }
    void setFileState(LibraryFileState state) { m_fileState = std::move(state); }

signals:
    void aboutToReset();            // every position may change (a load, a delete, a sort)
    void reset();
    void aboutToAppend(int position);
    void appended(int position);
    void replaced(int position);
    void dirtyChanged(bool dirty);

private:
    void setDirty(bool dirty);

    LibraryContent m_content;
    bool m_dirty = false;
    LibraryFileState m_fileState;
};

} // namespace snip
