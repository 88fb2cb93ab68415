// The cloud sidebar's menus and the actions behind their entries. Every action is one run that
// may outlive the sidebar: it keeps a guard on it, and after each wait checks the guard before it
// selects, reveals, targets or opens anything.
#include "cloud/cloud_sidebar.h"
#include "snippets/quick_command_state.h"

#include "cloud/cloud_sidebar_rows.h"
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "cloud/move_dialog.h"
#include "cloud/station_actions.h"
#include "cloud/station_cloud.h"
#include "l10n/localization.h"
#include "notes/note_actions.h"
#include "notes/note_store.h"
#include "widgets/name_dialog.h"
#include "snippets/script_sender.h"
#include "snippets/snippet_dialogs.h"
#include "snippets/snippet_store.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "state/session_registry.h"
#include "terminal/terminal_session.h"
#include "widgets/app_menu.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QClipboard>

namespace tarnwick {

namespace {

// Builds the sidebar's popup menus and carries out the entry chosen from them. Each open function
// gathers a list of entries, hands it to showAppMenu and waits; the value that comes back leads
// either to create() or to one of the actions above it. Those actions keep no state of their own:
// they ask with a dialog where one is needed, change the station, a store or a folder tree, then
// write the result back to the sidebar through reveal, select and setTarget. One enum serves all
// three menus, so a value can be offered in one menu and be absent from another. Actions read what
// they need from the sidebar before their first wait, since it may be gone afterwards.
enum class MenuEntry {
    addFiles,
    addFolder,
    newFolder,
    newNote,
    newScript,
    openStation,
    openInStation,
    send,
    saveAs,
    keepLocal,
    keepInCloud,
    rename,
    move,
    remove,
    openNewTab,
    showInStation,
    open,
    dock,
    exportNote,
    fill,
    run,
    edit,
    copy,
};

using Item = AppMenuItem<MenuEntry>;
using Entries = std::vector<AppMenuEntry<MenuEntry>>;

// Joins the key to a fixed prefix, so "rename" gives "cloud.menu.rename". The same short key
// appears in several row menus, which means it tells entries apart within one menu but not between
// menus. It must be plain Latin-1 text, as it is read through QLatin1String.
Item item(MenuEntry value, const QString& label, const char* key)
{
    Item i;
    i.value = value;
    i.label = label;
    i.key = QStringLiteral("cloud.menu.") + QLatin1String(key);
    return i;
}

// The entry is the same for folders, files, notes and scripts; what is deleted is decided after
// the choice, from the row's parsed reference.
Item danger(MenuEntry value)
{
    Item i = item(value, tx(u"Delete", u"删除"), "delete");
    i.destructive = true;
    return i;
}

AppIcon sectionIcon(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return AppIcons::cloud;
    case CloudSection::note:
        return AppIcon {0xE0F3};
    // Scripts leave the switch and take the return below it, so the function also has a result for
    // a value that no case names.
    case CloudSection::script:
        break;
    }
    return AppIcons::scripts;
}

// The creation entries of a folder ("" for a section's top level).
void addCreateEntries(Entries& entries, CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        entries.push_back(item(MenuEntry::addFiles, tx(u"Add files…", u"添加文件…"), "add-files"));
        entries.push_back(
            item(MenuEntry::addFolder, tx(u"Add a folder…", u"添加文件夹…"), "add-folder"));
        break;
    case CloudSection::note:
        entries.push_back(item(MenuEntry::newNote, tx(u"New note", u"新建笔记"), "new-note"));
        break;
    case CloudSection::script:
        entries.push_back(item(MenuEntry::newScript, tx(u"New script", u"新建脚本"), "new-script"));
        break;
    }
    // Shared by all three sections, so it stands after the switch and is the last creation entry
    // in each of them.
    entries.push_back(item(MenuEntry::newFolder, tx(u"New folder", u"新建文件夹"), "new-folder"));
}

