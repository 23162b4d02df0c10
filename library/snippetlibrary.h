#pragma once
// The in-memory library: every snippet, the index of the last one, and
// whether anything changed since the file was last written.

#include <QString>
#include <QStringList>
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

struct Library
{
    std::vector<SnippetRecord> Snippets{1}; // indexes 0 .. LastIndex
    TaggedIndex LastIndex;
    bool Dirty = false;
    QString FileStamp; // what the last read found, or what the last save wrote

    int count() const { return int(Snippets.size()); }
};

// Every title, in library order: what the title list shows.
QStringList titlesOf(const Library &lib);

} // namespace snip
