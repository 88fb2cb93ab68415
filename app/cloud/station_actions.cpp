/*
 * Carries out what the user asks of a selection in the file station: add, create, rename, move,
 * delete, save to disk, and keep content on this device or only in the cloud. An action checks its
 * input, asks through a dialog where it needs an answer, and then changes the station; a cancel
 * gives nothing or false. These are coroutines, so widget, app and station are held in QPointers
 * and tested again after a dialog. Adding, saving and the keep actions report failures as short
 * notices in the calling window. Saving first passes through ensureStationContent, which deals
 * with files whose content is absent.
 */
#include "cloud/station_actions.h"

#include "bindings/errors.h"
#include "cloud/cloud_sidebar_model.h"
#include "state/folder_path.h"
#include "state/folder_tree.h"
#include "cloud/move_dialog.h"
#include "cloud/station_cloud.h"
#include "cloud/station_fetch_dialog.h"
#include "cloud/station_icons.h"
#include "widgets/file_pickers.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "widgets/name_dialog.h"
#include "state/app_state.h"
#include "state/run_reporting.h"
#include "sync/sync_controller.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/dialogs.h"
#include "widgets/route_result.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QPointer>
#include <QSet>

namespace tarnwick {

namespace {

// The notice area of the calling screen's window, kept while the action runs.
class Notices {
public:
    // The host is looked up when the action starts, while the calling widget is still there. Later
    // messages depend only on the host, so they can appear even after that widget is gone.
    explicit Notices(QWidget* place)
        : m_host(place ? ToastHost::of(place) : nullptr)
    {
    }
    void show(const QString& text) const
    {
        if (!m_host)
            return;
        m_host->showNow(new ShortMessage(text));
    }

private:
    // Becomes null when the host is destroyed, which turns show into a no-op.
    QPointer<ToastHost> m_host;
};

QString joinNames(const QStringList& names)
{
    return names.join(tx(u", ", u"、"));
}

QString fetchFailureText(const QString& name, const QString& message)
{
    return tx(u"Could not download “%1” from the cloud: %2", u"从云端下载“%1”失败:%2")
        .arg(name, message);
}

} // namespace

std::vector<StationFile> stationFilesOf(
    const FileStation& station, const std::vector<StationItem>& items)
{
    std::vector<StationFile> out;
    QSet<QString> seen;
    const auto take = [&](const StationFile& f) {
        if (!seen.contains(f.id)) {
            seen.insert(f.id);
            out.push_back(f);
        }
    };
    for (const StationItem& item : items) {
        if (item.file)
            take(*item.file);
        else if (item.folder)
            for (const StationFile& f : station.within(*item.folder))
                take(f);
    }
    return out;
}

// Builds the text from two independent parts, one line or more each: names that are missing here,
// then names that are gone for good. Either list may be empty, and two empty lists give an empty
// text.
QString missingContentMessage(const QStringList& missing, const QStringList& gone, bool signedOut)
{
    QStringList lines;
    if (!missing.isEmpty()) {
        lines << (missing.size() == 1 ? tx(u"The contents of this file are not on this device: ",
                      u"这个文件的内容不在本机:")
                                      : tx(u"The contents of these are not on this device: ",
                                          u"这些项的内容不在本机:"))
                + joinNames(missing);
        // The sign-in hint belongs to the missing names only; signing in does not bring back the
        // gone ones, so with gone names alone it is left out.
        if (signedOut)
            lines << tx(u"Anything that was synced to the cloud can be downloaded again after "
                        u"you sign in.",
                u"同步过云端的,登录后可以下载回来。");
    }
    // Those can never come back: the user may remove their entries.
    if (!gone.isEmpty())
        lines << (gone.size() == 1 ? tx(
                      u"The contents of this file were only in the cloud of an account that has "
                      u"been deleted, and went with it: ",
                      u"这个文件的内容只在一个已删除账号的云端,已随账号一起删除:")
                                   : tx(u"The contents of these were only in the cloud of an "
                                        u"account that has been "
                                        u"deleted, and went with it: ",
                                       u"这些项的内容只在一个已删除账号的云端,已随账号一起删除:"))
                + joinNames(gone);
    return lines.join(u'\n');
}

namespace {

// The confirm button is worded by the number of gone files, not by the size of the whole
// selection.
ConfirmDialogOptions removeGoneQuestion(const QString& title, const QString& message, qsizetype n)
{
    ConfirmDialogOptions options;
    options.title = title;
    options.message = message;
    if (n == 1)
        options.confirmLabel = tx(u"Remove it from the station", u"从文件站移除");
    else
        options.confirmLabel = tx(u"Remove them from the station", u"从文件站移除");
    return options;
}

} // namespace

// Gives true when the content of the whole selection is on this device, or when the fetch dialog
// answers true. Callers must stop on false; the user has already been told why where the widget
// was there to show it.
QCoro::Task<bool> ensureStationContent(
    QWidget* placePtr, AppState* appPtr, std::vector<StationItem> items)
{
    QPointer<QWidget> place(placePtr);
    QPointer<AppState> app(appPtr);
    if (!app)
        co_return false;
    FileStation& station = app->station();
    const std::vector<StationFile> absent = station.absentIn(items);
    if (absent.empty())
        co_return true;
    QStringList missing;
    QStringList goneNames;
    std::vector<StationItem> gone;
    // Sorts the absent files three ways: gone, missing (not in the cloud either), and in the
    // cloud, which is put on neither list because it can still be fetched. Gone is tested first,
    // so a gone file is not reported as missing as well.
    for (const StationFile& f : absent) {
        if (station.gone(f.id)) {
            goneNames << f.name;
            gone.push_back(StationItem::ofFile(f));
        } else if (!station.inCloud(f.id)) {
            missing << f.name;
        }
    }
    // One missing or gone file stops the whole run, even if the others could be fetched. With one
    // file of each kind absent, nothing is downloaded and the dialog names the missing and the
    // gone one.
    if (!missing.isEmpty() || !goneNames.isEmpty()) {
        const bool signedOut = app->sync().state() == protocol::SyncState::signedOut;
        const QString message = missingContentMessage(missing, goneNames, signedOut);
        const QString title = tx(u"Contents not on this device", u"内容不在本机");
        if (goneNames.isEmpty()) {
            if (place)
                co_await showMessageDialog(place, title, message);
            co_return false;
        }
        if (!place)
            co_return false;
        // With gone files in the selection the message becomes a question, which offers to remove
        // their entries. The missing ones are named in the same text but are not removed.
        ConfirmDialogOptions options = removeGoneQuestion(title, message, goneNames.size());
        const bool remove = co_await showConfirmDialog(place, std::move(options));
        // The station is reached through app again, because app may have gone while the question
        // was open.
        if (remove && app)
            co_await app->station().remove(std::move(gone));
        // Still false after a removal: the selection the caller holds names entries that may no
        // longer exist, so the action has to be started again.
        co_return false;
    }
    if (!place || !app)
        co_return false;
    // Reached only when both lists are empty, so the absent files are all in the cloud and can be
    // handed to the fetch dialog together.
    co_return co_await showStationFetchDialog(place, &app->stationCloud(), absent);
}

// Words the question by the number of clashing names. One name goes into the title. Two to five
// are listed in the message under a title with the count. With seven, the title says 7 and the
// message lists the first five followed by "and more".
StationQuestion stationConflictQuestion(const QStringList& names)
{
    StationQuestion q;
    if (names.size() == 1)
        q.title = tx(u"\"%1\" is already here", u"这里已经有“%1”了").arg(names.first());
    else
        q.title = tx(u"%1 items have the same name as ones here", u"有 %1 项和这里的同名")
                      .arg(names.size());
    QStringList lines;
    if (names.size() >= 2 && names.size() <= 5)
        lines << joinNames(names);
    else if (names.size() > 5)
        lines << joinNames(names.mid(0, 5)) + tx(u" and more", u" 等");
    lines << tx(u"Replacing swaps out the existing copy; a folder with the same name is merged "
                u"into. Keeping both adds a number to the new one's name.",
        u"替换会覆盖原来的那一份,同名的文件夹会合并。选择两个都保留时,"
        u"新添加的名称后面会加上序号。");
    q.message = lines.join(u'\n');
    return q;
}

// Answers true to replace, false to keep both, and nothing when the user cancels or there is no
// way to ask. Without a clash the answer is false straight away, before the widget is looked at,
// so adding without clashes needs no dialog.
QCoro::Task<std::optional<bool>> askStationConflict(
    QWidget* placePtr, FileStation* stationPtr, QStringList paths, QString folder)
{
    QPointer<QWidget> place(placePtr);
    QPointer<FileStation> station(stationPtr);
    if (!station)
        co_return std::nullopt;
    const QStringList names = station->conflicts(paths, folder);
    if (names.isEmpty())
        co_return false;
    if (!place)
        co_return std::nullopt;
    const StationQuestion q = stationConflictQuestion(names);
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("station.conflict.cancel"));
    auto* keep = new AppButton(AppButton::Kind::text, tx(u"Keep both", u"两个都保留"));
    keep->setObjectName(QStringLiteral("station.conflict.keep"));
    auto* replace = new AppButton(AppButton::Kind::filled, tx(u"Replace", u"替换"));
    replace->setObjectName(QStringLiteral("station.conflict.replace"));
    // Held in a QPointer because the alert is a child of the calling widget and can be deleted
    // with it while it is open. The button handlers and the cleanup below test it for that reason.
    QPointer<AppAlert> alert = new AppAlert(place, AppIcons::help, AppTone::accent, q.title,
        AppAlert::bodyText(q.message), {cancel, keep, replace}, 440);
    alert->setObjectName(QStringLiteral("station.conflict"));
    // These differ from 0 and 1, the codes QDialog uses for rejected and accepted, so a plain
    // dismissal cannot be taken for one of the two choices.
    constexpr int kKeep = 2;
    constexpr int kReplace = 3;
    QObject::connect(cancel, &QAbstractButton::clicked, alert, &AppAlert::reject);
    QObject::connect(keep, &QAbstractButton::clicked, alert, [alert] {
        if (alert)
            alert->done(kKeep);
    });
    QObject::connect(replace, &QAbstractButton::clicked, alert, [alert] {
        if (alert)
            alert->done(kReplace);
    });
    // Replace has the focus when the alert opens, so it is the button the keyboard acts on first.
    alert->setInitialFocus(replace);
    alert->open();
    const int result = co_await RouteResult(alert);
    if (alert)
        alert->deleteLater();
    if (result == kReplace)
        co_return true;
    if (result == kKeep)
        co_return false;
    // Any other code counts as a cancel, including the reject from the Cancel button.
    co_return std::nullopt;
}

