// The activity page: the log the backend keeps of what the assistant and the AI tools coming
// through the MCP service did, for one scope (all servers, one server or one chat). It reads
// the log in pages of 200, reloads 150 ms after the last change of its scope (as many entries
// as it has loaded), ticks once a second while an entry runs, and filters what it has loaded by
// source and type without asking the backend again.
#pragma once

#include "activity/activity_list.h"
#include "state/activity_tabs.h"
#include "bindings/stream.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class QLabel;
class QStackedLayout;

namespace tarnwick {

class AppButton;
class AppSegmented;
class AppState;
class FilterButton;

// Where the page reads the log; the backend's by default, a script of a test's otherwise.
struct ActivityFeed {
    std::function<QCoro::Task<std::vector<protocol::ActivityItem>>(std::optional<int64_t> serverId,
        std::optional<int64_t> chatId, std::optional<int64_t> beforeId, uint32_t limit)>
        list;
    std::function<bindings::Stream<protocol::ActivityChange>()> changes;
    std::function<QCoro::Task<uint32_t>()> retentionDays;

    [[nodiscard]] static ActivityFeed backend();
};

struct ActivityPageActions {
    // Shows another scope in this page's tab.
    std::function<void(ActivityScope)> onScope;
    std::function<void(protocol::Server)> onConnect;
    std::function<void(int64_t chatId)> onOpenChat;
    // Opens the settings window where the retention is set.
    std::function<void()> onOpenSettings;
};

class ActivityPage final : public QWidget {
    Q_OBJECT
public:
    enum class TypeFilter { all, commands, files, refused };
    static constexpr uint32_t kPage = 200;
    static constexpr int kDebounceMs = 150;

    ActivityPage(AppState& state, ActivityScope scope, ActivityPageActions actions,
        ActivityFeed feed = ActivityFeed::backend(), QWidget* parent = nullptr);
    ~ActivityPage() override;

    // Milliseconds since the epoch; tests put in their own.
    std::function<int64_t()> nowMs;

    [[nodiscard]] const ActivityScope& scope() const { return m_scope; }
    // Another scope: the list empties, the source filter and output flips reset, then loads.
    void setScope(ActivityScope scope);

    // The state, for tests and the shell.
    [[nodiscard]] size_t loadedCount() const { return m_entries.size(); }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool hasMore() const { return m_hasMore; }
    [[nodiscard]] int retentionDays() const { return m_retentionDays; }
    [[nodiscard]] bool ticking() const { return m_ticker.isActive(); }
    // A change of the log arrived and its reload waits for the quiet period.
    [[nodiscard]] bool reloadPending() const { return m_debounce.isActive(); }
    [[nodiscard]] const std::optional<QString>& source() const { return m_source; }
    void setSource(std::optional<QString> source);
    void setType(TypeFilter type);
    // The ids of the loaded entries that pass the filters, in order.
    [[nodiscard]] std::vector<int64_t> shownIds() const;
    [[nodiscard]] ActivityList* list() const { return m_list; }
    // Increases whenever a load's answer (or failure) is applied.
    [[nodiscard]] int loads() const { return m_loads; }
    // The source menu's entries: none for "All sources", "" for the assistant, token names.
    [[nodiscard]] std::vector<std::optional<QString>> sourceChoices() const;

signals:
    // A load or load-more was answered (or failed) and shown.
    void answered();

private:
    void build();
    void subscribe();
    void load();
    void loadMore();
    void readRetention();
    void onChange(const protocol::ActivityChange& change);
    void syncTicker();
    void toggle(int64_t entryId);
    void rebuild();
    void rebuildHeader();
    // The header's parts that follow the state without being made again.
    void updateHeaderControls();
    void rebuildFooter();
    [[nodiscard]] bool matches(const protocol::ActivityItem& item) const;
    [[nodiscard]] ActivityList::RowExtras extrasOf(const protocol::ActivityItem& item) const;
    [[nodiscard]] QString serverLabel(int64_t serverId) const;
    [[nodiscard]] QString chatTitle(int64_t chatId) const;
    [[nodiscard]] std::optional<protocol::Server> scopeServer() const;
    void openSourceMenu();

    AppState& m_state; // Not owned.
    ActivityScope m_scope;
    ActivityPageActions m_actions;
    ActivityFeed m_feed;
    // Bumped by every scope change: answers for an earlier scope are dropped.
    int m_generation = 0;

    std::vector<ActivityEntry> m_entries;
    bool m_loaded = false;
    bool m_hasMore = false;
    std::exception_ptr m_error;
    int m_retentionDays = 7;
    std::optional<QString> m_source;
    TypeFilter m_type = TypeFilter::all;
    std::set<int64_t> m_toggled;
    QString m_chatTitles; // The assistant's chat ids and titles last seen.
    int m_loads = 0;
    bindings::StreamSubscription m_changes;
    QTimer m_debounce;
    QTimer m_ticker;

    QWidget* m_header;
    QWidget* m_title = nullptr; // Made again when what it shows changes.
    QString m_titleKey;
    FilterButton* m_sourceButton;
    AppSegmented* m_typeControl;
    AppButton* m_openTerminal;
    QWidget* m_inUse; // The dot and "<name> is using it".
    QLabel* m_inUseText;
    AppButton* m_pauseToken;
    std::optional<int64_t> m_pauseTokenId;
    QStackedLayout* m_body;
    ActivityList* m_list;
    QWidget* m_empty = nullptr; // The empty or error view when shown.
    QLabel* m_kept;
    QLabel* m_settingsLink;
};

} // namespace tarnwick
