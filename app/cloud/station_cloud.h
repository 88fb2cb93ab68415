// The link between the profile's file station and the account's cloud storage: uploads and
// fetches of station files. Without an account nothing moves; the transfers come with the
// station screens.
#pragma once

#include <QObject>
#include <QPointer>

namespace tarnwick {

class FileStation;
class SyncController;

class StationCloud final : public QObject {
    Q_OBJECT

public:
    // Neither argument is owned.
    StationCloud(FileStation& station, SyncController& sync, QObject* parent = nullptr);

    // Once: starts following the station and the sync controller; later calls do nothing.
    void start();
    [[nodiscard]] bool started() const { return m_started; }
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

signals:
    void changed();

private:
    QPointer<FileStation> m_station;
    QPointer<SyncController> m_sync;
    bool m_started = false;
    bool m_disposed = false;
};

} // namespace tarnwick
