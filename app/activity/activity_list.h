// The scrolling list of the activity page: day headings, entry rows and "Load earlier". Only
// the lines in view (and a line holding the focus) have widgets, so a page with thousands of
// loaded entries stays quick to build, page and scroll; a line out of view counts with its
// measured height, or an estimate until it was first shown. Rows are keyed by entry id and
// reused while their entry is unchanged.
#pragma once

#include "activity/activity_entry_row.h"

#include <QDate>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <map>
#include <unordered_map>
#include <memory>
#include <vector>

namespace tarnwick {

class AppButton;
class ActivityDayLabel;

using ActivityEntry = std::shared_ptr<const protocol::ActivityItem>;

class ActivityList final : public QScrollArea {
    Q_OBJECT
public:
    explicit ActivityList(QWidget* parent = nullptr);

    // What the page gives a row: everything but the item itself, which the list holds.
    struct RowExtras {
        std::optional<QString> serverName;
        std::optional<QString> chatTitle;
        bool expanded = false;
    };
    std::function<RowExtras(const protocol::ActivityItem&)> extrasOf;
    std::function<int64_t()> nowMs;
    std::function<void(int64_t entryId)> onToggle;
    std::function<void(int64_t chatId)> onOpenChat;
    std::function<void()> onMore;

    // The entries to list, in order, and whether "Load earlier" ends the list. `today` is the
    // local date against which the first entry gets its heading.
    void setEntries(std::vector<ActivityEntry> entries, bool more, QDate today);
    // Entries older than the listed ones, put after them (a further page): only their own
    // lines are made, so the cost follows the page, not all that is loaded.
    void appendEntries(std::vector<ActivityEntry> entries, bool more);
    // Builds the rows in view again whose inputs changed (a flip, a running entry's time).
    void refreshRows();

    [[nodiscard]] ActivityEntryRow* rowOf(int64_t entryId) const;
    [[nodiscard]] AppButton* moreButton() const { return m_more; }
    // The day headings that have widgets now, top to bottom.
    [[nodiscard]] std::vector<ActivityDayLabel*> dayLabels() const;
    [[nodiscard]] int rowWidgetCount() const { return int(m_rows.size()); }
    // The texts of the listed lines (day headings and rows' ids), for tests: "day:Yesterday",
    // "entry:12", "more".
    [[nodiscard]] QStringList lineKeys() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Line {
        enum class Kind { day, entry, more };
        Kind kind = Kind::entry;
        QDate day;
        size_t entry = 0;
    };
    struct RowState {
        QPointer<ActivityEntryRow> widget;
        ActivityEntry item;
        RowExtras extras;
    };

    void place();
    void placeNow();
    [[nodiscard]] int lineHeight(size_t index) const;
    [[nodiscard]] QDate dayOf(const protocol::ActivityItem& item);
    // The lines of the entries from `first` on, after the day of the entry before them.
    void addLines(size_t first);
    QWidget* materialize(size_t index, int width);
    void build(RowState& state, const ActivityEntry& item, int width);

    std::vector<ActivityEntry> m_entries;
    std::vector<Line> m_lines;
    std::unordered_map<int64_t, size_t> m_lineOf; // Line of each listed entry, by entry id.
    std::vector<int> m_tops; // Top of each line, then the total height.
    bool m_hasMore = false;
    QDate m_today;
    QWidget* m_canvas; // Child of the viewport; lines are placed on it by hand.
    AppButton* m_more; // Child of m_canvas.
    std::map<int64_t, RowState> m_rows; // By entry id.
    std::map<QDate, QPointer<ActivityDayLabel>> m_days;
    std::unordered_map<int64_t, int> m_heights; // Measured row heights at m_measuredWidth.
    std::unordered_map<int64_t, std::pair<int64_t, QDate>> m_dayOfEntry; // Start, local day.
    int m_measuredWidth = -1;
    int m_estimate = 60;
    bool m_placing = false;
    bool m_placeAgain = false;
};

} // namespace tarnwick