// The station entries of a file or folder.
void addStationEntries(Entries& entries, AppState& state, const StationItem& stationItem)
{
    entries.push_back(item(MenuEntry::send, tx(u"Send to servers…", u"发送到服务器…"), "send"));
    entries.push_back(item(MenuEntry::saveAs, tx(u"Save as…", u"另存为…"), "save-as"));
    FileStation& station = state.station();
    // A folder can hold many files, so one file that is absent here but present in the cloud is
    // enough to offer the download. With none, as for a folder whose files are all on this device,
    // the entry is left out instead of being shown disabled.
    bool fetchable = false;
    for (const StationFile& f : station.absentIn({stationItem}))
        fetchable = fetchable || station.inCloud(f.id);
    if (fetchable)
        entries.push_back(
            item(MenuEntry::keepLocal, tx(u"Keep on this device", u"留在本机"), "keep-local"));
    // Judged apart from the download above, so a folder with some files here and some only in the
    // cloud can offer both entries. One file that can be evicted is enough.
    bool evictable = false;
    for (const StationFile& f : stationFilesOf(station, {stationItem}))
        evictable = evictable || state.stationCloud().canEvict(f.id);
    if (evictable)
        entries.push_back(
            item(MenuEntry::keepInCloud, tx(u"Keep in cloud only", u"只留在云端"), "keep-cloud"));
}

// A row reference taken apart. The key is a folder's path when folder is true, and an item's id
// otherwise.
struct ParsedRef {
    CloudSection section = CloudSection::file;
    bool folder = false;
    QString key;
};

// Splits a reference of the form section, slash, then "folder:" or "item:" and the key. It gives
// nothing when the slash is absent, the section is unknown or the prefix is neither of the two,
// and the caller then opens no menu.
std::optional<ParsedRef> parseRef(const QString& ref)
{
    // The first slash alone ends the section, so later ones stay in the key: with "folder:a/b"
    // after that slash, the key is "a/b".
    const int slash = ref.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    const auto section = cloudSectionOf(ref.left(slash));
    if (!section)
        return std::nullopt;
    const QString rest = ref.mid(slash + 1);
    // The numbers passed to mid are the prefix lengths: "folder:" has 7 characters and "item:" has
    // 5. A changed prefix needs its number changed too, and must still match what cloudFolderRef
    // and cloudItemRef make.
    if (rest.startsWith(QLatin1String("folder:")))
        return ParsedRef {*section, true, rest.mid(7)};
    if (rest.startsWith(QLatin1String("item:")))
        return ParsedRef {*section, false, rest.mid(5)};
    return std::nullopt;
}

// --- actions -------------------------------------------------------------------------------------

std::optional<QString> folderNameProblem(AppState& state, CloudSection section,
    const QString& parent, const QString& name, const std::optional<QString>& renaming)
{
    // Station folders go through the station's own check, while note and script folders are
    // checked by their tree and its problem is then turned into text. For a rename the folder's
    // present path is passed as renaming; for a new folder it is empty. No value as the result
    // means the name can be used.
    if (section == CloudSection::file)
        return stationFolderProblem(state.station(), parent, name, renaming);
    FolderTree& tree = section == CloudSection::note ? state.noteFolders() : state.scriptFolders();
    if (const auto problem = tree.checkName(parent, name, renaming))
        return folderProblemText(*problem);
    return std::nullopt;
}

// Serves both the file picker and the folder picker; folders tells which. The target folder is
// fixed when the action starts, so a change of the section's target while the picker is open does
// not redirect what is being added.
QCoro::Task<void> pickFiles(QPointer<CloudSidebar> self, bool folders, QString folder)
{
    AppState* state = &self->state();
    const std::vector<StationItem> placed = co_await pickIntoStation(self, state, folders, folder);
    if (!self || placed.empty())
        co_return;
    self->reveal(CloudSection::file, folder);
    // Several items may have been placed but the sidebar holds one selection, so the first stands
    // for them all. Reading front() relies on the check for an empty list above.
    const StationItem& first = placed.front();
    self->select(first.isFolder() ? cloudFolderRef(CloudSection::file, *first.folder)
                                  : cloudItemRef(CloudSection::file, first.file->id));
}

