/*
 * Answers the settings window from the application state and the update controller, both held
 * through QPointers because either may be deleted first. Once its source is gone, a getter gives
 * false, zero or an empty value and a setter does nothing, while import and export throw. The
 * change signals of both sources are passed on as this side's own, so a listener needs to know
 * only these objects. Feature sections are built on request and get callbacks that check again
 * whether the state or the window still exists.
 */
#include "shell/app_state_settings.h"

#include "platform/system_authentication.h"

#include "activity/activity_settings.h"
#include "state/activity_tabs.h"
#include "ai/ai_settings_section.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_settings_section.h"
#include "settings/settings_page.h"
#include "sync/sync_controller.h"
#include "sync/sync_settings_page.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "update/update_controller.h"

#include "errors.h"

#include <QBoxLayout>

namespace tarnwick {
namespace {

// A disposed state still exists as an object, so the null test alone would let it through. The
// callers are coroutines, so the exception ends up in their task and reaches whoever awaits it.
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
    // Without a controller there is nothing to pass on, and updateState gives a default-made
    // state.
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
    if (const auto& pending = m_controller->pending())
        state.pending = UpdateCardState::Pending {pending->version, pending->downloaded};
    return state;
}

QCoro::Task<void> ControllerUpdates::check()
{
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
    // A closed profile makes this a quiet no-op, unlike import and export, whose callers wait for
    // a count or a text.
    QPointer<AppState> state = m_state;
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

// Asks the system, not the profile, so the answer does not depend on the profile still being open.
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

bool AppStateSettings::vaultLocked() const
{
    return m_state && m_state->vaultLocked();
}

SettingsSection* AppStateSettings::featureSection(SettingsCategory category, SettingsPage& page)
{
    // The sections below are built from parts of the state, such as sync() and mcp(), so a missing
    // or disposed state gets none.
    if (!m_state || m_state->disposed())
        return nullptr;
    QPointer<AppState> state = m_state;
    QPointer<SettingsPage> window(&page);
    switch (category) {
    case SettingsCategory::sync:
        // The lock is asked for through a callback, since it can change while the page is open. A
        // state that is gone counts as locked.
        return new SyncSettingsPage(
            &state->sync(), [state] { return !state || state->vaultLocked(); });
    case SettingsCategory::ai: {
        // The section's two requests leave as signals of the window, which is watched because it
        // may be gone when they come.
        auto* section = new AiSettingsSection(
            *state,
            [window] {
                if (window)
                    emit window->openAccountRequested();
            },
            [window] {
                if (window)
                    emit window->signInRequested();
            });
        // The activity log's retention and clearing follow the AI settings.
        if (auto* cards = qobject_cast<QBoxLayout*>(section->layout()))
            cards->addWidget(new ActivitySettings);
        return section;
    }
    case SettingsCategory::mcp: {
        McpSettingsSection::Inputs in;
        in.controller = &state->mcp();
        // Reads the servers at each call instead of once at build time, and gives an empty list
        // when the state is gone.
        in.servers = [state] { return state ? state->servers() : std::vector<protocol::Server>(); };
        in.openActivity = [state] {
            if (state && !state->disposed())
                state->sessions().activityTabs().open(ActivityScope {}, true);
        };
        return new McpSettingsSection(std::move(in));
    }
    // Null tells the caller that this category has no section from here.
    default:
        return nullptr;
    }
}

} // namespace tarnwick
