#include "station_cloud.h"

#include "cloud/file_station.h"
#include "sync/sync_controller.h"

namespace tarnwick {

StationCloud::StationCloud(FileStation& station, SyncController& sync, QObject* parent)
    : QObject(parent)
    , m_station(&station)
    , m_sync(&sync)
{
}

void StationCloud::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    const auto relay = [this] {
        if (!m_disposed)
            emit changed();
    };
    connect(m_station, &FileStation::changed, this, relay);
    connect(m_sync, &SyncController::changed, this, relay);
}

void StationCloud::dispose()
{
    m_disposed = true;
    if (m_station)
        disconnect(m_station, nullptr, this, nullptr);
    if (m_sync)
        disconnect(m_sync, nullptr, this, nullptr);
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace tarnwick
