// The pane that shows a terminal tab: the emulator's view over an SSH or a local session's
// screen, in the font, cursor and colours the settings give. The shell reuses one pane per
// page and points it at the tab shown.
//
// The terminals sit in a framed block with a one-line header: a server's address, which copies
// the host when clicked (not while hosts are masked), or "user@host" of this computer for a
// local terminal. The header stays above the whole split area.
//
// A server's tab, and a local terminal's tab, can be split: the pane then lays out every terminal
// of the tab as the registry's (or the local terminals') layout says, one view per terminal, and
// moves the keyboard with the layout's focus. Each new pane of a local tab is a new local shell.
// Views of the server's other tabs stay alive, hidden, so their scroll position survives a switch.
// The terminal menu's entries that are not the view's own go to the shell through `onMenuAction`.
#pragma once

#include "terminal/local_terminals.h"
#include "terminal/pane_layout.h"
#include "terminal/terminal_menu.h"
#include "terminal/terminal_session.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QLabel;

namespace tarnwick {

class CopyableText;
class LocalTerminalSession;
class LocalTerminals;
class SessionRegistry;
class TerminalBlock;
class TerminalScreen;
class TerminalSession;
class ThemeController;

// The header of a local terminal: "user@host", or the host alone without a user; a trailing
// ".local" of the host name is dropped.
[[nodiscard]] QString localTerminalHeader(const QString& user, const QString& hostName);

// A server's address as its terminal header shows it.
struct TerminalAddress {
    QString login; // "user@", empty without a known user
    QString hostLabel; // the host, or "***" while hosts are masked
    QString host; // the real host, what a click copies
    bool masked = false;
};

class TerminalPane final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 3; // px between split panes
    static constexpr int kMargin = 3; // px of gutter around the framed block
    static constexpr int kHeaderHeight = 24;

    // Without a registry the pane never splits.
    explicit TerminalPane(
        ThemeController& themes, SessionRegistry* registry = nullptr, QWidget* parent = nullptr);

    // A null tab shows the server's address and a Connect button that runs `onConnect`.
    void showSession(TerminalSession* tab);
    void showLocal(LocalTerminalSession* session);
    // The focused terminal's view and session (the tab's own while it is not split).
    [[nodiscard]] TerminalScreen* screen() const;
    [[nodiscard]] TerminalSession* session() const;
    [[nodiscard]] LocalTerminalSession* localSession() const;
    [[nodiscard]] TerminalSession* tab() const { return m_tab; }
    [[nodiscard]] LocalTerminalSession* localTab() const { return m_local; }
    // The view of one terminal (SSH or local) of the tab shown, or null.
    [[nodiscard]] TerminalScreen* screenOf(const QObject* session) const;

    // The pane commands, on the focused terminal (also from the menu and the keys).
    void split(SplitDirection direction);
    void closePane();
    void moveFocus(PaneMove move);

    std::function<void(TerminalMenuAction)> onMenuAction;
    // For the view without a terminal: the server's address text, and what Connect does.
    QString emptyAddress;
    std::function<void()> onConnect;
    // The server's address in the header above its terminals.
    void setAddress(const TerminalAddress& address);
    // Where the terminals are laid out, in the coordinates of their views' parent.
    [[nodiscard]] QRect terminalArea() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] TerminalScreen* makeScreen();
    // The session a view shows: a TerminalSession or a LocalTerminalSession.
    [[nodiscard]] QObject* sessionOf(const QObject* screen) const;
    [[nodiscard]] LocalTerminals* locals() const;
    // The terminals views may be kept for: every open one.
    [[nodiscard]] std::vector<const QObject*> openTerminals() const;
    // The focused terminal of the tab shown, SSH or local.
    [[nodiscard]] QObject* focusedTerminal() const;
    [[nodiscard]] int paneCount() const;
    void focusPane(QObject* pane);
    void relayout();
    void applySettings();
    void applyHeader();
    void runMenu(TerminalScreen* screen, QPoint at);
    bool onPaneKey(const QKeyEvent& event);

    ThemeController& m_themes; // Not owned.
    QPointer<SessionRegistry> m_registry;
    QPointer<TerminalSession> m_tab;
    QPointer<LocalTerminalSession> m_local;
    bool m_showsLocal = false; // A local tab's page, even while its session is gone.
    // One view per terminal (the server's, or the local tab's); children.
    std::map<const QObject*, QPointer<TerminalScreen>> m_screens;
    QWidget* m_empty = nullptr; // Child, shown while there is no terminal.
    QString m_emptyShown;
    // The framed block holding the header and the terminal views; child.
    TerminalBlock* m_block = nullptr;
    CopyableText* m_address = nullptr; // In the block, for a server's terminals.
    QLabel* m_localHeader = nullptr; // In the block, for a local terminal.
    TerminalAddress m_addressShown;
    bool m_takeFocus = false;
};

} // namespace tarnwick
