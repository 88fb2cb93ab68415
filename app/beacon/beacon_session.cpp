#include "beacon_session.h"

#include "sync/sync_controller.h"

namespace tarnwick {

BeaconSession::BeaconSession(SyncController& sync, QObject* parent)
    : QObject(parent)
    , m_sync(&sync)
{
    connect(&sync, &SyncController::changed, this, [this] {
        if (!m_disposed)
            emit changed();
    });
}

void BeaconSession::showOverview()
{
    if (m_disposed || !m_selected)
        return;
    m_selected.reset();
    emit changed();
}

void BeaconSession::showProbe(QString probeId)
{
    if (m_disposed)
        return;
    m_selected = std::move(probeId);
    emit changed();
}

void BeaconSession::dispose()
{
    m_disposed = true;
    if (m_sync)
        disconnect(m_sync, nullptr, this, nullptr);
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace tarnwick
