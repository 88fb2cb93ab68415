/*
 * Checks the app's keyboard shortcuts in both directions: from a key press to a command, and from
 * a command to its displayed key texts. Most chords are built by hand as KeyInput values and given
 * straight to AppShortcuts::match, so the matching rules are tested apart from Qt. A separate test
 * builds real QKeyEvent objects and passes them through KeyInput::from first, which covers the
 * translation step. The tests share no state and can run in any order.
 */
#include "widgets/app_shortcuts.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// An expected value of nullopt means the app must leave the chord alone, for instance so that the
// shell receives it.
struct KeyCase {
    const char* name;
    KeyInput input;
    std::optional<AppShortcutMatch> expected;
};

// The logical and the physical key are separate arguments so that a row can make them disagree.
// The kind is left at its default, which has to count as a first key down for the rows to match.
KeyInput key(int logical, PhysicalKey physical, bool control, bool shift = false, bool alt = false,
    bool meta = false)
{
    KeyInput input;
    input.key = logical;
    input.physical = physical;
    input.control = control;
    input.shift = shift;
    input.alt = alt;
    input.meta = meta;
    return input;
}

// Only goToTab rows carry a tab number; for the other commands it stays empty.
AppShortcutMatch cmd(AppCommand command, std::optional<int> tab = {})
{
    return {command, tab};
}

using P = PhysicalKey;

} // namespace

