// The main window's twelve fixed keyboard commands and which key event means which.
//
// Window commands must not take keys from shells, so the letter commands sit on Ctrl+Shift,
// tab switching on Ctrl+Tab and Ctrl+PageDown/PageUp, tab numbers on Alt+1…9 and the text size
// and settings on Ctrl with a symbol key. Symbol and digit keys are matched by their physical
// position (the same key on every layout); the letter commands follow the letter the layout
// puts on a key.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QKeyEvent;

namespace tarnwick {

enum class AppCommand {
    newTerminal,
    closeTab,
    nextTab,
    previousTab,
    goToTab,
    fontLarger,
    fontSmaller,
    fontReset,
    clearTerminal,
    toggleAi,
    toggleSidebar,
    openSettings,
};

inline constexpr int kAppCommandCount = 12;

// The label of a command in the language in force.
[[nodiscard]] QString appCommandLabel(AppCommand command);

struct AppShortcutMatch {
    AppCommand command;
    // 1 to 9 for goToTab, absent for every other command.
    std::optional<int> tab;
    friend bool operator==(const AppShortcutMatch&, const AppShortcutMatch&) = default;
};

// Key positions of the US layout that the shortcuts use, whatever the layout prints on them.
enum class PhysicalKey {
    other,
    digit1,
    digit2,
    digit3,
    digit4,
    digit5,
    digit6,
    digit7,
    digit8,
    digit9,
    digit0,
    minus,
    equal,
    bracketLeft,
    bracketRight,
    comma,
    numpadAdd,
    numpadSubtract,
    numpad0,
};

// The position of an X11/XKB key code (the evdev code + 8, what `nativeScanCode` gives under
// xcb and wayland); `other` for the rest.
[[nodiscard]] PhysicalKey physicalKeyOfScanCode(quint32 scanCode);

// One key event as the matcher sees it.
struct KeyInput {
    enum class Kind { down, repeat, up };
    Kind kind = Kind::down;
    // The logical key (Qt::Key) the layout gives.
    int key = 0;
    PhysicalKey physical = PhysicalKey::other;
    bool alt = false;
    bool control = false;
    bool meta = false;
    bool shift = false;

    // From a key press or release. The position comes from the native scan code; platforms
    // without one (offscreen, tests) fall back to the logical key and the keypad flag.
    [[nodiscard]] static KeyInput from(const QKeyEvent& event);
};

class AppShortcuts {
public:
    [[nodiscard]] static std::optional<AppShortcutMatch> match(const KeyInput& input);
    // The key texts of a command ("Ctrl+Shift+T"); two for the tab stepping commands.
    [[nodiscard]] static QStringList keysOf(AppCommand command);
};

} // namespace tarnwick
