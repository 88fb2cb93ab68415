// The entry list of the files pane: a column header that sorts, the entries as 32-pixel rows
// (`FilesListView`, key "files.list") and the empty-folder placeholder. It only shows what it
// is given and reports clicks; the pane decides what they do.
#pragma once

#include "files/files_list_view.h"
#include "files/listing_places.h"
#include "protocol_types.h"

#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;

namespace tarnwick {

enum class SortKey { name, size, modified };

class FilesList final : public QWidget {
    Q_OBJECT
public:
    explicit FilesList(QWidget* parent = nullptr);

    static constexpr int kRowHeight = FilesListView::kRowHeight;
    static constexpr int kPermissionsFrom = 620;
    static constexpr int kModifiedFrom = 460;

    struct View {
        // Kept, never copied: a listing is replaced whole, so its address tells a new one.
        std::shared_ptr<const std::vector<protocol::FileEntry>> listing;
        // The rows in display order as places in `listing`; none: no rows.
        std::shared_ptr<const std::vector<uint32_t>> order;
        // Where each name of `listing` stands; the same object for every listing with the same
        // names at the same places.
        std::shared_ptr<const ListingNames> names;
        std::shared_ptr<const FileSelection> selection; // Places in `listing`.
        std::string current; // The row the keyboard is on; empty for none.
        SortKey sortKey = SortKey::name;
        bool ascending = true;
        bool loading = false;
        bool dragging = false;
        bool operator==(const View&) const = default;
    };
    // Shows `view`; only what differs from the view shown is done again.
    void show(const View& view);
    // The height the list takes besides its rows: the column header, its divider and, while a
    // listing loads, the progress line.
    [[nodiscard]] int chromeHeight() const;
    [[nodiscard]] bool showsPermissions() const { return width() >= kPermissionsFrom; }
    [[nodiscard]] bool showsModified() const { return width() >= kModifiedFrom; }

    // The rows as shown: their number, their entries, the row showing a name (-1 for none).
    [[nodiscard]] FilesListView* rows() const { return m_rows; }
    [[nodiscard]] int rowCount() const { return m_rows->rowCount(); }
    [[nodiscard]] const protocol::FileEntry& entryAt(int row) const { return m_rows->entryAt(row); }
    [[nodiscard]] int rowOf(const std::string& name) const { return m_rows->rowOf(name); }

signals:
    void rowPressed(const protocol::FileEntry& entry, Qt::KeyboardModifiers modifiers);
    // Where the menu was asked for, in the coordinates of the list's window.
    void rowMenu(const protocol::FileEntry& entry, QPoint windowPosition);
    void blankPressed();
    void blankMenu(QPoint windowPosition);
    void sortRequested(SortKey key);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The header's cells are made once and kept: a click on one sorts, and the cell it lands on
    // lives on under the pointer while the list shows the new order.
    void buildHeader();
    // The titles and the arrow of the sorted column, as `m_view` has them.
    void showSort();
    void layoutColumns();
    void showPlaceholder(const View& view);

    struct SortCell {
        SortKey key;
        QWidget* cell; // Children of the header, as the labels are.
        QLabel* title;
        QLabel* arrow; // Shown on the sorted column only.
    };

    View m_view;
    bool m_shown = false;
    QWidget* m_header;
    std::array<SortCell, 3> m_sortCells {};
    QWidget* m_permissionsCell = nullptr;
    QLabel* m_permissionsTitle = nullptr;
    QProgressBar* m_progress;
    FilesListView* m_rows;
    QWidget* m_placeholder = nullptr;
    QString m_placeholderText;
};

// The display order of `listing`, given `byName`, its places in the order by name (folders
// first, then by lower-case name): that order for name ascending, else folders first and the key
// compared (names lower-cased), descending reversing only the key, equal keys as by name.
// Entries whose names start with a dot are left out unless `withHidden`. As places in `listing`.
[[nodiscard]] std::vector<uint32_t> sortedOrder(const std::vector<protocol::FileEntry>& listing,
    const std::vector<uint32_t>& byName, SortKey key, bool ascending, bool withHidden = true);
// The same order as entries, `entries` given in the order by name.
[[nodiscard]] std::vector<protocol::FileEntry> sortedEntries(
    std::vector<protocol::FileEntry> entries, SortKey key, bool ascending);

} // namespace tarnwick
