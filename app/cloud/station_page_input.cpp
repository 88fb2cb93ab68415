// The station page's input: clicks on rows, the keyboard of the table, the row menu, drops,
// and the steps behind the controls, which hand the work to the station actions.
#include "cloud/station_page.h"

#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "cloud/station_icons.h"
#include "cloud/station_preview_content.h"
#include "cloud/station_preview_view.h"
#include "cloud/station_table.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "widgets/app_button.h"
#include "widgets/app_menu.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace tarnwick {

namespace {

// The returned string ends the control key of a menu entry, as in "station.menu.open-tab", so
// changing one changes the key under which the entry is found. It does not always follow the
// enumerator: `remove` gives "delete". The switch has no default, which lets a compiler warn about
// an enumerator left out.
const char* actionKey(StationPage::RowAction action)
{
    using A = StationPage::RowAction;
    switch (action) {
    case A::open:
        return "open";
    case A::openTab:
        return "open-tab";
    case A::preview:
        return "preview";
    case A::send:
        return "send";
    case A::save:
        return "save";
    case A::rename:
        return "rename";
    case A::move:
        return "move";
    case A::keepLocal:
        return "keep-local";
    case A::keepCloud:
        return "keep-cloud";
    case A::pause:
        return "pause";
    case A::resume:
        return "resume";
    case A::remove:
        return "delete";
    }
    // Reached only by a value that is no enumerator, which a cast from int could produce.
    return "";
}

AppIcon actionIcon(StationPage::RowAction action)
{
    using A = StationPage::RowAction;
    switch (action) {
    case A::open:
        return station_icons::folderOpen;
    case A::openTab:
        return station_icons::preview;
    case A::preview:
        return station_icons::preview;
    case A::send:
        return station_icons::send;
    case A::save:
        return station_icons::save;
    case A::rename:
        return station_icons::rename;
    case A::move:
        return station_icons::move;
    case A::keepLocal:
        return station_icons::cloudDownload;
    case A::keepCloud:
        return station_icons::cloudUpload;
    case A::pause:
        return station_icons::pause;
    case A::resume:
        return station_icons::resume;
    case A::remove:
        return station_icons::trash;
    }
    return station_icons::file;
}

} // namespace

// False for a folder, which has no `file`; a file is judged by its name alone, not by its content.
bool StationPage::previewable(const StationItem& item) const
{
    return item.file && isStationImage(item.file->name);
}

// Collects what the selection needs to know about the click, lets onTap decide with the visible
// keys and the current time, then carries out the result. Outcomes other than opening a folder or
// previewing need just the rebuild that shows the selection.
void StationPage::tap(const StationItem& item, Qt::KeyboardModifiers modifiers)
{
    focusTable();
    StationSelection::TapOf of;
    of.key = item.key();
    of.isFolder = item.folder.has_value();
    of.previewable = previewable(item);
    of.shift = modifiers & Qt::ShiftModifier;
    // Either key toggles. Qt reports Command as Control and the Control key as Meta on macOS, so
    // both work there too.
    of.toggle = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    switch (m_selection.onTap(of, visibleKeys(), m_clock())) {
    case StationSelection::Tap::openFolder:
        // enter rebuilds by itself, so this case does not.
        enter(*item.folder);
        return;
    case StationSelection::Tap::preview:
        rebuild();
        preview(item);
        return;
    default:
        rebuild();
    }
}

void StationPage::clickBlank()
{
    // The table takes the focus even when nothing is selected, so its keys work after a click on
    // blank space.
    focusTable();
    if (m_selection.selected.isEmpty())
        return;
    m_selection.clear();
    rebuild();
}

void StationPage::setDragging(bool dragging)
{
    // Repeated calls with the same value cost no rebuild.
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    rebuild();
}

void StationPage::dropPaths(const QStringList& paths)
{
    // Dropped paths take the same route as added ones and go into the folder shown at the moment
    // of the drop.
    add(paths);
}

