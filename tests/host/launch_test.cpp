// Start-up in the program's window against a keychain that answers only when the test lets it,
// as a desktop keyring does while it asks the user for its password: the window is shown and
// painted first and says it is waiting; the shell arrives once the keychain has answered.
#include "launch.h"
#include "main_window.h"
#include "window_channel_host.h"

#include "platform/keychain_secret_store.h"
#include "platform/secret_location.h"
#include "l10n/localization.h"
#include "platform/host_channels.h"
#include "compose/start_up.h"
#include "support/run_task.h"

#include <QLabel>
#include <QTemporaryDir>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <map>

namespace tarnwick {
namespace {

using test::spinUntil;

// Keychain items in memory; every call waits for `answer`.
class LateKeychain final : public QObject, public SecretLocation {
    Q_OBJECT

public:
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        ++asked;
        paintedWhenAsked = paintedWhenAsked && window && window->painted();
        co_await qCoro(this, &LateKeychain::answered);
        auto it = items.find(name);
        co_return it == items.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<void> write(QString name, QString value) override
    {
        ++asked;
        co_await qCoro(this, &LateKeychain::answered);
        items[name] = value;
    }
    QCoro::Task<void> remove(QString name) override
    {
        items.erase(name);
        co_return;
    }
    void answer() { emit answered(); }

    MainWindow* window = nullptr;
    int asked = 0;
    bool paintedWhenAsked = true;
    std::map<QString, QString> items;

signals:
    void answered();
};

QLabel* waitingNote(MainWindow& window)
{
    auto* note = window.findChild<QLabel*>(QStringLiteral("startup.waiting"));
    return note && note->isVisible() ? note : nullptr;
}

TEST(Launch, TheWindowIsPaintedBeforeTheKeychainIsAskedAndSaysItWaits)
{
    QTemporaryDir tmp;
    HostChannels channels;
    std::unique_ptr<AppRuntime> runtime; // Outlives the window's views.
    MainWindow window(channels, tmp.path() + "/window.ini");
    WindowChannelHost windowHost(channels, window);
    auto keychain = std::make_shared<LateKeychain>();
    keychain->window = &window;
    StartOptions options;
    options.supportFolder = tmp.path() + "/Tarnwick";
    options.secrets = std::make_shared<KeychainSecretStore>(keychain, nullptr);
    launch(window, channels, runtime, std::move(options));

    ASSERT_TRUE(spinUntil([&] { return keychain->asked == 1; }, 60000));
    EXPECT_TRUE(keychain->paintedWhenAsked) << "the keychain was asked before the first frame";
    EXPECT_TRUE(window.isVisible());
    QLabel* note = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (note = waitingNote(window)) != nullptr; }));
    const QString expected = currentLocalizations().isZh()
        ? QStringLiteral("正在等待系统密钥环")
        : QStringLiteral("Waiting for the system keyring");
    EXPECT_TRUE(note->text().startsWith(expected)) << note->text().toStdString();
    EXPECT_FALSE(runtime) << "start-up waits for the keychain";

    // The first start finds no key: the new one is stored, which waits again.
    keychain->answer();
    ASSERT_TRUE(spinUntil([&] { return keychain->asked == 2 || runtime; }, 60000));
    if (!runtime) {
        EXPECT_NE(waitingNote(window), nullptr);
        keychain->answer();
    }
    ASSERT_TRUE(spinUntil([&] { return runtime != nullptr; }, 60000));
    EXPECT_EQ(keychain->items.size(), 1u) << "the vault key was stored";
    // The starting view goes once the root view has taken its place.
    EXPECT_TRUE(spinUntil(
        [&] { return window.findChild<QWidget*>(QStringLiteral("startup.view")) == nullptr; }));
    EXPECT_EQ(waitingNote(window), nullptr);
    ASSERT_NE(window.centralWidget(), nullptr);
    EXPECT_TRUE(window.isVisible());
}

} // namespace
} // namespace tarnwick

#include "launch_test.moc"
