// Splitting a terminal tab into panes: where each pane sits, where the focus goes on a split,
// a move and a close, and what a close leaves behind.
#include "terminal/pane_layout.h"

#include <gtest/gtest.h>

#include <QRectF>

using namespace tarnwick;

namespace {

// The layout never looks inside its panes: distinct addresses are enough.
TerminalSession* pane(int n)
{
    return reinterpret_cast<TerminalSession*>(uintptr_t(n) * 16);
}

const TerminalSession* const A = pane(1);
const TerminalSession* const B = pane(2);
const TerminalSession* const C = pane(3);
const TerminalSession* const D = pane(4);

TerminalSession* m(const TerminalSession* p)
{
    return const_cast<TerminalSession*>(p);
}

QRectF roomOf(const PaneLayout& layout, const TerminalSession* p, QRectF area = {0, 0, 100, 60})
{
    for (const auto& [session, room] : layout.geometry(area))
        if (session == p)
            return room;
    return {};
}

// A | B over C: A on the left half, B top right, C bottom right.
PaneLayout threePanes()
{
    PaneLayout layout(m(A));
    layout.split(m(A), SplitDirection::right, m(B));
    layout.split(m(B), SplitDirection::down, m(C));
    return layout;
}

} // namespace

TEST(PaneLayout, SplitsHalveTheRoomAndFocusTheNewPane)
{
    PaneLayout layout(m(A));
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(layout.focused(), A);
    EXPECT_EQ(roomOf(layout, A), QRectF(0, 0, 100, 60));

    ASSERT_TRUE(layout.split(m(A), SplitDirection::right, m(B)));
    EXPECT_EQ(layout.focused(), B);
    ASSERT_TRUE(layout.split(m(B), SplitDirection::down, m(C)));
    EXPECT_EQ(layout.focused(), C);
    EXPECT_EQ(layout.panes(), (std::vector<TerminalSession*> {m(A), m(B), m(C)}));
    EXPECT_EQ(roomOf(layout, A), QRectF(0, 0, 50, 60));
    EXPECT_EQ(roomOf(layout, B), QRectF(50, 0, 50, 30));
    EXPECT_EQ(roomOf(layout, C), QRectF(50, 30, 50, 30));

    // A gap between neighbours comes out of both halves.
    const auto rooms = layout.geometry(QRectF(0, 0, 103, 63), 3);
    EXPECT_EQ(rooms[0].second, QRectF(0, 0, 50, 63));
    EXPECT_EQ(rooms[1].second, QRectF(53, 0, 50, 30));
    EXPECT_EQ(rooms[2].second, QRectF(53, 33, 50, 30));

    // Splitting a pane that is not there, or adding one that is, changes nothing.
    EXPECT_FALSE(layout.split(m(D), SplitDirection::right, pane(9)));
    EXPECT_FALSE(layout.split(m(A), SplitDirection::right, m(C)));
    EXPECT_EQ(layout.count(), 3);
    EXPECT_EQ(layout.focused(), C);
}

TEST(PaneLayout, MovesGoToTheNearestPaneThatWay)
{
    const PaneLayout layout = threePanes();
    struct Case {
        const TerminalSession* from;
        PaneMove move;
        const TerminalSession* to;
    };
    const Case cases[] {
        {A, PaneMove::right, B}, // B and C touch A equally: the first in reading order
        {A, PaneMove::left, nullptr}, {A, PaneMove::up, nullptr}, {B, PaneMove::down, C},
        {C, PaneMove::up, B}, {C, PaneMove::left, A}, {B, PaneMove::right, nullptr},
        {A, PaneMove::next, B}, {C, PaneMove::next, A}, // wraps round
        {A, PaneMove::previous, C}, {D, PaneMove::next, nullptr}, // not in the layout
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout.neighbour(c.from, c.move), c.to)
            << "from " << uintptr_t(c.from) / 16 << " move " << int(c.move);

    const PaneLayout single(m(A));
    EXPECT_EQ(single.neighbour(A, PaneMove::next), nullptr);
    EXPECT_EQ(single.neighbour(A, PaneMove::right), nullptr);
}

TEST(PaneLayout, ClosingAPaneGivesItsRoomAndFocusToItsNeighbour)
{
    {
        // The focused pane goes: its sibling grows, and takes the focus.
        PaneLayout layout = threePanes();
        ASSERT_TRUE(layout.remove(m(C)));
        EXPECT_EQ(layout.panes(), (std::vector<TerminalSession*> {m(A), m(B)}));
        EXPECT_EQ(roomOf(layout, B), QRectF(50, 0, 50, 60));
        EXPECT_EQ(layout.focused(), B);
    }
    {
        // The left pane goes while another has the focus: the focus stays; the right side
        // takes the whole room, still split in two.
        PaneLayout layout = threePanes();
        ASSERT_TRUE(layout.focus(m(B)));
        ASSERT_TRUE(layout.remove(m(A)));
        EXPECT_EQ(layout.focused(), B);
        EXPECT_EQ(roomOf(layout, B), QRectF(0, 0, 100, 30));
        EXPECT_EQ(roomOf(layout, C), QRectF(0, 30, 100, 30));
    }
    {
        // The focused left pane goes: the focus lands on the nearest pane of those that grew.
        PaneLayout layout = threePanes();
        ASSERT_TRUE(layout.focus(m(A)));
        ASSERT_TRUE(layout.remove(m(A)));
        EXPECT_TRUE(layout.focused() == B || layout.focused() == C);
        EXPECT_EQ(layout.count(), 2);
    }
    {
        // The last pane stays; unknown panes are refused.
        PaneLayout layout(m(A));
        EXPECT_FALSE(layout.remove(m(A)));
        EXPECT_FALSE(layout.focus(m(B)));
        EXPECT_FALSE(threePanes().remove(m(D)));
        EXPECT_EQ(layout.count(), 1);
        EXPECT_EQ(layout.focused(), A);
    }
}
