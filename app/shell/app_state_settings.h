// The settings window's view of the open profile: the application state and the process's
// update controller behind the narrow interfaces the window reads, and the sections the features
// (sync, the assistant, the MCP service) show in it.
#pragma once

#include "settings/settings_state.h"
#include "settings/update_source.h"

#include <QPointer>

namespace tarnwick {

class AppState;
class UpdateController;

class ControllerUpdates final : public UpdateSource {
    Q_OBJECT

public:
    // `controller` may be null (no updater in this process).
    explicit ControllerUpdates(UpdateController* controller, QObject* parent = nullptr);

    [[nodiscard]] UpdateCardState updateState() const override;
    QCoro::Task<void> check() override;
    QCoro::Task<void> setAutomaticChecks(bool on) override;
    QCoro::Task<void> setAutomaticDownloads(bool on) override;

private:
    QPointer<UpdateController> m_controller;
};

class AppStateSettings final : public SettingsState {
    Q_OBJECT

public:
    // `state` outlives this object or is deleted first (then every answer is empty).
    explicit AppStateSettings(AppState& state, QObject* parent = nullptr);

    [[nodiscard]] bool autoProbe() const override;
    QCoro::Task<void> setAutoProbe(bool on) override;
    [[nodiscard]] int sshServerCount() const override;
    QCoro::Task<int> applyImport(
        QString text, std::vector<int> indexes, std::optional<QString> password) override;
    QCoro::Task<QString> exportServers(std::optional<QString> password) override;
    QCoro::Task<bool> canConfirmUser() override;
    [[nodiscard]] QString appVersion() const override;
    [[nodiscard]] QString systemLabel() const override;
    [[nodiscard]] UpdateSource* updates() const override { return m_updates; }
    [[nodiscard]] bool vaultLocked() const override;
    [[nodiscard]] SettingsSection* featureSection(
        SettingsCategory category, SettingsPage& page) override;

private:
    QPointer<AppState> m_state;
    ControllerUpdates* m_updates; // Child.
};

} // namespace tarnwick
