// The backend's language follows the app's through the program's own start-up: at start, at
// every profile switch (sign-in, sign-out) and at every choice of language, also where the
// language in force stays the same while the backend's went its own way. The backend is
// told its language on purpose at those points; it is not trusted to have kept it. Its own
// process: start-up opens a profile for good.
#include "app_api.h"
#include "bindings/core_lib.h"
#include "compose/start_up.h"
#include "l10n/localization.h"
#include "platform/host_channels.h"
#include "platform/keychain_secret_store.h"
#include "profile/backend_fixture.h"
#include "profile/profile_controller.h"
#include "support/run_task.h"
#include "theme/theme_controller.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

namespace api = bindings::api;

const std::string kLocked
    = "The credential vault is locked: saved passwords and keys can't be used until you reset them "
      "with “Reset credentials” in the banner at the top of the window and enter them again";
const std::string kLockedZh
    = "凭据库已锁定,保存的密码和密钥无法使用,要用窗口顶部提示栏里的“重置凭据”重置后重新填写";
const std::string kEmptyKey = "The host key to trust is empty";
const std::string kEmptyKeyZh = "要信任的主机密钥为空";

// The backend's text for a failure that needs no server and changes nothing.
std::string backendWords()
{
    try {
        run(api::ssh::trustHostKey("127.0.0.1", 22, protocol::HostKeyInfo {}));
    } catch (const std::exception& e) {
        return bindings::describeError(e);
    }
    return "<no failure>";
}

// The backend's text for a password saved in the open profile.
std::string savingAPassword()
{
    protocol::Server server;
    server.name = "web";
    server.host = "127.0.0.1";
    server.port = 22;
    server.username = "ana";
    server.auth = protocol::AuthMethod::password;
    protocol::Credentials secret;
    secret.password = "hunter2";
    try {
        run(api::servers::saveServer(server, secret));
    } catch (const std::exception& e) {
        return bindings::describeError(e);
    }
    return "<saved>";
}

// A profile folder made beforehand, as another run of the program leaves it: its language
// setting and a vault whose key is in no keychain (locked when opened here).
void seedProfile(const QString& profiles, const QString& id, const QString& language)
{
    const QString folder = profiles + "/" + id;
    ASSERT_TRUE(QDir().mkpath(folder));
    run(api::app::openStore((folder + "/tarnwick.db").toStdString()));
    run(api::app::openVault(std::nullopt));
    CoreSettingsStore settings;
    run(settings.set(ThemeController::kLanguageKey, language));
}

protocol::SyncPendingLogin login(const QString& id)
{
    return protocol::SyncPendingLogin {id.toStdString(), "ana@example.com", false, false};
}

TEST(LanguageStart, TheBackendIsToldTheLanguageAtStartAtEverySwitchAndEveryChoice)
{
    initBackend();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString support = tmp.path() + "/Tarnwick";
    const QString profiles = support + "/profiles";
    const QString english = QStringLiteral("2b1c6a8e-0f7d-4c39-9a51-3e6d2f8b7c10");
    const QString chinese = QStringLiteral("7e4a9c2d-5b18-4f63-8d07-1a2b3c4d5e6f");
    const QString alsoChinese = QStringLiteral("c0ffee00-1234-4abc-8def-0123456789ab");
    seedProfile(profiles, QStringLiteral("local"), QStringLiteral("en"));
    seedProfile(profiles, english, QStringLiteral("en"));
    seedProfile(profiles, chinese, QStringLiteral("zh"));
    seedProfile(profiles, alsoChinese, QStringLiteral("zh"));

    // English is in force before start-up while the backend answers in Chinese, its own
    // language: start-up tells it anyway.
    setLanguageHook({});
    useLocalizations(AppLocalizationsEn());
    api::app::setCoreLanguage(false);

    HostChannels channels;
    StartOptions options;
    options.supportFolder = support;
    options.secrets
        = std::make_shared<KeychainSecretStore>(std::make_shared<MemoryLocation>(), nullptr);
    std::unique_ptr<AppRuntime> runtime = run(startApp(channels, std::move(options)), 60000);
    ASSERT_TRUE(runtime);
    ProfileController& controller = *runtime->profiles;
    controller.setWaitForFrame([]() -> QCoro::Task<void> { co_return; });
    // This build's backend has no account service to take a sign-in over from.
    controller.setAdoptLogin([]() -> QCoro::Task<void> { co_return; });
    EXPECT_EQ(currentLocalizations().localeName(), QStringLiteral("en"));
    EXPECT_EQ(backendWords(), kEmptyKey) << "at start";

    // The backend went its own way again; signing in opens an English profile, the language in
    // force stays English, and the account's locked vault says so in English.
    api::app::setCoreLanguage(false);
    run(controller.signedIn(login(english)), 60000);
    ASSERT_EQ(controller.activeId(), english);
    EXPECT_TRUE(controller.state()->vaultLocked());
    EXPECT_EQ(savingAPassword(), kLocked) << "an English profile opened by a sign-in";

    run(controller.signedIn(login(chinese)), 60000);
    ASSERT_EQ(controller.activeId(), chinese);
    EXPECT_TRUE(currentLocalizations().isZh());
    EXPECT_EQ(savingAPassword(), kLockedZh) << "a Chinese profile opened by a sign-in";

    api::app::setCoreLanguage(true);
    run(controller.signedIn(login(alsoChinese)), 60000);
    ASSERT_EQ(controller.activeId(), alsoChinese);
    EXPECT_EQ(backendWords(), kEmptyKeyZh) << "a Chinese profile opened while Chinese was in force";

    // Choosing a language tells the backend, also when it resolves to the one in force.
    run(runtime->theme->setLanguage(AppLanguage::en));
    EXPECT_EQ(currentLocalizations().localeName(), QStringLiteral("en"));
    EXPECT_EQ(backendWords(), kEmptyKey) << "English chosen";
    api::app::setCoreLanguage(false);
    run(runtime->theme->setLanguage(AppLanguage::system));
    ASSERT_EQ(currentLocalizations().localeName(), resolveLocale(platformLocale()));
    EXPECT_EQ(backendWords(), currentLocalizations().isZh() ? kEmptyKeyZh : kEmptyKey)
        << "the system's language chosen";

    // Signing out opens the local profile, English.
    api::app::setCoreLanguage(false);
    run(controller.signedOut(false), 60000);
    ASSERT_FALSE(controller.activeId());
    EXPECT_EQ(backendWords(), kEmptyKey) << "the local profile opened by a sign-out";

    run(runtime->shutDown());
    runtime.reset();
    setLanguageHook({});
}

} // namespace
} // namespace tarnwick::test
