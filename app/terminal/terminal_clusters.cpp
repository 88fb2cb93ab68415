/*
 * Stores each character of several code points once, so that a cell can hold a 32-bit id for it.
 * intern hands out ids, append, text and base resolve them, and release frees those that collect
 * left unmarked. The three containers change together: a slot is either filled and keyed in m_ids,
 * or empty and listed in m_free.
 */
#include "terminal/terminal_clusters.h"

#include <algorithm>

namespace tarnwick {
namespace {

void appendCodePoint(QString& text, char32_t ch)
{
    if (QChar::requiresSurrogates(ch))
        text.append(QChar(QChar::highSurrogate(ch))).append(QChar(QChar::lowSurrogate(ch)));
    else
        text.append(QChar(char16_t(ch)));
}

} // namespace

char32_t TerminalClusters::intern(const uint32_t* chars, int count)
{
    if (count <= 1)
        return count == 1 ? char32_t(chars[0]) : 0;
    std::u32string key(reinterpret_cast<const char32_t*>(chars), size_t(count));
    const auto found = m_ids.find(key);
    if (found != m_ids.end())
        return kFirstId + found->second;
    uint32_t id;
    // Freed slots are reused first, so a cell still holding a released id would show the new
    // cluster.
    if (!m_free.empty()) {
        id = m_free.back();
        m_free.pop_back();
        m_clusters[id] = key;
    } else {
        id = uint32_t(m_clusters.size());
        m_clusters.push_back(key);
    }
    m_ids.emplace(std::move(key), id);
    return kFirstId + id;
}

void TerminalClusters::append(QString& text, char32_t ch) const
{
    if (ch == 0 || ch == kWideTail)
        return;
    if (!isId(ch)) {
        appendCodePoint(text, ch);
        return;
    }
    const size_t id = ch - kFirstId;
    if (id >= m_clusters.size())
        return;
    for (const char32_t c : m_clusters[id])
        appendCodePoint(text, c);
}

QString TerminalClusters::text(char32_t ch) const
{
    QString out;
    append(out, ch);
    return out;
}

char32_t TerminalClusters::base(char32_t ch) const
{
    if (!isId(ch))
        return ch;
    const size_t id = ch - kFirstId;
    return id < m_clusters.size() && !m_clusters[id].empty() ? m_clusters[id].front() : U' ';
}

void TerminalClusters::release(const std::vector<uint8_t>& used)
{
    for (size_t id = 0; id < m_clusters.size(); ++id) {
        // An empty slot is already in m_free; listing it twice would give two clusters the same
        // id.
        if (used[id] || m_clusters[id].empty())
            continue;
        // The key must go before the swap empties the string that finds it.
        m_ids.erase(m_clusters[id]);
        std::u32string().swap(m_clusters[id]);
        m_free.push_back(uint32_t(id));
    }
    // The next collection when the live clusters have doubled, never below the first mark.
    m_collectAt = std::max<size_t>(4096, size() * 2);
}

} // namespace tarnwick