TEST(Shortcuts, KeyEventsMapToCommands)
{
    // Near misses sit beside the hits because modifiers must fit exactly: Ctrl+Shift+T opens a
    // terminal, but dropping Shift or adding Alt gives nothing. The same digit key also changes
    // meaning with its modifier: Alt+1 goes to tab 1, Ctrl+1 does nothing, and Ctrl+0 resets the
    // font.
    const std::vector<KeyCase> cases = {
        {"ctrl+shift+T", key(Qt::Key_T, P::other, true, true), cmd(AppCommand::newTerminal)},
        {"ctrl+shift+W", key(Qt::Key_W, P::other, true, true), cmd(AppCommand::closeTab)},
        {"ctrl+shift+K", key(Qt::Key_K, P::other, true, true), cmd(AppCommand::clearTerminal)},
        {"ctrl+shift+I", key(Qt::Key_I, P::other, true, true), cmd(AppCommand::toggleAi)},
        {"ctrl+shift+B", key(Qt::Key_B, P::other, true, true), cmd(AppCommand::toggleSidebar)},
        {"ctrl+T alone belongs to the shell", key(Qt::Key_T, P::other, true), std::nullopt},
        {"ctrl+alt+shift+T", key(Qt::Key_T, P::other, true, true, true), std::nullopt},
        {"ctrl+tab", key(Qt::Key_Tab, P::other, true), cmd(AppCommand::nextTab)},
        {"ctrl+shift+tab (backtab)", key(Qt::Key_Backtab, P::other, true, true),
            cmd(AppCommand::previousTab)},
        {"ctrl+alt+tab", key(Qt::Key_Tab, P::other, true, false, true), std::nullopt},
        {"ctrl+super+tab", key(Qt::Key_Tab, P::other, true, false, false, true), std::nullopt},
        {"tab alone", key(Qt::Key_Tab, P::other, false), std::nullopt},
        {"ctrl+pagedown", key(Qt::Key_PageDown, P::other, true), cmd(AppCommand::nextTab)},
        {"ctrl+pageup", key(Qt::Key_PageUp, P::other, true), cmd(AppCommand::previousTab)},
        {"alt+1", key(Qt::Key_1, P::digit1, false, false, true), cmd(AppCommand::goToTab, 1)},
        {"alt+9", key(Qt::Key_9, P::digit9, false, false, true), cmd(AppCommand::goToTab, 9)},
        {"alt+0 is no tab", key(Qt::Key_0, P::digit0, false, false, true), std::nullopt},
        {"alt+shift+1", key(Qt::Key_Exclam, P::digit1, false, true, true), std::nullopt},
        {"ctrl+alt+1", key(Qt::Key_1, P::digit1, true, false, true), std::nullopt},
        {"ctrl+=", key(Qt::Key_Equal, P::equal, true), cmd(AppCommand::fontLarger)},
        {"ctrl+keypad +", key(Qt::Key_Plus, P::numpadAdd, true), cmd(AppCommand::fontLarger)},
        {"ctrl+shift+= is nothing", key(Qt::Key_Plus, P::equal, true, true), std::nullopt},
        {"ctrl+-", key(Qt::Key_Minus, P::minus, true), cmd(AppCommand::fontSmaller)},
        {"ctrl+keypad -", key(Qt::Key_Minus, P::numpadSubtract, true),
            cmd(AppCommand::fontSmaller)},
        {"ctrl+0 resets, never a tab", key(Qt::Key_0, P::digit0, true), cmd(AppCommand::fontReset)},
        {"ctrl+keypad 0", key(Qt::Key_0, P::numpad0, true), cmd(AppCommand::fontReset)},
        {"ctrl+,", key(Qt::Key_Comma, P::comma, true), cmd(AppCommand::openSettings)},
        // A layout that prints another character on the = key still makes it larger.
        {"ctrl+= key on another layout", key(Qt::Key_Dead_Acute, P::equal, true),
            cmd(AppCommand::fontLarger)},
        {"ctrl+1", key(Qt::Key_1, P::digit1, true), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppShortcuts::match(c.input), c.expected) << c.name;
}

// Holding Ctrl+Shift+W must not close one tab after another. The table above matches the same
// chord, so the kind alone causes the refusal here.
TEST(Shortcuts, OnlyTheFirstKeyDownMatches)
{
    KeyInput input = key(Qt::Key_W, P::other, true, true);
    input.kind = KeyInput::Kind::repeat;
    EXPECT_FALSE(AppShortcuts::match(input));
    input.kind = KeyInput::Kind::up;
    EXPECT_FALSE(AppShortcuts::match(input));
}

TEST(Shortcuts, PhysicalKeysComeFromScanCodesElseFromTheKey)
{
    // A layout whose = key types another character: the scan code decides.
    const QKeyEvent scanned(QEvent::KeyPress, Qt::Key_Dead_Acute, Qt::ControlModifier, 21, 0, 0);
    EXPECT_EQ(KeyInput::from(scanned).physical, P::equal);
    EXPECT_EQ(AppShortcuts::match(KeyInput::from(scanned)), cmd(AppCommand::fontLarger));

    // Offscreen: no scan code.
    const QKeyEvent keypad(
        QEvent::KeyPress, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    // With no scan code to go by, the keypad modifier marks this plus as the keypad's.
    EXPECT_EQ(KeyInput::from(keypad).physical, P::numpadAdd);
    const QKeyEvent digit(QEvent::KeyPress, Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(AppShortcuts::match(KeyInput::from(digit)), cmd(AppCommand::goToTab, 3));
    // The final argument is Qt's auto-repeat flag; the event type is still KeyPress, so the kind
    // must come from that flag.
    const QKeyEvent repeat(
        QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, QString(), true);
    EXPECT_EQ(KeyInput::from(repeat).kind, KeyInput::Kind::repeat);
}

TEST(Shortcuts, KeyTexts)
{
    EXPECT_EQ(AppShortcuts::keysOf(AppCommand::newTerminal), QStringList {"Ctrl+Shift+T"});
    EXPECT_EQ(
        AppShortcuts::keysOf(AppCommand::nextTab), (QStringList {"Ctrl+Tab", "Ctrl+PageDown"}));
    // The cast relies on command values running from 0 to kAppCommandCount - 1 without gaps.
    for (int i = 0; i < kAppCommandCount; ++i) {
        const auto command = static_cast<AppCommand>(i);
        const bool stepping = command == AppCommand::nextTab || command == AppCommand::previousTab;
        // The count is of listed texts, not of accepted keys: fontLarger matches both Ctrl+= and
        // Ctrl+keypad plus, yet lists one text.
        EXPECT_EQ(AppShortcuts::keysOf(command).size(), stepping ? 2 : 1) << i;
        EXPECT_FALSE(appCommandLabel(command).isEmpty()) << i;
    }
}
