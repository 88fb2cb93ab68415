// The entry list of the files pane: a column header that sorts, one 32-pixel row per entry
// (key "file-" + name) and the empty-folder placeholder. It only shows what it is given and
// reports clicks; the pane decides what they do.
//
// Assistive technology meets it as a list of selectable items: each row says whether it is
// selected and whether the keyboard is on it, and reports both changes as a list view does.
#pragma once

#include "protocol_types.h"
#include "widgets/kit_accessibility.h"

#include <QScrollArea>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QVBoxLayout;
class QLabel;
class QProgressBar;

namespace tarnwick {

enum class SortKey { name, size, modified };

class FileRow;

class FilesList final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    explicit FilesList(QWidget* parent = nullptr);

    static constexpr int kRowHeight = 32;
    static constexpr int kPermissionsFrom = 620;
    static constexpr int kModifiedFrom = 460;

    struct View {
        std::vector<protocol::FileEntry> entries; // In display order.
        std::vector<std::string> selection;
        std::string current; // The row the keyboard is on; empty for none.
        SortKey sortKey = SortKey::name;
        bool ascending = true;
        bool loading = false;
        bool dragging = false;
        bool operator==(const View&) const = default;
    };
    // Shows `view`; nothing is rebuilt or laid out again when it is the view already shown.
    void show(const View& view);
    [[nodiscard]] bool showsPermissions() const { return width() >= kPermissionsFrom; }
    [[nodiscard]] bool showsModified() const { return width() >= kModifiedFrom; }
    [[nodiscard]] QWidget* rowOf(const std::string& name) const;

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::List; }
    [[nodiscard]] QAccessible::State accessibleState() const override;

signals:
    void rowPressed(const protocol::FileEntry& entry, Qt::KeyboardModifiers modifiers);
    // Where the menu was asked for, in the coordinates of the list's window.
    void rowMenu(const protocol::FileEntry& entry, QPoint windowPosition);
    void blankPressed();
    void blankMenu(QPoint windowPosition);
    void sortRequested(SortKey key);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildHeader();
    void layoutColumns();
    [[nodiscard]] FileRow* currentRow() const;

    View m_view;
    bool m_shown = false;
    QWidget* m_header;
    QProgressBar* m_progress;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_placeholder = nullptr;
    std::map<std::string, FileRow*> m_rowByName;
    bool m_columnsPermissions = false;
    bool m_columnsModified = false;
};

// Entries in display order: the session's own order for name ascending, else folders first
// and the key compared (names lower-cased), descending reversing only the key.
[[nodiscard]] std::vector<protocol::FileEntry> sortedEntries(
    std::vector<protocol::FileEntry> entries, SortKey key, bool ascending);

} // namespace tarnwick
