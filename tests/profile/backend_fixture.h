// A data folder of the test's own with the real backend, a keychain in memory (failures on
// demand), and a profile controller built as start-up builds it.
#pragma once

#include "bindings/core_lib.h"
#include "platform/keychain_secret_store.h"
#include "platform/secret_keys.h"
#include "l10n/localization.h"
#include "profile/profile_controller.h"
#include "backend/settings_write_queue.h"
#include "compose/profile_state.h"
#include "state/app_state.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "theme/theme_controller.h"

#include "app_api.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace tarnwick::test {

// Keychain items in memory; reads or writes fail while asked to.
class MemoryLocation final : public SecretLocation {
public:
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        if (failReads)
            throw KeychainError("the keyring is locked");
        auto it = items.find(name);
        std::optional<QString> value;
        if (it != items.end())
            value = it->second;
        co_return value;
    }
    QCoro::Task<void> write(QString name, QString value) override
    {
        if (failWrites)
            throw KeychainError("the keyring refused the item");
        items[name] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString name) override
    {
        items.erase(name);
        co_return;
    }

    std::map<QString, QString> items;
    bool failReads = false;
    bool failWrites = false;
};

inline void initBackend()
{
    if (!bindings::CoreLib::instance().isReady())
        run(bindings::CoreLib::init());
}

inline QCoro::Task<void> openBackendStorage(QString database, QString files)
{
    co_await bindings::api::app::openStore(database.toStdString());
    co_await bindings::api::cloud::openStation(files.toStdString());
}

class ProfilesFixture : public testing::Test {
protected:
    static void SetUpTestSuite() { initBackend(); }

    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        ASSERT_TRUE(tmp.isValid());
        makeController(std::make_shared<KeychainSecretStore>(location, nullptr));
    }

    // Profiles live in `folder` (a device of its own), by default in tmp.
    void makeController(std::shared_ptr<KeychainSecretStore> store, QString folder = {})
    {
        if (folder.isEmpty())
            folder = tmp.path() + "/profiles";
        secrets = std::move(store);
        auto make = [this](AccountId id, ProfileController& c) {
            AppState::Services services;
            services.settings = c.settings();
            services.secretStore = c.secrets();
            return std::make_unique<ProfileState>(AppInfo {"1.0", "Linux", "x86_64"}, "test-box",
                &c, nullptr, SecretKeys::vaultKeyFor(id), std::move(services));
        };
        controller = std::make_unique<ProfileController>(
            make, DirectoryProfiles(folder), openBackendStorage, theme, secrets);
        controller->setWaitForFrame([]() -> QCoro::Task<void> { co_return; });
        // This build's backend has no account service to take a sign-in over from.
        controller->setAdoptLogin([]() -> QCoro::Task<void> { co_return; });
    }

    [[nodiscard]] const DirectoryProfiles& profiles() const { return controller->profiles(); }

    QTemporaryDir tmp;
    std::shared_ptr<MemoryLocation> location = std::make_shared<MemoryLocation>();
    std::shared_ptr<KeychainSecretStore> secrets;
    ThemeController theme {std::make_shared<MemorySettingsStore>()};
    std::unique_ptr<ProfileController> controller;
};

} // namespace tarnwick::test
