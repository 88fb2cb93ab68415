// The operations on station items that several screens offer: adding from this computer,
// answering a name clash, new folders, renaming, moving, deleting, saving copies out, keeping
// content here or only in the cloud, and making sure content is here before it is read.
//
// Each is a free coroutine. `place` is the calling screen (for its dialogs and notices); the
// notice area of its window is taken when the action starts, so notices still show when the
// screen has closed meanwhile. None of them keeps state between calls: what they change lives
// in the station, its folder tree and the cloud link, whose notifications redraw the screens.
#pragma once

#include "cloud/file_station.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;

namespace tarnwick {

class AppState;

// The files of the items, a folder giving every file within it, each id once in first-met order.
[[nodiscard]] std::vector<StationFile> stationFilesOf(
    const FileStation& station, const std::vector<StationItem>& items);

// True when the content of every file of the items is on this device at the end: at once when
// nothing is absent, after the download dialog otherwise; false after the message that some
// content is nowhere to be had.
QCoro::Task<bool> ensureStationContent(
    QWidget* place, AppState* app, std::vector<StationItem> items);

// true = replace, false = keep both (also when nothing clashes), none = cancelled. `paths` are
// local paths; the question shows their base names.
QCoro::Task<std::optional<bool>> askStationConflict(
    QWidget* place, FileStation* station, QStringList paths, QString folder);

// The items placed, in path order; empty when nothing was added.
QCoro::Task<std::vector<StationItem>> addToStation(
    QWidget* place, AppState* app, QStringList paths, QString folder);
QCoro::Task<std::vector<StationItem>> pickIntoStation(
    QWidget* place, AppState* app, bool folders, QString folder);

// The new folder's path, or none.
QCoro::Task<std::optional<QString>> newStationFolder(
    QWidget* place, FileStation* station, QString parent);
// The item under its new name, or none.
QCoro::Task<std::optional<StationItem>> renameStationItem(
    QWidget* place, FileStation* station, StationItem item);

// The validators of the name dialogs: a problem text, or none.
[[nodiscard]] std::optional<QString> stationFolderProblem(FileStation& station,
    const QString& parent, const QString& text, const std::optional<QString>& renaming = {});
[[nodiscard]] std::optional<QString> stationFileNameProblem(
    FileStation& station, const StationFile& file, const QString& text);

// The destination chosen, or none.
QCoro::Task<std::optional<QString>> moveStationItems(
    QWidget* place, FileStation* station, std::vector<StationItem> items);
// True when the items were deleted.
QCoro::Task<bool> deleteStationItems(
    QWidget* place, FileStation* station, std::vector<StationItem> items);

QCoro::Task<void> saveStationItems(QWidget* place, AppState* app, std::vector<StationItem> items);
QCoro::Task<void> keepStationItemsLocal(
    QWidget* place, AppState* app, std::vector<StationItem> items);
QCoro::Task<void> keepStationItemsInCloud(
    QWidget* place, AppState* app, std::vector<StationItem> items);

// What the dialog says of the contents of files that are nowhere to be had: `missing` not in
// the cloud, `gone` only in the cloud of an account deleted since (names, one of each is one).
[[nodiscard]] QString missingContentMessage(
    const QStringList& missing, const QStringList& gone, bool signedOut);

// The texts of the clash question and the delete confirmation, for the dialogs and for tests.
struct StationQuestion {
    QString title;
    QString message;
};
[[nodiscard]] StationQuestion stationConflictQuestion(const QStringList& names);
[[nodiscard]] StationQuestion stationDeleteQuestion(
    FileStation& station, const std::vector<StationItem>& items);

} // namespace tarnwick
