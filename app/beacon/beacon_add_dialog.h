// Adding an agent: over one of the saved SSH servers (the dialog hands the server on to the
// install dialog), or by name, when the dialog creates the agent and shows the install command
// and the one-time token, then watches for the first report. The token block alone is the token
// dialog of a newly issued token.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace tarnwick {

class BeaconSession;

// The address of the agent's public source, shown under the install command.
[[nodiscard]] QString beaconSourceAddress();

// The token and its install command, with what to do with them; `rotated` for a new token of an
// existing agent.
[[nodiscard]] QWidget* beaconTokenBlock(
    const QString& token, const QString& installCommand, bool rotated, QWidget* parent = nullptr);

// Completes when the dialog closes. A server chosen there goes to `onInstall`. A create that
// completes after the dialog closed deletes the new agent again: nobody saw its token.
QCoro::Task<void> showBeaconAddDialog(QWidget* context, BeaconSession& agents,
    std::function<void(protocol::Server)> onInstall, std::vector<protocol::Server> servers);

QCoro::Task<void> showBeaconTokenDialog(
    QWidget* context, QString installCommand, QString title, QString token);

} // namespace tarnwick
