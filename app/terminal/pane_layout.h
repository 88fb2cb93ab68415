// How one terminal tab is cut into panes: a binary tree whose leaves are terminal sessions and
// whose inner nodes split their room in two halves, side by side or one above the other. One
// pane has the focus. The layout only arranges; it never touches the sessions it names.
#pragma once

#include <QRectF>

#include <memory>
#include <utility>
#include <vector>

namespace tarnwick {

class TerminalSession;

// Where a new pane goes beside the one split.
enum class SplitDirection { right, down };
// A focus move: towards a side, or along the reading order (wrapping round).
enum class PaneMove { left, right, up, down, next, previous };

class PaneLayout {
public:
    explicit PaneLayout(TerminalSession* first);
    ~PaneLayout();
    PaneLayout(PaneLayout&&) noexcept;
    PaneLayout& operator=(PaneLayout&&) noexcept;

    // The panes in reading order (left before right, top before bottom).
    [[nodiscard]] std::vector<TerminalSession*> panes() const;
    [[nodiscard]] int count() const;
    [[nodiscard]] bool contains(const TerminalSession* pane) const;
    [[nodiscard]] TerminalSession* focused() const { return m_focused; }
    // False when `pane` is not in the layout.
    bool focus(TerminalSession* pane);

    // Halves the room of `at`, puts `added` to its right or below it and focuses `added`.
    // False (and nothing changes) when `at` is not here or `added` already is.
    bool split(TerminalSession* at, SplitDirection direction, TerminalSession* added);
    // Takes a pane out; its sibling grows into the room. The focus, when it was on the pane,
    // goes to the pane of the sibling's room nearest to where the removed one was. False when
    // `pane` is not here or is the last one.
    bool remove(TerminalSession* pane);

    // The room of every pane within `area`, in reading order, `gap` pixels between neighbours.
    [[nodiscard]] std::vector<std::pair<TerminalSession*, QRectF>> geometry(
        const QRectF& area, qreal gap = 0) const;
    // The pane a move from `from` lands on, or null when there is none that way.
    [[nodiscard]] TerminalSession* neighbour(const TerminalSession* from, PaneMove move) const;

    struct Node; // A pane, or a room split in two.

private:
    std::unique_ptr<Node> m_root;
    TerminalSession* m_focused;
};

} // namespace tarnwick
