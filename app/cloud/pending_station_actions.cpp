/*
 * Adds, renames, moves and deletes entries of a file station for a widget, as coroutines that ask
 * through a dialog first and change the station afterwards. A cancelled dialog gives an empty or
 * false result and leaves the station as it was. The station can be destroyed while a dialog is
 * open, so it is held in a QPointer taken before the first co_await and tested after the dialog.
 * Rename and move act on files only; picking, saving and the two keep actions just tell the user
 * that they are not available.
 */
#include "cloud/pending_station_actions.h"

#include "cloud/folder_path.h"
#include "cloud/folder_tree.h"
#include "cloud/move_dialog.h"
#include "cloud/station_port.h"
#include "l10n/localization.h"
#include "shell/name_dialog.h"
#include "state/app_state.h"
#include "widgets/dialogs.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <set>

namespace tarnwick {

namespace {

QCoro::Task<void> notAvailableYet(QWidget* place)
{
    QPointer<QWidget> guard(place);
    if (guard)
        co_await showMessageDialog(guard, tx(u"Not available yet", u"暂不可用"),
            tx(u"This station action is not available in this build yet.",
                u"这个版本暂时还不能执行这个文件站操作。"));
}

} // namespace

// Flattens a selection into files, in the order they are first met. An item without a file must
// have its folder set.
std::vector<StationFile> stationFilesOf(
    const FileStation& station, const std::vector<StationItem>& items)
{
    std::vector<StationFile> out;
    // Ids already taken, so a file selected both by itself and through its folder comes out once:
    // a.txt followed by a folder holding a.txt and b.txt gives a.txt, b.txt.
    std::set<QString> seen;
    for (const StationItem& item : items) {
        if (item.file) {
            if (seen.insert(item.file->id).second)
                out.push_back(*item.file);
            continue;
        }
        for (const StationFile& f : station.within(*item.folder))
            if (seen.insert(f.id).second)
                out.push_back(f);
    }
    return out;
}

QCoro::Task<std::vector<StationItem>> addToStation(
    QWidget* place, AppState* app, QStringList paths, QString folder)
{
    QPointer<QWidget> guard(place);
    QPointer<FileStation> station(&app->station());
    if (paths.isEmpty())
        co_return {};
    // No answer ends the run before anything is added. Otherwise the flag is passed on to addPaths
    // to say whether existing entries are replaced.
    const auto replace = co_await askSaveClash(place, *station, paths, folder);
    if (!replace || !station)
        co_return {};
    const StationAddReport report = co_await station->addPaths(paths, folder, *replace);
    if (!report.errors.isEmpty() && guard)
        co_await showMessageDialog(guard, tx(u"Some items were not added", u"有些项没有添加"),
            report.errors.join(QLatin1Char('\n')));
    // The items that were added are returned even when others failed; the errors are only shown.
    co_return report.items;
}

QCoro::Task<std::vector<StationItem>> pickIntoStation(QWidget* place, AppState*, bool, QString)
{
    co_await notAvailableYet(place);
    co_return {};
}

QCoro::Task<std::optional<StationItem>> renameStationItem(
    QWidget* place, FileStation* station, StationItem item)
{
    QPointer<FileStation> guard(station);
    if (!item.file)
        co_return std::nullopt;
    const StationFile file = *item.file;
    NameDialogOptions options;
    options.title = tx(u"Rename", u"重命名");
    options.initial = file.name;
    options.selectStem = true;
    // The file and the guarded pointer are captured by value. If the station goes while the dialog
    // is open, the clash check is skipped and the test after the dialog ends the rename.
    options.validator = [guard, file](const QString& text) -> std::optional<QString> {
        const QString name = text.trimmed();
        if (name.isEmpty() || name == "." || name == ".." || name.contains(QLatin1Char('/')))
            return tx(u"That name cannot be used", u"这个名称不可用");
        if (guard && guard->nameTaken(file.folder, name, StationItem::ofFile(file)))
            return tx(u"A file with this name already exists here", u"这里已经有一个同名的文件");
        return std::nullopt;
    };
    const auto name = co_await showNameDialog(place, options);
    if (!name || !guard)
        co_return std::nullopt;
    co_await guard->rename(file.id, name->trimmed());
    if (!guard)
        co_return std::nullopt;
    // Looked up again by id, since the local copy was made before the rename and still carries the
    // old name.
    const StationFile* renamed = guard->byId(file.id);
    if (!renamed)
        co_return std::nullopt;
    co_return StationItem::ofFile(*renamed);
}

std::optional<QString> stationFolderProblem(FileStation& station, const QString& parent,
    const QString& text, const std::optional<QString>& renaming)
{
    if (const auto problem = station.folders().checkName(parent, text, renaming))
        return folderProblemText(*problem);
    const QString name = text.trimmed();
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return tx(u"That name cannot be used", u"这个名称不可用");
    // A rename that only changes letter case, such as Docs to docs, skips the clash check, because
    // the name found there could be that of the folder being renamed.
    const bool sameFolder
        = renaming && FolderPath::name(*renaming).compare(name, Qt::CaseInsensitive) == 0;
    if (!sameFolder && station.nameTaken(parent, name))
        return tx(u"A folder with this name already exists here", u"这里已经有一个同名的文件夹");
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> moveStationItems(
    QWidget* place, FileStation* station, std::vector<StationItem> items)
{
    QPointer<FileStation> guard(station);
    if (items.empty() || !items.front().file)
        co_return std::nullopt;
    MoveDialogOptions options;
    options.name = items.front().name();
    options.icon = AppIcons::cloud;
    options.current = items.front().parent();
    const auto target = co_await showMoveDialog(place, station->folders(), options);
    if (!target || !guard)
        co_return std::nullopt;
    // Files already in the target are left alone. Picking the folder they are in therefore still
    // returns that folder, as a choice and not as a cancel.
    for (const StationItem& item : items)
        if (item.file && item.file->folder != *target)
            co_await guard->move(item.file->id, *target);
    co_return target;
}

QCoro::Task<bool> deleteStationItems(
    QWidget* place, FileStation* station, std::vector<StationItem> items)
{
    QPointer<FileStation> guard(station);
    if (items.empty())
        co_return false;
    ConfirmDialogOptions ask;
    ask.title = tx(u"Delete \"", u"删除“") + items.front().name() + tx(u"\"?", u"”?");
    ask.message = tx(u"This cannot be undone.", u"删除后无法恢复。");
    ask.confirmLabel = tx(u"Delete", u"删除");
    ask.destructive = true;
    // The dialog is awaited before the pointer is tested, so a station destroyed while the
    // question was open ends here.
    if (!co_await showConfirmDialog(place, ask) || !guard)
        co_return false;
    co_await guard->remove(std::move(items));
    co_return true;
}

QCoro::Task<void> saveStationItems(QWidget* place, AppState*, std::vector<StationItem>)
{
    co_await notAvailableYet(place);
}

QCoro::Task<void> keepStationItemsLocal(QWidget* place, AppState*, std::vector<StationItem>)
{
    co_await notAvailableYet(place);
}

QCoro::Task<void> keepStationItemsInCloud(QWidget* place, AppState*, std::vector<StationItem>)
{
    co_await notAvailableYet(place);
}

} // namespace tarnwick
