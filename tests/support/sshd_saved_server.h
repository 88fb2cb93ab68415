// A fresh profile database opened through the bridge and a server saved in it that signs in to
// a real sshd with the fixture's key, its host key trusted (unless asked not to).
#pragma once

#include "app_api.h"
#include "bindings/core_lib.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/run_task.h"
#include "support/sshd_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {

// Saves a server `name` that signs in to `sshd` at 127.0.0.1 as the current user with the
// fixture's key.
inline protocol::Server saveSshdServer(const std::string& name, SshdServer& sshd)
{
    protocol::Server s;
    s.name = name;
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = SshdServer::currentUser();
    s.auth = protocol::AuthMethod::key;
    protocol::Credentials c;
    c.privateKey = sshd.userKey().privateKey;
    return run(bindings::api::servers::saveServer(s, c));
}

// Trusts `sshd`'s host key at 127.0.0.1.
inline void trustSshdHostKey(const SshdServer& sshd)
{
    run(bindings::api::ssh::trustHostKey("127.0.0.1", sshd.port(),
        protocol::HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
}

class SshdSavedServerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!bindings::CoreLib::instance().isReady())
            run(bindings::CoreLib::init());
        useLocalizations(AppLocalizationsEn());
    }

    // Starts sshd with `extraConfig` and saves a server for it; false (test skipped) when sshd
    // cannot run here.
    bool startServer(const std::string& extraConfig = {}, bool trust = true)
    {
        std::string why;
        if (!SshdServer::available(&why)) {
            m_skip = why;
            return false;
        }
        EXPECT_TRUE(m_store.isValid());
        run(bindings::api::app::openStore((m_store.path() + "/tarnwick.db").toStdString()));
        run(bindings::api::app::openVault(std::nullopt));
        sshd.start(extraConfig);
        server = saveSshdServer("tools", sshd);
        if (trust)
            trustSshdHostKey(sshd);
        return true;
    }

    [[nodiscard]] const std::string& skipReason() const { return m_skip; }

    SshdServer sshd;
    protocol::Server server;

private:
    QTemporaryDir m_store;
    std::string m_skip;
};

#define TARNWICK_START_SSHD(...)                                                                   \
    if (!startServer(__VA_ARGS__))                                                                 \
    GTEST_SKIP() << skipReason()

} // namespace tarnwick::test
