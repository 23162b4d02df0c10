// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The in-memory library: every snippet, the tagged index of the last one,
// the file's stamp and whether anything changed since the file was last
// written. SnippetLibrary keeps the library's rules; nothing else changes a
// snippet or the changed flag.
//
// Texts are kept in the file's one-byte form (Windows-1252) and decoded
// only when asked for: a text as read from the file stays in the bytes read,
// so a read costs little more than the read itself and the library takes
// about one byte per character. A snippet holding a character that the code
// page cannot hold (only an edit brings one in) keeps its texts as UTF-16
// until a save asks about it.

#include "library/base/filestate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <variant>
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

// One snippet as the library keeps it. A narrow snippet has its three texts
// as Windows-1252 bytes; a wide one (a character outside the code page in
// any of its texts) as UTF-16. Either way it holds on to the memory its
// texts lie in, so copies stay valid on their own.
class StoredSnippet
{
public:
    StoredSnippet() = default; // three empty texts

    // Its own copy of the texts: narrow when every character has a byte.
    explicit StoredSnippet(const SnippetRecord &record);

    // Narrow texts lying in a library file's bytes, which block holds and
    // the snippet keeps alive: the three follow one another, each after its
    // length (at most 6 bytes between them), and a text the file ended
    // before is a null view. Verbatim: whole, and each length written as a
    // save writes it.
    StoredSnippet(const std::shared_ptr<const void> &block, QByteArrayView title, QByteArrayView keywords,
                  QByteArrayView code, bool verbatim);

    bool isWide() const { return std::holds_alternative<WideTexts>(m_owner); }

    // The one-byte texts of a narrow snippet (empty for a wide one); null
    // views for texts a file ended before.
    QByteArrayView titleBytes() const { return view(m_text, m_titleSize, m_text != nullptr); }
    QByteArrayView keywordsBytes() const
    {
        return view(m_text + m_titleSize + m_keywordsGap, m_keywordsSize, !(m_flags & Framed) || m_keywordsGap);
    }
    QByteArrayView codeBytes() const
    {
        return view(m_text + m_titleSize + m_keywordsGap + m_keywordsSize + m_codeGap, m_codeSize,
                    !(m_flags & Framed) || m_codeGap);
    }

    // Whether the file's bytes of each text, its length in front included,
    // are exactly what a save writes for it.
    bool isVerbatim() const { return m_flags & Verbatim; }

    // The texts of a wide snippet.
    const SnippetRecord &wide() const { return *std::get<WideTexts>(m_owner); }

    QString title() const;
    SnippetRecord record() const;

private:
    enum Flag : quint8 { Framed = 1, Verbatim = 2 };
    using Block = std::shared_ptr<const void>; // the bytes the narrow texts lie in
    using WideTexts = std::shared_ptr<const SnippetRecord>;
    static QByteArrayView view(const char *data, quint32 size, bool present)
    {
        return present && data ? QByteArrayView(data, size) : QByteArrayView();
    }

    // Small, as the largest library holds 32,767 of them: the title's first
    // byte, then the three sizes and the gaps between the texts.
    const char *m_text = nullptr;
    quint32 m_titleSize = 0, m_keywordsSize = 0, m_codeSize = 0;
    quint8 m_keywordsGap = 0, m_codeGap = 0;
    quint8 m_flags = 0;
    std::variant<Block, WideTexts> m_owner;
};

// Whether two snippets hold the same three texts.
bool sameTexts(const StoredSnippet &a, const StoredSnippet &b);

// Where a snippet the library holds came from: the position in the base
// (see SnippetLibrary::base()) of the snippet it is, or -1 for one added
// since, and whether its texts were replaced since (perhaps by the same
// texts).
struct BaseOrigin
{
    int position = -1;
    bool replaced = false;

    bool operator==(const BaseOrigin &) const = default;
};

// A library file's content in the form the library keeps (what a read
// hands over).
struct StoredContent
{
    std::vector<StoredSnippet> snippets{1};
    TaggedIndex lastIndex;
    QString fileStamp;
};