QCoro::Task<void> newNote(QPointer<CloudSidebar> self, QString folder)
{
    QPointer<NoteStore> notes(&self->state().notes());
    // The store lists the note before it is written, and keeps it listed, as not saved, when
    // the write fails: it is opened all the same and the failure is told at once.
    QCoro::Task<Note> adding = notes->add(folder, tx(u"Untitled note", u"未命名笔记"));
    // Read before the wait on purpose: add() has already run up to its first suspension and listed
    // the note, and a later add could replace lastAdded() while this one is being written.
    const std::optional<Note> made = notes->lastAdded();
    // The exception is kept instead of ending the action, because a note whose write failed is
    // still listed and must still be opened below.
    std::exception_ptr failure;
    try {
        co_await std::move(adding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        showNoteNotice(self, failureNotice(failure));
    // The store may have gone, or the note may have been deleted, while the write was under way.
    // Without this check the sidebar would select and open an id that the store no longer knows.
    if (!made || !notes || !notes->byId(made->id))
        co_return;
    self->reveal(CloudSection::note, folder);
    self->select(cloudItemRef(CloudSection::note, made->id));
    // The true asks for the title to be edited at once, since the note was made with a placeholder
    // title.
    if (self->openers().onOpenNote)
        self->openers().onOpenNote(made->id, true);
}

// The dialog itself adds the script to the store and returns it; no result means nothing was made,
// and then the selection and the folds stay as they were.
QCoro::Task<void> newScript(QPointer<CloudSidebar> self, QString folder)
{
    NewSnippetOptions options;
    options.folder = folder;
    const auto made = co_await showNewSnippetDialog(self, &self->state().snippets(), options);
    if (!made || !self)
        co_return;
    self->reveal(CloudSection::script, folder);
    self->select(cloudItemRef(CloudSection::script, made->id));
}

// Asks for a name, creates the folder in the section's tree, then makes it both the selection and
// the section's target, so a following creation that names no folder lands inside it.
QCoro::Task<void> newFolder(QPointer<CloudSidebar> self, CloudSection section, QString parent)
{
    AppState* state = &self->state();
    NameDialogOptions options;
    options.title = tx(u"New folder", u"新建文件夹");
    // The dialog calls this while the name is being entered, so it holds its own guard and copies
    // of the section and parent. With the sidebar gone it reports no problem, and the check after
    // the dialog ends the action.
    options.validator = [self, section, parent](const QString& name) -> std::optional<QString> {
        if (!self)
            return std::nullopt;
        return folderNameProblem(self->state(), section, parent, name, std::nullopt);
    };
    const auto name = co_await showNameDialog(self, options);
    if (!name || !self)
        co_return;
    QString made;
    try {
        made = co_await self->stores().treeOf(section).create(parent, *name);
    } catch (...) {
        // The sidebar may have gone during the failed write too, so the guard is tested again
        // before the notice is shown on it.
        if (self)
            showNoteNotice(self, failureNotice(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    Q_UNUSED(state);
    // It is the parent that is revealed: expanding it is what brings the new folder's row into the
    // list. The path returned by the tree, not the typed name, is what the reference and the
    // target are built from.
    self->reveal(section, parent);
    self->select(cloudFolderRef(section, made));
    self->setTarget(section, made);
}

// A folder's reference contains its path, so a rename changes the reference as well. The selection
// and the target are therefore set again from the path that the tree returns; the old one would
// name a row that is no longer listed. The parent stays the same, so nothing has to be revealed.
QCoro::Task<void> renameFolder(QPointer<CloudSidebar> self, CloudSection section, QString path)
{
    NameDialogOptions options;
    options.title = tx(u"Rename folder", u"重命名文件夹");
    options.initial = FolderPath::name(path);
    const QString parent = FolderPath::parent(path);
    options.validator
        = [self, section, parent, path](const QString& name) -> std::optional<QString> {
        if (!self)
            return std::nullopt;
        // Passing the present path marks this as a rename of that folder, where newFolder passes
        // none.
        return folderNameProblem(self->state(), section, parent, name, path);
    };
    const auto name = co_await showNameDialog(self, options);
    if (!name || !self)
        co_return;
    QString renamed;
    try {
        renamed = co_await self->stores().treeOf(section).rename(path, *name);
    } catch (...) {
        if (self)
            showNoteNotice(self, failureNotice(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    self->select(cloudFolderRef(section, renamed));
    self->setTarget(section, renamed);
}

// Moves a folder with everything in it. Like a rename this gives it a new path, so the selection
// and the target are set from the path returned by move().
QCoro::Task<void> moveFolder(QPointer<CloudSidebar> self, CloudSection section, QString path)
{
    FolderTree* tree = &self->stores().treeOf(section);
    // The tree is guarded apart from the sidebar, because the check below and the move after the
    // dialog use it directly and not through the sidebar.
    QPointer<FolderTree> guard(tree);
    MoveDialogOptions options;
    options.name = FolderPath::name(path);
    options.icon = sectionIcon(section);
    options.current = FolderPath::parent(path);
    // Lets the tree judge each target that the dialog proposes, for the folder being moved. The
    // text returned is the reason for refusing the target, and no value means that it can be
    // taken.
    options.problem = [guard, path](const QString& target) -> std::optional<QString> {
        if (!guard)
            return std::nullopt;
        if (const auto problem = guard->checkMove(path, target))
            return folderProblemText(*problem);
        return std::nullopt;
    };
    const auto target = co_await showMoveDialog(self, *tree, options);
    if (!target || !self || !guard)
        co_return;
    QString moved;
    try {
        moved = co_await guard->move(path, *target);
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    // Reveals the folder that was moved into, so that the moved row, now listed under it, can be
    // seen.
    self->reveal(section, *target);
    self->select(cloudFolderRef(section, moved));
    self->setTarget(section, moved);
}

// The counts of folders and items in the question are taken before it is shown, and are not
// refreshed while it is open.
QCoro::Task<void> deleteFolder(QPointer<CloudSidebar> self, CloudSection section, QString path)
{
    QPointer<FolderTree> tree(&self->stores().treeOf(section));
    ConfirmDialogOptions ask;
    ask.title = cloudDeleteFolderTitle(FolderPath::name(path));
    ask.message
        = cloudDeleteFolderMessage(section, tree->foldersWithin(path), tree->itemsWithin(path));
    ask.confirmLabel = tx(u"Delete", u"删除");
    ask.destructive = true;
    const bool confirmed = co_await showConfirmDialog(self, ask);
    // Only the tree is tested here. Once confirmed, the deletion goes through even if the sidebar
    // has closed in the meantime; the sidebar is needed just for the view changes that follow.
    if (!confirmed || !tree)
        co_return;
    try {
        co_await tree->remove(path);
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    self->select(std::nullopt);
    // The section's target falls back to the parent, so that the next creation without a folder
    // does not aim at the deleted path. For a folder at the top level that is the section's own
    // top level.
    self->setTarget(section, FolderPath::parent(path));
}

// The dialog and the move both happen in moveStationItems, which returns the chosen folder or
// nothing. The selection is left alone, as a file's reference holds its id and not its folder, and
// so remains valid after the move.
QCoro::Task<void> moveFile(QPointer<CloudSidebar> self, StationItem file)
{
    std::vector<StationItem> items {std::move(file)};
    const auto target = co_await moveStationItems(self, &self->state().station(), std::move(items));
    if (target && self)
        self->reveal(CloudSection::file, *target);
}

// Asking and deleting are both left to deleteStationItems. The selection is cleared only when it
// reports a deletion, so a cancelled question changes nothing in the view.
QCoro::Task<void> deleteFile(QPointer<CloudSidebar> self, StationItem file)
{
    std::vector<StationItem> items {std::move(file)};
    const bool deleted
        = co_await deleteStationItems(self, &self->state().station(), std::move(items));
    if (deleted && self)
        self->select(std::nullopt);
}

// Moves a note or a script; any section other than note is treated as script, so files must go to
// moveFile instead. An item that has disappeared since the menu was opened ends the action before
// the dialog.
QCoro::Task<void> moveItem(QPointer<CloudSidebar> self, CloudSection section, QString id)
{
    const CloudStores stores = self->stores();
    MoveDialogOptions options;
    options.icon = sectionIcon(section);
    if (section == CloudSection::note) {
        const auto note = stores.notes->byId(id);
        if (!note)
            co_return;
        options.name = note->title;
        options.current = note->folder;
    } else {
        // The pointer belongs to the store and is used only up to the dialog. The move after the
        // wait goes by id, so it does not depend on the script still being at this address.
        const Snippet* script = stores.snippets->find(id);
        if (!script)
            co_return;
        options.name = script->name;
        options.current = script->folder;
    }
    const auto target = co_await showMoveDialog(self, stores.treeOf(section), options);
    if (!target || !self)
        co_return;
    try {
        if (section == CloudSection::note)
            co_await stores.notes->move(id, *target);
        else
            co_await stores.snippets->move(id, *target);
    } catch (...) {
        co_return;
    }
    // A failed move has already returned from the handler above, so the target is expanded only
    // after a completed one.
    if (self)
        self->reveal(section, *target);
}

// Takes the note by value, so the confirmation keeps its own copy however the store changes while
// the question is open.
QCoro::Task<void> deleteNote(QPointer<CloudSidebar> self, Note note)
{
    const bool deleted = co_await confirmDeleteNote(self, &self->state().notes(), note);
    if (deleted && self)
        self->select(std::nullopt);
}

// The caller passes what a store pointer refers to; taking it by value copies the script into the
// coroutine, which keeps it usable across the wait.
QCoro::Task<void> deleteScript(QPointer<CloudSidebar> self, Snippet script)
{
    const bool deleted = co_await confirmDeleteSnippet(self, &self->state().snippets(), script);
    if (deleted && self)
        self->select(std::nullopt);
}

// Types the script into the terminal on screen; one that is not on screen is asked about first.
QCoro::Task<void> runScript(QPointer<CloudSidebar> self, Snippet script)
{
    const CloudSidebarOpeners& openers = self->openers();
    TerminalSession* chosen = openers.currentTerminal ? openers.currentTerminal() : nullptr;
    SessionRegistry* sessions = &self->state().sessions();
    // The menu entry was enabled from a check made when the menu opened. The terminal may have
    // changed or closed since, so it is looked up and checked again here.
    if (!chosen || !canReceiveScript(*sessions, chosen))
        co_return;
    // Chosen before the question and kept through it: the script goes to the terminal whose title
    // the question shows, even if another becomes current meanwhile. The guarded pointer turns
    // null if that terminal is destroyed while the question is open.
    QPointer<TerminalSession> target(chosen);
    const bool onScreen = openers.terminalShown && openers.terminalShown();
    if (!onScreen) {
        ConfirmDialogOptions ask;
        ask.title = tx(u"Run in 1 terminal?", u"发送到 1 个终端执行?");
        // Shows the whole command, a blank line and then the terminal's title, so that what will
        // run and where can both be read before confirming.
        ask.message = script.command + QStringLiteral("\n\n") + chosen->title();
        ask.confirmLabel = tx(u"Run", u"执行");
        const bool confirmed = co_await showConfirmDialog(self, ask);
        if (!confirmed || !self)
            co_return;
    }
    sendScript(self->state().sessions(), script.command, {target});
}

} // namespace

// Starts the matching action and returns at once; the action goes on by itself and its result is
// not reported to the caller. The section matters for the target folder and for new folders, while
// files, notes and scripts have actions tied to their own section.
void CloudSidebar::create(CloudSection section, Create what, std::optional<QString> folder)
{
    // An empty string is a folder too, the top level. Only an absent value falls back to the
    // section's target, so create(section, what, QString()) and create(section, what) can put
    // things in different places.
    const QString where = folder.value_or(targetOf(section));
    QPointer<CloudSidebar> self(this);
    switch (what) {
    case Create::files:
        pickFiles(self, false, where);
        break;
    case Create::folderPick:
        pickFiles(self, true, where);
        break;
    case Create::folder:
        newFolder(self, section, where);
        break;
    case Create::note:
        newNote(self, where);
        break;
    case Create::script:
        newScript(self, where);
        break;
    }
}

void CloudSidebar::openAddMenu(QWidget* anchor)
{
    Entries entries {
        item(MenuEntry::addFiles, tx(u"Add files…", u"添加文件…"), "add-files"),
        item(MenuEntry::newNote, tx(u"New note", u"新建笔记"), "new-note"),
        item(MenuEntry::newScript, tx(u"New script", u"新建脚本"), "new-script"),
    };
    // The menu is placed in window coordinates, at the anchor's lower left corner: an anchor 28
    // pixels high gives its own point (0, 28), mapped to the window. With no anchor it is the
    // window's origin.
    const QPoint at = anchor ? anchor->mapTo(window(), QPoint(0, anchor->height())) : QPoint();
    // Captures nothing and takes everything as parameters by value. A coroutine copies its
    // parameters into its frame, but captures would stay in the lambda object, which is destroyed
    // when openAddMenu returns while the menu is still open.
    const auto run
        = [](QPointer<CloudSidebar> self, QPoint at, Entries entries) -> QCoro::Task<void> {
        const auto chosen = co_await showAppMenu<MenuEntry>(self, at, std::move(entries));
        if (!chosen || !self)
            co_return;
        // No folder is given in these calls, so each kind goes to the current target of its own
        // section.
        if (*chosen == MenuEntry::addFiles)
            self->create(CloudSection::file, Create::files);
        else if (*chosen == MenuEntry::newNote)
            self->create(CloudSection::note, Create::note);
        else if (*chosen == MenuEntry::newScript)
            self->create(CloudSection::script, Create::script);
    };
    run(this, at, std::move(entries));
}

// Offers the creation entries for a section's top level, and for files also a way to open the
// station without naming a folder or an item.
void CloudSidebar::openSectionMenu(CloudSection section, QWidget* anchor)
{
    Entries entries;
    addCreateEntries(entries, section);
    if (section == CloudSection::file) {
        entries.push_back(AppMenuDivider {});
        entries.push_back(item(
            MenuEntry::openStation, tx(u"Open the file station", u"打开文件站"), "open-station"));
    }
    const QPoint at = anchor ? anchor->mapTo(window(), QPoint(0, anchor->height())) : QPoint();
    const auto run = [](QPointer<CloudSidebar> self, CloudSection section, QPoint at,
                         Entries entries) -> QCoro::Task<void> {
        const auto chosen = co_await showAppMenu<MenuEntry>(self, at, std::move(entries));
        if (!chosen || !self)
            co_return;
        switch (*chosen) {
        case MenuEntry::addFiles:
            // QString() here is a folder that is given and empty, which means the top level. The
            // header's menu therefore creates there even when a folder deeper down is the
            // section's target.
            self->create(section, Create::files, QString());
            break;
        case MenuEntry::addFolder:
            self->create(section, Create::folderPick, QString());
            break;
        case MenuEntry::newFolder:
            self->create(section, Create::folder, QString());
            break;
        case MenuEntry::newNote:
            self->create(section, Create::note, QString());
            break;
        case MenuEntry::newScript:
            self->create(section, Create::script, QString());
            break;
        case MenuEntry::openStation:
            if (self->openers().onOpenStation)
                self->openers().onOpenStation(std::nullopt, std::nullopt);
            break;
        default:
            break;
        }
    };
    run(this, section, at, std::move(entries));
}

// Works in two steps: the entries are chosen from the kind of row and the item's present state,
// then a coroutine waits for the choice and acts on it. A malformed reference, or an item that its
// store no longer has, opens no menu at all.
void CloudSidebar::openRowMenu(const QString& ref, QPoint windowPosition)
{
    const auto parsed = parseRef(ref);
    if (!parsed)
        return;
    const CloudSection section = parsed->section;
    const QString key = parsed->key;
    Entries entries;
    // Set for file rows and for folders of the file section, and empty for everything else. The
    // cases below test it before using it. It is made when the menu opens and travels with the
    // coroutine.
    std::optional<StationItem> stationItem;
    if (parsed->folder) {
        addCreateEntries(entries, section);
        if (section == CloudSection::file) {
            stationItem = StationItem::ofFolder(key);
            entries.push_back(AppMenuDivider {});
            entries.push_back(item(MenuEntry::openInStation,
                tx(u"Open in the file station", u"在文件站里打开"), "open-in-station"));
            addStationEntries(entries, m_state, *stationItem);
        }
        entries.push_back(item(MenuEntry::rename, tx(u"Rename", u"重命名"), "rename"));
        entries.push_back(item(MenuEntry::move, tx(u"Move to…", u"移到…"), "move"));
        entries.push_back(AppMenuDivider {});
        entries.push_back(danger(MenuEntry::remove));
    } else if (section == CloudSection::file) {
        const StationFile* file = m_state.station().byId(key);
        if (!file)
            return;
        stationItem = StationItem::ofFile(*file);
        entries.push_back(item(
            MenuEntry::openNewTab, tx(u"Open in a new tab", u"在新标签页打开"), "open-new-tab"));
        entries.push_back(item(MenuEntry::showInStation,
            tx(u"Show in the file station", u"在文件站里显示"), "show-in-station"));
        addStationEntries(entries, m_state, *stationItem);
        entries.push_back(item(MenuEntry::rename, tx(u"Rename", u"重命名"), "rename"));
        entries.push_back(item(MenuEntry::move, tx(u"Move to…", u"移到…"), "move"));
        entries.push_back(AppMenuDivider {});
        entries.push_back(danger(MenuEntry::remove));
    } else if (section == CloudSection::note) {
        if (!m_state.notes().byId(key))
            return;
        entries.push_back(item(MenuEntry::open, tx(u"Open", u"打开"), "open"));
        entries.push_back(
            item(MenuEntry::dock, tx(u"Dock beside the terminal", u"停靠在终端旁"), "dock"));
        entries.push_back(item(MenuEntry::rename, tx(u"Rename", u"重命名"), "rename"));
        entries.push_back(item(MenuEntry::move, tx(u"Move to…", u"移到…"), "move"));
        entries.push_back(
            item(MenuEntry::exportNote, tx(u"Export as .md…", u"导出为 .md…"), "export"));
        entries.push_back(AppMenuDivider {});
        entries.push_back(danger(MenuEntry::remove));
    } else {
        if (!m_state.snippets().find(key))
            return;
        TerminalSession* terminal
            = m_openers.currentTerminal ? m_openers.currentTerminal() : nullptr;
        entries.push_back(
            item(MenuEntry::fill, tx(u"Fill into quick commands", u"填入快捷命令"), "fill"));
        Item run = item(MenuEntry::run, tx(u"Run in this terminal", u"在当前终端执行"), "run");
        // Without a terminal that can receive a script the entry stays in the menu but disabled,
        // unlike the station entries, which are left out when they do not apply.
        run.enabled = terminal && canReceiveScript(m_state.sessions(), terminal);
        entries.push_back(run);
        entries.push_back(item(MenuEntry::edit, tx(u"Edit", u"编辑"), "edit"));
        entries.push_back(item(MenuEntry::copy, tx(u"Copy command", u"复制命令"), "copy"));
        entries.push_back(item(MenuEntry::move, tx(u"Move to…", u"移到…"), "move"));
        entries.push_back(AppMenuDivider {});
        entries.push_back(danger(MenuEntry::remove));
    }

    // Only rows in view have widgets, so there may be none for this reference, and a card is not a
    // CloudRow. The menu opens in either case; what is lost is just the row's open-menu look.
    QPointer<CloudRow> row;
    if (const auto it = m_widgets.find(ref); it != m_widgets.end())
        row = qobject_cast<CloudRow*>(it->second.data());
    if (row)
        row->setMenuOpen(true);
    const auto run = [](QPointer<CloudSidebar> self, QPointer<CloudRow> row, ParsedRef parsed,
                         std::optional<StationItem> stationItem, QPoint at,
                         Entries entries) -> QCoro::Task<void> {
        const auto chosen = co_await showAppMenu<MenuEntry>(self, at, std::move(entries));
        // Comes before the test for a choice, so that closing the menu without choosing also
        // resets the row. The row has its own guard, because a rebuild may have removed its widget
        // while the sidebar lives on.
        if (row)
            row->setMenuOpen(false);
        if (!chosen || !self)
            co_return;
        const CloudSection section = parsed.section;
        const QString key = parsed.key;
        AppState& state = self->state();
        const CloudSidebarOpeners& openers = self->openers();
        // Names every MenuEntry and has no default, so a value added to the enum needs a case here
        // too, even one like openStation that a row's menu does not offer.
        switch (*chosen) {
        case MenuEntry::addFiles:
            // On a folder row the key is the folder's path, so the creation goes into that folder
            // and ignores the section's target. Creation entries are offered on folder rows only;
            // on an item row the key would be an id.
            self->create(section, Create::files, key);
            co_return;
        case MenuEntry::addFolder:
            self->create(section, Create::folderPick, key);
            co_return;
        case MenuEntry::newFolder:
            self->create(section, Create::folder, key);
            co_return;
        case MenuEntry::newNote:
            self->create(section, Create::note, key);
            co_return;
        case MenuEntry::newScript:
            self->create(section, Create::script, key);
            co_return;
        case MenuEntry::openStation:
            co_return;
        case MenuEntry::openInStation:
            if (openers.onOpenStation)
                openers.onOpenStation(key, std::nullopt);
            co_return;
        case MenuEntry::send:
            if (openers.onSend && stationItem)
                openers.onSend({*stationItem});
            co_return;
        case MenuEntry::saveAs:
            if (stationItem) {
                std::vector<StationItem> items {*stationItem};
                co_await saveStationItems(self, &state, std::move(items));
            }
            co_return;
        case MenuEntry::keepLocal:
            if (stationItem) {
                std::vector<StationItem> items {*stationItem};
                co_await keepStationItemsLocal(self, &state, std::move(items));
            }
            co_return;
        case MenuEntry::keepInCloud:
            if (stationItem) {
                std::vector<StationItem> items {*stationItem};
                co_await keepStationItemsInCloud(self, &state, std::move(items));
            }
            co_return;
        // Folders are tested first, since a file folder also has a stationItem and would otherwise
        // pass for a file. Notes have no name dialog: the note is opened with its title being
        // edited. Script rows do not offer this entry.
        case MenuEntry::rename:
            if (parsed.folder)
                co_await renameFolder(self, section, key);
            else if (section == CloudSection::file && stationItem)
                co_await renameStationItem(self, &state.station(), *stationItem);
            else if (section == CloudSection::note && openers.onOpenNote)
                openers.onOpenNote(key, true);
            co_return;
        case MenuEntry::move:
            if (parsed.folder)
                co_await moveFolder(self, section, key);
            else if (section == CloudSection::file && stationItem)
                co_await moveFile(self, *stationItem);
            else
                co_await moveItem(self, section, key);
            co_return;
        case MenuEntry::remove:
            if (parsed.folder) {
                co_await deleteFolder(self, section, key);
            } else if (section == CloudSection::file && stationItem) {
                co_await deleteFile(self, *stationItem);
            } else if (section == CloudSection::note) {
                // Notes and scripts are looked up again by id after the choice, because a sync may
                // have changed or removed them while the menu was open. One that is gone is passed
                // over without a message.
                if (const auto note = state.notes().byId(key))
                    co_await deleteNote(self, *note);
            } else if (const Snippet* script = state.snippets().find(key)) {
                co_await deleteScript(self, *script);
            }
            co_return;
        case MenuEntry::openNewTab:
            if (openers.onOpenPreview && stationItem)
                openers.onOpenPreview(*stationItem->file, true);
            co_return;
        case MenuEntry::showInStation:
            if (stationItem) {
                self->select(cloudItemRef(CloudSection::file, key));
                // Makes the file's folder the section's target as well, so that a later creation
                // without a folder goes beside the file that was shown. The file pointer is set
                // here because this entry is offered on file rows only.
                self->setTarget(CloudSection::file, stationItem->file->folder);
                if (openers.onOpenStation)
                    openers.onOpenStation(stationItem->file->folder, stationItem);
            }
            co_return;
        case MenuEntry::open:
            if (openers.onOpenNote)
                openers.onOpenNote(key, false);
            co_return;
        case MenuEntry::dock:
            if (openers.onDockNote)
                openers.onDockNote(key);
            co_return;
        case MenuEntry::exportNote:
            if (const auto note = state.notes().byId(key))
                co_await exportNote(self, *note, state.pickers());
            co_return;
        case MenuEntry::fill:
            if (const Snippet* script = state.snippets().find(key))
                state.sessions().quickCommand().fill(script->command);
            co_return;
        case MenuEntry::run:
            if (const Snippet* script = state.snippets().find(key))
                co_await runScript(self, *script);
            co_return;
        case MenuEntry::edit:
            if (const Snippet* script = state.snippets().find(key))
                co_await showEditSnippetDialog(self, &state.snippets(), *script);
            co_return;
        case MenuEntry::copy:
            if (const Snippet* script = state.snippets().find(key))
                QApplication::clipboard()->setText(script->command);
            co_return;
        }
    };
    run(this, row, *parsed, stationItem, windowPosition, std::move(entries));
}

} // namespace tarnwick
