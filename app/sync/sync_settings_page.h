// The Sync category of the settings window: sign-in, the master-password flows, the account card
// with the outcome of the last pass, which kinds of data sync for the whole account, and the
// recovery code, password change and reset. Every action goes to the sync controller or opens
// another account dialog; the page keeps only the notice of its ready layout.
#pragma once

#include "protocol_types.h"
#include "settings/settings_section.h"

#include <QPointer>

#include <functional>
#include <optional>

namespace tarnwick {

class SyncController;

[[nodiscard]] QString syncCategoryName(protocol::SyncCategory category);
[[nodiscard]] QString syncCategoryHint(protocol::SyncCategory category);
// Why a category's switch cannot be used now, or nothing.
[[nodiscard]] std::optional<QString> syncCategoryBlocked(
    const SyncController& sync, protocol::SyncCategory category);

class SyncSettingsPage final : public SettingsSection {
    Q_OBJECT
public:
    // `vaultLocked` says whether the saved credentials are locked; asked at every rebuild, so a
    // reset of the vault shows sync again at the next refresh.
    SyncSettingsPage(
        SyncController* sync, std::function<bool()> vaultLocked, QWidget* parent = nullptr);

    void refresh() override { rebuild(); }
    // The ready layout's notice line; gone once the state leaves ready.
    void showNotice(const QString& notice);

private:
    void rebuild();
    QWidget* accountCard(const QString& note);
    QWidget* scopeCard();
    void setCategory(protocol::SyncCategory category, bool on);

    QPointer<SyncController> m_sync;
    std::function<bool()> m_vaultLocked;
    QWidget* m_content = nullptr; // Child.
    std::optional<protocol::SyncState> m_builtState;
    std::optional<QString> m_notice;
};

} // namespace tarnwick
