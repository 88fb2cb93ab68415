// The list of saved servers at the left of the window: search, groups that fold, rows with
// status dots, a mode to pick and delete several servers, and a footer while servers cannot
// sync. It keeps only view state; every effect goes through the application state and the
// actions the shell hands in. Rows are keyed by server id and reused across rebuilds, so
// hover, focus and scroll position survive a change of the list.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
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

    Sidebar(AppState& state, SidebarActions actions, bool inTitleBar, QWidget* parent = nullptr);

    // Microseconds of a monotonic clock; tests put in their own.
    std::function<qint64()> clock;

    // Brings every row up to the present state.
    void rebuild();

    // View state, for the shell's commands and tests.
    [[nodiscard]] bool selecting() const { return m_selecting; }
    [[nodiscard]] const std::set<int64_t>& picked() const { return m_picked; }
    [[nodiscard]] const std::set<QString>& collapsed() const { return m_collapsed; }
    [[nodiscard]] ServerRow* rowOf(int64_t serverId) const;
    void setSearch(const QString& text);

    // What a click on a row does (the tap rule).
    void tapRow(const protocol::Server& server);
    void toggleSelecting();
    void toggleGroup(const QString& group);
    void selectAllOrNone();
    QCoro::Task<void> deletePicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showRowMenu(ServerRow* row, QPoint globalPosition);
    [[nodiscard]] std::vector<int64_t> listedIds() const;

    AppState& m_state; // Not owned.
    SidebarActions m_actions;
    bool m_inTitleBar;
    QString m_search;
    std::set<QString> m_collapsed;
    bool m_selecting = false;
    std::set<int64_t> m_picked;
    std::optional<int64_t> m_lastTapId;
    std::optional<qint64> m_lastTapUs;

    AppIconButton* m_add;
    AppIconButton* m_mask;
    AppIconButton* m_select;
    QLineEdit* m_searchField;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QLabel* m_empty;
    QWidget* m_selectBar;
    QLabel* m_selectedCount;
    AppButton* m_selectAll;
    AppButton* m_deleteSelected;
    QWidget* m_vaultFooter;
    AppButton* m_vaultButton;
    std::map<int64_t, QPointer<ServerRow>> m_rows; // Children of m_list.
    std::map<QString, QPointer<GroupHeader>> m_headers; // Children of m_list.
};

} // namespace tarnwick
