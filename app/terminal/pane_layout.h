// How one terminal tab is cut into panes: a binary tree whose leaves are terminal sessions and
// whose inner nodes split their room in two halves, side by side or one above the other. One
// pane has the focus. The layout only arranges; it never touches the sessions it names, so the
// same layout serves server terminals (`PaneLayout`) and local ones (`LocalPaneLayout`).
//
// `TabPanes` keeps the layouts of the split tabs of one kind of terminal, keyed by the tab's own
// session, with the rules both kinds share: a split opens beside the focused pane, and when the
// tab's own pane closes the tab goes on with the pane that takes the focus.
#pragma once

#include <QRectF>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick {

class LocalTerminalSession;
class TerminalSession;

// Where a new pane goes beside the one split.
enum class SplitDirection { right, down };
// A focus move: towards a side, or along the reading order (wrapping round).
enum class PaneMove { left, right, up, down, next, previous };

template <class Pane> class BasicPaneLayout {
public:
    explicit BasicPaneLayout(Pane* first);
    ~BasicPaneLayout();
    BasicPaneLayout(BasicPaneLayout&&) noexcept;
    BasicPaneLayout& operator=(BasicPaneLayout&&) noexcept;

    // The panes in reading order (left before right, top before bottom).
    [[nodiscard]] std::vector<Pane*> panes() const;
    [[nodiscard]] int count() const;
    [[nodiscard]] bool contains(const Pane* pane) const;
    [[nodiscard]] Pane* focused() const { return m_focused; }
    // False when `pane` is not in the layout.
    bool focus(Pane* pane);

    // Halves the room of `at`, puts `added` to its right or below it and focuses `added`.
    // False (and nothing changes) when `at` is not here or `added` already is.
    bool split(Pane* at, SplitDirection direction, Pane* added);
    // Takes a pane out; its sibling grows into the room. The focus, when it was on the pane,
    // goes to the pane of the sibling's room nearest to where the removed one was. False when
    // `pane` is not here or is the last one.
    bool remove(Pane* pane);

    // The room of every pane within `area`, in reading order, `gap` pixels between neighbours.
    [[nodiscard]] std::vector<std::pair<Pane*, QRectF>> geometry(
        const QRectF& area, qreal gap = 0) const;
    // The pane a move from `from` lands on, or null when there is none that way.
    [[nodiscard]] Pane* neighbour(const Pane* from, PaneMove move) const;

    struct Node; // A pane, or a room split in two.

private:
    std::unique_ptr<Node> m_root;
    Pane* m_focused;
};

extern template class BasicPaneLayout<TerminalSession>;
extern template class BasicPaneLayout<LocalTerminalSession>;
using PaneLayout = BasicPaneLayout<TerminalSession>;
using LocalPaneLayout = BasicPaneLayout<LocalTerminalSession>;

template <class Pane> class TabPanes {
public:
    using Layout = BasicPaneLayout<Pane>;

    // The tab's layout, or null while the tab has a single pane.
    [[nodiscard]] const Layout* of(const Pane* tab) const
    {
        const auto it = m_layouts.find(tab);
        return it == m_layouts.end() ? nullptr : &it->second;
    }
    // The pane with the focus; the tab itself while it is not split.
    [[nodiscard]] Pane* focused(Pane* tab) const
    {
        const Layout* layout = of(tab);
        return layout ? layout->focused() : tab;
    }
    // Puts `added` beside the tab's focused pane and focuses it.
    void split(Pane* tab, SplitDirection direction, Pane* added)
    {
        auto it = m_layouts.find(tab);
        if (it == m_layouts.end())
            it = m_layouts.emplace(tab, Layout(tab)).first;
        it->second.split(it->second.focused(), direction, added);
    }
    // True when the focus moved.
    bool focus(const Pane* tab, Pane* pane)
    {
        const auto it = m_layouts.find(tab);
        if (it == m_layouts.end() || it->second.focused() == pane)
            return false;
        return it->second.focus(pane);
    }
    struct Removed {
        bool removed = false;
        // When the tab's own pane went: the pane that stands for the tab from now on, in its
        // place (the one that took the focus).
        Pane* heir = nullptr;
    };
    // Takes a pane out of a split tab; nothing when the tab is not split or the pane not in it.
    Removed remove(Pane* tab, Pane* pane)
    {
        const auto it = m_layouts.find(tab);
        if (it == m_layouts.end() || !it->second.remove(pane))
            return {};
        Removed out {true, nullptr};
        if (pane == tab) {
            out.heir = it->second.focused();
            auto node = m_layouts.extract(it);
            node.key() = out.heir;
            if (node.mapped().count() > 1)
                m_layouts.insert(std::move(node));
        } else if (it->second.count() < 2) {
            m_layouts.erase(it);
        }
        return out;
    }
    // Forgets the tab's layout; its panes other than the tab's own, which the caller ends.
    std::vector<Pane*> take(const Pane* tab)
    {
        std::vector<Pane*> out;
        if (auto node = m_layouts.extract(tab))
            for (Pane* pane : node.mapped().panes())
                if (pane != tab)
                    out.push_back(pane);
        return out;
    }
    // The tab followed by its other panes in reading order.
    void appendWithPanes(Pane* tab, std::vector<Pane*>& out) const
    {
        out.push_back(tab);
        if (const Layout* layout = of(tab))
            for (Pane* pane : layout->panes())
                if (pane != tab)
                    out.push_back(pane);
    }

private:
    std::map<const Pane*, Layout> m_layouts;
};

} // namespace tarnwick
