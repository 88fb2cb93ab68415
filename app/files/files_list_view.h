// The rows of the files list (key "files.list"): each entry one 32-pixel row, painted only while
// it is in view, so a folder of any size costs the rows on screen. It also takes the clicks on
// the empty space below the rows.
//
// Assistive technology meets it as a multi-selectable list whose rows are list items: each says
// whether it is selected and whether the keyboard is on it, and the view tells their changes as
// a list view does (selection added or removed, focus, each with the row).
#pragma once

#include "files/listing_places.h"
#include "protocol_types.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QFont>
#include <QHash>
#include <QStaticText>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

class AppTag;
class FilesList;

class FilesListView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit FilesListView(FilesList* list);
    ~FilesListView() override;

    static constexpr int kRowHeight = 32;
    // More changes of the selection at once than this are told as one change of the list.
    static constexpr int kToldOneByOne = 64;

    // `order` holds places in `listing` in display order, one a row; null shows no rows.
    // `names` is where each name of `listing` stands.
    void setRows(std::shared_ptr<const std::vector<protocol::FileEntry>> listing,
        std::shared_ptr<const std::vector<uint32_t>> order,
        std::shared_ptr<const ListingNames> names);
    // Places in the listing of the last `setRows`.
    void setSelection(std::shared_ptr<const FileSelection> selection);
    void setCurrent(const std::string& name);
    void setColumns(bool permissions, bool modified);
    void setDragging(bool dragging);

    [[nodiscard]] int rowCount() const { return int(m_order && m_listing ? m_order->size() : 0); }
    [[nodiscard]] const protocol::FileEntry& entryAt(int row) const
    {
        return (*m_listing)[placeOf(row)];
    }
    [[nodiscard]] int rowOf(const std::string& name) const;
    // Where `row` is drawn, in this widget's coordinates (outside it when scrolled away).
    [[nodiscard]] QRect rowRect(int row) const;
    [[nodiscard]] int rowAt(QPoint viewportPoint) const;
    [[nodiscard]] bool isSelected(int row) const
    {
        return m_selection && m_selectionNames == m_names && m_selection->contains(placeOf(row));
    }
    // Brings `row` into view, scrolling as little as needed.
    void scrollToRow(int row);

    // The row the keyboard is on, or -1.
    [[nodiscard]] int currentRow() const { return m_currentRow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The second press of a double click comes as this event instead of a press. With the left
    // button it counts as a press: the pane tells a double click by the time between presses.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    [[nodiscard]] size_t placeOf(int row) const { return (*m_order)[size_t(row)]; }
    // The row showing a place of the listing, or -1 where it is not shown.
    [[nodiscard]] int rowOfPlace(size_t place) const;
    // What a change of selection tells: up to `kToldOneByOne` changes as places in the listing
    // shown, or none and `many`.
    struct SelectionChanges {
        std::vector<std::pair<QAccessible::Event, size_t>> changes;
        bool many = false;
    };
    [[nodiscard]] SelectionChanges changesTo(const FileSelection& selection) const;
    void paintRow(QPainter& painter, int row, const QRect& rect) const;
    // The name as drawn in a row of this width (cut with an ellipsis when it does not fit).
    [[nodiscard]] QString shownName(const protocol::FileEntry& entry, int rowWidth) const;
    // The room the name has in a row of this width.
    [[nodiscard]] int nameRoom(const protocol::FileEntry& entry, int rowWidth) const;
    // `text` in `font` cut with an ellipsis to `room` and laid out, kept while rows show it: a
    // refresh or a click paints the same texts again.
    [[nodiscard]] const QStaticText& cellText(
        const QString& text, const QFont& font, int room) const;
    void updateScrollRange();
    void updateRow(int row);
    void setHovered(int row);
    void tell(QAccessible::Event type, int row);

    FilesList* m_list; // Not owned: the parent.
    std::shared_ptr<const std::vector<protocol::FileEntry>> m_listing;
    std::shared_ptr<const std::vector<uint32_t>> m_order;
    std::shared_ptr<const ListingNames> m_names;
    // The row of each place, made when first asked for.
    mutable std::vector<int> m_rowByPlace;
    std::shared_ptr<const FileSelection> m_selection;
    // The listing and names the selection's places were given in, until the next selection.
    std::shared_ptr<const std::vector<protocol::FileEntry>> m_selectionListing;
    std::shared_ptr<const ListingNames> m_selectionNames;
    std::string m_current;
    int m_currentRow = -1;
    int m_hovered = -1;
    bool m_permissions = false;
    bool m_modified = false;
    bool m_dragging = false;
    std::unique_ptr<AppTag> m_linkTag; // Never shown: its size, font and ink for the rows of links.
    struct CellText {
        QFont font;
        QStaticText text;
    };
    mutable QHash<QString, CellText> m_cellTexts; // By room and text.
};

} // namespace tarnwick
