// Stand-ins for the station actions the cloud sidebar calls, under the names and signatures of
// the station actions module. This file goes once that module is in this tree: delete it and
// include "cloud/station_actions.h" instead. What needs the native choosers or the download
// dialog says so and does nothing.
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

[[nodiscard]] std::vector<StationFile> stationFilesOf(
    const FileStation& station, const std::vector<StationItem>& items);

QCoro::Task<std::vector<StationItem>> addToStation(
    QWidget* place, AppState* app, QStringList paths, QString folder);
QCoro::Task<std::vector<StationItem>> pickIntoStation(
    QWidget* place, AppState* app, bool folders, QString folder);

QCoro::Task<std::optional<StationItem>> renameStationItem(
    QWidget* place, FileStation* station, StationItem item);

[[nodiscard]] std::optional<QString> stationFolderProblem(FileStation& station,
    const QString& parent, const QString& text, const std::optional<QString>& renaming = {});

QCoro::Task<std::optional<QString>> moveStationItems(
    QWidget* place, FileStation* station, std::vector<StationItem> items);
QCoro::Task<bool> deleteStationItems(
    QWidget* place, FileStation* station, std::vector<StationItem> items);

QCoro::Task<void> saveStationItems(QWidget* place, AppState* app, std::vector<StationItem> items);
QCoro::Task<void> keepStationItemsLocal(
    QWidget* place, AppState* app, std::vector<StationItem> items);
QCoro::Task<void> keepStationItemsInCloud(
    QWidget* place, AppState* app, std::vector<StationItem> items);

} // namespace tarnwick
