// The window's account page: who is signed in (avatar, nickname, e-mail, sync status), the plan
// with its limits and the cloud space used, the devices signed in to the account, and the
// deletion of the account. Nickname and avatar live on this device only (the profile store).
#pragma once

#include "protocol_types.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class ProfileStore;
class SyncController;

[[nodiscard]] QString deviceDisplayName(const protocol::SyncDevice& device);
// The glyph's code point: tablet, phone or computer.
[[nodiscard]] char32_t deviceGlyph(const protocol::SyncDevice& device);
// Why a device name is refused (after trimming: over 64 code points, or a control character),
// or nothing.
[[nodiscard]] std::optional<QString> deviceNameProblem(const QString& name);
// Why a nickname is refused (over 30 user-perceived characters after trimming), or nothing.
[[nodiscard]] std::optional<QString> nicknameProblem(const QString& name);

class AccountCenterPage final : public QWidget {
    Q_OBJECT
public:
    using PickImage = std::function<QCoro::Task<std::optional<QByteArray>>()>;

    AccountCenterPage(SyncController* sync, ProfileStore* profile, PickImage pickImage,
        std::function<void()> onSignIn, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<std::vector<protocol::SyncDevice>>& devices() const
    {
        return m_devices;
    }
    [[nodiscard]] bool devicesFailed() const { return m_devicesFailed; }
    QCoro::Task<void> loadDevices();

signals:
    void devicesLoaded();

private:
    void onSync();
    void rebuild();
    QWidget* identitySection();
    QWidget* planSection();
    QWidget* devicesSection();
    QWidget* dangerSection();
    QWidget* signedOutSection();

    QPointer<SyncController> m_sync;
    QPointer<ProfileStore> m_profile;
    PickImage m_pickImage;
    std::function<void()> m_onSignIn;
    QWidget* m_content = nullptr; // Child of the scroll area's column.
    QWidget* m_column; // Child.
    std::optional<std::vector<protocol::SyncDevice>> m_devices;
    bool m_devicesFailed = false;
    bool m_signedIn = false;
};

} // namespace tarnwick
