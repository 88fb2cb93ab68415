// The MCP settings' two small dialogs: which local-network links the service may listen on, and
// its port; and the short name every list gives a link.
#pragma once

#include "mcp/lan_link.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <optional>
#include <set>
#include <vector>

class QWidget;

namespace tarnwick {

class AppAlert;
class AppDialog;

// "Wi-Fi", "Ethernet" / "有线", or the interface's own name.
[[nodiscard]] QString lanLinkName(const LanLink& link);

// The links ticked when the dialog opens: every address of the interface in use.
[[nodiscard]] std::set<QString> initialLanChoice(const LanNetwork& network);

// The port typed, when it is a number from 1024 to 65535 (surrounding blanks aside).
[[nodiscard]] std::optional<int> parseMcpPort(const QString& text);

// Builds and opens the local-network dialog; `chosen` receives the ticked links, in the
// network's order, when it closes with Allow (result 1).
AppAlert* openLanDialog(
    QWidget* context, LanNetwork network, int port, std::vector<LanLink>* chosen);
// The chosen links, or none when the dialog was cancelled or closed.
QCoro::Task<std::optional<std::vector<LanLink>>> confirmLan(
    QPointer<QWidget> context, LanNetwork network, int port);

// Builds and opens the port dialog; `port` receives the port saved (result 1).
AppDialog* openPortDialog(QWidget* context, int current, int defaultPort, int* port);
QCoro::Task<std::optional<int>> askMcpPort(QPointer<QWidget> context, int current, int defaultPort);

} // namespace tarnwick
