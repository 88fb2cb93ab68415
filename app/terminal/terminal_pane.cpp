#include "terminal/terminal_pane.h"

#include "terminal/local_terminals.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"
#include "theme/theme_controller.h"

namespace tarnwick {

TerminalPane::TerminalPane(ThemeController& themes, QWidget* parent)
    : QWidget(parent)
    , m_themes(themes)
    , m_screen(new TerminalScreen(nullptr, nullptr, this))
{
    setFocusProxy(m_screen);
    m_screen->setPadding(QMargins(8, 6, 8, 6));
    m_screen->onSecondaryTapUp = [this](QPoint at) {
        const bool forServer = m_session != nullptr;
        const bool selected = m_screen->terminal() && m_screen->controller()
            && selectedTextOf(*m_screen->terminal(), *m_screen->controller()).has_value();
        [](QPointer<TerminalPane> self, bool selected, QPoint at,
            bool forServer) -> QCoro::Task<void> {
            QCoro::Task<std::optional<TerminalMenuAction>> menu
                = showTerminalMenu(self, selected, at, forServer);
            const std::optional<TerminalMenuAction> action = co_await std::move(menu);
            if (!self || !action)
                co_return;
            switch (*action) {
            case TerminalMenuAction::copy:
                self->m_screen->copySelection();
                break;
            case TerminalMenuAction::paste:
                self->m_screen->pasteClipboard();
                break;
            case TerminalMenuAction::clear:
                if (self->m_session)
                    self->m_session->clearScreen();
                else if (self->m_local)
                    self->m_local->clearScreen();
                break;
            default:
                if (self->onMenuAction)
                    self->onMenuAction(*action);
                break;
            }
        }(QPointer<TerminalPane>(this), selected, at, forServer);
    };
    connect(&m_themes, &ThemeController::changed, this, &TerminalPane::applySettings);
    applySettings();
}

void TerminalPane::applySettings()
{
    m_screen->setTextStyle(m_themes.terminalFont().textStyle());
    m_screen->setCursorShape(m_themes.cursorShape());
    m_screen->setCursorBlink(m_themes.cursorBlink());
}

void TerminalPane::showSession(TerminalSession* session)
{
    m_local = nullptr;
    if (m_session == session)
        return;
    m_session = session;
    if (session)
        m_screen->setTerminal(&session->terminal(), &session->controller());
    else
        m_screen->setTerminal(nullptr, nullptr);
}

void TerminalPane::showLocal(LocalTerminalSession* session)
{
    m_session = nullptr;
    if (m_local == session)
        return;
    m_local = session;
    if (session)
        m_screen->setTerminal(&session->terminal(), &session->controller());
    else
        m_screen->setTerminal(nullptr, nullptr);
}

void TerminalPane::resizeEvent(QResizeEvent*)
{
    m_screen->setGeometry(rect());
}

} // namespace tarnwick
