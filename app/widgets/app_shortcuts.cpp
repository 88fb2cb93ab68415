/*
 * Turns key events into application commands and supplies the texts that describe them.
 * KeyInput::from() reduces a Qt event to plain fields, finding the key's physical position from
 * the native scan code or, without one, from the logical key. AppShortcuts::match() then maps
 * those fields to a command or to nothing, and keeps no state between calls. Letters, Tab and the
 * page keys are matched by meaning, digits and signs by position. keysOf() is a separate table, so
 * a changed shortcut has to be edited in both places.
 */
#include "widgets/app_shortcuts.h"

#include "l10n/localization.h"

#include <QKeyEvent>

namespace tarnwick {

// The switch has no default, so a compiler that checks enum switches can point out a command
// without a label. A value outside the enum gives an empty string.
QString appCommandLabel(AppCommand command)
{
    switch (command) {
    case AppCommand::newTerminal:
        return tx(u"New terminal (on the current server, or a local one)",
            u"新建终端(当前服务器,或者本地终端)");
    case AppCommand::closeTab:
        return tx(u"Close the current terminal", u"关闭当前终端");
    case AppCommand::nextTab:
        return tx(u"Next tab", u"下一个标签");
    case AppCommand::previousTab:
        return tx(u"Previous tab", u"上一个标签");
    case AppCommand::goToTab:
        return tx(u"Go to a tab by number", u"按编号切换标签");
    case AppCommand::fontLarger:
        return tx(u"Larger terminal text", u"放大终端字号");
    case AppCommand::fontSmaller:
        return tx(u"Smaller terminal text", u"缩小终端字号");
    case AppCommand::fontReset:
        return tx(u"Reset terminal text size", u"终端字号恢复默认");
    case AppCommand::clearTerminal:
        return tx(u"Clear the terminal screen", u"清空终端屏幕");
    case AppCommand::toggleAi:
        return tx(u"Show or hide the AI assistant", u"打开或关闭 AI 助手");
    case AppCommand::toggleSidebar:
        return tx(u"Show or hide the sidebar", u"展开或收起侧栏");
    case AppCommand::openSettings:
        return tx(u"Open settings", u"打开设置");
    }
    return {};
}

// Expects scan codes in XKB numbering; codes not listed give `other`, which matches no shortcut.
// The digit row runs in keyboard order, so 10 to 18 are the digits 1 to 9 and 19 is 0.
PhysicalKey physicalKeyOfScanCode(quint32 scanCode)
{
    // XKB key codes are the Linux evdev codes plus 8.
    switch (scanCode) {
    case 10:
        return PhysicalKey::digit1;
    case 11:
        return PhysicalKey::digit2;
    case 12:
        return PhysicalKey::digit3;
    case 13:
        return PhysicalKey::digit4;
    case 14:
        return PhysicalKey::digit5;
    case 15:
        return PhysicalKey::digit6;
    case 16:
        return PhysicalKey::digit7;
    case 17:
        return PhysicalKey::digit8;
    case 18:
        return PhysicalKey::digit9;
    case 19:
        return PhysicalKey::digit0;
    case 20:
        return PhysicalKey::minus;
    case 21:
        return PhysicalKey::equal;
    case 34:
        return PhysicalKey::bracketLeft;
    case 35:
        return PhysicalKey::bracketRight;
    case 59:
        return PhysicalKey::comma;
    case 82:
        return PhysicalKey::numpadSubtract;
    case 86:
        return PhysicalKey::numpadAdd;
    case 90:
        return PhysicalKey::numpad0;
    default:
        return PhysicalKey::other;
    }
}

namespace {

// Without a scan code: the position a US layout gives the logical key.
PhysicalKey physicalKeyOfLogical(int key, bool keypad)
{
    // The keypad is handled first because its plus, minus and 0 carry the same logical keys as the
    // main block; below, Key_Plus would become `equal` and Key_0 `digit0`. Keypad digits 1 to 9
    // give `other`, so on this path they pick no tab with Alt.
    if (keypad) {
        switch (key) {
        case Qt::Key_Plus:
            return PhysicalKey::numpadAdd;
        case Qt::Key_Minus:
            return PhysicalKey::numpadSubtract;
        case Qt::Key_0:
            return PhysicalKey::numpad0;
        default:
            return PhysicalKey::other;
        }
    }
    // A key's plain and shifted symbols share one position, so holding Shift does not change the
    // result: both 2 and @ give `digit2`.
    switch (key) {
    case Qt::Key_1:
    case Qt::Key_Exclam:
        return PhysicalKey::digit1;
    case Qt::Key_2:
    case Qt::Key_At:
        return PhysicalKey::digit2;
    case Qt::Key_3:
    case Qt::Key_NumberSign:
        return PhysicalKey::digit3;
    case Qt::Key_4:
    case Qt::Key_Dollar:
        return PhysicalKey::digit4;
    case Qt::Key_5:
    case Qt::Key_Percent:
        return PhysicalKey::digit5;
    case Qt::Key_6:
    case Qt::Key_AsciiCircum:
        return PhysicalKey::digit6;
    case Qt::Key_7:
    case Qt::Key_Ampersand:
        return PhysicalKey::digit7;
    case Qt::Key_8:
    case Qt::Key_Asterisk:
        return PhysicalKey::digit8;
    case Qt::Key_9:
    case Qt::Key_ParenLeft:
        return PhysicalKey::digit9;
    case Qt::Key_0:
    case Qt::Key_ParenRight:
        return PhysicalKey::digit0;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return PhysicalKey::minus;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return PhysicalKey::equal;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return PhysicalKey::bracketLeft;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return PhysicalKey::bracketRight;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return PhysicalKey::comma;
    default:
        return PhysicalKey::other;
    }
}

// Relies on PhysicalKey declaring digit1 to digit9 one after another in that order: digit3 lies 2
// past digit1 and gives 3.
std::optional<int> digitOf(PhysicalKey key)
{
    const int index = static_cast<int>(key) - static_cast<int>(PhysicalKey::digit1);
    if (index >= 0 && index < 9)
        return index + 1;
    return std::nullopt;
}

} // namespace

KeyInput KeyInput::from(const QKeyEvent& event)
{
    KeyInput input;
    // Event types other than KeyRelease count as a press, so a ShortcutOverride event is read like
    // the key press it announces.
    if (event.type() == QEvent::KeyRelease)
        input.kind = Kind::up;
    else
        input.kind = event.isAutoRepeat() ? Kind::repeat : Kind::down;
    input.key = event.key();
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    input.alt = modifiers.testFlag(Qt::AltModifier);
    input.control = modifiers.testFlag(Qt::ControlModifier);
    input.meta = modifiers.testFlag(Qt::MetaModifier);
    input.shift = modifiers.testFlag(Qt::ShiftModifier);
    // Qt reports scan code 0 when the event carries none, as with events made in code; the
    // position is then worked out from the logical key.
    input.physical = event.nativeScanCode() != 0
        ? physicalKeyOfScanCode(event.nativeScanCode())
        : physicalKeyOfLogical(event.key(), modifiers.testFlag(Qt::KeypadModifier));
    return input;
}

std::optional<AppShortcutMatch> AppShortcuts::match(const KeyInput& input)
{
    using K = PhysicalKey;
    // Auto-repeat is dropped, so holding Ctrl+Shift+T opens one terminal rather than a row of
    // them. It also means that the text size changes by one step for each press.
    if (input.kind != KeyInput::Kind::down)
        return std::nullopt;
    if (input.alt || input.meta) {
        // Alt+1…9 alone picks a tab; nothing else uses Alt or the Super key.
        if (input.alt && !input.meta && !input.control && !input.shift) {
            // Uses the position, so Alt with the digit row works on layouts where those keys type
            // digits only with Shift. The 0 key gives no tab.
            if (const auto tab = digitOf(input.physical))
                return AppShortcutMatch {AppCommand::goToTab, tab};
        }
        return std::nullopt;
    }
    // Plain and Shift-only keys match nothing, which leaves ordinary typing to the caller.
    if (!input.control)
        return std::nullopt;

    // Shift+Tab arrives as Backtab on most platforms.
    if (input.key == Qt::Key_Tab || input.key == Qt::Key_Backtab) {
        // Backtab counts as going back even when the event does not carry the Shift flag. Both
        // directions are settled here, before the split on Shift below, where neither branch knows
        // the Tab key.
        const bool back = input.shift || input.key == Qt::Key_Backtab;
        return AppShortcutMatch {back ? AppCommand::previousTab : AppCommand::nextTab, {}};
    }
    if (!input.shift) {
        // The page keys go by logical key, and anything else falls through to the test by
        // position.
        switch (input.key) {
        case Qt::Key_PageDown:
            return AppShortcutMatch {AppCommand::nextTab, {}};
        case Qt::Key_PageUp:
            return AppShortcutMatch {AppCommand::previousTab, {}};
        default:
            break;
        }
        // By position, these work whatever the layout prints on the key: Ctrl with the key right
        // of the 0 makes the text smaller even if that key types another sign. The keypad keys are
        // accepted beside the main ones.
        switch (input.physical) {
        case K::equal:
        case K::numpadAdd:
            return AppShortcutMatch {AppCommand::fontLarger, {}};
        case K::minus:
        case K::numpadSubtract:
            return AppShortcutMatch {AppCommand::fontSmaller, {}};
        case K::digit0:
        case K::numpad0:
            return AppShortcutMatch {AppCommand::fontReset, {}};
        case K::comma:
            return AppShortcutMatch {AppCommand::openSettings, {}};
        default:
            return std::nullopt;
        }
    }
    // With Ctrl+Shift only these letters are commands, so Ctrl+Shift+= does not enlarge the text.
    // The same letters with Ctrl alone matched nothing above, which leaves control keys such as
    // Ctrl+W to a program in the terminal. Letters go by logical key and so follow the user's
    // layout.
    switch (input.key) {
    case Qt::Key_T:
        return AppShortcutMatch {AppCommand::newTerminal, {}};
    case Qt::Key_W:
        return AppShortcutMatch {AppCommand::closeTab, {}};
    case Qt::Key_K:
        return AppShortcutMatch {AppCommand::clearTerminal, {}};
    case Qt::Key_I:
        return AppShortcutMatch {AppCommand::toggleAi, {}};
    case Qt::Key_B:
        return AppShortcutMatch {AppCommand::toggleSidebar, {}};
    default:
        return std::nullopt;
    }
}

// Texts for display, which match() does not read. A command with two shortcuts lists both. The
// keypad variants of the text size keys work but are not listed.
QStringList AppShortcuts::keysOf(AppCommand command)
{
    switch (command) {
    case AppCommand::newTerminal:
        return {QStringLiteral("Ctrl+Shift+T")};
    case AppCommand::closeTab:
        return {QStringLiteral("Ctrl+Shift+W")};
    case AppCommand::nextTab:
        return {QStringLiteral("Ctrl+Tab"), QStringLiteral("Ctrl+PageDown")};
    case AppCommand::previousTab:
        return {QStringLiteral("Ctrl+Shift+Tab"), QStringLiteral("Ctrl+PageUp")};
    case AppCommand::goToTab:
        // One text stands for nine shortcuts, so this entry cannot be read back as a key sequence.
        return {QStringLiteral("Alt+1 – Alt+9")};
    case AppCommand::fontLarger:
        return {QStringLiteral("Ctrl+=")};
    case AppCommand::fontSmaller:
        return {QStringLiteral("Ctrl+-")};
    case AppCommand::fontReset:
        return {QStringLiteral("Ctrl+0")};
    case AppCommand::clearTerminal:
        return {QStringLiteral("Ctrl+Shift+K")};
    case AppCommand::toggleAi:
        return {QStringLiteral("Ctrl+Shift+I")};
    case AppCommand::toggleSidebar:
        return {QStringLiteral("Ctrl+Shift+B")};
    case AppCommand::openSettings:
        return {QStringLiteral("Ctrl+,")};
    }
    return {};
}

} // namespace tarnwick