// Asks about clashes, places the paths and reports the outcome in one notice at most. Returns the
// items that were placed, which may be fewer than the paths given.
QCoro::Task<std::vector<StationItem>> addToStation(
    QWidget* placePtr, AppState* appPtr, QStringList paths, QString folder)
{
    QPointer<QWidget> place(placePtr);
    QPointer<AppState> app(appPtr);
    const Notices notices(placePtr);
    if (paths.isEmpty() || !app)
        co_return std::vector<StationItem> {};
    QPointer<FileStation> station(&app->station());
    // Nothing means cancelled and ends the run. False covers both "no clash" and "keep both",
    // since addPaths is called the same way for either.
    const std::optional<bool> replace = co_await askStationConflict(place, station, paths, folder);
    if (!replace || !station)
        co_return std::vector<StationItem> {};
    StationAddReport report;
    try {
        report = co_await station->addPaths(paths, folder, *replace);
    } catch (...) {
        // A failure while placing stops the run; what was placed before it stays.
        notices.show(
            tx(u"Could not add it: ", u"添加失败:") + failureText(std::current_exception()));
        // The caller gets an empty list here, so it cannot learn from the result what was placed
        // before the failure.
        co_return std::vector<StationItem> {};
    }
    // Errors take precedence over skipped entries: with two errors and three skipped links, the
    // notice gives the count 2 and the first reason and says nothing of the links.
    if (report.errors.size() == 1) {
        notices.show(tx(u"Could not add it: ", u"添加失败:") + report.errors.front());
    } else if (report.errors.size() > 1) {
        notices.show(tx(u"%1 items could not be added. The first failed because: %2",
            u"有 %1 项添加失败。第一项的原因:%2")
                         .arg(report.errors.size())
                         .arg(report.errors.front()));
    } else if (report.skipped > 0) {
        notices.show(txPlural(report.skipped, u"Added. Skipped %1 symbolic link or device file.",
            u"Added. Skipped %1 symbolic links or device files.",
            u"已添加。跳过了 %1 个符号链接或设备文件。")
                         .arg(report.skipped));
    }
    co_return report.items;
}