// The order the title sort puts these snippets in (see titlesort.h):
// element k is the position of the snippet that ends at position k.
std::vector<int> titleSortOrder(const std::vector<StoredSnippet> &snippets);

class SnippetLibrary : public QObject
{
    Q_OBJECT
public:
    // One blank snippet, an empty index, nothing changed.
    explicit SnippetLibrary(QObject *parent = nullptr);
    ~SnippetLibrary() override;

    int count() const { return int(m_snippets.size()); }
    int lastPosition() const { return count() - 1; }
    bool isFull() const { return count() >= kMaxSnippets; }
    bool isValidPosition(int position) const { return position >= 0 && position < count(); }

    // The snippet at a position (0 .. lastPosition()), decoded.
    SnippetRecord snippet(int position) const { return stored(position).record(); }
    QString title(int position) const { return stored(position).title(); }

    // The snippet at a position as kept (for the search and the file).
    const StoredSnippet &stored(int position) const { return m_snippets[size_t(position)]; }
    const std::vector<StoredSnippet> &storedSnippets() const { return m_snippets; }

    TaggedIndex lastIndex() const { return m_lastIndex; }
    QString fileStamp() const { return m_fileStamp; }
    bool isDirty() const { return m_dirty; }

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
    // exchange procedure does (see titlesort.h). The changed flag stays as it is.
    void sortByTitle();

    // Sets the changed flag: for work put back from the recovery file that
    // the library's own calls would not count as a change (a sort).
    void markChanged() { setDirty(true); }

    // Takes what a read of the library file found; the changed flag stays as
    // it is.
    void loadContent(StoredContent content);
    // Takes these snippets as unsaved changes on the file the library
    // knows (a merge taken in): its base, file state and stamp stay, and
    // origins, when given, say where each came from in the base.
    void takeChanges(std::vector<StoredSnippet> snippets, std::vector<BaseOrigin> origins = {});

    // After a completed save: the stamp is the one written, nothing is left
    // unsaved, and each text is what the file holds (a character the code
    // page cannot hold became '?'; the positions stay, listeners are told
    // by a reset).
    void markSaved(const QString &stampWritten);

    // What the library file was when it was last read or written
    // (ReadLibraryFile and WriteLibraryFile keep it).
    const LibraryFileState &fileState() const { return m_fileState; }
    void setFileState(LibraryFileState state) { m_fileState = std::move(state); }

    // The snippets as the library file held them when this copy last read
    // or saved it, the base that a merge with the file as it is now starts
    // from (see librarymerge.h). They share their texts with the library's
    // own snippets, so keeping them costs little more than the list.
    // loadContent and markSaved set it; a merge that leaves changes unsaved
    // sets it to the file it merged.
    const std::vector<StoredSnippet> &base() const { return m_base; }
    // A base with where each of the library's snippets came from in it (one
    // origin per snippet, each base position at most once), or without
    // (origins(): unknown).
    void setBase(std::vector<StoredSnippet> base, std::vector<BaseOrigin> origins = {});
    // Whether the library was sorted since the base was set.
    bool sortedSinceBase() const { return m_sortedSinceBase; }
    // What this copy changed since the base, exactly, kept up by every
    // append, replace, delete and sort: one origin per snippet, in the
    // library's order. Empty when a base was set without them.
    const std::vector<BaseOrigin> &origins() const { return m_origins; }

signals:
    void aboutToReset();            // every position may change (a load, a delete, a sort)
    void reset();
    void aboutToAppend(int position);
    void appended(int position);
    void replaced(int position);
    void deleted(int position);     // after reset(): the snippet that was at position is gone (or emptied)
    void sorted();                  // after reset(): the snippets are in title order
    void dirtyChanged(bool dirty);

private:
    void setDirty(bool dirty);

    std::vector<StoredSnippet> m_snippets{1};
    TaggedIndex m_lastIndex;
    QString m_fileStamp;
    bool m_dirty = false;
    LibraryFileState m_fileState;
    std::vector<StoredSnippet> m_base{1};
    std::vector<BaseOrigin> m_origins{BaseOrigin{0, false}}; // empty: not known
    bool m_sortedSinceBase = false;
};

} // namespace snip