// Returns true when the table has taken the key, even if there was nothing to do: Delete without a
// selection or Return on a file changes nothing but still counts as handled. False leaves the key
// to the caller.
bool StationPage::tableKey(QKeyEvent* event)
{
    const auto selected = selectedItems();
    // Enter on the number pad carries KeypadModifier, as arrow keys do on macOS; left in, it would
    // make the comparisons with NoModifier below fail.
    const Qt::KeyboardModifiers mods
        = event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const int key = event->key();
    if (event->matches(QKeySequence::SelectAll)) {
        select(m_visible);
        return true;
    }
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        m_selection.clear();
        rebuild();
        return true;
    }
    // Qt's ControlModifier is the Command key on macOS, so Command with Backspace deletes there.
    if ((key == Qt::Key_Delete && mods == Qt::NoModifier)
        || (key == Qt::Key_Backspace && mods == Qt::ControlModifier)) {
        remove(selected);
        return true;
    }
    if (key == Qt::Key_F2 && mods == Qt::NoModifier) {
        rename(selected);
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
        if (selected.size() == 1 && selected.front().folder)
            enter(*selected.front().folder);
        return true;
    }
    if (key == Qt::Key_Space && mods == Qt::NoModifier) {
        if (selected.size() == 1 && previewable(selected.front()))
            preview(selected.front());
        return true;
    }
    // Up and Down move a single selection, so the table is usable without a pointer; the
    // menu key (or Shift+F10) opens the row menu of the selection.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && mods == Qt::NoModifier
        && !m_visible.empty()) {
        const QStringList keys = visibleKeys();
        int at = -1;
        if (m_selection.anchor)
            at = int(keys.indexOf(*m_selection.anchor));
        // Without an anchor, or with one that is no longer visible, `at` is -1 and both keys land
        // on row 0: Down gives min(size - 1, 0), Up gives max(0, -2). At the ends the selection
        // stays put: with 5 rows and the anchor on 4, Down gives min(4, 5) = 4. An empty list
        // would give -1 for Down, hence the check for visible rows above.
        at = key == Qt::Key_Down ? std::min(int(keys.size()) - 1, at + 1) : std::max(0, at - 1);
        m_selection.selected = {keys[at]};
        m_selection.anchor = keys[at];
        m_list->ensureVisible(at);
        rebuild();
        return true;
    }
    if ((key == Qt::Key_Menu || (key == Qt::Key_F10 && mods == Qt::ShiftModifier))
        && !selected.empty()) {
        // Refers into the local copy `selected`, so it stays valid when openMenu rebuilds the
        // page.
        const StationItem& item = selected.front();
        int at = 0;
        for (size_t i = 0; i < m_visible.size(); ++i)
            if (m_visible[i].key() == item.key())
                at = int(i);
        // Scrolls first, so that the row is on screen when its position is asked for. If rowOf
        // still finds no row, the menu opens near the top left corner of the list.
        m_list->ensureVisible(at);
        QPoint global = m_list->mapToGlobal(QPoint(48, 16));
        if (StationRow* row = m_list->rowOf(item.key()))
            global = row->mapToGlobal(QPoint(48, kStationRowHeight / 2));
        openMenu(item, global);
        return true;
    }
    return false;
}

void StationPage::prepareMenu(const StationItem& item)
{
    focusTable();
    // A click outside the selection replaces it with the clicked row; a click inside keeps it, so
    // the menu can act on several items at once.
    if (!m_selection.selected.contains(item.key())) {
        m_selection.anchor = item.key();
        m_selection.selected = {item.key()};
        rebuild();
    }
}

// Reads the current selection, so prepareMenu has to run first. Entries about one item depend on
// `single` and look at `item`; the others look at everything selected.
std::vector<StationPage::MenuEntry> StationPage::menuEntries(const StationItem& item) const
{
    std::vector<MenuEntry> entries;
    if (!m_state)
        return entries;
    const FileStation& station = m_state->station();
    const StationCloud& cloud = m_state->stationCloud();
    const int k = int(m_selection.selected.size());
    const bool single = k == 1;
    const auto selected = selectedItems();
    // One suitable file is enough to offer an entry: here a file absent from this computer that
    // the cloud has, below one that the cloud link allows to evict. Files inside selected folders
    // count for eviction through stationFilesOf.
    bool fetchable = false;
    for (const StationFile& f : station.absentIn(selected))
        fetchable = fetchable || station.inCloud(f.id);
    bool evictable = false;
    for (const StationFile& f : stationFilesOf(station, selected))
        evictable = evictable || cloud.canEvict(f.id);
    // Stays empty unless the selection is a single file that exists only on this computer. An
    // empty optional equals no StationWait value, so neither pause nor resume is then offered.
    std::optional<StationWait> wait;
    if (single && item.file && cloud.placeOf(item.file->id) == StationPlace::localOnly)
        wait = cloud.waitOf(item.file->id);

    if (single && item.folder)
        entries.push_back({RowAction::open, tx(u"Open", u"打开")});
    if (single && previewable(item))
        entries.push_back({RowAction::preview, tx(u"Preview", u"预览")});
    if (single && item.file && m_onOpenTab)
        entries.push_back({RowAction::openTab, tx(u"Open in a tab", u"在标签页中打开")});
    if (m_onSend)
        entries.push_back({RowAction::send, tx(u"Send to servers…", u"发送到服务器…")});
    entries.push_back({RowAction::save, tx(u"Save as…", u"另存为…")});
    if (single)
        entries.push_back({RowAction::rename, tx(u"Rename", u"重命名")});
    entries.push_back({RowAction::move, tx(u"Move to…", u"移到…")});
    if (fetchable)
        entries.push_back({RowAction::keepLocal, tx(u"Keep on this device", u"留在本机")});
    if (evictable)
        entries.push_back({RowAction::keepCloud, tx(u"Keep in cloud only", u"只留在云端")});
    if (wait == StationWait::uploading || wait == StationWait::waiting)
        entries.push_back({RowAction::pause, tx(u"Pause upload", u"暂停上传")});
    if (wait == StationWait::paused)
        entries.push_back({RowAction::resume, tx(u"Resume upload", u"继续上传")});
    // The final true marks the entry as dangerous, which openMenu turns into a destructive item.
    // With three items selected the label reads "Delete 3 items".
    entries.push_back({RowAction::remove,
        single ? tx(u"Delete", u"删除") : tx(u"Delete %1 items", u"删除 %1 项").arg(k), true});
    return entries;
}

