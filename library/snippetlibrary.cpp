/*
 * Holds the snippets in memory and tells listeners of changes by signals. Appends, deletes, sorts
 * and loads signal before and after the content changes, a replacement only after. Appending,
 * replacing and deleting set the dirty flag, loading leaves it as it was, and markSaved clears it.
 */
#include "library/snippetlibrary.h"

#include "library/edits.h"

namespace snip {

SnippetLibrary::SnippetLibrary(QObject *parent) : QObject(parent) {}

SnippetLibrary::~SnippetLibrary() = default;

void SnippetLibrary::setDirty(bool dirty)
{
    if (m_dirty == dirty)
        return;
    m_dirty = dirty;
    emit dirtyChanged(dirty);
}

int SnippetLibrary::appendSnippet(const SnippetRecord &record)
{
    if (isFull())
        return -1;
    const int position = count();
    emit aboutToAppend(position);
    // The last index moves with the vector, so both change before appended goes out.
    m_content.lastIndex = m_content.lastIndex.plus(1);
    m_content.snippets.push_back(record);
    setDirty(true);
    emit appended(position);
    return position;
}

void SnippetLibrary::replaceSnippet(int position, const SnippetRecord &record)
{
    Q_ASSERT(isValidPosition(position));
    if (!isValidPosition(position))
        return;
    m_content.snippets[size_t(position)] = record;
    setDirty(true);
    emit replaced(position);
}

int SnippetLibrary::deleteSnippet(int position)
{
    Q_ASSERT(isValidPosition(position));
    if (!isValidPosition(position))
        return 0;
    emit aboutToReset();
    int next = 0;
    if (count() <= 1) {
        // The library is never empty: the last snippet becomes a blank one.
        m_content.snippets.assign(1, SnippetRecord{});
        m_content.lastIndex = TaggedIndex::of(0);
    } else {
        m_content.snippets.erase(m_content.snippets.begin() + position);
        m_content.lastIndex = m_content.lastIndex.plus(-1);
        // The position before the deleted one: deleting 3 gives 2, deleting 0 gives 0.
        next = position > 0 ? position - 1 : 0;
    }
    setDirty(true);
    emit reset();
    return next;
}

void SnippetLibrary::sortByTitle()
{
    emit aboutToReset();
    sortRecordsByTitle(m_content.snippets);
    emit reset();
}

void SnippetLibrary::loadContent(LibraryContent content)
{
    // Loading keeps the same rule as deleteSnippet: at least one snippet, a blank one if need be.
    if (content.snippets.empty())
        content.snippets.resize(1);
    emit aboutToReset();
    m_content = std::move(content);
    emit reset();
}

void SnippetLibrary::markSaved(const QString &stampWritten)
{
    // Set before the flag, so that a listener to dirtyChanged already finds the new stamp.
    m_content.fileStamp = stampWritten;
    setDirty(false);
}

} // namespace snip
