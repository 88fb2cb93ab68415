/*
 * Passes progress and cancellation of one install between threads under a single mutex. Items are
 * added to the sink with the mutex held, so kept ones stay ahead of new ones. The cancel action
 * runs after the mutex is released, so it may call back into the job.
 */
#include "beacon/beacon_install_job.h"

namespace tarnwick::core {

void BeaconInstallJob::listen(Sink<protocol::BeaconInstallProgress> sink)
{
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_waiting)
        sink.add(item);
    m_waiting.clear();
    m_sink = std::move(sink);
}

void BeaconInstallJob::progress(const protocol::BeaconInstallProgress& item)
{
    std::lock_guard lock(m_mutex);
    if (m_sink)
        m_sink->add(item);
    else
        m_waiting.push_back(item);
}

void BeaconInstallJob::cancel()
{
    std::function<void()> action;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        action = m_onCancel;
    }
    if (action)
        action();
}

bool BeaconInstallJob::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void BeaconInstallJob::onCancel(std::function<void()> action)
{
    // Whichever of cancel and onCancel locks second sees what the other left, so the action is not
    // missed.
    bool now = false;
    {
        std::lock_guard lock(m_mutex);
        m_onCancel = action;
        now = m_cancelled;
    }
    if (now && action)
        action();
}

} // namespace tarnwick::core
