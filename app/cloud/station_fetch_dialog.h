// The download dialog of the station actions: "Getting <n> files from the cloud", one file
// after the other through the cloud link, with a bar over the bytes of all of them.
#pragma once

#include "cloud/file_station.h"

#include <QCoro/QCoroTask>

#include <vector>

class QWidget;

namespace tarnwick {

class StationCloud;

// True when every file's content arrived; false on Cancel, a cancelled download, or Close
// after a failure (whose text the dialog shows). Closing the dialog leaves a running download
// to finish into the station.
QCoro::Task<bool> showStationFetchDialog(
    QWidget* place, StationCloud* cloud, std::vector<StationFile> files);

} // namespace tarnwick
