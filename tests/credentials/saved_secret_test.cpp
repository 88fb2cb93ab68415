// Showing a saved password or passphrase: the system is asked with the reason first, and what
// the user reads is one of the sentences for its outcome, the secret, or the backend's failure
// as described for people (never its raw form).
#include "compose/profile_state.h"
#include "platform/system_authentication.h"
#include "l10n/localization.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::SavedSecretKind;

TEST(SavedSecret, AsksTheSystemWithTheReasonAndSaysWhatCameOfIt)
{
    useLocalizations(AppLocalizationsEn());
    test::ShellFixture f;
    protocol::Server s;
    s.name = "web";
    s.host = "web.example";
    s.port = 22;
    s.username = "deploy";
    s.auth = protocol::AuthMethod::password;
    protocol::Credentials secrets;
    secrets.password = "hunter2";
    const protocol::Server web = test::run(bindings::api::servers::saveServer(s, secrets));
    protocol::Server gone = web;
    gone.id = web.id + 1000; // never saved

    AuthOutcome outcome = AuthOutcome::passed;
    QStringList reasons;
    AppState::Services services;
    services.settings = f.settings;
    services.authenticate = [&](QString reason) -> QCoro::Task<AuthOutcome> {
        reasons << reason;
        co_return outcome;
    };
    ProfileState state(AppInfo {QStringLiteral("1.0.0"), {}, {}}, QStringLiteral("test-device"),
        nullptr, nullptr, QStringLiteral("vault.key.local"), std::move(services));

    struct Case {
        const char* name;
        AuthOutcome outcome;
        protocol::Server server;
        SavedSecretKind kind;
        std::optional<QString> value;
        std::optional<QString> error;
        QString reason;
    };
    const Case cases[] = {
        {"passed", AuthOutcome::passed, web, SavedSecretKind::password, QStringLiteral("hunter2"),
            std::nullopt, QStringLiteral("view the saved password for web")},
        {"nothing saved", AuthOutcome::passed, web, SavedSecretKind::passphrase, std::nullopt,
            QStringLiteral("No key passphrase is saved for this server"),
            QStringLiteral("view the saved key passphrase for web")},
        {"failed", AuthOutcome::failed, web, SavedSecretKind::password, std::nullopt,
            QStringLiteral("System authentication did not succeed"),
            QStringLiteral("view the saved password for web")},
        // What is missing is named, never a login password that may well be set.
        {"no polkit", AuthOutcome::noPolkit, web, SavedSecretKind::password, std::nullopt,
            QStringLiteral("System authentication is not available: polkit is not running on this "
                           "computer, so saved secrets cannot be shown"),
            QStringLiteral("view the saved password for web")},
        {"no agent", AuthOutcome::noAgent, web, SavedSecretKind::password, std::nullopt,
            QStringLiteral("System authentication is not available: no authentication agent is "
                           "running in this session to ask for your password, so saved secrets "
                           "cannot be shown"),
            QStringLiteral("view the saved password for web")},
        {"not installed", AuthOutcome::notInstalled, web, SavedSecretKind::password, std::nullopt,
            QStringLiteral(
                "System authentication is not available: Tarnwick's polkit action is not "
                "installed on this computer, so saved secrets cannot be shown"),
            QStringLiteral("view the saved password for web")},
        {"unavailable", AuthOutcome::unavailable, web, SavedSecretKind::password, std::nullopt,
            QStringLiteral("System authentication is not available in this session, so saved "
                           "secrets cannot be shown"),
            QStringLiteral("view the saved password for web")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outcome = c.outcome;
        reasons.clear();
        const RevealedSecret shown = test::run(state.revealSecret(c.server, c.kind));
        EXPECT_EQ(shown.value, c.value);
        EXPECT_EQ(shown.error, c.error);
        EXPECT_EQ(reasons, QStringList {c.reason});
    }

    // The backend refuses a server it does not have: its message as people read it, without the
    // error's wrapping or a backtrace.
    outcome = AuthOutcome::passed;
    const RevealedSecret failed = test::run(state.revealSecret(gone, SavedSecretKind::password));
    ASSERT_TRUE(failed.error.has_value());
    EXPECT_FALSE(failed.value.has_value());
    EXPECT_FALSE(failed.error->isEmpty());
    EXPECT_FALSE(failed.error->startsWith(QStringLiteral("BackendError")))
        << failed.error->toStdString();
    EXPECT_FALSE(failed.error->contains(QStringLiteral("backtrace")))
        << failed.error->toStdString();
    state.dispose();
}
