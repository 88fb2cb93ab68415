// The terminals on this computer: each tab runs a local shell through the backend, shows its
// output in its own emulator screen and starts a fresh shell on Enter after it ended. GUI
// thread only.
#pragma once

#include "bindings/stream.h"
#include "terminal/output_tickets.h"
#include "terminal/pane_layout.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class LocalShell;
class OrderedWriter;
class TerminalController;
class TerminalModel;

enum class LocalTerminalStatus { starting, running, ended, failed };

using EnvironmentAdditions = QMap<QString, QString>;

// The starting folder of local shells: HOME, or "/" when it is not set.
[[nodiscard]] QString platformHome();
// LANG for a shell in the user's language, unless the environment sets LANG, LC_ALL or
// LC_CTYPE. `installed` tells whether a locale name can be used here; `locale` is the
// interface's locale.
[[nodiscard]] EnvironmentAdditions localeEnvironment(const QMap<QString, QString>& environment,
    const std::function<bool(const QString&)>& installed, const QLocale& locale);
// Whether the C library accepts the locale name.
[[nodiscard]] bool localeUsable(const QString& name);
// localeEnvironment of this process's environment and the interface's locale.
[[nodiscard]] EnvironmentAdditions platformShellEnvironment();

class LocalTerminalSession : public QObject {
    Q_OBJECT
public:
    LocalTerminalSession(
        int number, QString home, EnvironmentAdditions environment, QObject* parent = nullptr);
    explicit LocalTerminalSession(int number, QObject* parent = nullptr);
    ~LocalTerminalSession() override;

    [[nodiscard]] int number() const { return m_number; }
    [[nodiscard]] const std::optional<QString>& customTitle() const { return m_title; }
    // "Local" for number 1, else "Local N".
    [[nodiscard]] QString defaultTitle() const;
    [[nodiscard]] QString title() const { return m_title.value_or(defaultTitle()); }
    // Trims; an empty name restores the default.
    void rename(const QString& name);
    // Takes the tab's number and name, for a pane that goes on as the tab.
    void standFor(const LocalTerminalSession& tab);
    [[nodiscard]] LocalTerminalStatus status() const { return m_status; }
    [[nodiscard]] const QString& home() const { return m_home; }
    [[nodiscard]] const EnvironmentAdditions& environment() const { return m_environment; }
    // Whether a program runs in it; false on any error.
    [[nodiscard]] virtual bool busy() const;
    virtual void clearScreen();
    [[nodiscard]] std::optional<QString> selectedText() const;
    [[nodiscard]] int columns() const;
    [[nodiscard]] int rows() const;
    [[nodiscard]] bool disposed() const { return m_disposed; }
    [[nodiscard]] TerminalModel& terminal() const { return *m_terminal; }
    [[nodiscard]] TerminalController& controller() const { return *m_controller; }

    // Starts the shell; nothing while one runs.
    QCoro::Task<void> start();
    // Typed or injected text for the shell; Enter after the end starts a new shell.
    void sendInput(const QString& text);
    virtual void dispose();

    // For views and tests that stand in for the shell.
    void setBusy(bool busy) { m_busy = busy; }
    void setSize(int columns, int rows);
    [[nodiscard]] int clears() const { return m_clears; }

signals:
    void changed();

private:
    void note(const QString& text, int colour);
    void listen();
    void onExit(LocalShell* shell, std::optional<uint32_t> exitCode);
    void resizeNow(int columns, int rows);
    void setStatus(LocalTerminalStatus status);

    int m_number;
    QString m_home;
    EnvironmentAdditions m_environment;
    std::optional<QString> m_title;
    TerminalModel* m_terminal; // Owned (child).
    TerminalController* m_controller; // Owned (child).
    OrderedWriter* m_writer; // Owned (child).
    LocalTerminalStatus m_status = LocalTerminalStatus::starting;
    std::shared_ptr<LocalShell> m_shell;
    bindings::StreamSubscription m_subscription;
    OutputTickets m_tickets; // Released as the terminal parses.
    std::optional<std::pair<int, int>> m_lastSize;
    int m_clears = 0;
    bool m_busy = false;
    bool m_disposed = false;
};

class LocalTerminals : public QObject {
    Q_OBJECT
public:
    explicit LocalTerminals(QObject* parent = nullptr);
    // Asked anew for every session.
    std::function<QString()> homeOf = platformHome;
    std::function<EnvironmentAdditions()> environmentOf = platformShellEnvironment;
    // Whether new sessions start their shell (off for views tested without a backend).
    bool startShells = true;

    // Starts a new local shell with the lowest free tab number.
    LocalTerminalSession* open();
    // Removes, ends and disposes one tab with all its panes.
    void close(LocalTerminalSession* session);
    // The tabs, in opening order.
    [[nodiscard]] const std::vector<LocalTerminalSession*>& sessions() const { return m_sessions; }
    void dispose();

    // Split panes: a tab can show more local shells beside its own. They are not tabs of their
    // own (they carry the tab's number and name); closing the tab ends them all.
    // The tab's layout, or null while the tab has a single pane.
    [[nodiscard]] const LocalPaneLayout* panesOf(const LocalTerminalSession* tab) const;
    // The pane with the focus; the tab itself while it is not split.
    [[nodiscard]] LocalTerminalSession* focusedPane(LocalTerminalSession* tab) const;
    // Starts another local shell beside the tab's focused pane and focuses it; null when `tab`
    // is not an open tab.
    LocalTerminalSession* splitPane(LocalTerminalSession* tab, SplitDirection direction);
    void focusPane(LocalTerminalSession* tab, LocalTerminalSession* pane);
    // Ends one pane. The last pane closes the tab; when the tab's own pane goes, the tab goes on
    // in its place with the pane that takes the focus (`tabReplaced`).
    void closePane(LocalTerminalSession* tab, LocalTerminalSession* pane);
    // Whether a program runs in any pane of the tab.
    [[nodiscard]] bool busy(LocalTerminalSession* tab) const;
    // Every open local terminal: each tab followed by its other panes.
    [[nodiscard]] std::vector<LocalTerminalSession*> allTerminals() const;

signals:
    void changed();
    // `heir`, a pane of the tab, stands for the tab from now on; `tab` is being ended.
    void tabReplaced(LocalTerminalSession* tab, LocalTerminalSession* heir);

private:
    [[nodiscard]] LocalTerminalSession* make(int number);
    void end(LocalTerminalSession* session);

    std::vector<LocalTerminalSession*> m_sessions; // Children.
    TabPanes<LocalTerminalSession> m_panes; // The other panes are children too.
    bool m_disposed = false;
};

} // namespace tarnwick
