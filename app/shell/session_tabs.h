// The strip of tabs across the top of the workspace: first a tab for each open page the shell
// hands over, then one tab for every open SSH terminal of every server in the order they were
// opened; after the scrolling row the "New terminal" button (the server picker), the all-tabs
// button with its count of hidden tabs, and, when asked for, the MCP pill and the "AI assistant"
// button. A click shows a tab, its close button closes it, a secondary click (or the menu key,
// or Shift+F10) opens its menu.
//
// The shell hands new inputs on every rebuild; tabs are kept per identity (page key or session)
// so hover, menu and focus survive. Every effect goes through the given actions. GUI thread only.
#pragma once

#include "state/page_tab.h"
#include "shell/tab_strip.h"
#include "widgets/app_menu.h"

#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class AllTabsButton;
class AppIconButton;
class AppState;
class ServerPicker;
class SessionTab;
class TerminalSession;

struct SessionTabsInputs {
    std::vector<PageTab> pageTabs;
    // The active terminal of the selected SSH server, or none (the shell's choice of what counts).
    TerminalSession* current = nullptr;
    int leadingInset = 0;
    // Inside the window's title bar the strip is 38 px high, else 34.
    bool inTitleBar = false;
    bool aiOpen = false;
    std::optional<QString> mcpLabel;
    std::function<void()> onMcp;
    std::function<void()> onToggleAi;
    std::function<void(TerminalSession*)> onShowTab;
    std::function<void(protocol::Server)> onConnect;
    std::function<void()> onAddServer;
    std::function<void(protocol::Server)> onEditServer;
    std::function<void(TerminalSession*)> onCloseSession;
    std::function<void()> onNewLocalTerminal;
    std::function<void(TerminalSession*)> onDuplicateSession;
    std::function<void(TerminalSession*)> onRenameSession;
    // Closes the tabs together, asking first when needed; true when they were closed.
    std::function<QCoro::Task<bool>(std::vector<PageTab>, std::vector<TerminalSession*>)>
        onCloseTabs;
};

class SessionTabs final : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    using Entries = std::vector<AppMenuEntry<Action>>;

    [[nodiscard]] static int heightFor(bool inTitleBar) { return inTitleBar ? 38 : 34; }

    explicit SessionTabs(AppState& state, QWidget* parent = nullptr);
    void setInputs(SessionTabsInputs inputs);
    [[nodiscard]] const SessionTabsInputs& inputs() const { return m_inputs; }

    [[nodiscard]] TabStrip* strip() const { return m_strip; }
    [[nodiscard]] AllTabsButton* allTabsButton() const { return m_allTabs; }
    // The tab views in display order.
    [[nodiscard]] std::vector<SessionTab*> tabViews() const;

    // The menus, as they are built when they open.
    [[nodiscard]] Entries sessionMenu(TerminalSession* session, int number) const;
    [[nodiscard]] Entries pageMenu(int index) const;
    [[nodiscard]] Entries allTabsList() const;
    // Closes the tabs through the shell; when that went ahead and `showAfter`, runs `show`.
    QCoro::Task<void> closeMany(std::vector<PageTab> pageTabs,
        std::vector<TerminalSession*> sessions, bool showAfter, Action show);

    // Opens a tab's menu at a screen position; completes once it has closed and the chosen
    // action has started.
    QCoro::Task<void> showSessionMenu(TerminalSession* session, int number, QPoint globalPosition);
    QCoro::Task<void> showPageMenu(int index, QPoint globalPosition);
    void openAllTabs();
    ServerPicker* openServerPicker();

signals:
    // After a menu or popup of the strip has run its chosen action (tests wait on it).
    void actionRun();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] bool pageSelection() const;
    [[nodiscard]] std::vector<TerminalSession*> sessions() const;
    // "Close" and "Close other tabs" for the page tab at `pageIndex`, or (index -1) for the
    // terminal tab of `clickedSession`.
    [[nodiscard]] Entries closeItems(
        int pageIndex, TerminalSession* clickedSession, Action close, Action show) const;
    QCoro::Task<void> runMenu(Entries entries, QPoint globalPosition);
    void runLater(Action action);
    void rebuildTabs();
    void rebuildEnd();

    AppState& m_state; // Not owned.
    SessionTabsInputs m_inputs;
    std::vector<std::pair<TabIdentity, QPointer<SessionTab>>> m_tabs;

    // Children.
    TabStrip* m_strip;
    AppIconButton* m_new;
    AllTabsButton* m_allTabs;
    QWidget* m_mcp = nullptr;
    QWidget* m_ai = nullptr;
};

} // namespace tarnwick
