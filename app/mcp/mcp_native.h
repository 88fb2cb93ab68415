// The MCP service's calls to the host program over the window channel: the network report, the
// notification of a waiting approval, the request for attention and the keep-running mode. A
// host that cannot answer (no channel, no handler, its own failure) drops the call quietly.
#pragma once

#include "mcp/lan_link.h"

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

namespace tarnwick {

class MethodChannel;

class McpNative {
public:
    // The window channel the calls go to; the shell sets it while its window exists.
    static void setChannel(MethodChannel* channel);

    // The host's report ("lanNetwork"), or none when it has none to give.
    static QCoro::Task<std::optional<HostLanReport>> lanNetwork();
    // Reads the host's answer map.
    [[nodiscard]] static std::optional<HostLanReport> readLanReport(const QVariant& answer);
    // A system notification titled "Tarnwick".
    static QCoro::Task<void> notify(QString body);
    static QCoro::Task<void> requestAttention();
    // "setKeepRunning" with one map: "on" and every entry of `labels`.
    static QCoro::Task<void> setKeepRunning(bool on, QVariantMap labels);

private:
    static QCoro::Task<void> call(QString method, QVariant argument);
};

} // namespace tarnwick
