// The monitoring agents' session of one profile, following the account sync controller. Agents
// need an account; this session shows the overview with no agent selected until the agent
// screens come.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tarnwick {

class SyncController;

class BeaconSession final : public QObject {
    Q_OBJECT

public:
    // Follows `sync` (not owned) until disposed.
    explicit BeaconSession(SyncController& sync, QObject* parent = nullptr);

    [[nodiscard]] const std::optional<QString>& selectedProbe() const { return m_selected; }
    void showOverview();
    void showProbe(QString probeId);
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

signals:
    void changed();

private:
    QPointer<SyncController> m_sync;
    std::optional<QString> m_selected;
    bool m_disposed = false;
};

} // namespace tarnwick
