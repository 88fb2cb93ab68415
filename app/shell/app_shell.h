// The main window's view of one profile: the navigation rail, the side list, the tab strip, the
// workspace with its pages, the right-hand panel and the status bar. It owns the page model and
// the layout; every session belongs to the application state. Built by the profile's root view
// and rebuilt from scratch on a profile switch.
//
// Keyboard commands run only while nothing (dialog, sheet, menu) covers the shell. The shell is
// the window channel's application-side handler while it exists. GUI thread only.
#pragma once

#include "widgets/app_shortcuts.h"
#include "state/page_tab.h"
#include "shell/shell_pages.h"
#include "state/shell_frame.h"
#include "shell/shell_widths.h"
#include "shell/title_bar_zoom_state.h"

#include "protocol_types.h"

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class AiController;
class BeaconActions;

class AppState;
struct BeaconProbe;
class AppStateSettings;
class DockerController;
class FilesController;
class McpShellLink;
class MethodChannel;
class NavRail;
class NotesController;
class QuickCommandPanel;
class ScriptsController;
class ServersController;
class SessionTabs;
struct StationItem;
class StatusBar;
class TerminalPane;
class TerminalSession;
class ThemeController;
class WorkspaceHeader;

class AppShell final : public QWidget, public ShellFrame {
    Q_OBJECT

public:
    static constexpr int kPanelAnimation = 220; // ms
    static constexpr int kPruneInterval = 3'600'000; // ms
    static constexpr int kRoomWait = 600; // ms

    // `window` (the "tarnwick/window" channel) may be null.
    AppShell(
        AppState& state, ThemeController& themes, MethodChannel* window, QWidget* parent = nullptr);
    ~AppShell() override;

    [[nodiscard]] AppState& state() const { return m_state; }
    // The agent flows (add, install, update) the agent screens start.
    [[nodiscard]] BeaconActions* beaconActions() const { return m_beaconActions; }
    [[nodiscard]] const ShellPageModel& pages() const { return m_pages; }
    [[nodiscard]] std::optional<RightPanel> rightPanel() const { return m_rightPanel; }
    [[nodiscard]] bool sidebarSqueezed() const { return m_sidebarSqueezed; }
    [[nodiscard]] bool fullScreen() const { return m_fullScreen; }
    [[nodiscard]] std::optional<int> minWidthSent() const { return m_minWidth; }
    [[nodiscard]] TitleBarZoomState& zoom() { return *m_zoom; }
    // The features' actions and reactions.
    [[nodiscard]] ServersController& servers() const { return *m_servers; }
    [[nodiscard]] NotesController& notes() const { return *m_notes; }
    // No dialog, sheet or menu covers the shell.
    [[nodiscard]] bool isOnTop() const;

    // The selected server's shown terminal tab, and the view the workspace shows.
    [[nodiscard]] TerminalSession* activeTab() const;
    [[nodiscard]] WorkspaceView view() const;
    void setView(WorkspaceView view) override;
    // The active tab of a server while the workspace is in front; its focused terminal while
    // it shows the terminal view.
    [[nodiscard]] TerminalSession* currentSession(
        const std::optional<protocol::Server>& server) const override;
    [[nodiscard]] TerminalSession* viewedTerminal(
        const std::optional<protocol::Server>& server) const override;
    // The page tabs in strip order.
    [[nodiscard]] std::vector<PageTab> pageTabs() const;

    // Keyboard.
    bool onKey(const KeyInput& input);
    void perform(const AppShortcutMatch& match);

    // Terminal tabs.
    void duplicateSession(TerminalSession* session);
    void showTab(TerminalSession* session);
    QCoro::Task<void> closeSession(TerminalSession* session);
    void closeSessionNow(TerminalSession* session);
    QCoro::Task<bool> closeTabs(
        std::vector<PageTab> pageTabs, std::vector<TerminalSession*> sessions);
    QCoro::Task<void> renameSession(TerminalSession* session);
    QCoro::Task<void> renameLocal(LocalTerminalSession* session);
    QCoro::Task<std::optional<QString>> askTabName(QString current, QString fallback);

    // Local terminals and remote desktops.
    void openLocalTerminal();
    void showLocal(LocalTerminalSession* session);
    QCoro::Task<void> closeLocal(LocalTerminalSession* session);
    void closeLocalNow(LocalTerminalSession* session);
    void showDesktop(RdpSession* session) override;
    void closeDesktop(RdpSession* session);
    RdpSession* openDesktopForMcp(const protocol::Server& server);

    // Pages.
    void openPage(ShellPage page);
    void closePage(ShellPage page);
    // One of "about", "ai", "mcp", "sync", or none; dropped while the shell is covered.
    void openSettings(std::optional<QString> category = std::nullopt);
    void showActivity(const ActivityScope& scope);
    void closeActivity(const ActivityScope& scope);
    void openActivityFor(const protocol::Server& server);

    void signIn();
    // The account card beside the rail's account button.
    void openAccountCard(QWidget* anchor);

    // Side panels.
    void toggleSidebar();
    void toggleSidebarView(int view);
    void showCloud();
    void openRight(RightPanel panel);
    void showRight(std::optional<RightPanel> panel);
    void closeRight();
    void setAiOpen(bool open);

