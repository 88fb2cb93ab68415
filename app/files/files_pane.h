// The remote files page of one saved server: the navigation bar, the action bar, the session's
// notice, the entry list and, when asked for, the transfer panel. It shows the server's file
// session and turns input into calls on it; the session outlives the pane.
#pragma once

#include "files/file_actions.h"
#include "widgets/file_pickers.h"
#include "files/file_station_port.h"
#include "files/files_list.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QKeyEvent;
class QLabel;
class QStackedLayout;

namespace tarnwick {

class AppButton;
class AppIconButton;
class FileSession;
class PathField;
class TransferPanel;

class FilesPane final : public QWidget {
    Q_OBJECT
public:
    using OpenInTerminal = std::function<void(const std::string& folder)>;

    FilesPane(FileSession* session, FilePickers pickers, std::shared_ptr<FileStationPort> station,
        OpenInTerminal onOpenInTerminal, QWidget* parent = nullptr);

    static constexpr int kTransfersBesideFrom = 600;
    static constexpr int kTransferPanelWidth = 300;
    // In a pane narrower than kTransfersBesideFrom the transfer panel stands under the list,
    // which keeps room for its header and this many rows while the pane has it.
    static constexpr int kRowsAboveTransfers = 4;
    static constexpr qint64 kDoubleClickMs = 400;

    [[nodiscard]] FileActions& actions() { return m_actions; }
    [[nodiscard]] std::vector<protocol::FileEntry> shownEntries() const;
    [[nodiscard]] SortKey sortKey() const { return m_sortKey; }
    [[nodiscard]] bool ascending() const { return m_ascending; }
    void sortBy(SortKey key);
    // A click on a row, as the list reports it; `msecs` is when it happened.
    void tap(const protocol::FileEntry& entry, Qt::KeyboardModifiers modifiers, qint64 msecs);
    void openEntry(const protocol::FileEntry& entry);
    QCoro::Task<void> submitPath(QString text);
    // Rebuilds now instead of at the next tick.
    void refreshNow();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildReady();
    void schedule();
    void syncPath();
    void placeTransfers();
    // The transfer panel's height under the list, in a content area `contentHeight` high.
    [[nodiscard]] int panelHeightBelow(int contentHeight) const;
    // The failed state: the reason, and a button that connects again.
    void showFailure(const QString& reason);
    void bindKeys();
    bool listKey(QKeyEvent* event);
    // Up, Down, Home and End: the keyboard's row moves, and the selection with it (Shift
    // extends it from the anchor; Control moves only the row).
    bool moveKey(QKeyEvent* event);
    // The display order of the session's listing, made again only when the hidden files'
    // setting or the sort changed, or the listing did: its names for the order by name, any of
    // it for the others.
    void updateOrder();
    // Selects the rows shown from `from` to `to`; only `to` when `from` is not shown.
    void selectBetween(const std::string& from, const std::string& to);
    QCoro::Task<void> rowMenu(protocol::FileEntry entry, QPoint at);
    QCoro::Task<void> blankMenu(QPoint at);

    QPointer<FileSession> m_session;
    FilePickers m_pickers;
    std::shared_ptr<FileStationPort> m_station;
    OpenInTerminal m_onOpenInTerminal;
    FileActions m_actions;
    QTimer m_tick;
    QElapsedTimer m_clock;

    SortKey m_sortKey = SortKey::name;
    bool m_ascending = true;
    struct Order {
        std::shared_ptr<const std::vector<protocol::FileEntry>> listing;
        std::shared_ptr<const ListingNames> names;
        std::shared_ptr<const std::vector<uint32_t>> byName; // The session's order it rests on.
        bool withHidden = true;
        SortKey key = SortKey::name;
        bool ascending = true;
        std::shared_ptr<const std::vector<uint32_t>> rows; // Places in `listing`, row by row.
        [[nodiscard]] size_t size() const { return rows ? rows->size() : 0; }
    };
    Order m_order;
    std::optional<std::string> m_anchor;
    std::optional<std::string> m_current; // The row the keyboard is on.
    std::optional<std::string> m_lastTapName;
    std::optional<qint64> m_lastTapAt;
    bool m_dragging = false;
    std::string m_shownPath;
    std::optional<std::string> m_shownNotice;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_connecting = nullptr;
    QWidget* m_failed = nullptr;
    QString m_failureShown;
    QWidget* m_ready = nullptr;
    AppIconButton* m_upButton = nullptr;
    AppIconButton* m_refreshButton = nullptr;
    PathField* m_path = nullptr;
    AppButton* m_hidden = nullptr;
    AppButton* m_transfers = nullptr;
    AppButton* m_download = nullptr;
    AppButton* m_toStation = nullptr;
    AppButton* m_rename = nullptr;
    AppButton* m_delete = nullptr;
    QWidget* m_actionRow = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_banner = nullptr;
    QWidget* m_bannerHolder = nullptr;
    QWidget* m_listArea = nullptr;
    FilesList* m_list = nullptr;
    QWidget* m_content = nullptr; // The list area (or its placeholders) and the transfer panel.
    QBoxLayout* m_contentRow = nullptr;
    QWidget* m_stackHolder = nullptr;
    TransferPanel* m_panel = nullptr;
    QWidget* m_panelDivider = nullptr; // Left of the panel beside the list.
    QWidget* m_panelRule = nullptr; // Above the panel under the list.
};

} // namespace tarnwick