// Lets the user choose one folder or several files, then hands the paths to addToStation, which
// does the clash question and the notices about adding.
QCoro::Task<std::vector<StationItem>> pickIntoStation(
    QWidget* placePtr, AppState* appPtr, bool folders, QString folder)
{
    QPointer<QWidget> place(placePtr);
    QPointer<AppState> app(appPtr);
    const Notices notices(placePtr);
    if (!app)
        co_return std::vector<StationItem> {};
    // A local object, so the file dialog calls below do not go through app, which may be destroyed
    // while one is open.
    const FilePickers pickers = app->pickers();
    QStringList paths;
    try {
        if (folders) {
            const auto chosen
                = co_await pickers.pickFolder(tx(u"Add files", u"添加文件"), std::nullopt);
            // A cancelled folder chooser leaves the list empty, and addToStation returns at once
            // for an empty list.
            if (chosen)
                paths << *chosen;
        } else {
            paths = co_await pickers.pickFiles();
        }
    } catch (const std::exception& e) {
        notices.show(tx(u"Could not open the file dialog: ", u"无法打开文件选择窗口:")
            + QString::fromUtf8(e.what()));
        co_return std::vector<StationItem> {};
    }
    if (!place || !app)
        co_return std::vector<StationItem> {};
    co_return co_await addToStation(place, app, paths, folder);
}

