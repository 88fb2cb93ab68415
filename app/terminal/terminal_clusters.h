// Characters that carry combining marks ("e" + U+0301, Vietnamese, Devanagari with its signs):
// a cell holds one code point as it is, and a base with its marks as an id above Unicode's
// range whose code points are kept here. Plain text never comes here, so its cells stay as
// compact as they are.
//
// Ids are handed out per model; the same code points get the same id. Ids no cell holds any more
// are given back when `collect` is told which ones are still in use.
#pragma once

#include "terminal/terminal_cell.h"

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class TerminalClusters {
public:
    static constexpr char32_t kFirstId = 0x80000000u;
    [[nodiscard]] static constexpr bool isId(char32_t ch)
    {
        return ch >= kFirstId && ch != kWideTail;
    }

    // The cell value for `count` code points, the base first: the code point itself when it is
    // alone, else the id of the cluster.
    char32_t intern(const uint32_t* chars, int count);
    // Appends the code points of the cell value `ch` (0 and the right half of a wide character
    // append nothing).
    void append(QString& text, char32_t ch) const;
    // The text of `ch`, a cluster id or a code point.
    [[nodiscard]] QString text(char32_t ch) const;
    // The base code point of `ch`.
    [[nodiscard]] char32_t base(char32_t ch) const;

    // Clusters held, in use or not yet collected.
    [[nodiscard]] size_t size() const { return m_clusters.size() - m_free.size(); }
    // True once enough ids were handed out since the last collection to make one worth it.
    [[nodiscard]] bool wantsCollect() const { return size() >= m_collectAt; }
    // Gives back every id for which `visitCells` does not call its argument: `visitCells(mark)`
    // calls `mark(ch)` for the value of every cell still held.
    template <class VisitCells> void collect(VisitCells visitCells)
    {
        std::vector<uint8_t> used(m_clusters.size(), 0);
        visitCells([&used](char32_t ch) {
            if (isId(ch) && size_t(ch - kFirstId) < used.size())
                used[size_t(ch - kFirstId)] = 1;
        });
        release(used);
    }

private:
    void release(const std::vector<uint8_t>& used);

    std::vector<std::u32string> m_clusters; // by id; empty when free
    std::vector<uint32_t> m_free;
    std::unordered_map<std::u32string, uint32_t> m_ids;
    size_t m_collectAt = 4096;
};

} // namespace tarnwick
