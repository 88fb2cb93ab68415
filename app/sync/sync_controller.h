// The account sync controller of one profile. This build has no account service, so the
// controller reads the account state from the backend (signed out) and syncs nothing; signing
// in, the master password and the sync passes come with the account screens.
#pragma once

#include "protocol_types.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace tarnwick {

class SyncHandoff;

class SyncController final : public QObject {
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<void>()>;

    // `handoff` is not owned (the profile controller, which outlives every profile's state).
    SyncController(
        QString appVersion, QString deviceName, SyncHandoff* handoff, QObject* parent = nullptr);

    [[nodiscard]] protocol::SyncState state() const { return m_state; }
    [[nodiscard]] const QString& appVersion() const { return m_appVersion; }
    [[nodiscard]] const QString& deviceName() const { return m_deviceName; }
    [[nodiscard]] SyncHandoff* handoff() const { return m_handoff; }

    // Loaders run after a sync that pulled changes, in order; their errors are ignored.
    std::vector<Loader> afterPull;
    // Callbacks run before every sync; their errors are ignored.
    std::vector<Loader> beforeSync;

    // Reads the account state. Errors reach the caller.
    QCoro::Task<void> start();
    // Runs every after-pull loader in order, ignoring their errors.
    QCoro::Task<void> runAfterPull();
    // Marks that the profile has local changes to sync; only while signed in.
    void markChanged();
    void requestPasswordPrompt();
    // Servers and credentials cannot sync until the master password is set or entered.
    [[nodiscard]] bool showVaultHint() const
    {
        return m_state == protocol::SyncState::needsSetup || m_state == protocol::SyncState::locked;
    }
    // Held back from sync by the plan's limit (kept on this device only); never while signed
    // out. This build has no account service, so nothing is held yet.
    [[nodiscard]] bool serverOverPlan(int64_t serverId) const;
    [[nodiscard]] bool credentialOverPlan(int64_t credentialId) const;
    // True once after `requestPasswordPrompt`, while the master password is needed.
    [[nodiscard]] bool takePasswordPrompt();
    void dispose();
    [[nodiscard]] bool disposed() const { return m_disposed; }

signals:
    void changed();

private:
    QString m_appVersion;
    QString m_deviceName;
    SyncHandoff* m_handoff; // Not owned.
    protocol::SyncState m_state = protocol::SyncState::signedOut;
    bool m_passwordPrompt = false;
    bool m_dirty = false;
    bool m_disposed = false;
};

} // namespace tarnwick
