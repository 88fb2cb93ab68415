// One install run of the monitoring agent: the backend object behind the app's
// BeaconInstallJob handle. It carries the run's progress to whoever listens (items posted before
// the listener came are kept for it) and its cancel switch: cancel() runs the action the run
// registered (closing its channel), at once when the run registers after the cancel.
#pragma once

#include "bridge/sink.h"
#include "protocol_types.h"

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::core {

class BeaconInstallJob {
public:
    void listen(Sink<protocol::BeaconInstallProgress> sink);
    void progress(const protocol::BeaconInstallProgress& item);

    // Any thread; returns at once.
    void cancel();
    [[nodiscard]] bool isCancelled() const;
    // What cancel() does to the running install; replaces the one before. Runs at once when the
    // job is already cancelled. Cleared with an empty function once the run ends.
    void onCancel(std::function<void()> action);

private:
    mutable std::mutex m_mutex;
    std::optional<Sink<protocol::BeaconInstallProgress>> m_sink;
    std::vector<protocol::BeaconInstallProgress> m_waiting; // Until someone listens.
    std::function<void()> m_onCancel;
    bool m_cancelled = false;
};

} // namespace tarnwick::core
