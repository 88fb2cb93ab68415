// A profile for tests and renders of the main window: the real backend on a temporary database,
// a few saved servers, an application state over them and the window channel. Settings live in
// memory.
#pragma once

#include "app_api.h"
#include "bindings/core_lib.h"
#include "platform/method_channel.h"
#include "compose/profile_state.h"
#include "state/app_state.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "theme/theme_controller.h"

#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tarnwick::test {

// A fixture's folder stays on disk until the process ends. An operation of the finished test
// may still be under way (a connection attempt to an address that never answers holds the
// profile's database open), and SQLite must never find the next fixture's database on the inode
// of a deleted file it still has open: the two would share locks and WAL index, and fail with
// "disk I/O error".
inline const QTemporaryDir& keptTemporaryDir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> kept;
    kept.push_back(std::make_unique<QTemporaryDir>());
    return *kept.back();
}

struct ShellFixture {
    const QTemporaryDir& dir = keptTemporaryDir();
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::unique_ptr<ThemeController> themes;
    std::unique_ptr<AppState> state;
    MethodChannel window {QStringLiteral("tarnwick/window")};

    // Opens the backend once per process and a fresh database for this fixture.
    ShellFixture()
    {
        if (!bindings::CoreLib::instance().isReady())
            run(bindings::CoreLib::init());
        run(bindings::api::app::openStore((dir.path() + "/tarnwick.db").toStdString()));
        run(bindings::api::app::openVault(std::nullopt));
        themes = std::make_unique<ThemeController>(settings);
        AppState::Services services;
        services.settings = settings;
        state = std::make_unique<ProfileState>(AppInfo {QStringLiteral("1.0.0"), {}, {}},
            QStringLiteral("test-device"), nullptr, nullptr, QStringLiteral("vault.key.local"),
            std::move(services));
        state->setAutoProbe(false);
    }

    ~ShellFixture()
    {
        if (state)
            state->dispose();
    }

    protocol::Server addServer(const std::string& name, const std::string& host, uint16_t port = 22,
        protocol::AuthMethod auth = protocol::AuthMethod::password, std::string user = "deploy")
    {
        protocol::Server s;
        s.name = name;
        s.host = host;
        s.port = port;
        s.username = std::move(user);
        s.auth = auth;
        auto saved = run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
        run(state->load());
        return saved;
    }
};

} // namespace tarnwick::test
