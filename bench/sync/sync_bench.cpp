// The sync engine against the reference service over HTTPS on loopback, with the product's
// backend (Argon2id at its real cost). Each round makes a new account: device A saves 2 000
// servers and 2 000 credentials and runs its first pass (encrypt and push), device B unlocks and
// runs its first pass (pull, decrypt, store), then B runs passes with nothing to do. The unlock
// (Argon2id) is timed apart from the passes; the idle pass also counts the requests the service
// saw. Medians over the rounds.
#include "../quiet_run.h"
#include "app_api.h"
#include "bindings/core_lib.h"
#include "support/run_task.h"
#include "support/service_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::bindings;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kItems = 2000;
int g_rounds = 3; // Or the first argument.
constexpr int kIdlePasses = 9;
constexpr int kLong = 600000;

// The benchmark's tasks run in a loop that sleeps while nothing happens.
template <class T> T run(QCoro::Task<T> task, int = 0)
{
    return bench::runQuietly(std::move(task));
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Lines of the service's log that record a call to the sync API.
int serviceCalls(const std::string& log)
{
    std::ifstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.find(" /v1/") != std::string::npos;
    return n;
}

void postPlan(const test::ServiceServer& service, const std::string& email)
{
    httplib::Client client(service.url());
    client.set_ca_cert_path(service.caFile().c_str());
    const auto answer = client.Post(
        "/test/plan", "{\"email\":\"" + email + "\",\"plan_id\":\"pro\"}", "application/json");
    if (!answer || answer->status != 204)
        throw std::runtime_error("cannot set the plan");
}

struct Device {
    QString folder;
    std::optional<std::string> key {};
    void open()
    {
        QDir().mkpath(folder);
        run(api::app::openStore((folder + "/tarnwick.db").toStdString()), kLong);
        auto opened = run(api::app::openVault(key), kLong);
        if (opened.key)
            key = opened.key;
    }
};

void signIn(test::ServiceServer& service, Device& device, const std::string& email)
{
    service.advanceClock(61);
    run(api::sync::syncRequestLoginCode(email), kLong);
    run(api::sync::syncLogin(email, service.lastCode(email), "bench", "0.1.0"), kLong);
    device.open();
    run(api::sync::syncAdoptLogin(), kLong);
}

void measure()
{
    test::ServiceServer service(test::ServiceServerOptions {true, true});
    ::setenv("TARNWICK_SERVICE_URL", service.url().c_str(), 1);
    ::setenv("TARNWICK_SERVICE_CA_FILE", service.caFile().c_str(), 1);
    run(CoreLib::init(), kLong);
    run(api::sync::syncSetClient("Linux", "0.1.0"), kLong);
    QTemporaryDir dir;
    std::vector<double> push, pull, idle, setup, unlock;
    std::vector<int> idleCalls;
    for (int round = 0; round < g_rounds; ++round) {
        const std::string email = "bench" + std::to_string(round) + "@example.test";
        Device a {dir.path() + "/a" + QString::number(round)};
        Device b {dir.path() + "/b" + QString::number(round)};
        signIn(service, a, email);
        postPlan(service, email);
        for (int i = 0; i < kItems; ++i) {
            Server s;
            s.name = "server " + std::to_string(i);
            s.group = "fleet";
            s.host = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            s.port = 22;
            s.username = "deploy";
            s.auth = AuthMethod::password;
            run(api::servers::saveServer(s, Credentials {"pw-" + std::to_string(i), {}, {}}),
                kLong);
            SavedCredential c;
            c.name = "credential " + std::to_string(i);
            c.kind = CredentialKind::password;
            c.username = "user" + std::to_string(i);
            run(api::credentials::saveCredential(
                    c, CredentialSecrets {"secret-" + std::to_string(i), {}, {}}),
                kLong);
        }
        auto start = Clock::now();
        run(api::sync::syncSetup("bench-master-" + std::to_string(round)), kLong);
        setup.push_back(secondsSince(start));
        start = Clock::now();
        const SyncReport pushed = run(api::sync::syncNow(), kLong);
        push.push_back(secondsSince(start));

        signIn(service, b, email);
        start = Clock::now();
        run(api::sync::syncUnlock("bench-master-" + std::to_string(round)), kLong);
        unlock.push_back(secondsSince(start));
        start = Clock::now();
        const SyncReport pulled = run(api::sync::syncNow(), kLong);
        pull.push_back(secondsSince(start));
        run(api::sync::syncNow(), kLong); // Settles the stamp of what B wrote.
        for (int i = 0; i < kIdlePasses; ++i) {
            const int before = serviceCalls(service.logFile());
            start = Clock::now();
            const SyncReport nothing = run(api::sync::syncNow(), kLong);
            idle.push_back(secondsSince(start));
            // The service writes its log line once the answer is out.
            for (int wait = 0; wait < 500 && serviceCalls(service.logFile()) <= before; ++wait)
                ::usleep(10000);
            idleCalls.push_back(serviceCalls(service.logFile()) - before);
            if (nothing.count1 || nothing.pulled)
                std::printf(
                    "  idle pass did work: pushed %u pulled %u\n", nothing.count1, nothing.pulled);
        }
        std::printf("round %d: setup %.2f s, A push %.3f s (%u items), B unlock %.2f s, B pull "
                    "%.3f s (%u items)\n",
            round + 1, setup.back(), push.back(), pushed.count1, unlock.back(), pull.back(),
            pulled.pulled);
    }
    std::printf("\nsync_bench: %d servers + %d credentials over HTTPS on loopback, medians of %d "
                "rounds\n",
        kItems, kItems, g_rounds);
    std::printf("  device A first pass (encrypt and push): %.3f s  (goal <= 3 s)\n", median(push));
    std::printf(
        "  device B first pass (pull, decrypt, store): %.3f s  (goal <= 3 s)\n", median(pull));
    std::printf("  pass with nothing to do: %.1f ms, %d request(s)  (goal <= 50 ms, one request; "
                "median of %zu)\n",
        median(idle) * 1000, *std::max_element(idleCalls.begin(), idleCalls.end()), idle.size());
    std::printf("  apart: setup %.2f s (Argon2id MODERATE + INTERACTIVE), unlock %.2f s (Argon2id "
                "MODERATE)\n",
        median(setup), median(unlock));
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_PRODUCT_CORE_DIR, 1);
    QCoreApplication app(argc, argv);
    if (argc > 1)
        g_rounds = std::max(1, std::atoi(argv[1]));
    try {
        measure();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
