// The file station's page: browse the station's folders, search file names, sort, select, add
// files and folders from this computer (menu or drop), create folders, send to servers, save
// copies, rename, move, delete, keep files here or only in the cloud, pause and resume uploads,
// preview images, and see how full the cloud space is.
//
// The page owns no station data: it reads the catalogue and its folder tree, the cloud link and
// the sync controller of its AppState, and rebuilds whenever one of them notifies. It keeps
// only view state (folder, search text, selection, sort, a few flags); every change goes
// through the station actions, the cloud link or `onSend`.
#pragma once

#include "cloud/file_station.h"
#include "cloud/station_location.h"
#include "cloud/station_page_items.h"
#include "cloud/station_selection.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace tarnwick {

class AppButton;
class AppState;
class HoverTap;
class ScrollingRow;
class StationHeaderRow;
class StationList;
class StationTableArea;

class StationPage final : public QWidget {
    Q_OBJECT
public:
    using Send = std::function<void(std::vector<StationItem>)>;
    using OpenTab = std::function<void(StationFile)>;
    // `state` is not owned; the page drops its links when it goes. Without `onSend` sending is
    // not offered; `onOpenTab` opens a file in a preview tab of the window.
    StationPage(AppState* state, Send onSend, QWidget* parent = nullptr);
    void setOpenTab(OpenTab onOpenTab) { m_onOpenTab = std::move(onOpenTab); }
    ~StationPage() override;

    // Empties the search, shows `folder` and selects `select` alone (making it the anchor).
    void showAt(const QString& folder, const std::optional<StationItem>& select);

    // Renders only: the Location cell of a file from `preview` instead of the cloud link, as
    // SyncController::showPreview does for the account.
    void setLocationPreview(
        std::function<std::optional<StationLocation>(const QString& id)> preview)
    {
        m_locationPreview = std::move(preview);
        rebuild();
    }

    // The clock of double clicks (milliseconds); the wall clock unless a test gives one.
    void setClock(std::function<int64_t()> clock) { m_clock = std::move(clock); }

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] const QString& query() const { return m_query; }
    [[nodiscard]] const StationSelection& selection() const { return m_selection; }
    [[nodiscard]] StationSort sort() const { return m_sort; }
    [[nodiscard]] bool dragging() const { return m_dragging; }
    // The visible items, in order, as of the last build.
    [[nodiscard]] const std::vector<StationItem>& visible() const { return m_visible; }
    [[nodiscard]] std::vector<StationItem> selectedItems() const;
    [[nodiscard]] StationList* list() const { return m_list; }

    // Rebuilds from the models now (it also happens on every notification).
    void rebuild();

    // The entries of the context menu for the current selection, clicked on `item` (their
    // control keys are "station.menu.<action>"); for the menu and for tests.
    enum class RowAction {
        open,
        openTab,
        preview,
        send,
        save,
        rename,
        move,
        keepLocal,
        keepCloud,
        pause,
        resume,
        remove,
    };
    struct MenuEntry {
        RowAction action;
        QString label;
        bool danger = false;
    };
    [[nodiscard]] std::vector<MenuEntry> menuEntries(const StationItem& item) const;
    // What a secondary click on a row does before the menu opens.
    void prepareMenu(const StationItem& item);
    void runRowAction(RowAction action, const StationItem& item);

    // Handlers of the table, public for the table area and for tests.
    void tap(const StationItem& item, Qt::KeyboardModifiers modifiers);
    void openMenu(const StationItem& item, QPoint globalPosition);
    void dropPaths(const QStringList& paths);
    void setDragging(bool dragging);
    bool tableKey(QKeyEvent* event);
    void clickBlank();

private:
    void buildFrame();
    void focusTable();
    void rebuildHeading();
    void rebuildToolbar();
    void rebuildPathBar();
    void rebuildTable();
    [[nodiscard]] bool searching() const;
    [[nodiscard]] QStringList visibleKeys() const;
    [[nodiscard]] bool previewable(const StationItem& item) const;

    void enter(const QString& path);
    void select(const std::vector<StationItem>& items);
    void preview(const StationItem& item);
    void pick(bool folders);
    void add(const QStringList& paths);
    void newFolder();
    void rename(std::vector<StationItem> items);
    void move(std::vector<StationItem> items);
    void remove(std::vector<StationItem> items);
    void addMenu();

    QPointer<AppState> m_state;
    Send m_onSend;
    OpenTab m_onOpenTab;
    std::function<int64_t()> m_clock;
    std::function<std::optional<StationLocation>(const QString&)> m_locationPreview;

    QString m_folder;
    QString m_query;
    StationSelection m_selection;
    StationSort m_sort;
    bool m_dragging = false;
    std::vector<StationItem> m_visible;
    StationFolderFactsMap m_folderFacts; // of the visible folders, this build
    bool m_building = false;

    // Heading.
    HoverTap* m_usage = nullptr;
    QLabel* m_usageText = nullptr;
    // Toolbar.
    AppButton* m_add = nullptr;
    AppButton* m_newFolder = nullptr;
    AppButton* m_send = nullptr;
    AppButton* m_save = nullptr;
    AppButton* m_rename = nullptr;
    AppButton* m_delete = nullptr;
    QLabel* m_count = nullptr;
    QLineEdit* m_search = nullptr;
    // Path bar.
    ScrollingRow* m_crumbScroll = nullptr;
    QWidget* m_crumbs = nullptr;
    QLabel* m_summary = nullptr;
    // Table.
    StationTableArea* m_table = nullptr;
    StationHeaderRow* m_header = nullptr;
    QProgressBar* m_adding = nullptr;
    StationList* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_hint = nullptr;
};

} // namespace tarnwick
