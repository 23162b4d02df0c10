// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/model/snippetlibrary.h"

#include "library/model/codepage.h"
#include "library/model/titlesort.h"

#include <algorithm>

namespace snip {

namespace {

// Keeps the list of snippets and, in step with it, a list of origins telling which base entry each
// came from. Append, replace, delete and sort change both lists and announce the change by
// signals; an empty origins list means unknown, so they test for that first. Loading and saving
// make the current snippets the new base, while takeChanges puts the earlier base back after
// loading. Texts that fit the code page are held as bytes and decoded on request, the others as a
// shared UTF-16 record.
bool isNarrow(const SnippetRecord &r)
{
    return isAnsiEncodable(r.Title) && isAnsiEncodable(r.Keywords) && isAnsiEncodable(r.Code);
}

// Each snippet the one at its own position in the base.
std::vector<BaseOrigin> sameAsBase(size_t count)
{
    std::vector<BaseOrigin> origins(count);
    for (size_t i = 0; i < count; ++i)
        origins[i].position = int(i);
    return origins;
}

bool sameView(QByteArrayView a, QByteArrayView b)
{
    // Copies of a snippet share their bytes, so an equal address and size settles most unchanged
    // texts without reading them. A null view equals an empty one here.
    return a.size() == b.size() && (a.data() == b.data() || a == b);
}

} // namespace

bool sameTexts(const StoredSnippet &a, const StoredSnippet &b)
{
    // A wide snippet holds at least one character that has no byte, so a narrow one cannot have
    // the same texts.
    if (a.isWide() != b.isWide())
        return false;
    if (a.isWide())
        return a.wide() == b.wide();
    return sameView(a.titleBytes(), b.titleBytes()) && sameView(a.keywordsBytes(), b.keywordsBytes())
        && sameView(a.codeBytes(), b.codeBytes());
}

StoredSnippet::StoredSnippet(const SnippetRecord &record)
{
    if (!isNarrow(record)) {
        m_owner = WideTexts(std::make_shared<const SnippetRecord>(record));
        return;
    }
    // A blank snippet stays in its default state, with a null m_text and no allocation.
    if (record.Title.isEmpty() && record.Keywords.isEmpty() && record.Code.isEmpty())
        return;
    QByteArray bytes;
    bytes.reserve(record.Title.size() + record.Keywords.size() + record.Code.size());
    appendAnsi(bytes, record.Title);
    appendAnsi(bytes, record.Keywords);
    appendAnsi(bytes, record.Code);
    auto owned = std::make_shared<const QByteArray>(std::move(bytes));
    // Taken from the shared array, which m_owner keeps alive below; the pointer stays good for as
    // long as any copy of the snippet exists.
    m_text = owned->constData();
    // One character makes one byte, so the string lengths serve as byte counts. The gaps stay 0:
    // with a title of 3 and keywords of 2, the code starts at m_text + 5.
    m_titleSize = quint32(record.Title.size());
    m_keywordsSize = quint32(record.Keywords.size());
    m_codeSize = quint32(record.Code.size());
    m_owner = Block(std::move(owned));
}

StoredSnippet::StoredSnippet(const std::shared_ptr<const void> &block, QByteArrayView title, QByteArrayView keywords,
                             QByteArrayView code, bool verbatim)
    : m_owner(block)
{
    if (!title.data())
        return; // nothing of it in the file
    m_text = title.data();
    m_titleSize = quint32(title.size());
    m_keywordsSize = quint32(keywords.size());
    m_codeSize = quint32(code.size());
    m_flags = verbatim ? Framed | Verbatim : Framed;
    // A text the file ended before keeps gap 0: a text in a file always has
    // its length in front of it.
    auto gap = [](QByteArrayView before, QByteArrayView text) {
        if (!text.data())
            return quint8(0);
        // A title of 5 bytes at offset 10 with keywords at offset 17 gives 2. Since 0 marks a
        // missing text in a framed snippet, the accessors return a null view for it.
        const qptrdiff g = text.data() - (before.data() + before.size());
        Q_ASSERT(g >= 0 && g <= 255);
        return quint8(g);
    };
    m_keywordsGap = gap(title, keywords);
    // Without keywords there is no end to measure from, and the code then counts as missing too.
    m_codeGap = keywords.data() ? gap(keywords, code) : 0;
}

QString StoredSnippet::title() const
{
    return isWide() ? wide().Title : decodeAnsi(titleBytes());
}

SnippetRecord StoredSnippet::record() const
{
    if (isWide())
        return wide();
    return {decodeAnsi(titleBytes()), decodeAnsi(keywordsBytes()), decodeAnsi(codeBytes())};
}

SnippetLibrary::SnippetLibrary(QObject *parent) : QObject(parent) {}

SnippetLibrary::~SnippetLibrary() = default;

void SnippetLibrary::setDirty(bool dirty)
{
    // Listeners hear of the flag only when it really flips.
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
    // Sent while the list still has its old size, so count() is the position the new snippet will
    // get.
    emit aboutToAppend(position);
    m_lastIndex = m_lastIndex.plus(1);
    m_snippets.emplace_back(record);
    // The default origin, position -1, marks a snippet that the base does not have.
    if (!m_origins.empty())
        m_origins.push_back({});
    setDirty(true);
    emit appended(position);
    return position;
}

void SnippetLibrary::replaceSnippet(int position, const SnippetRecord &record)
{
    Q_ASSERT(isValidPosition(position));
    if (!isValidPosition(position))
        return;
    m_snippets[size_t(position)] = StoredSnippet(record);
    // The base position is kept, so the snippet can still be paired with the entry it replaced.
    if (!m_origins.empty())
        m_origins[size_t(position)].replaced = true;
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
        m_snippets.assign(1, StoredSnippet{});
        // Tagged 0 rather than empty: the library has been edited, and takeChanges tells the two
        // apart.
        m_lastIndex = TaggedIndex::of(0);
        if (!m_origins.empty())
            m_origins[0] = BaseOrigin{}; // gone, and a blank one in its place
    } else {
        m_snippets.erase(m_snippets.begin() + position);
        if (!m_origins.empty())
            m_origins.erase(m_origins.begin() + position);
        m_lastIndex = m_lastIndex.plus(-1);
        next = position > 0 ? position - 1 : 0;
    }
    setDirty(true);
    emit reset();
    emit deleted(position);
    return next;
}