void StationPage::openMenu(const StationItem& item, QPoint globalPosition)
{
    prepareMenu(item);
    std::vector<AppMenuEntry<int>> entries;
    for (const MenuEntry& e : menuEntries(item)) {
        // Sets the delete entry apart from those before it.
        if (e.action == RowAction::remove)
            entries.push_back(AppMenuDivider {});
        AppMenuItem<int> entry;
        // The action travels through the menu as an int and is cast back once chosen.
        entry.value = int(e.action);
        entry.label = e.label;
        entry.icon = actionIcon(e.action);
        entry.destructive = e.danger;
        entry.key = QStringLiteral("station.menu.") + QLatin1String(actionKey(e.action));
        entries.push_back(entry);
    }
    QWidget* window = this->window();
    const QPoint at = window->mapFromGlobal(globalPosition);
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine's frame, while captures would die with the lambda object at the end of this
    // statement. `item` is passed by value for the same reason, as the caller's reference may be
    // gone by the time the user chooses.
    [](QPointer<StationPage> self, QPoint at, std::vector<AppMenuEntry<int>> entries,
        StationItem item) -> QCoro::Task<void> {
        const auto chosen = co_await showAppMenu<int>(self, at, std::move(entries));
        // While the menu was open the page may have been destroyed, which empties `self`, or
        // hidden; a choice made then is dropped.
        if (!self || !chosen || !self->isVisible())
            co_return;
        self->runRowAction(RowAction(*chosen), item);
    }(QPointer<StationPage>(this), at, std::move(entries), item);
}

void StationPage::runRowAction(RowAction action, const StationItem& item)
{
    if (!m_state)
        return;
    // Taken when the action runs, not when the menu opened, so a selection changed in between is
    // the one acted on. Opening, previewing, pausing and resuming use `item` instead.
    const auto selected = selectedItems();
    switch (action) {
    case RowAction::open:
        if (item.folder)
            enter(*item.folder);
        return;
    case RowAction::preview:
        preview(item);
        return;
    case RowAction::openTab:
        if (item.file && m_onOpenTab)
            m_onOpenTab(*item.file);
        return;
    case RowAction::send:
        if (m_onSend)
            m_onSend(selected);
        return;
    case RowAction::save:
        saveStationItems(this, m_state, selected);
        return;
    case RowAction::rename:
        rename(selected);
        return;
    case RowAction::move:
        move(selected);
        return;
    case RowAction::keepLocal:
        keepStationItemsLocal(this, m_state, selected);
        return;
    case RowAction::keepCloud:
        keepStationItemsInCloud(this, m_state, selected);
        return;
    case RowAction::pause:
        if (item.file)
            m_state->stationCloud().pause(item.file->id);
        return;
    case RowAction::resume:
        if (item.file)
            m_state->stationCloud().resume(item.file->id);
        return;
    case RowAction::remove:
        remove(selected);
        return;
    }
}

void StationPage::enter(const QString& path)
{
    m_folder = path;
    m_selection.clear();
    // The anchor names a row of the folder being left. Once it is gone, Up or Down starts at the
    // first row of the new folder.
    m_selection.anchor.reset();
    rebuild();
}

void StationPage::select(const std::vector<StationItem>& items)
{
    QStringList keys;
    // Keys are collected before the rebuild because `items` can be m_visible itself, as with
    // Select All, and a rebuild refills that vector.
    for (const StationItem& item : items)
        keys << item.key();
    m_selection.select(keys);
    rebuild();
}

// Hands over all visible images in their order on screen, with the position of `item` among them.
void StationPage::preview(const StationItem& item)
{
    if (!m_state || !item.file)
        return;
    std::vector<StationFile> images;
    int start = -1;
    for (const StationItem& v : m_visible) {
        if (!v.file || !isStationImage(v.file->name))
            continue;
        // Counts images, not rows: with a folder, image A, a text file and image B on show, B gets
        // index 1, the size of the list before B is appended.
        if (v.file->id == item.file->id)
            start = int(images.size());
        images.push_back(*v.file);
    }
    // `start` is still -1 when the item is not among the visible images, for example after the
    // view has changed; then no preview opens.
    if (start >= 0)
        showStationPreview(this, m_state, std::move(images), start);
}

