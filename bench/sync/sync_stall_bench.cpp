// The window's share of a large pull: device A (a profile folder of its own) saves 2 000 servers
// and pushes them; device B, a profile opened by the profile controller with the window's stores,
// enters the master password, and its pass pulls the 2 000 servers and the stores reload. A timer
// on the GUI thread fires every 2 ms meanwhile; the longest gap beyond that is the longest stall
// of the event loop. Against the reference service over HTTPS on loopback, with the product's
// backend.
#include "compose/profile_state.h"
#include "profile/backend_fixture.h"
#include "support/service_server.h"
#include "sync/sync_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// The same count drives device A's saves and the size device B's server list must reach before its
// pass counts as finished.
constexpr int kServers = 2000;
constexpr auto kPassword = "bench master password";

// The client verifies the service's certificate against the CA file the service hands out. An
// answer that is missing or has any status but 204 throws, which ends the benchmark.
void postPlan(const ServiceServer& service, const std::string& email)
{
    httplib::Client client(service.url());
    client.set_ca_cert_path(service.caFile().c_str());
    const auto answer = client.Post(
        "/test/plan", "{\"email\":\"" + email + "\",\"plan_id\":\"pro\"}", "application/json");
    if (!answer || answer->status != 204)
        throw std::runtime_error("cannot set the plan");
}

// A computer: its own profile folder, its own keyring, the profile controller start-up builds.
struct Device {
    Device(const QString& folder)
    {
        auto secrets = std::make_shared<KeychainSecretStore>(keyring, nullptr);
        // Builds the window's state for one account from the controller's own settings and
        // secrets, with the vault key name derived from the account id.
        auto make = [](AccountId id, ProfileController& c) {
            AppState::Services services;
            services.settings = c.settings();
            services.secretStore = c.secrets();
            return std::make_unique<ProfileState>(AppInfo {"1.0", "Linux", "x86_64"}, "bench-box",
                &c, nullptr, SecretKeys::vaultKeyFor(id), std::move(services));
        };
        controller = std::make_unique<ProfileController>(
            make, DirectoryProfiles(folder), openBackendStorage, theme, secrets);
        // This hook finishes at once, so start-up and profile changes never wait here for a window
        // to paint.
        controller->setWaitForFrame([]() -> QCoro::Task<void> { co_return; });
        controller->setAdoptLogin(
            []() -> QCoro::Task<void> { co_await bindings::api::sync::syncAdoptLogin(); });
        run(controller->start(), 600000);
    }
    // Looked up through the controller on each call, because signing in switches the profile and
    // may replace the state; don't keep the reference across a sign-in.
    SyncController& sync() { return controller->state()->sync(); }
    void signIn(ServiceServer& service, const std::string& email)
    {
        service.advanceClock(61);
        const QString address = QString::fromStdString(email);
        run(sync().requestLoginCode(address), 600000);
        run(sync().login(address, QString::fromStdString(service.lastCode(email))), 600000);
        // Both must hold: an active account in the controller, and a signed-in sync controller in
        // the state that is current after the login.
        if (!controller->activeId() || !sync().signedIn())
            throw std::runtime_error("the sign-in did not switch the profile");
    }

    // Declared before the controller, so the keyring and theme exist when the constructor passes
    // them on and outlive the controller at destruction.
    std::shared_ptr<MemoryLocation> keyring = std::make_shared<MemoryLocation>();
    ThemeController theme {std::make_shared<MemorySettingsStore>()};
    std::unique_ptr<ProfileController> controller;
};

// Turns the event loop until `done`, sleeping while nothing happens.
template <class F> void waitUntil(F done)
{
    // Polls `done` every 5 ms in a nested loop, so the return can lag the event by about that
    // much. The check before exec() skips the loop when the condition already holds.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    if (!done())
        loop.exec();
}

