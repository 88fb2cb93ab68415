// Renders the agent install screens offscreen with a sample server and account (no backend, no
// service, no SSH): the add dialog before and after creating an agent, the install dialog ready
// for the sudo password, mid-way through the download, done, and stopped by a changed signing
// key, and the update dialog, for the light and dark themes and both interface languages.
#include "backend/core_backend.h"
#include "beacon/beacon_add_dialog.h"
#include "beacon/beacon_install_dialog.h"
#include "beacon/beacon_install_session.h"
#include "beacon/beacon_probe_menu.h"
#include "beacon/beacon_session.h"
#include "sync/sync_controller.h"
#include "theme/appearance_binding.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"
#include "widgets/modal_route.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QTextStream>

#include <QCoro/QCoroTimer>

#include "support/memory_settings_store.h"

#include "../gallery.h"

using namespace tarnwick;

using namespace tarnwick::bench;

namespace {

// Takes the agent dialogs through their states and saves a picture of each. main sets a theme and
// a language and calls render, which builds a window and a BeaconSession over SampleBackend and a
// few small coroutines; SampleConnection plays the server during an install. The dialogs are
// worked from outside: field and press find widgets by object name, fill them and click them.
// Waits between the steps give the dialogs time to move on, and closeRoutes clears the window
// before the next dialog is opened.
const QString kScript
    = QStringLiteral("https://agents.tarnwick.example/agent/"
                     "3f1c2a9d8b7e6f5a4c3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a2918f7e6d5c/install.sh");

// With reported false this is an agent just created: offline and with no last-seen time. With true
// it is online and was seen at this moment.
BeaconProbe sampleProbe(bool reported)
{
    BeaconProbe p;
    p.id = QStringLiteral("6d0f3c1e-0b59-4a57-9d3e-2f8f4b1c7a10");
    p.name = QStringLiteral("hk-edge-01");
    p.online = reported;
    p.version = QStringLiteral("1.0.0");
    if (reported)
        p.lastSeenAt = QDateTime::currentDateTime();
    return p;
}

// Answers at once, as a service would.
class SampleBackend final : public CoreBackend {
public:
    QCoro::Task<BeaconList> beaconList(QString) const override
    {
        BeaconList list;
        list.probes.push_back(sampleProbe(true));
        list.maxProbes = 3;
        // Newer than the 1.0.0 that sampleProbe reports, so the listed agent is one version
        // behind.
        list.latestVersion = QStringLiteral("1.1.0");
        co_return list;
    }
    // The typed name comes back in the answer, but the id is the fixed one of sampleProbe, so two
    // creations give agents with the same id.
    QCoro::Task<BeaconCreated> beaconCreate(QString name) const override
    {
        BeaconCreated created;
        created.probe = sampleProbe(false);
        created.probe.name = name;
        created.token = QStringLiteral("twa_Qm9yZ2V0IHRoaXMgdG9rZW4gaXMgYSBzYW1wbGU");
        co_return created;
    }
};

// A server that needs the sudo password; the install stops mid-way or finishes.
class SampleConnection final : public RemoteConnection {
public:
    explicit SampleConnection(bool finish)
        : m_finish(finish)
    {
    }

    QCoro::Task<protocol::BeaconServerCheck> beaconCheck() override
    {
        protocol::BeaconServerCheck check;
        check.flag = true;
        check.label = "Debian GNU/Linux 12 (bookworm)";
        check.detail = "x86_64 · systemd";
        check.user = "ada";
        // Makes this a server where the install needs a password, which render types into the
        // field beacon.install.password.
        check.privilege = protocol::BeaconPrivilege::sudoPassword;
        co_return check;
    }
    // Returns without looking at the password, so the text that render types is accepted whatever
    // it is.
    QCoro::Task<void> beaconVerifySudo(std::string) override { co_return; }
    QCoro::Task<protocol::BeaconInstallOutcome> beaconInstall(std::shared_ptr<BeaconInstallCancel>,
        protocol::BeaconServerCheck, BeaconProgressCallback onProgress, std::string,
        std::optional<std::string>, std::optional<std::string>) override
    {
        // Reported before the branch below, so both kinds of run pass through the download stage.
        onProgress({protocol::BeaconInstallStage::download, 42.6,
            "Downloading the agent (18 KiB of 43 KiB)"});
        // An hour is far longer than the 600 ms render waits before its picture, so the dialog is
        // still at the download stage then. The empty outcome only gives this branch something to
        // return.
        if (!m_finish) {
            co_await QCoro::sleepFor(std::chrono::hours(1));
            co_return protocol::BeaconInstallOutcome {};
        }
        // This stage carries no percentage, unlike the download above with 42.6.
        onProgress({protocol::BeaconInstallStage::setup, std::nullopt, "Starting the service"});
        co_return protocol::BeaconInstallOutcome {protocol::BeaconTokenStatus::accepted, "1.0.0",
            "Checking the agent files… ok\nCreating the user tarnwick-agent\nInstalling "
            "/usr/local/lib/tarnwick-agent/tarnwick-agent.sh\nStarting tarnwick-agent.service\n"
            "The Tarnwick agent 1.0.0 is installed and reporting."};
    }

