// The plain-text report of a server's monitor that the assistant receives, in the interface
// language of the moment: the newest figures, per-window statistics, disks, the heaviest
// processes, the alerts and, while reconnecting, a note that the data is from before the drop.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

class MonitorSession;

// None before the session's first sample. Lines joined by "\n", none at the end.
[[nodiscard]] std::optional<QString> summarizeMonitoring(const MonitorSession& session);

} // namespace tarnwick
