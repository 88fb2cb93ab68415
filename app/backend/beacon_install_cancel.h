// Cancels a monitoring-agent install. Actions registered after the cancel run at once, so a
// job that registers late is still stopped.
#pragma once

#include <functional>
#include <vector>

namespace tarnwick {

class BeaconInstallCancel {
public:
    // Runs every registered action once, in registration order; later calls do nothing.
    void cancel();
    void onCancel(std::function<void()> action);
    [[nodiscard]] bool cancelled() const { return m_cancelled; }

private:
    std::vector<std::function<void()>> m_actions;
    bool m_cancelled = false;
};

}  // namespace tarnwick
