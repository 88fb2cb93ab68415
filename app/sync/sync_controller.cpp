#include "sync_controller.h"

#include "app_api.h"

#include <QPointer>

namespace tarnwick {

SyncController::SyncController(
    QString appVersion, QString deviceName, SyncHandoff* handoff, QObject* parent)
    : QObject(parent)
    , m_appVersion(std::move(appVersion))
    , m_deviceName(std::move(deviceName))
    , m_handoff(handoff)
{
}

QCoro::Task<void> SyncController::start()
{
    QPointer self(this);
    const auto status = co_await bindings::api::sync::syncStatus();
    if (!self || m_disposed)
        co_return;
    if (status.state != m_state) {
        m_state = status.state;
        emit changed();
    }
}

QCoro::Task<void> SyncController::runAfterPull()
{
    const auto loaders = afterPull;
    for (const auto& load : loaders) {
        try {
            co_await load();
        } catch (...) {
        }
    }
}

void SyncController::markChanged()
{
    if (m_disposed || m_state == protocol::SyncState::signedOut)
        return;
    m_dirty = true;
    emit changed();
}

void SyncController::requestPasswordPrompt()
{
    if (m_disposed)
        return;
    m_passwordPrompt = true;
    emit changed();
}

bool SyncController::takePasswordPrompt()
{
    const bool wanted = m_passwordPrompt
        && (m_state == protocol::SyncState::needsSetup || m_state == protocol::SyncState::locked);
    m_passwordPrompt = false;
    return wanted;
}

void SyncController::dispose()
{
    m_disposed = true;
    afterPull.clear();
    beforeSync.clear();
    disconnect(this, nullptr, nullptr, nullptr);
}

bool SyncController::serverOverPlan(int64_t) const
{
    return false;
}

bool SyncController::credentialOverPlan(int64_t) const
{
    return false;
}

} // namespace tarnwick
