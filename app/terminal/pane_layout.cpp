/*
 * Cuts a tab into panes by editing a binary tree and works out where each pane lies only when
 * asked. Edits and lookups walk down from the root to the leaf that names a pane; parent links
 * serve only to unhook one again. No position is stored: geometry() halves the given area on the
 * way down, so sizes follow from the shape of the tree alone. Removing a pane and moving the focus
 * both measure on a unit square without a gap, which makes their outcome independent of the real
 * window size.
 */
#include "terminal/pane_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

// Children are owned through first and second, while parent is a plain back link that is null at
// the root. A node has either a pane or two children, never both.
template <class Pane> struct BasicPaneLayout<Pane>::Node {
    Pane* pane = nullptr; // Leaves only.
    SplitDirection direction = SplitDirection::right;
    std::unique_ptr<Node> first;
    std::unique_ptr<Node> second;
    Node* parent = nullptr;

    // Testing one child is enough, because split() sets both together.
    [[nodiscard]] bool leaf() const { return !first; }
};

namespace {

// Returns the leaf that holds the pane, or null; a null node, as in a layout that was moved from,
// also gives null.
template <class Node, class Pane> Node* find(Node* node, const Pane* pane)
{
    if (!node)
        return nullptr;
    if (node->leaf())
        return node->pane == pane ? node : nullptr;
    if (Node* hit = find(node->first.get(), pane))
        return hit;
    return find(node->second.get(), pane);
}

template <class Node, class Pane> void collect(const Node* node, std::vector<Pane*>& out)
{
    if (node->leaf()) {
        out.push_back(node->pane);
        return;
    }
    collect(node->first.get(), out);
    collect(node->second.get(), out);
}

// Appends the leaves in the order of collect(), first child before second, which neighbour()
// relies on for its reading order.
template <class Node, class Pane>
void place(
    const Node* node, const QRectF& area, qreal gap, std::vector<std::pair<Pane*, QRectF>>& out)
{
    if (node->leaf()) {
        out.emplace_back(node->pane, area);
        return;
    }
    QRectF a = area;
    QRectF b = area;
    if (node->direction == SplitDirection::right) {
        // The gap comes off before halving: 800 wide with a gap of 4 gives 398 each, the first
        // from 0 to 398 and the second from 402 to 800. setLeft keeps the right edge in place.
        const qreal w = std::max<qreal>(0, (area.width() - gap) / 2);
        a.setWidth(w);
        b.setLeft(area.left() + w + gap);
    } else {
        const qreal h = std::max<qreal>(0, (area.height() - gap) / 2);
        a.setHeight(h);
        b.setTop(area.top() + h + gap);
    }
    place(node->first.get(), a, gap, out);
    place(node->second.get(), b, gap, out);
}

// The length two intervals share.
qreal overlap(qreal a0, qreal a1, qreal b0, qreal b1)
{
    return std::max<qreal>(0, std::min(a1, b1) - std::max(a0, b0));
}

} // namespace

template <class Pane>
BasicPaneLayout<Pane>::BasicPaneLayout(Pane* first)
    : m_root(std::make_unique<Node>())
    , m_focused(first)
{
    m_root->pane = first;
}

// Defaulted here because destroying or replacing the root needs the complete Node. A move leaves
// the nodes where they are on the heap, so their parent links stay valid.
template <class Pane> BasicPaneLayout<Pane>::~BasicPaneLayout() = default;
template <class Pane> BasicPaneLayout<Pane>::BasicPaneLayout(BasicPaneLayout&&) noexcept = default;
template <class Pane>
BasicPaneLayout<Pane>& BasicPaneLayout<Pane>::operator=(BasicPaneLayout&&) noexcept = default;

template <class Pane> std::vector<Pane*> BasicPaneLayout<Pane>::panes() const
{
    std::vector<Pane*> out;
    collect(m_root.get(), out);
    return out;
}

template <class Pane> int BasicPaneLayout<Pane>::count() const
{
    return int(panes().size());
}

template <class Pane> bool BasicPaneLayout<Pane>::contains(const Pane* pane) const
{
    return find(m_root.get(), pane) != nullptr;
}

template <class Pane> bool BasicPaneLayout<Pane>::focus(Pane* pane)
{
    if (!contains(pane))
        return false;
    m_focused = pane;
    return true;
}

template <class Pane>
bool BasicPaneLayout<Pane>::split(Pane* at, SplitDirection direction, Pane* added)
{
    Node* node = find(m_root.get(), at);
    if (!node || !added || contains(added))
        return false;
    // The leaf itself becomes the inner node and its pane moves down into a new first child, so
    // the link from above needs no change.
    node->first = std::make_unique<Node>();
    node->first->pane = at;
    node->first->parent = node;
    node->second = std::make_unique<Node>();
    node->second->pane = added;
    node->second->parent = node;
    node->pane = nullptr;
    node->direction = direction;
    m_focused = added;
    return true;
}

