// The install dialog over one BeaconInstallSession, and the update dialog that leads to it.
#pragma once

#include "backend/connect_trusting_host_key.h"
#include "beacon/beacon_install_session.h"
#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace tarnwick {

class BeaconSession;
class BeaconInstallSession;
class ConnectionPool;
struct BeaconProbe;

// A step's elapsed time: "59 s" / "59 秒", "1m 5s" / "1 分 5 秒".
[[nodiscard]] QString beaconElapsedText(qint64 seconds);
// The hint under a download that runs slowly, naming the way the files really travel: this
// computer fetches them from the service and copies them to the server over SSH.
[[nodiscard]] QString beaconSlowDownloadText();
// One line of the install steps: the mark of `state`, the step's name and, on the running step,
// `detail` when not empty. Assistive technology reads it as the step's name, described by how
// far it is ("Done", "In progress", "Waiting", "Failed"), as its mark shows.
[[nodiscard]] QWidget* beaconStepRow(
    BeaconInstallStep step, BeaconStepState state, const QString& detail);

struct BeaconInstallDialogOptions {
    HostKeyQuestion confirmHostKey;
    // Blocked: the way back ("Choose again" in update mode, else "Use the install command").
    std::function<void()> chooseAgain;
    // "Open agent" of a finished install, with the new agent's id.
    std::function<void(QString id)> openAgent;
    std::shared_ptr<ConnectionPool> pool;
    // Tests: the session to show instead of one made from the above.
    std::function<BeaconInstallSession*(BeaconSession&, protocol::Server, bool)> makeSession;
};

// Shows the install dialog for `server` until it closes; its install session goes with it (a
// running install is cancelled and the connection given up). The sudo password typed there is
// handed only to the session, and the field is cleared when the dialog closes.
QCoro::Task<void> showBeaconInstallDialog(QWidget* context, BeaconSession& agents,
    BeaconInstallDialogOptions options, protocol::Server server, bool update);

// Shows the update dialog for `probe`; a server chosen there goes to `onServer`.
QCoro::Task<void> showBeaconUpdateDialog(QWidget* context, BeaconSession& agents, BeaconProbe probe,
    std::function<void(protocol::Server)> onServer, std::vector<protocol::Server> servers);

} // namespace tarnwick
