// The chooser of station files and folders to upload into a server's folder: it browses the
// station by folder or by name and gives the chosen items in the order they were chosen. It
// changes nothing itself.
#pragma once

#include "cloud/file_station.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace tarnwick {

// What the picker lists at one moment; kept apart from the dialog so its rules can be read.
struct StationPickerView {
    struct Row {
        StationItem item;
        bool choosable = true;
        QString where; // A hit's folder, segments joined by " / ", while searching.
    };
    std::vector<Row> rows;
    QString emptyText; // Shown when there is no row.
    bool searching = false;
};

[[nodiscard]] StationPickerView stationPickerView(
    FileStation& station, const QString& folder, const QString& query);

// The chosen items in order, or nothing when cancelled or dismissed. The station must outlive the
// dialog.
QCoro::Task<std::optional<std::vector<StationItem>>> showStationPicker(
    QWidget* context, QString destination, FileStation& station);

} // namespace tarnwick
