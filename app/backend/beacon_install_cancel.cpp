#include "beacon_install_cancel.h"

namespace tarnwick {

void BeaconInstallCancel::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    // An action may register another one; that one runs at once (cancelled is already set).
    const auto actions = m_actions;
    for (const auto& action : actions)
        action();
    m_actions.clear();
}

void BeaconInstallCancel::onCancel(std::function<void()> action)
{
    if (m_cancelled) {
        action();
        return;
    }
    m_actions.push_back(std::move(action));
}

}  // namespace tarnwick
