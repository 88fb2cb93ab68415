// The page model of the main window: which page the workspace shows, which page tabs are open,
// and which view each terminal tab shows. Plain state and the rules that change it; the shell
// applies it inside a rebuild.
#pragma once

#include "state/activity_tabs.h"
#include "rdp/remote_desktops.h"
#include "terminal/local_terminals.h"
#include "state/shell_frame.h"

#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace tarnwick {

class LocalTerminalSession;
class RdpSession;
class TerminalSession;

// In the order the close-tab command lists them.
enum class ShellPage {
    server,
    forwards,
    station,
    beacon,
    note,
    credentials,
    settings,
    account,
    preview,
    activity,
    local,
    desktop,
};

inline constexpr int kWorkspaceViewCount = 5;
[[nodiscard]] QString workspaceViewLabel(WorkspaceView view);

// One station-file preview tab.
struct FileTab {
    int id = 0;
    QString fileId;
    friend bool operator==(const FileTab&, const FileTab&) = default;
};

struct ShellPageModel {
    ShellPage page = ShellPage::server;
    std::map<const TerminalSession*, WorkspaceView> viewByTab;
    WorkspaceView viewWithoutTab = WorkspaceView::terminal;
    bool forwardsOpen = false;
    bool stationOpen = false;
    bool beaconOpen = false;
    bool credentialsOpen = false;
    bool accountOpen = false;
    bool settingsOpen = false;
    // general, sync, appearance, terminal, ai, mcp, shortcuts or about.
    QString settingsCategory = QStringLiteral("general");
    std::optional<QString> noteId;
    std::optional<QString> dockedNoteId;
    std::vector<FileTab> previewTabs;
    std::optional<int> previewId;
    int nextPreviewId = 1;
    std::optional<ActivityScope> activityScope;
    QPointer<LocalTerminalSession> localSession;
    QPointer<RdpSession> desktopSession;
    int selectionSeen = 0;

    // The view of the active tab (or of the server without tabs).
    [[nodiscard]] WorkspaceView viewOf(const TerminalSession* activeTab) const;
    void setView(const TerminalSession* activeTab, WorkspaceView view);
    // Forgets the views of tabs that closed.
    void forgetTab(const TerminalSession* tab) { viewByTab.erase(tab); }

    // A selection change brings the workspace to the front; a desktop that closed leaves.
    void reconcile(int selectionCounter, const std::vector<RdpSession*>& desktops);

    // Single pages.
    void open(ShellPage page);
    void close(ShellPage page);
    [[nodiscard]] bool isOpen(ShellPage page) const;
    // One of the category flags, or none (the category of an open settings tab stays; a closed
    // one starts on general).
    void openSettings(const std::optional<QString>& category);

    // Previews.
    void openPreview(const QString& fileId, bool newTab);
    void turnPreview(int tabId, const QString& fileId);
    void showPreview(int tabId);
    void dropPreview(int tabId);

    // Local terminals: after `closed` left the list (its old position `position`), the shown
    // one moves to its neighbour, or the page returns to the workspace.
    void localClosed(const LocalTerminalSession* closed, int position,
        const std::vector<LocalTerminalSession*>& remaining);
    void desktopClosed(const RdpSession* closed);
    void activityClosed(const std::vector<ActivityScope>& open);
    void noteGone();
};

} // namespace tarnwick