template <class Pane> bool BasicPaneLayout<Pane>::remove(Pane* pane)
{
    Node* node = find(m_root.get(), pane);
    // A leaf without a parent is the root, the last pane, and stays.
    if (!node || !node->parent)
        return false;
    // Where the pane was, to give the focus to the nearest pane that grows into its room.
    const auto rooms = geometry(QRectF(0, 0, 1, 1));
    QPointF centre;
    for (const auto& [p, r] : rooms)
        if (p == pane)
            centre = r.center();
    Node* parent = node->parent;
    std::unique_ptr<Node> sibling
        = std::move(parent->first.get() == node ? parent->second : parent->first);
    // The sibling takes the parent's place.
    Node* grand = parent->parent;
    // Must be set before the move below empties sibling. That move also destroys the parent
    // together with the removed leaf, so neither may be used afterwards.
    sibling->parent = grand;
    if (!grand)
        m_root = std::move(sibling);
    else if (grand->first.get() == parent)
        grand->first = std::move(sibling);
    else
        grand->second = std::move(sibling);
    if (m_focused == pane) {
        Pane* nearest = nullptr;
        qreal best = std::numeric_limits<qreal>::max();
        // Measured after the sibling has grown. With A on the left and B above C on the right,
        // removing C at (0.75, 0.75) leaves B at squared distance 0.0625 and A at 0.3125, so B
        // gets the focus. The small margin lets the earlier pane in reading order win a tie.
        for (const auto& [p, r] : geometry(QRectF(0, 0, 1, 1))) {
            const QPointF d = r.center() - centre;
            const qreal distance = d.x() * d.x() + d.y() * d.y();
            if (distance < best - 1e-9) {
                best = distance;
                nearest = p;
            }
        }
        m_focused = nearest;
    }
    return true;
}

template <class Pane>
std::vector<std::pair<Pane*, QRectF>> BasicPaneLayout<Pane>::geometry(
    const QRectF& area, qreal gap) const
{
    std::vector<std::pair<Pane*, QRectF>> out;
    place(m_root.get(), area, gap, out);
    return out;
}

template <class Pane> Pane* BasicPaneLayout<Pane>::neighbour(const Pane* from, PaneMove move) const
{
    const auto rooms = geometry(QRectF(0, 0, 1, 1));
    const auto at = std::find_if(
        rooms.begin(), rooms.end(), [from](const auto& room) { return room.first == from; });
    if (at == rooms.end())
        return nullptr;
    const int n = int(rooms.size());
    const int index = int(at - rooms.begin());
    if (move == PaneMove::next || move == PaneMove::previous) {
        if (n < 2)
            return nullptr;
        // Stepping back is n - 1 steps forward, which keeps the remainder from going negative:
        // from index 0 of 3, (0 + 2) % 3 is 2.
        const int step = move == PaneMove::next ? 1 : n - 1;
        return rooms[(index + step) % n].first;
    }
    constexpr qreal kEps = 1e-9;
    const QRectF r = at->second;
    Pane* best = nullptr;
    qreal bestDistance = std::numeric_limits<qreal>::max();
    qreal bestShared = -1;
    for (const auto& [pane, room] : rooms) {
        if (pane == from)
            continue;
        qreal distance = 0;
        qreal shared = 0;
        switch (move) {
        case PaneMove::left:
            distance = r.left() - room.right();
            shared = overlap(r.top(), r.bottom(), room.top(), room.bottom());
            break;
        case PaneMove::right:
            distance = room.left() - r.right();
            shared = overlap(r.top(), r.bottom(), room.top(), room.bottom());
            break;
        case PaneMove::up:
            distance = r.top() - room.bottom();
            shared = overlap(r.left(), r.right(), room.left(), room.right());
            break;
        case PaneMove::down:
            distance = room.top() - r.bottom();
            shared = overlap(r.left(), r.right(), room.left(), room.right());
            break;
        default:
            break;
        }
        // Drops rooms that lie on another side and those that share no edge length, such as one
        // touching only at a corner.
        if (distance < -kEps || shared <= kEps)
            continue;
        // Nearest first; between equals, the one sharing the longest edge, then the first in
        // reading order.
        if (distance < bestDistance - kEps
            || (std::abs(distance - bestDistance) <= kEps && shared > bestShared + kEps)) {
            best = pane;
            bestDistance = distance;
            bestShared = shared;
        }
    }
    return best;
}

// The member definitions are visible only here, so another pane type needs its own line here.
template class BasicPaneLayout<TerminalSession>;
template class BasicPaneLayout<LocalTerminalSession>;

} // namespace tarnwick
