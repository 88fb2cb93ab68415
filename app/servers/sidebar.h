// The list of saved servers at the left of the window: search, groups that fold, rows with
// status dots, a mode to pick and delete several servers, and a footer while servers cannot
// sync. It keeps only view state; every effect goes through the application state and the
// actions the shell hands in. Rows are keyed by server id and reused across rebuilds, so
// hover, focus and scroll position survive a change of the list. Only the rows in view (and a
// row that is hovered, focused or has its menu open) have widgets, so thousands of servers
// stay quick to search and scroll; Up and Down step through the whole list.
#pragma once

#include "protocol_types.h"
#include "servers/server_list.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class AppButton;
class AppIconButton;
class AppState;
class GroupHeader;
class ServerRow;
struct ServerRowInputs;

struct SidebarActions {
    // Asks once and deletes the servers; true when the user confirmed.
    std::function<QCoro::Task<bool>(std::vector<protocol::Server>)> deleteServers;
    std::function<void()> addServer;
    std::function<void(QString)> addToGroup;
    std::function<void(protocol::Server)> connect;
    std::function<void(protocol::Server)> editServer;
    std::function<void(protocol::Server)> deleteServer;
};

class Sidebar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr qint64 kDoubleTapUs = 400000;
    static constexpr int kGroupHeaderHeight = 30;
    // Row widgets out of view kept for reuse; the others are made again when scrolled to.
    static constexpr size_t kSpareRows = 160;
    // Rows placed beyond each edge of the view, so that a small scroll finds them made.
    static constexpr int kMarginRows = 2;

    Sidebar(AppState& state, SidebarActions actions, bool inTitleBar, QWidget* parent = nullptr);
    ~Sidebar() override;

    // Microseconds of a monotonic clock; tests put in their own.
    std::function<qint64()> clock;

    // Brings every row up to the present state.
    void rebuild();

    // View state, for the shell's commands and tests.
    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] const std::set<int64_t>& picked() const { return m_picked; }
    [[nodiscard]] const std::set<QString>& collapsed() const { return m_collapsed; }
    // The row widget of a server while it has one (it is in view, or kept for its view state).
    [[nodiscard]] ServerRow* rowOf(int64_t serverId) const;
    // The group header widget while it has one.
    [[nodiscard]] GroupHeader* headerOf(const QString& group) const;
    // Scrolls a listed server into view and gives its row widget, or null when not listed.
    ServerRow* revealRow(int64_t serverId);
    // Listed entries: group headers and the rows of open groups (or all while searching).
    [[nodiscard]] int listedEntryCount() const { return int(m_entries.size()); }
    void setSearch(const QString& text);

    // What a click on a row does (the tap rule).
    void tapRow(const protocol::Server& server);
    // What a click on a row's connect button does: connects, unless it is the second click of
    // a double click that already connected the server (a double click opens one terminal
    // wherever on the row its clicks land).
    void connectClicked(const protocol::Server& server);
    void toggleSelecting();
    void toggleGroup(const QString& group);
    void selectAllOrNone();
    QCoro::Task<void> deletePicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One line of the list: a group header (member < 0) or a server of a group, as indices
    // into m_groups.
    struct Entry {
        int group = 0;
        int member = -1;
    };

    // Lists the servers of the last rebuild again for the search and the folded groups, and
    // places them: what a keystroke in the search field costs.
    void relist();
    void showRowMenu(ServerRow* row, QPoint globalPosition);
    [[nodiscard]] std::vector<int64_t> listedIds() const;
    [[nodiscard]] const QString& groupOf(const Entry& entry) const;
    [[nodiscard]] const protocol::Server& serverOf(const Entry& entry) const;
    [[nodiscard]] std::optional<size_t> entryOfServer(int64_t serverId) const;
    // Gives widgets to the entries in view and places them; drops the others (sidebar_list.cpp).
    void placeEntries();
    void placeEntriesNow();
    void measureTops();
    [[nodiscard]] QWidget* widgetOf(size_t index) const;
    QWidget* materialize(size_t index);
    [[nodiscard]] ServerRowInputs rowInputs(const protocol::Server& server) const;
    // Moves the keyboard focus `delta` entries from the focused row or header.
    void stepFocus(int delta);
    QWidget* focusEntry(size_t index);
    [[nodiscard]] int rowHeight() const;
    void measureRows();
    // Where the pointer is on the list, while it is over the list's visible part.
    [[nodiscard]] std::optional<QPoint> pointerOnList() const;
    // Lets held rows fold: all of them, or those below `y` on the list.
    void releaseHeldRows(std::optional<int> below = std::nullopt);

    AppState& m_state; // Not owned.
    SidebarActions m_actions;
    bool m_inTitleBar;
    QString m_search;
    std::set<QString> m_collapsed;
    bool m_selecting = false;
    std::set<int64_t> m_picked;
    std::optional<int64_t> m_lastTapId;
    std::optional<qint64> m_lastTapUs;
    // The last connect a click made, and whether the row's connect button made it.
    std::optional<int64_t> m_lastConnectId;
    std::optional<qint64> m_lastConnectUs;
    bool m_lastConnectByButton = false;

    AppIconButton* m_add;
    AppIconButton* m_mask;
    AppIconButton* m_select;
    QLineEdit* m_searchField;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list; // Rows and headers are placed on it by hand.
    QLabel* m_empty;
    QWidget* m_selectBar;
    QLabel* m_selectedCount;
    AppButton* m_selectAll;
    AppButton* m_deleteSelected;
    QWidget* m_vaultFooter;
    AppButton* m_vaultButton;
    // The application state's servers as of the last rebuild, what the search reads of them,
    // and each server's index by id.
    std::vector<protocol::Server> m_servers;
    ServerSearchIndex m_index;
    std::unordered_map<int64_t, size_t> m_serverIndex;
    std::vector<ListedGroup> m_groups; // Indices into m_servers.
    std::vector<Entry> m_entries;
    std::vector<int> m_tops; // Top of each entry on m_list, then the total height.
    static constexpr size_t kUnlisted = std::numeric_limits<size_t>::max();
    std::vector<size_t> m_entryOfServer; // By index in m_servers; kUnlisted when not listed.
    std::map<QString, size_t> m_entryOfGroup;
    int m_rowHeights[2] = {0, 0}; // A row that is not expanded; [selecting].
    bool m_placing = false;
    bool m_placeAgain = false;
    QPointer<QWidget> m_steered; // Moved to by the keys; kept in view while it grows.
    std::map<int64_t, QPointer<ServerRow>> m_rows; // Children of m_list.
    std::map<QString, QPointer<GroupHeader>> m_headers; // Children of m_list.
};

} // namespace tarnwick