    // The assistant, with the shell's hooks set on it.
    AiController& ai();
    // Opens the assistant and sends a question with its context, unless it is still answering.
    void askAi(const QString& prompt, const QString& context) override;
    // Opens the assistant and quotes text into its input.
    void quoteToAi(const QString& text);
    // The assistant's open-server hook: selects the server, connecting a terminal first when it
    // has no session.
    void openForAi(const protocol::Server& server);

    // What the features' controllers use of the frame.
    [[nodiscard]] bool disposed() const override { return m_disposed; }
    // Edits the page model and rebuilds at once.
    void changePages(const std::function<void(ShellPageModel&)>& edit);
    void scheduleRebuild() override;
    // The page kept in the page area under `key`, made by `make` when there is none yet.
    [[nodiscard]] QWidget* keyedPage(
        const QString& key, const std::function<QWidget*()>& make) override;
    // The station page, the page of one preview tab (null when its file is gone), and the
    // preview tabs of the tab strip (app_shell_station.cpp).
    QWidget* makeStationPage();
    QWidget* buildPreviewPage(int tabId);
    void appendPreviewTabs(std::vector<PageTab>& tabs) const;
    // The page kept under `key`, or null.
    [[nodiscard]] QWidget* keptPage(const QString& key) const override;
    // The right-hand panel's view while there is one.
    [[nodiscard]] QWidget* rightView() const { return m_right; }
    // The side list's view while one is shown.
    [[nodiscard]] QWidget* sideListView() const override { return m_sidebar; }
    // A short message at the bottom of the window.
    void showNotice(const QString& text) override;
    [[nodiscard]] QWidget* frameWidget() override { return this; }
    // The note tab and dock (app_shell_reactions.cpp).
    [[nodiscard]] std::optional<QString> tabNote() const override { return m_pages.noteId; }
    [[nodiscard]] bool noteTabShown() const override { return m_pages.page == ShellPage::note; }
    [[nodiscard]] std::optional<QString> dockedNote() const override
    {
        return m_pages.dockedNoteId;
    }
    [[nodiscard]] bool noteDockOpen() const override { return m_rightPanel == RightPanel::note; }
    void showNoteTab(std::optional<QString> noteId) override;
    void closeNoteTab() override;
    void dropTabNote() override;
    QWidget* dockNote(const QString& noteId) override;
    void closeNoteDock() override;
    // Opens the send dialog for station items (nothing for none) once their content is here.
    QCoro::Task<void> sendFromStation(std::vector<StationItem> items);

    // The window channel.
    // Asks the host for the least width of the counted parts and, when `widen`, for the width
    // the opening panel wants.
    QCoro::Task<void> makeRoom(bool growLeft, bool withRight, bool withSidebar, bool widen = true);
    void syncMinWidth();
    QCoro::Task<QVariant> handleWindowCall(QString method, QVariant argument);

signals:
    // After every rebuild of the frame.
    void rebuilt();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Changes the model and rebuilds at once.
    void change(const std::function<void()>& edit);
    void rebuild();
    void layoutFrame();
    void buildPageArea();
    void buildSideAndRight();
    [[nodiscard]] QWidget* makeTerminalPane();
    // The cloud side list: the scripts above the notebook, until the whole cloud list is there.
    [[nodiscard]] QWidget* makeCloudList();
    // The activity page of one scope, acting through the shell.
    [[nodiscard]] QWidget* makeActivityPage(const ActivityScope& scope);
    void askSyncPassword();
    // The master-password dialog, or while the vault is locked the sync settings that say to
    // resolve it first.
    void showMasterPassword();
    void onMcpChanged();

    AppState& m_state; // Not owned; disposed after the shell.
    ThemeController& m_themes; // Not owned.
    QPointer<MethodChannel> m_window;
    ShellPageModel m_pages;
    std::optional<RightPanel> m_rightPanel;
    RightPanel m_lastRightPanel = RightPanel::ai;
    bool m_sidebarSqueezed = false;
    bool m_fullScreen = false;
    std::optional<int> m_minWidth;
    std::optional<bool> m_keepRunning;
    bool m_disposed = false;
    bool m_rebuildPending = false;
    int m_generation = 0;

    std::unique_ptr<TitleBarZoomState> m_zoom;
    QVariantAnimation m_slide;
    QTimer m_pruneTimer;

    // Children.
    AppStateSettings* m_settingsState = nullptr; // Made with the settings page.
    BeaconActions* m_beaconActions = nullptr;
    QWidget* m_left;
    NavRail* m_rail;
    QWidget* m_sidebar = nullptr;
    int m_sidebarKind = -1;
    QWidget* m_column;
    SessionTabs* m_tabs;
    WorkspaceHeader* m_header;
    QWidget* m_banner = nullptr;
    QString m_bannerText;
    QWidget* m_pageArea;
    std::map<QString, QPointer<QWidget>> m_keyed;
    QuickCommandPanel* m_quickStrip = nullptr;
    StatusBar* m_status;
    QWidget* m_right = nullptr;
    std::optional<RightPanel> m_rightKind;

    // Owned; made before the first rebuild and deleted before the children above.
    std::unique_ptr<ServersController> m_servers;
    std::unique_ptr<NotesController> m_notes;
    std::unique_ptr<FilesController> m_files;
    std::unique_ptr<DockerController> m_docker;
    std::unique_ptr<ScriptsController> m_scripts;
    McpShellLink* m_mcpLink = nullptr; // Child.
};

} // namespace tarnwick