// Serves both new folders and renames; renaming holds the path of the folder being renamed and is
// empty for a new one. The result is the text to show, or nothing when the name can be used.
std::optional<QString> stationFolderProblem(FileStation& station, const QString& parent,
    const QString& text, const std::optional<QString>& renaming)
{
    if (const auto problem = station.folders().checkName(parent, text, renaming))
        return folderProblemText(*problem);
    const QString trimmed = text.trimmed();
    // Compared after trimming, so a name typed with spaces around the dots is refused too.
    if (trimmed == u"." || trimmed == u"..")
        return tx(u"That name cannot be used", u"这个名称不可用");
    // When renaming, the folder itself is passed as the exception to the clash check, so that its
    // own present name does not stand in the way.
    std::optional<StationItem> except;
    if (renaming)
        except = StationItem::ofFolder(*renaming);
    if (station.nameTaken(parent, trimmed, except))
        return tx(u"A folder with this name already exists here", u"这里已经有一个同名的文件夹");
    return std::nullopt;
}

// Checks the trimmed text, so "  a.txt " is judged as "a.txt". The rules for the name come first,
// then the clash check in the file's folder, with the file itself as the exception.
std::optional<QString> stationFileNameProblem(
    FileStation& station, const StationFile& file, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (const auto problem = validateFileName(trimmed))
        return problem;
    if (station.nameTaken(file.folder, trimmed, StationItem::ofFile(file)))
        return tx(u"That name is already in use", u"已经有同名的项了");
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> newStationFolder(
    QWidget* placePtr, FileStation* stationPtr, QString parent)
{
    QPointer<QWidget> place(placePtr);
    QPointer<FileStation> station(stationPtr);
    if (!station || !place)
        co_return std::nullopt;
    NameDialogOptions options;
    options.title = tx(u"New folder", u"新建文件夹");
    // Captures by value, as the dialog runs it while this coroutine is suspended. A station that
    // has gone gives no problem here; the test after the dialog then ends the action.
    options.validator = [station, parent](const QString& text) -> std::optional<QString> {
        if (!station)
            return std::nullopt;
        return stationFolderProblem(*station, parent, text);
    };
    const auto name = co_await showNameDialog(place, std::move(options));
    if (!name || !station)
        co_return std::nullopt;
    co_return co_await station->folders().create(parent, *name);
}

// Renames a folder by its path or a file by its id, and returns the item as it is afterwards.
// Nothing comes back on a cancel, when the station goes away, or for an item that is neither.
QCoro::Task<std::optional<StationItem>> renameStationItem(
    QWidget* placePtr, FileStation* stationPtr, StationItem item)
{
    QPointer<QWidget> place(placePtr);
    QPointer<FileStation> station(stationPtr);
    if (!station || !place)
        co_return std::nullopt;
    if (item.folder) {
        const QString path = *item.folder;
        const QString parent = FolderPath::parent(path);
        NameDialogOptions options;
        options.title = tx(u"Rename folder", u"重命名文件夹");
        options.initial = FolderPath::name(path);
        options.validator = [station, parent, path](const QString& text) -> std::optional<QString> {
            if (!station)
                return std::nullopt;
            // The old path goes along so that the check knows this is a rename and not a new
            // folder.
            return stationFolderProblem(*station, parent, text, path);
        };
        const auto name = co_await showNameDialog(place, std::move(options));
        if (!name || !station)
            co_return std::nullopt;
        const QString renamed = co_await station->folders().rename(path, *name);
        // A folder is identified by its path, which the rename changes, so the returned item is
        // built from the path that rename gives back.
        co_return StationItem::ofFolder(renamed);
    }
    if (!item.file)
        co_return std::nullopt;
    const StationFile file = *item.file;
    NameDialogOptions options;
    options.title = tx(u"Rename", u"重命名");
    options.initial = file.name;
    options.selectStem = true;
    options.validator = [station, file](const QString& text) -> std::optional<QString> {
        if (!station)
            return std::nullopt;
        return stationFileNameProblem(*station, file, text);
    };
    const auto name = co_await showNameDialog(place, std::move(options));
    // Confirming the unchanged name counts as no rename: "a.txt" typed with a space after it is
    // trimmed, found equal, and the station is not touched.
    if (!name || !station || name->trimmed() == file.name)
        co_return std::nullopt;
    co_await station->rename(file.id, *name);
    if (!station)
        co_return std::nullopt;
    // The earlier copy still has the old name, so the file is fetched by its id. The pointer is
    // used up before the next suspension, and the caller receives an item of its own.
    const StationFile* renamed = station->byId(file.id);
    if (!renamed)
        co_return std::nullopt;
    co_return StationItem::ofFile(*renamed);
}

// Moves the whole selection to one picked folder and returns that folder, or nothing on a cancel.
// Files and folders may be mixed.
QCoro::Task<std::optional<QString>> moveStationItems(
    QWidget* placePtr, FileStation* stationPtr, std::vector<StationItem> items)
{
    QPointer<QWidget> place(placePtr);
    QPointer<FileStation> station(stationPtr);
    if (items.empty() || !station || !place)
        co_return std::nullopt;
    MoveDialogOptions options;
    options.name
        = items.size() == 1 ? items.front().name() : tx(u"%1 items", u"%1 项").arg(items.size());
    options.icon = station_icons::move;
    // The first item decides which folder is picked at the start, even if the selection comes from
    // several folders.
    options.current = items.front().parent();
    // Only folders can rule out a destination here; files are not checked. The first folder with a
    // problem supplies the text. The items are copied into the callback because the list is needed
    // again after the dialog.
    options.problem = [station, items](const QString& destination) -> std::optional<QString> {
        if (!station)
            return std::nullopt;
        for (const StationItem& item : items)
            if (item.folder)
                if (const auto problem = station->folders().checkMove(*item.folder, destination))
                    return folderProblemText(*problem);
        return std::nullopt;
    };
    const auto destination = co_await showMoveDialog(place, station->folders(), std::move(options));
    if (!destination || !station)
        co_return std::nullopt;
    for (const StationItem& item : items) {
        // Tested on each round, because the move before it suspended and the station may have gone
        // meanwhile.
        if (!station)
            break;
        if (item.file)
            co_await station->move(item.file->id, *destination);
        else if (item.folder)
            co_await station->folders().move(*item.folder, *destination);
    }
    co_return destination;
}

// Picks the title by the size of the selection and the message by what is lost. Files in the cloud
// matter most, then folders, then plain local files. The folder and file counts are summed over
// the selected folders and used only when nothing is in the cloud.
StationQuestion stationDeleteQuestion(FileStation& station, const std::vector<StationItem>& items)
{
    StationQuestion q;
    int folderCount = 0;
    int fileCount = 0;
    bool anyFolder = false;
    for (const StationItem& item : items) {
        if (!item.folder)
            continue;
        anyFolder = true;
        folderCount += station.folders().foldersWithin(*item.folder);
        fileCount += station.folders().itemsWithin(*item.folder);
    }
    if (items.size() == 1 && items.front().folder)
        q.title = tx(u"Delete the folder \"%1\"?", u"删除文件夹“%1”?").arg(items.front().name());
    else if (items.size() == 1)
        q.title = tx(u"Delete “%1”?", u"删除“%1”?").arg(items.front().name());
    else
        q.title = tx(u"Delete the %1 selected items?", u"删除选中的 %1 项?").arg(items.size());
    // One file in the cloud is enough, also one inside a selected folder, since the selection is
    // flattened first. Two items with one such file give the "They are deleted from every device"
    // text.
    bool inCloud = false;
    for (const StationFile& f : stationFilesOf(station, items))
        inCloud = inCloud || station.inCloud(f.id);
    if (inCloud && items.size() == 1)
        q.message = tx(u"It is deleted from every device and from the cloud. This cannot be "
                       u"undone.",
            u"每台设备上的和云端的都会删除,删除后无法恢复。");
    else if (inCloud)
        q.message = tx(u"They are deleted from every device and from the cloud. This cannot be "
                       u"undone.",
            u"每台设备上的和云端的都会删除,删除后无法恢复。");
    else if (!anyFolder)
        q.message = tx(u"This cannot be undone.", u"删除后无法恢复。");
    else
        q.message = cloudDeleteFolderMessage(CloudSection::file, folderCount, fileCount);
    return q;
}

// Returns true only after the user has confirmed and the removal has finished. The question is
// worded from the station's state before the dialog opens.
QCoro::Task<bool> deleteStationItems(
    QWidget* placePtr, FileStation* stationPtr, std::vector<StationItem> items)
{
    QPointer<QWidget> place(placePtr);
    QPointer<FileStation> station(stationPtr);
    if (items.empty() || !station || !place)
        co_return false;
    const StationQuestion q = stationDeleteQuestion(*station, items);
    ConfirmDialogOptions options;
    options.title = q.title;
    options.message = q.message;
    options.confirmLabel = tx(u"Delete", u"删除");
    options.destructive = true;
    const bool confirmed = co_await showConfirmDialog(place, std::move(options));
    if (!confirmed || !station)
        co_return false;
    co_await station->remove(items);
    co_return true;
}

QCoro::Task<void> saveStationItems(
    QWidget* placePtr, AppState* appPtr, std::vector<StationItem> items)
{
    QPointer<QWidget> place(placePtr);
    QPointer<AppState> app(appPtr);
    const Notices notices(placePtr);
    if (items.empty() || !app)
        co_return;
    // Saving needs the content on this device, so this comes before any file dialog. On false the
    // user has been asked or told already and no notice is added.
    if (!co_await ensureStationContent(place, app, items) || !app)
        co_return;
    const FilePickers pickers = app->pickers();
    QPointer<FileStation> station(&app->station());
    try {
        // A single file gets a save dialog in which its name can be changed. A single folder or a
        // larger selection goes into a chosen folder instead.
        if (items.size() == 1 && items.front().file) {
            const StationFile file = *items.front().file;
            const auto path = co_await pickers.saveFile(file.name);
            if (!path || !station)
                co_return;
            co_await station->saveFile(file, *path);
            notices.show(tx(u"Saved to %1", u"已保存到 %1").arg(*path));
            co_return;
        }
        // Without a Downloads folder the chooser opens in the home folder, as the other file
        // dialogs do, never in the folder the program was started from.
        auto start = co_await pickers.downloadsFolder();
        if (!start)
            start = QDir::homePath();
        const auto folder = co_await pickers.pickFolder(tx(u"Save here", u"保存到这里"), start);
        if (!folder || !station)
            co_return;
        const QStringList written = co_await station->saveInto(items, *folder);
        // Counts what saveInto reports as written, not what was selected. One entry is shown as it
        // was reported; three give "Saved 3 items to" and the chosen folder.
        if (written.size() == 1)
            notices.show(tx(u"Saved to %1", u"已保存到 %1").arg(written.first()));
        else
            notices.show(
                tx(u"Saved %1 items to %2", u"%1 项已保存到 %2").arg(written.size()).arg(*folder));
    } catch (...) {
        // Covers the file dialogs as well as the writing. C++ does not allow co_await inside a
        // catch handler, so the failure has to be reported by a plain call such as this one.
        notices.show(
            failureNotice(std::current_exception(), tx(u"Could not save: ", u"保存失败:")));
    }
}

// Downloads the absent files of the selection one after another. It stops at the first fetch
// failure, and files fetched before that stay.
QCoro::Task<void> keepStationItemsLocal(
    QWidget* placePtr, AppState* appPtr, std::vector<StationItem> items)
{
    QPointer<AppState> app(appPtr);
    const Notices notices(placePtr);
    if (!app)
        co_return;
    QPointer<StationCloud> cloud(&app->stationCloud());
    const std::vector<StationFile> absent = app->station().absentIn(items);
    for (const StationFile& f : absent) {
        // Tested on each round, because the fetch before it suspended and either object may have
        // gone meanwhile.
        if (!app || !cloud)
            co_return;
        // A file that is not in the cloud cannot be fetched, so it is passed over without a notice
        // and the rest go on.
        if (!app->station().inCloud(f.id))
            continue;
        try {
            co_await cloud->fetch(f.id);
        } catch (const StationFetchFailure& failure) {
            // A cancel by the user ends the run silently; other fetch failures name the file and
            // the reason.
            if (!failure.cancelled())
                notices.show(fetchFailureText(f.name, failure.message()));
            co_return;
        }
    }
}

// Hands the whole selection to the cloud side in a single call, so one failure is reported once
// for all of it. Folders are expanded to their files first, without duplicate ids.
QCoro::Task<void> keepStationItemsInCloud(
    QWidget* placePtr, AppState* appPtr, std::vector<StationItem> items)
{
    QPointer<AppState> app(appPtr);
    const Notices notices(placePtr);
    if (!app)
        co_return;
    QStringList ids;
    for (const StationFile& f : stationFilesOf(app->station(), items))
        ids << f.id;
    try {
        co_await app->stationCloud().keepOnlyInCloud(ids);
    } catch (...) {
        notices.show(failureNotice(std::current_exception(),
            tx(u"Could not confirm the cloud has these files, so the copies on this device were "
               u"kept: ",
                u"无法确认云端已有这些文件,本机的副本已保留:")));
    }
}

} // namespace tarnwick
