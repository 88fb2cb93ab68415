// The cloud space's list beside the page: the station's files, the notes and the scripts, each
// a section that folds, with its folders, in one scrolling list whose section headers stay
// pinned while their rows pass under them. A search over all three, single and double clicks
// (a file previews, twice opens a new tab; a note opens; a script twice fills the quick command
// box), each row's menu, dragging rows between folders, dropping files from the file manager
// into the station, and the sync footer.
//
// It keeps only view state (search, selection, target folders); every change goes through the
// stores, trees and the shell's openers. Rows are keyed by their reference and reused, and only
// the rows in view (and the focused one) have widgets, so hover, focus and scroll survive a
// sync and thousands of items stay quick to search.
#pragma once

#include "cloud/cloud_sidebar_model.h"
#include "cloud/cloud_usage.h"
#include "cloud/file_station.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class AppIconButton;
class AppState;
class CloudRow;
class CloudSectionHeader;
class TerminalSession;
struct CloudRowInputs;
struct CloudDragged;

struct CloudSidebarOpeners {
    std::function<void()> onOpenSync;
    std::function<void()> onSignIn;
    std::function<void(QString noteId, bool editTitle)> onOpenNote;
    std::function<void(QString noteId)> onDockNote;
    std::function<void(std::optional<QString> folder, std::optional<StationItem> select)>
        onOpenStation;
    std::function<void(StationFile file, bool newTab)> onOpenPreview;
    std::function<void(std::vector<StationItem> items)> onSend;
    // The sync footer's usage bar and details, as the footer takes them.
    std::function<QWidget*(const protocol::CloudUsage&, CloudFill)> makeUsageBar;
    std::function<void(QWidget*, CloudFill, const protocol::CloudUsage&)> openUsage;
    // Scripts run in the terminal on screen only: the terminal, or null.
    std::function<TerminalSession*()> currentTerminal;
    std::function<bool()> terminalShown;
};

class CloudSidebar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 240;
    static constexpr int kFileTapMs = 250;
    static constexpr qint64 kScriptDoubleTapUs = 400000;
    static constexpr int kSpareRows = 120;

    CloudSidebar(
        AppState& state, CloudSidebarOpeners openers, bool inTitleBar, QWidget* parent = nullptr);
    ~CloudSidebar() override;

    // Microseconds of a monotonic clock; tests put in their own.
    std::function<qint64()> clock;

    void rebuild();
    void setSearch(const QString& text);

    // View state, for the actions and tests.
    [[nodiscard]] const std::optional<QString>& selectedRef() const { return m_selected; }
    [[nodiscard]] QString targetOf(CloudSection section) const;
    [[nodiscard]] bool dropHover() const { return m_dropHover; }
    [[nodiscard]] std::optional<QString> pendingFileTap() const;
    // The entries listed (headers, rows, cards), in order.
    [[nodiscard]] int listedEntryCount() const { return int(m_entries.size()); }
    // Scrolls the row into view and gives its widget, or null when it is not listed.
    CloudRow* revealRow(const QString& ref);
    [[nodiscard]] CloudSectionHeader* headerOf(CloudSection section) const;

    // The taps of rows and headers.
    void tapSection(CloudSection section);
    void tapFolder(CloudSection section, const QString& path);
    void tapFile(const QString& id);
    void tapNote(const QString& id);
    void tapScript(const QString& id);
    // Fires a waiting single tap on a file now (its timer's end).
    void firePendingFileTap();

    // What the creation entries make.
    enum class Create { files, folderPick, folder, note, script };
    // Runs a creation in the section's folder; with none, in the section's target.
    void create(CloudSection section, Create what, std::optional<QString> folder = std::nullopt);

    // Menus (cloud_sidebar_menus.cpp): at a window position, or below a control.
    void openAddMenu(QWidget* anchor);
    void openSectionMenu(CloudSection section, QWidget* anchor);
    void openRowMenu(const QString& ref, QPoint windowPosition);

    // Actions that put something into a folder reveal it: the section and every folder down to
    // it are expanded.
    void reveal(CloudSection section, const QString& folder);
    void select(std::optional<QString> ref);
    void setTarget(CloudSection section, const QString& folder);
    // Local paths dropped from the file manager, into the file section's target.
    void dropLocalPaths(const QStringList& paths);
    // A row moved by a drop; the target is revealed when the move completed.
    void dropRow(const CloudDragged& dragged, CloudSection section, const QString& target);
    [[nodiscard]] bool canDropRow(
        const CloudDragged& dragged, CloudSection section, const QString& target) const;

    [[nodiscard]] AppState& state() const { return m_state; }
    [[nodiscard]] const CloudSidebarOpeners& openers() const { return m_openers; }
    [[nodiscard]] CloudStores stores() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Entry {
        enum class Kind { header, folder, item, empty, noMatch };
        Kind kind = Kind::header;
        CloudSection section = CloudSection::file;
        QString key; // A folder's path or an item's id.
        int depth = 0;
        bool searching = false;
    };

    [[nodiscard]] bool searching() const;
    void scheduleRebuild();
    void buildEntries();
    // The ids of a section's items by folder, in store order.
    using ItemsByFolder = QHash<QString, std::vector<QString>>;
    [[nodiscard]] ItemsByFolder itemsByFolder(CloudSection section) const;
    using ChildrenByParent = QHash<QString, QStringList>;
    void addTree(CloudSection section, const ItemsByFolder& items, const ChildrenByParent& children,
        const QString& folder, int depth);
    [[nodiscard]] int entryHeight(const Entry& entry) const;
    [[nodiscard]] QString refOf(const Entry& entry) const;
    void placeEntries();
    QWidget* materialize(size_t index);
    [[nodiscard]] CloudRowInputs rowInputs(const Entry& entry) const;
    void rebuildFooter();
    void updateHeader();
    void stepFocus(int delta);
    void fill(const QString& scriptId);

    AppState& m_state; // Not owned.
    CloudSidebarOpeners m_openers;
    bool m_inTitleBar;
    QString m_query;
    std::optional<QString> m_selected;
    std::map<CloudSection, QString> m_targets;
    bool m_dropHover = false;
    std::optional<QString> m_lastScriptId;
    std::optional<qint64> m_lastScriptTapAt;
    std::optional<QString> m_pendingFileId;
    qint64 m_pendingFileAt = 0;
    QTimer m_fileTapTimer;
    bool m_rebuildDue = false;

    AppIconButton* m_add; // Child.
    AppIconButton* m_sync; // Child.
    QLineEdit* m_search; // Child.
    QScrollArea* m_scroll; // Child.
    QWidget* m_list; // Entries are placed on it by hand.
    QVBoxLayout* m_column; // Child layout.
    QWidget* m_footer = nullptr; // Child; made again on every sync change.
    std::vector<Entry> m_entries;
    std::vector<int> m_tops; // The top of each entry on m_list, then the total height.
    // The items in or below each folder of the sections listed as trees, counted with the
    // entries; folder rows show them.
    std::map<CloudSection, QHash<QString, int>> m_itemsWithin;
    // The entry of each reference, made when first asked after a rebuild.
    [[nodiscard]] std::optional<size_t> indexOf(const QString& ref) const;
    mutable QHash<QString, size_t> m_indexOfRef;
    mutable bool m_indexDirty = true;
    std::map<CloudSection, QPointer<CloudSectionHeader>> m_headers; // Children of m_list.
    bool m_restack = true; // A widget was made on m_list since the headers were last raised.
    std::map<QString, QPointer<QWidget>> m_widgets; // Rows and cards by reference.
};

} // namespace tarnwick