    QCoro::Task<std::shared_ptr<RemoteShell>> openShell(
        uint32_t, std::optional<std::string>, uint32_t) override
    {
        // There is no co_await or co_return in this body, so it is a plain function and the
        // exception leaves at the call itself, not when a task is awaited.
        throw std::runtime_error("not here");
    }
    QCoro::Task<std::shared_ptr<RemoteFiles>> openFiles() override
    {
        throw std::runtime_error("not here");
    }
    std::shared_ptr<RemoteDocker> openDocker(std::string) override { return nullptr; }
    std::shared_ptr<RemoteMetrics> openMetrics() override { return nullptr; }
    QCoro::Task<std::shared_ptr<RemoteForward>> startForward(
        bool, uint16_t, bool, std::optional<std::string>, uint16_t) override
    {
        throw std::runtime_error("not here");
    }
    QCoro::Task<protocol::CommandOutput> runCommand(std::string, std::chrono::seconds) override
    {
        throw std::runtime_error("not here");
    }
    QCoro::Task<int64_t> pingMs() override { co_return 1; }
    std::optional<std::string> proxyLabel() override { return std::nullopt; }
    bool isClosed() override { return false; }
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<void> abandon() override { co_return; }

private:
    // False holds beaconInstall at the download, true lets it run through to its outcome.
    bool m_finish;
};

QCoro::Task<QString> scriptUrl()
{
    co_return kScript;
}

// Fills two places in the calls of a BeaconSession, the second one and, where a signing key is
// given, the last.
QCoro::Task<void> nothing(QString)
{
    co_return;
}

QCoro::Task<void> nothingTwo(QString, QString)
{
    co_return;
}

// The service signs the agent files with another key than the one this profile trusts.
QCoro::Task<protocol::BeaconSigningKey> changedKey()
{
    // Only the session named keyed is given this call. The session agents is built from three
    // calls, without it, so the other dialogs don't meet the changed key.
    protocol::BeaconSigningKey key;
    key.fingerprint = "SHA256:q3ZyTn0JmA9cX4bWk2LhR7uVd5sPe8fGi1oYtN6wQzE";
    key.offered = "SHA256:Z8mKp2XvB4nR7tLq1wYcH5jD9sFa3gUe6oNiT0bVrMk";
    co_return key;
}

void press(QWidget* window, const char* key)
{
    // Several widgets may share an object name, so hidden ones are passed over and the first
    // visible one is clicked. If none is visible nothing happens, and click() has no effect on a
    // disabled button.
    for (auto* button : window->findChildren<QAbstractButton*>(QLatin1String(key)))
        if (button->isVisibleTo(window)) {
            button->click();
            // Leaves the loop at once, as the click may have changed or deleted other widgets the
            // list still points to.
            return;
        }
}

// Chooses like press does, but returns null when no such field is visible, so callers test the
// result before typing.
QLineEdit* field(QWidget* window, const char* key)
{
    for (auto* edit : window->findChildren<QLineEdit*>(QLatin1String(key)))
        if (edit->isVisibleTo(window))
            return edit;
    return nullptr;
}

void render(const QString& dir, const QString& variant)
{
    // With the variant dark-zh, "add-token" becomes add-token-dark-zh.png in dir, so the four
    // variants don't overwrite each other.
    const auto path = [&](const char* name) {
        return dir + u'/' + QLatin1String(name) + u'-' + variant + QStringLiteral(".png");
    };
    // Declared before the sessions and so destroyed after them. That is why each block closes its
    // dialogs itself, while the session they were given still exists.
    Backdrop window;
    window.resize(1000, 760);
    window.show();
    SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
    // Puts the controller into the ready state by hand, as it was built with a null pointer and
    // nobody signs in here.
    SyncPreview signedIn;
    signedIn.state = protocol::SyncState::ready;
    sync.showPreview(signedIn);
    SampleBackend backend;
    BeaconSession agents(sync, backend, BeaconSession::Calls {&scriptUrl, &nothing, &nothingTwo},
        BeaconClock::system());

    protocol::Server web;
    web.id = 7;
    web.name = "hk-edge-01";
    protocol::Server db;
    db.id = 8;
    db.name = "db-main";

    // The add dialog: the first view, then the agent created with its token.
    {
        auto add = showBeaconAddDialog(&window, agents, [](protocol::Server) {}, {web, db});
        settle();
        save(&window, path("add-choose"));
        closeRoutes(&window);
        // A fresh dialog, this time with no servers passed, is the one taken through creating an
        // agent.
        auto again = showBeaconAddDialog(&window, agents, [](protocol::Server) {}, {});
        settle();
        // The name has to be in the field before the press, since it is what beaconCreate is given
        // and returns with the token.
        if (QLineEdit* name = field(&window, "beacon.add.name"))
            name->setText(QStringLiteral("hk-edge-01"));
        press(&window, "beacon.add.create");
        settle(600);
        save(&window, path("add-token"));
        closeRoutes(&window);
    }

    // The install dialog: ready for the password, mid-way, and done.
    for (const bool finish : {false, true}) {
        BeaconInstallDialogOptions options;
        // Captures finish by value, as the factory is stored in the options and called by the
        // dialog. Each call makes a new connection, which the session's connector then hands out
        // however often it is asked.
        options.makeSession = [finish](BeaconSession& a, protocol::Server s, bool update) {
            auto connection = std::make_shared<SampleConnection>(finish);
            return new BeaconInstallSession(
                a,
                [connection](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
                    co_return connection;
                },
                std::move(s), update);
        };
        auto install = showBeaconInstallDialog(&window, agents, options, web, false);
        settle();
        if (QLineEdit* password = field(&window, "beacon.install.password"))
            password->setText(QStringLiteral("correct horse"));
        // Up to here both passes do the same, so one picture of the ready state is enough.
        if (!finish)
            save(&window, path("install-ready"));
        press(&window, "beacon.install.go");
        settle(finish ? 1200 : 600);
        // Only the finishing pass has an outcome with output to unfold; the other is still waiting
        // inside beaconInstall.
        if (finish)
            press(&window, "beacon.install.output.toggle");
        save(&window, path(finish ? "install-done" : "install-midway"));
        closeRoutes(&window);
    }

    // The install dialog when the service's signing key changed: both fingerprints, whole.
    {
        BeaconSession keyed(sync, backend,
            BeaconSession::Calls {&scriptUrl, &nothing, &nothingTwo, &changedKey, &nothing},
            BeaconClock::system());
        BeaconInstallDialogOptions options;
        options.makeSession = [](BeaconSession& a, protocol::Server s, bool update) {
            auto connection = std::make_shared<SampleConnection>(false);
            return new BeaconInstallSession(
                a,
                [connection](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
                    co_return connection;
                },
                std::move(s), update);
        };
        auto install = showBeaconInstallDialog(&window, keyed, options, web, false);
        // Nothing is pressed in this block: the picture shows what the dialog comes to by itself
        // within 600 ms of opening.
        settle(600);
        save(&window, path("install-key-changed"));
        // The session keyed ends with this block, so the dialog that was given it must be closed
        // first.
        closeRoutes(&window);
    }

    // The delete confirmation with the uninstall command.
    {
        // Entries of another kind than this item type are skipped by get_if. The matching item's
        // value is the action itself, and calling it does what choosing the menu entry would.
        for (const auto& entry : beaconProbeMenuItems(&window, agents, sampleProbe(true)))
            if (const auto* item = std::get_if<AppMenuItem<BeaconMenuAction>>(&entry);
                item && item->key == QLatin1String("beacon.menu.delete"))
                item->value();
        settle(600);
        save(&window, path("delete"));
        closeRoutes(&window);
    }

    // The update dialog with the command.
    {
        (void)agents.refresh();
        // The refresh above is started but not awaited, so this wait gives it time to finish
        // before the update dialog is opened.
        settle();
        auto update = showBeaconUpdateDialog(
            &window, agents, sampleProbe(true), [](protocol::Server) {}, {db});
        settle(600);
        save(&window, path("update"));
        closeRoutes(&window);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(dir);
    SystemAppearance system;
    // Settings are kept in memory, so switching themes and languages doesn't touch the settings of
    // whoever runs this.
    ThemeController themes(std::make_shared<test::MemorySettingsStore>());
    AppearanceBinding binding(themes, system);
    // Goes through light-en, light-zh, dark-en and dark-zh. render saves eight pictures for each,
    // 32 in all.
    for (const bool dark : {false, true}) {
        themes.setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        for (const bool zh : {false, true}) {
            themes.setLanguage(zh ? AppLanguage::zh : AppLanguage::en);
            // Gives the new theme and language time to take effect before render builds its
            // widgets.
            settle();
            render(dir,
                QString::fromLatin1(dark ? "dark" : "light") + u'-'
                    + QString::fromLatin1(zh ? "zh" : "en"));
        }
    }
    return 0;
}
