// The table of the station page: the sortable header row and the list of rows, one 32 px row
// per visible item. Only the rows in view exist as widgets; scrolling hands them other items.
// The table shows what the page gives it and reports clicks; the page decides what they do.
#pragma once

#include "cloud/file_station.h"
#include "cloud/station_location.h"
#include "cloud/station_page_items.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollBar;

namespace tarnwick {

class HoverTap;
class StationRow;

// What one row shows.
struct StationRowData {
    StationItem item;
    QString size;
    std::optional<QDateTime> added;
    QString path; // the folder of a found file, " / " between segments; empty for none
    std::optional<StationLocation> location; // files only
    bool selected = false;
};

inline constexpr int kStationRowHeight = 32;
inline constexpr int kStationLocationFrom = 480;
inline constexpr int kStationAddedFrom = 700;

class StationHeaderRow final : public QWidget {
    Q_OBJECT
public:
    explicit StationHeaderRow(QWidget* parent = nullptr);
    void setSort(StationSort sort);
    void setColumns(bool location, bool added);
    std::function<void(StationSortKey)> onSort;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    StationSort m_sort;
    bool m_location = false;
    bool m_added = false;
    HoverTap* m_name;
    HoverTap* m_size;
    HoverTap* m_addedCell;
    QWidget* m_locationCell;
};

class StationList final : public QWidget {
    Q_OBJECT
public:
    explicit StationList(QWidget* parent = nullptr);

    // `count` rows; `rowAt` builds the data of row i when it comes into view.
    void setRows(int count, std::function<StationRowData(int)> rowAt);
    void setColumns(bool location, bool added);
    [[nodiscard]] int count() const { return m_count; }
    // Scrolls so that row i is in view.
    void ensureVisible(int index);
    // The row widget showing the item, when it is in view.
    [[nodiscard]] StationRow* rowOf(const QString& key) const;
    [[nodiscard]] QScrollBar* scrollBar() const { return m_bar; }

    std::function<void(const StationItem&, Qt::KeyboardModifiers)> onTap;
    std::function<void(const StationItem&, QPoint globalPosition)> onMenu;
    std::function<void(StationLocation::Action, const StationItem&)> onTransfer;
    std::function<void()> onBlank;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void layoutRows();

    int m_count = 0;
    std::function<StationRowData(int)> m_rowAt;
    std::vector<StationRow*> m_rows; // The pool, top to bottom.
    QScrollBar* m_bar;
    bool m_location = false;
    bool m_added = false;
};

class StationRow final : public QWidget {
    Q_OBJECT
public:
    explicit StationRow(StationList* list);
    void setRow(StationRowData data, bool location, bool added);
    [[nodiscard]] const StationRowData& data() const { return m_data; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void place();
    StationList* m_list;
    StationRowData m_data;
    bool m_locationShown = false;
    bool m_addedShown = false;
    bool m_hovered = false;
    QWidget* m_locationLabel;
    QWidget* m_transfer;
};

} // namespace tarnwick
