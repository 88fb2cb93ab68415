// Sends station files and folders to one or more saved SSH servers, into one remote folder the
// user types. It readies each chosen server's file session in turn, resolves the folder there,
// asks once before names that exist are overwritten, and only when every server is ready queues
// one upload per item on each; the transfers then belong to those sessions. The last folder used
// is kept in the setting `station.send.dir`.
#pragma once

#include "cloud/file_station.h"
#include "state/session_registry.h"

#include <QCoro/QCoroTask>

#include <vector>

class QWidget;

namespace tarnwick {

class AppState;

inline const QString kStationSendDirKey = QStringLiteral("station.send.dir");

// Completes when the dialog closes.
QCoro::Task<void> showStationSendDialog(QWidget* context, SessionRegistry::HostKeyPrompt confirm,
    std::vector<StationItem> items, AppState& app);

} // namespace tarnwick