// Each step below goes on after its action only while the page still exists.

void StationPage::addMenu()
{
    std::vector<AppMenuEntry<int>> entries;
    AppMenuItem<int> files {0, tx(u"Add files…", u"添加文件…"), station_icons::file};
    files.key = QStringLiteral("station.add.files");
    AppMenuItem<int> folder {1, tx(u"Add a folder…", u"添加文件夹…"), station_icons::folder};
    folder.key = QStringLiteral("station.add.folder");
    entries.push_back(files);
    entries.push_back(folder);
    // Places the menu 4 pixels below the button, in window coordinates as in openMenu.
    const QPoint at = m_add->mapTo(window(), QPoint(0, m_add->height() + 4));
    [](QPointer<StationPage> self, QPoint at,
        std::vector<AppMenuEntry<int>> entries) -> QCoro::Task<void> {
        const auto chosen = co_await showAppMenu<int>(self, at, std::move(entries));
        // 1 is the value of the folder entry above, 0 that of the files entry.
        if (self && chosen)
            self->pick(*chosen == 1);
    }(QPointer<StationPage>(this), at, std::move(entries));
}

void StationPage::pick(bool folders)
{
    // The folder is passed by value, so the files go where the user started even if the page shows
    // another folder before the picker closes. During a search the selection is left as it was.
    [](QPointer<StationPage> self, bool folders, QString folder) -> QCoro::Task<void> {
        const auto placed = co_await pickIntoStation(self, self->m_state, folders, folder);
        if (self && !placed.empty() && !self->searching())
            self->select(placed);
    }(QPointer<StationPage>(this), folders, m_folder);
}

void StationPage::add(const QStringList& paths)
{
    // `paths` is copied into the coroutine because the caller's list may not outlive the wait.
    [](QPointer<StationPage> self, QStringList paths, QString folder) -> QCoro::Task<void> {
        const auto placed = co_await addToStation(self, self->m_state, paths, folder);
        if (self && !placed.empty() && !self->searching())
            self->select(placed);
    }(QPointer<StationPage>(this), paths, m_folder);
}

void StationPage::newFolder()
{
    // No folder is created during a search, when the table shows matches instead of the contents
    // of m_folder.
    if (!m_state || searching())
        return;
    // The station is held by a QPointer like the page, so it reads as null if it is destroyed
    // during the wait.
    [](QPointer<StationPage> self, QPointer<FileStation> station,
        QString parent) -> QCoro::Task<void> {
        const auto path = co_await newStationFolder(self, station, parent);
        if (self && path)
            self->select({StationItem::ofFolder(*path)});
    }(QPointer<StationPage>(this), &m_state->station(), m_folder);
}

void StationPage::rename(std::vector<StationItem> items)
{
    // F2 calls this with any selection, so none or several items end here.
    if (!m_state || items.size() != 1)
        return;
    [](QPointer<StationPage> self, QPointer<FileStation> station,
        StationItem item) -> QCoro::Task<void> {
        const auto renamed = co_await renameStationItem(self, station, item);
        // Selects the item that comes back, since the one passed in still carries the old name.
        if (self && renamed)
            self->select({*renamed});
    }(QPointer<StationPage>(this), &m_state->station(), items.front());
}

void StationPage::move(std::vector<StationItem> items)
{
    if (!m_state)
        return;
    [](QPointer<StationPage> self, QPointer<FileStation> station,
        std::vector<StationItem> items) -> QCoro::Task<void> {
        const auto destination = co_await moveStationItems(self, station, std::move(items));
        // Without a destination the move did not happen, and the selection stays for another try.
        if (self && destination) {
            self->m_selection.clear();
            self->rebuild();
        }
    }(QPointer<StationPage>(this), &m_state->station(), std::move(items));
}

void StationPage::remove(std::vector<StationItem> items)
{
    // The Delete key gets here with an empty selection too.
    if (!m_state || items.empty())
        return;
    [](QPointer<StationPage> self, QPointer<FileStation> station,
        std::vector<StationItem> items) -> QCoro::Task<void> {
        const bool deleted = co_await deleteStationItems(self, station, std::move(items));
        if (self && deleted) {
            // Keys of deleted items must not stay selected. When nothing was deleted, the
            // selection is kept.
            self->m_selection.clear();
            self->rebuild();
        }
    }(QPointer<StationPage>(this), &m_state->station(), std::move(items));
}

} // namespace tarnwick
