// A profile for tests and renders of the main window: the real backend on a temporary database,
// a few saved servers, an application state over them and the window channel. Settings live in
// memory.
#pragma once

#include "app_api.h"
#include "bindings/core_lib.h"
#include "platform/method_channel.h"
#include "state/app_state.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"
#include "theme/theme_controller.h"

#include <QTemporaryDir>

#include <memory>

namespace tarnwick::test {

struct ShellFixture {
    QTemporaryDir dir;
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
        state = std::make_unique<AppState>(AppInfo {QStringLiteral("1.0.0"), {}, {}},
            QStringLiteral("test-device"), nullptr, nullptr, QStringLiteral("vault.key.local"),
            std::move(services));
        state->setAutoProbe(false);
    }

    ~ShellFixture()
    {
        if (state)
            state->dispose();
    }

    protocol::Server addServer(const std::string& name, const std::string& host,
        uint16_t port = 22, protocol::AuthMethod auth = protocol::AuthMethod::password,
        std::string user = "deploy")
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
