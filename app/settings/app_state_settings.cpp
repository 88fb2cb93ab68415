/*
 * Adapts the live application state and its update controller to the interfaces that the settings
 * screens read. Both adapters forward their source's changed signal, so a listener hears that
 * something changed and then reads the values again. They check that the source is still there
 * before using it: plain reads fall back to empty values, the switches do nothing, and import and
 * export fail with an error. The sync and MCP controllers are also withheld once the state is
 * disposed, even while the object itself still exists.
 */
#include "settings/app_state_settings.h"

#include "credentials/system_authentication.h"

#include "errors.h"
#include "activity/activity_tabs.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "update/update_controller.h"

namespace tarnwick {
namespace {

// Guards the calls that owe the caller a result: import and export have no neutral value to give
// back, so they throw instead. Thrown inside a coroutine, the error reaches the caller when it
// awaits the task.
void requireState(const QPointer<AppState>& state)
{
    if (!state || state->disposed())
        throw bindings::StateError("The profile was closed.");
}

} // namespace

ControllerUpdates::ControllerUpdates(UpdateController* controller, QObject* parent)
    : UpdateSource(parent)
    , m_controller(controller)
{
    // Without a controller there is nothing to forward, and updateState() keeps returning a
    // default card state.
    if (controller)
        connect(controller, &UpdateController::changed, this, &UpdateSource::changed);
}

UpdateCardState ControllerUpdates::updateState() const
{
    UpdateCardState state;
    if (!m_controller)
        return state;
    state.started = m_controller->started();
    state.startError = m_controller->startError();
    state.automaticChecks = m_controller->settings().automaticChecks;
    state.automaticDownloads = m_controller->settings().automaticDownloads;
    state.lastCheck = m_controller->settings().lastCheck;
    // Filled only when an update is waiting; otherwise state.pending keeps its default.
    if (const auto& pending = m_controller->pending())
        state.pending = UpdateCardState::Pending {pending->version, pending->downloaded};
    return state;
}

QCoro::Task<void> ControllerUpdates::check()
{
    // A local guarded copy, so that nothing is read from this object once the coroutine has
    // suspended.
    QPointer<UpdateController> controller = m_controller;
    if (controller)
        co_await controller->check();
}

QCoro::Task<void> ControllerUpdates::setAutomaticChecks(bool on)
{
    QPointer<UpdateController> controller = m_controller;
    if (controller)
        co_await controller->setAutomaticChecks(on);
}

QCoro::Task<void> ControllerUpdates::setAutomaticDownloads(bool on)
{
    QPointer<UpdateController> controller = m_controller;
    if (controller)
        co_await controller->setAutomaticDownloads(on);
}

AppStateSettings::AppStateSettings(AppState& state, QObject* parent)
    : SettingsState(parent)
    , m_state(&state)
    , m_updates(new ControllerUpdates(state.updates(), this))
{
    connect(&state, &AppState::changed, this, &SettingsState::changed);
}

bool AppStateSettings::autoProbe() const
{
    return m_state && m_state->autoProbe();
}

QCoro::Task<void> AppStateSettings::setAutoProbe(bool on)
{
    QPointer<AppState> state = m_state;
    // A switch flipped after the profile has closed is dropped quietly, unlike an import or
    // export, which throws.
    if (state && !state->disposed())
        co_await state->setAutoProbe(on);
}

int AppStateSettings::sshServerCount() const
{
    return m_state ? int(m_state->sshServers().size()) : 0;
}

QCoro::Task<int> AppStateSettings::applyImport(
    QString text, std::vector<int> indexes, std::optional<QString> password)
{
    QPointer<AppState> state = m_state;
    requireState(state);
    co_return co_await state->applyImport(std::move(text), std::move(indexes), std::move(password));
}

QCoro::Task<QString> AppStateSettings::exportServers(std::optional<QString> password)
{
    QPointer<AppState> state = m_state;
    requireState(state);
    co_return co_await state->exportServers(std::move(password));
}

QCoro::Task<bool> AppStateSettings::canConfirmUser()
{
    co_return co_await systemAuthenticationAvailable();
}

QString AppStateSettings::appVersion() const
{
    return m_state ? m_state->info().version : QString();
}

QString AppStateSettings::systemLabel() const
{
    return m_state ? m_state->info().systemLabel() : QString();
}

SyncController* AppStateSettings::sync() const
{
    // Null stands for both a destroyed and a disposed state, so callers have to test the result.
    return m_state && !m_state->disposed() ? &m_state->sync() : nullptr;
}

bool AppStateSettings::vaultLocked() const
{
    return m_state && m_state->vaultLocked();
}

McpController* AppStateSettings::mcp() const
{
    return m_state && !m_state->disposed() ? &m_state->mcp() : nullptr;
}

std::vector<protocol::Server> AppStateSettings::servers() const
{
    return m_state ? m_state->servers() : std::vector<protocol::Server>();
}

void AppStateSettings::openActivityLog()
{
    if (m_state && !m_state->disposed())
        m_state->sessions().activityTabs().open(ActivityScope {}, true);
}

} // namespace tarnwick