void bench()
{
    ServiceServer service(ServiceServerOptions {true, true});
    ::setenv("TARNWICK_SERVICE_URL", service.url().c_str(), 1);
    ::setenv("TARNWICK_SERVICE_CA_FILE", service.caFile().c_str(), 1);
    initBackend();
    run(bindings::api::sync::syncSetClient("Linux", "1.0"), 600000);
    QTemporaryDir dir;
    const std::string email = "stall@example.test";

    {
        // The block closes and destroys device A before B is opened. saveServer names no device,
        // so the saves must come while A's profile is the open one.
        Device a(dir.path() + "/a");
        a.signIn(service, email);
        postPlan(service, email);
        for (int i = 0; i < kServers; ++i) {
            protocol::Server s;
            s.name = "server " + std::to_string(i);
            s.group = "fleet";
            // Splits the index over two octets so that every host differs: 1999 gives 10.1.7.207.
            s.host = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            s.port = 22;
            s.username = "deploy";
            s.auth = protocol::AuthMethod::password;
            run(bindings::api::servers::saveServer(s, protocol::Credentials {}), 600000);
        }
        run(a.sync().setup(kPassword), 600000);
        // Let any pass that setup started end first, so that the explicit pass below reports its
        // own result.
        waitUntil([&] { return !a.sync().syncing(); });
        if (!run(a.sync().syncNow(), 600000))
            throw std::runtime_error("device A's push failed");
        run(a.controller->close(), 600000);
    }

    Device b(dir.path() + "/b");
    b.signIn(service, email);
    // Work left over from the sign-in must be done before the probe starts, or it would count
    // towards the unlock.
    waitUntil([&] { return !b.sync().syncing(); });
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // Each tick measures the time since the tick before it. Ticks at 10 ms and 45 ms record a gap
    // of 35 ms, which `stall` later reports as 33 ms.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    probe.start(2);
    QElapsedTimer total;
    total.start();
    run(b.sync().unlock(kPassword), 600000);
    const qint64 unlocked = total.elapsed();
    const qint64 duringUnlock = longest;
    // Only the maximum is reset, not `last`: a gap that spans this point counts towards the pass.
    longest = 0;
    // An idle sync controller alone is not enough, since the server list may not have been
    // reloaded yet; the wait needs both.
    waitUntil([&] {
        return !b.sync().syncing() && int(b.controller->state()->servers().size()) >= kServers;
    });
    const qint64 duringPass = longest;
    // The reloads alone, once more, with the 2 000 servers in place.
    longest = 0;
    // Restarting from now keeps time spent before this call out of the first gap of the reloads.
    last = clock.nsecsElapsed();
    run(b.sync().runAfterPull(), 600000);
    const qint64 duringReloads = longest;
    // Puts back the pass's figure, which the repeated reloads overwrote, for the report below.
    longest = duringPass;
    probe.stop();
    std::printf("sync_stall_bench: unlock %lld ms, then a pass pulling %zu servers and the "
                "reloads, %lld ms in all\n",
        static_cast<long long>(unlocked), b.controller->state()->servers().size(),
        static_cast<long long>(total.elapsed()));
    // Takes the timer's own 2 ms off the gap and converts nanoseconds to milliseconds: 12,500,000
    // ns gives 10.5 ms. A tick that comes early gives 0, not a negative stall.
    const auto stall
        = [](qint64 gap) { return double(std::max<qint64>(0, gap - 2'000'000)) / 1e6; };
    std::printf("  longest GUI-thread stall: %.1f ms  (goal <= 50 ms); during the unlock %.1f ms, "
                "during the pass and the reloads %.1f ms\n",
        stall(std::max(duringUnlock, longest)), stall(duringUnlock), stall(longest));
    std::printf(
        "  the after-pull reloads alone, run again: longest stall %.1f ms\n", stall(duringReloads));
    run(b.controller->close(), 600000);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_PRODUCT_CORE_DIR, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin here, so the variable must be set before; a value already in
    // the environment wins over offscreen.
    QApplication app(argc, argv);
    try {
        bench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_stall_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