std::vector<int> titleSortOrder(const std::vector<StoredSnippet> &snippets)
{
    // The titles decoded once into one buffer, then ordered as views.
    qsizetype total = 0;
    for (const StoredSnippet &s : snippets)
        total += s.isWide() ? s.wide().Title.size() : s.titleBytes().size();
    // Sized in full before any view is made, because growing it later would move the characters
    // the views point at. The extra element keeps the pointer valid when all titles are empty.
    std::vector<char16_t> chars(size_t(total) + 1);
    std::vector<QStringView> titles;
    titles.reserve(snippets.size());
    char16_t *at = chars.data();
    for (const StoredSnippet &s : snippets) {
        if (s.isWide()) {
            // Wide titles are viewed in place, so the snippets must outlive the sort.
            titles.emplace_back(s.wide().Title);
        } else {
            const QByteArrayView t = s.titleBytes();
            decodeAnsiInto(at, t.data(), t.size());
            titles.emplace_back(at, t.size());
            at += t.size();
        }
    }
    return exchangeSortOrder(titles);
}

void SnippetLibrary::sortByTitle()
{
    emit aboutToReset();
    const std::vector<int> order = titleSortOrder(m_snippets);
    applyOrder(m_snippets, order);
    // The same order goes to both lists, so origin k still describes snippet k.
    if (!m_origins.empty())
        applyOrder(m_origins, order);
    m_sortedSinceBase = true;
    emit reset();
    emit sorted();
}

void SnippetLibrary::setBase(std::vector<StoredSnippet> base, std::vector<BaseOrigin> origins)
{
    Q_ASSERT(origins.empty() || origins.size() == m_snippets.size());
    m_base = std::move(base);
    // Checked against the current snippets, so these must be in place before the call. A list of
    // another size is dropped, which leaves the origins unknown.
    m_origins = origins.size() == m_snippets.size() ? std::move(origins) : std::vector<BaseOrigin>{};
    m_sortedSinceBase = false;
}

void SnippetLibrary::loadContent(StoredContent content)
{
    if (content.snippets.empty())
        content.snippets.resize(1);
    emit aboutToReset();
    m_snippets = std::move(content.snippets);
    m_lastIndex = content.lastIndex;
    m_fileStamp = std::move(content.fileStamp);
    // Copying the list shares the text memory, and each snippet starts as its own base entry.
    setBase(m_snippets, sameAsBase(m_snippets.size()));
    emit reset();
}

void SnippetLibrary::takeChanges(std::vector<StoredSnippet> snippets, std::vector<BaseOrigin> origins)
{
    // Set aside because loadContent makes the incoming snippets their own base, which would hide
    // the unsaved differences from a later merge.
    std::vector<StoredSnippet> base = m_base;
    LibraryFileState known = m_fileState;
    StoredContent content;
    const int count = int(snippets.size());
    // A lone snippet under an empty index keeps it empty; otherwise the index is the last
    // position, so 5 snippets give 4.
    content.lastIndex = count == 1 && m_lastIndex.isEmpty() ? TaggedIndex{} : TaggedIndex::of(count - 1);
    content.snippets = std::move(snippets);
    content.fileStamp = m_fileStamp;
    loadContent(std::move(content));
    setBase(std::move(base), std::move(origins));
    setFileState(std::move(known));
    markChanged();
}

void SnippetLibrary::markSaved(const QString &stampWritten)
{
    m_fileStamp = stampWritten;
    // The file holds '?' for each character the code page cannot hold (the
    // user agreed to that): the library now shows what was saved.
    const bool anyWide = std::any_of(m_snippets.begin(), m_snippets.end(),
                                     [](const StoredSnippet &s) { return s.isWide(); });
    // Only texts that change need a reset; a save of narrow snippets alone leaves listeners
    // undisturbed.
    if (anyWide) {
        emit aboutToReset();
        auto asSaved = [](const QString &text) {
            QByteArray bytes;
            appendAnsi(bytes, text);
            return decodeAnsi(bytes);
        };
        for (StoredSnippet &s : m_snippets) {
            if (s.isWide()) {
                const SnippetRecord &r = s.wide();
                // The new record is complete before the assignment lets go of the one r refers to.
                // Every character now has a byte, so the snippet becomes narrow.
                s = StoredSnippet(SnippetRecord{asSaved(r.Title), asSaved(r.Keywords), asSaved(r.Code)});
            }
        }
        emit reset();
    }
    // Done after the conversion, so that the base holds the texts as the file does.
    setBase(m_snippets, sameAsBase(m_snippets.size()));
    setDirty(false);
}

} // namespace snip
