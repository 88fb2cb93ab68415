// What the terminal sends to its program: keys, pastes, typed text, mouse reports, focus.
#include "terminal/terminal_model.h"

#include <vterm.h>

namespace tarnwick {
namespace {

// Shift, Alt and Control carry over to libvterm's bits; other Qt flags, such as the keypad one,
// are dropped.
VTermModifier modifierOf(Qt::KeyboardModifiers modifiers)
{
    int mod = VTERM_MOD_NONE;
    if (modifiers & Qt::ShiftModifier)
        mod |= VTERM_MOD_SHIFT;
    if (modifiers & Qt::AltModifier)
        mod |= VTERM_MOD_ALT;
    if (modifiers & Qt::ControlModifier)
        mod |= VTERM_MOD_CTRL;
    return VTermModifier(mod);
}

} // namespace

void TerminalModel::paste(const QString& text)
{
    if (text.isEmpty())
        return;
    QString normalized = text;
    // Line ends become the CR that Enter sends. The pair goes first, or one CRLF would turn into
    // two CRs: "a\r\nb\nc" ends as "a\rb\rc".
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    normalized.replace(u'\n', u'\r');
    QByteArray bytes = normalized.toUtf8();
    if (m_bracketedPaste) {
        // Pasted text that holds the end marker would close the bracket early, so it is cut out
        // before the real markers go on. With the marker nested in itself, as in ESC[20 ESC[201~
        // 1~ without the spaces, the first pass leaves a new ESC[201~ and the second removes it.
        static const QByteArray end = QByteArrayLiteral("\x1b[201~");
        // Removing one marker can join the bytes around it into another; repeat until none.
        while (bytes.contains(end))
            bytes.replace(end, QByteArray());
        bytes = QByteArrayLiteral("\x1b[200~") + bytes + end;
    }
    if (!bytes.isEmpty() && onOutput)
        onOutput(bytes);
}

void TerminalModel::sendText(const QString& text)
{
    if (!text.isEmpty() && onOutput)
        onOutput(text.toUtf8());
}

bool TerminalModel::sendKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    const VTermModifier mod = modifierOf(modifiers);
    VTermKey vkey = VTERM_KEY_NONE;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        vkey = VTERM_KEY_ENTER;
        break;
    case Qt::Key_Tab:
        vkey = VTERM_KEY_TAB;
        break;
    case Qt::Key_Backtab:
        // Qt reports Shift+Tab as a key of its own; Shift is put back here so libvterm sees a
        // shifted Tab.
        vterm_keyboard_key(vterm(), VTERM_KEY_TAB, VTermModifier(mod | VTERM_MOD_SHIFT));
        flushOutput();
        return true;
    case Qt::Key_Backspace:
        vkey = VTERM_KEY_BACKSPACE;
        break;
    case Qt::Key_Escape:
        vkey = VTERM_KEY_ESCAPE;
        break;
    case Qt::Key_Up:
        vkey = VTERM_KEY_UP;
        break;
    case Qt::Key_Down:
        vkey = VTERM_KEY_DOWN;
        break;
    case Qt::Key_Left:
        vkey = VTERM_KEY_LEFT;
        break;
    case Qt::Key_Right:
        vkey = VTERM_KEY_RIGHT;
        break;
    case Qt::Key_Insert:
        vkey = VTERM_KEY_INS;
        break;
    case Qt::Key_Delete:
        vkey = VTERM_KEY_DEL;
        break;
    case Qt::Key_Home:
        vkey = VTERM_KEY_HOME;
        break;
    case Qt::Key_End:
        vkey = VTERM_KEY_END;
        break;
    case Qt::Key_PageUp:
        vkey = VTERM_KEY_PAGEUP;
        break;
    case Qt::Key_PageDown:
        vkey = VTERM_KEY_PAGEDOWN;
        break;
    default:
        // F5 gives 5, for instance. Keys beyond F12 keep VTERM_KEY_NONE and fall through to the
        // text below.
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            vkey = VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
        break;
    }
    if (vkey != VTERM_KEY_NONE) {
        vterm_keyboard_key(vterm(), vkey, mod);
        flushOutput();
        return true;
    }
    const bool ctrl = modifiers & Qt::ControlModifier;
    // Taken from the key code, as the text of a Ctrl chord may already be a control character.
    // Shift is dropped, so Ctrl+C and Ctrl+Shift+C make the same call.
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        vterm_keyboard_unichar(
            vterm(), uint32_t('a' + (key - Qt::Key_A)), VTermModifier(mod & ~VTERM_MOD_SHIFT));
        flushOutput();
        return true;
    }
    // False tells the caller that the key sent nothing.
    if (text.isEmpty())
        return false;
    // The text already carries Shift; Alt becomes an ESC prefix.
    const auto textMod = VTermModifier(mod & ~VTERM_MOD_SHIFT);
    for (const char32_t ch : text.toUcs4()) {
        // A control character is already the byte to send, so it bypasses libvterm's encoding and
        // gets its Alt prefix by hand.
        if (ch < 0x20 || ch == 0x7f) {
            QByteArray raw;
            if (modifiers & Qt::AltModifier)
                raw.append('\x1b');
            raw.append(char(ch));
            // Output queued for earlier characters of the same text must leave first, or the raw
            // byte would overtake it.
            flushOutput();
            if (onOutput)
                onOutput(raw);
        } else {
            vterm_keyboard_unichar(vterm(), uint32_t(ch), textMod);
        }
    }
    flushOutput();
    return true;
}

void TerminalModel::sendMouseMove(int row, int column, Qt::KeyboardModifiers modifiers)
{
    if (m_mouseMode == MouseMode::none)
        return;
    vterm_mouse_move(vterm(), row, column, modifierOf(modifiers));
    flushOutput();
}

void TerminalModel::sendMouseButton(
    int row, int column, int button, bool pressed, Qt::KeyboardModifiers modifiers)
{
    if (m_mouseMode == MouseMode::none)
        return;
    // A button report carries the position libvterm last saw, so the move has to come before the
    // button.
    vterm_mouse_move(vterm(), row, column, modifierOf(modifiers));
    vterm_mouse_button(vterm(), button, pressed, modifierOf(modifiers));
    flushOutput();
}

void TerminalModel::setFocused(bool focused)
{
    // libvterm writes a focus report only if the program has turned focus reporting on.
    if (focused)
        vterm_state_focus_in(vterm_obtain_state(vterm()));
    else
        vterm_state_focus_out(vterm_obtain_state(vterm()));
    flushOutput();
}

} // namespace tarnwick
