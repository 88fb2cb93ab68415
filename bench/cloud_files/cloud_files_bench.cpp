// Upload and fetch speed of a station file's content to and from the reference service over
// HTTPS on loopback, beside curl moving the same bytes to and from the same endpoints over the
// same TLS. Both sides include their set-up: each of our transfers opens its own connection, as
// each curl run does (curl pays for its process start as well). Rounds take the two in turns
// (who goes first alternates); medians are reported.
//
// The digest goes in the request's head. The station took the content's SHA-256 as it copied
// the file in (stationAdd, not timed), so our upload reads the file once, as it does in the
// program; curl is handed the digest. Our fetch hashes as it writes, syncs the file to
// disk and renames it into place; curl writes its file and stops. Each upload goes to a new id
// (the service keeps a content for good), and the page cache holds the file to send. While
// our transfer runs, the GUI thread waits in its event loop as the app's does, as this program
// waits for curl's process.
//
//   cloud_files_bench [megabytes=256] [rounds=5]
#include "../quiet_run.h"
#include "backend/core_backend.h"
#include "support/run_task.h"
#include "support/service_server.h"

#include "bindings/core_lib.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::protocol;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace api = tarnwick::bindings::api;

namespace {

constexpr const char* kEmail = "bench@example.org";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string sha256File(const std::string& path)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string out;
    static const char* const kHex = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    return out;
}

// Reads a file through, so that it is in the page cache.
void warm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "cloud_files_bench: %s\n", what.c_str());
    std::exit(1);
}

// Runs one of our transfers to its final event; stops the benchmark unless it is `done`.
double ours(CloudTransfer transfer)
{
    const auto started = Clock::now();
    auto read
        = [](bindings::Stream<StationTransferEvent> events) -> QCoro::Task<StationTransferEvent> {
        StationTransferEvent last {};
        while (auto event = co_await events.next())
            last = *event;
        co_return last;
    };
    const StationTransferEvent last = bench::runQuietly(read(std::move(transfer.events)));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (last.kind != StationTransferKind::done)
        fail("our transfer ended as " + std::to_string(static_cast<int>(last.kind)) + ": "
            + last.message);
    return seconds;
}

double curl(const std::string& arguments)
{
    const std::string command = "curl -sS --fail " + arguments;
    const auto started = Clock::now();
    if (std::system(command.c_str()) != 0)
        fail("curl failed: " + command);
    return std::chrono::duration<double>(Clock::now() - started).count();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int64_t size = int64_t {megabytes} * 1024 * 1024;

    test::ServiceServer service(test::ServiceServerOptions {true, true});
    ::setenv("TARNWICK_SERVICE_URL", service.url().c_str(), 1);
    ::setenv("TARNWICK_SERVICE_CA_FILE", service.caFile().c_str(), 1);
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();

    // This device: a profile signed in to the account, with its station.
    test::run(bindings::CoreLib::init());
    fs::create_directories(root + "/profile");
    test::run(api::app::openStore(root + "/profile/tarnwick.db"));
    test::run(api::app::openVault(std::nullopt));
    test::run(api::sync::syncSetClient("Linux 12", "0.1.0"));
    test::run(api::sync::syncRequestLoginCode(kEmail));
    test::run(api::sync::syncLogin(kEmail, service.lastCode(kEmail), "bench", "0.1.0"));
    test::run(api::sync::syncAdoptLogin());
    test::run(api::cloud::openStation(root + "/profile/files"));

    // curl's sign-in: a second device of the same account, its token in a header file.
    httplib::Client client(service.url());
    client.set_ca_cert_path(service.caFile().c_str());
    service.advanceClock(61);
    client.Post("/v1/auth/code", nlohmann::json({{"email", kEmail}}).dump(), "application/json");
    const auto login = client.Post("/v1/auth/login",
        nlohmann::json(
            {{"email", kEmail}, {"code", service.lastCode(kEmail)},
                {"device", {{"name", "curl"}, {"platform", "Linux"}, {"app_version", "0"}}}})
            .dump(),
        "application/json");
    if (!login || login->status != 200)
        fail("curl's sign-in failed");
    const std::string token = nlohmann::json::parse(login->body)["token"];
    // No limits on this account's space or file size.
    client.Post("/test/plan",
        nlohmann::json({{"email", kEmail}, {"plan_id", "pro"},
                           {"limits", {{"storage_total", 0}, {"file_limit", 0}}}})
            .dump(),
        "application/json");

    const std::string source = root + "/source.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(1 << 17);
        for (int64_t written = 0; written < size;
             written += static_cast<int64_t>(block.size() * sizeof(uint64_t))) {
            for (auto& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
        }
    }
    fs::resize_file(source, static_cast<uintmax_t>(size));
    const std::string digest = sha256File(source);
    const std::string headers = root + "/headers";
    std::ofstream(headers) << "Authorization: Bearer " << token << "\n"
                           << "X-Content-SHA256: " << digest << "\n"
                           << "Content-Type: application/octet-stream\n";
    const std::string common = "--cacert '" + service.caFile() + "' -H @'" + headers + "' ";
    const std::string received = root + "/received.bin";

    std::vector<double> ourUp, curlUp, ourDown, curlDown;
    const auto& backend = CoreBackend::instance();
    for (int round = 0; round < rounds; ++round) {
        // A fresh station id for our upload; the source in the page cache for both.
        const StationAdded added = test::run(backend.stationAdd(source), 600000);
        const std::string id = added.files.at(0).id;
        const std::string curlId = "curl-" + std::to_string(round);
        const auto ourUpload = [&] {
            ::sync();
            warm(root + "/profile/files/content/" + id);
            ourUp.push_back(ours(backend.syncUploadFile(id)));
        };
        const auto curlUpload = [&] {
            ::sync();
            warm(source);
            curlUp.push_back(curl(common + "-T '" + source + "' -o /dev/null '" + service.url()
                + "/v1/files/" + curlId + "'"));
        };
        const auto ourFetch = [&] {
            test::run(api::cloud::stationRemove(id));
            ::sync();
            ourDown.push_back(ours(backend.syncFetchFile(id)));
        };
        const auto curlFetch = [&] {
            fs::remove(received);
            ::sync();
            curlDown.push_back(curl(
                common + "-o '" + received + "' '" + service.url() + "/v1/files/" + curlId + "'"));
        };
        if (round % 2 == 0) {
            ourUpload();
            curlUpload();
            ourFetch();
            curlFetch();
        } else {
            curlUpload();
            ourUpload();
            curlFetch();
            ourFetch();
        }
        if (sha256File(received) != digest)
            fail("curl fetched other bytes");
        test::run(api::cloud::stationRemove(id));
    }

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    const auto line
        = [&](const char* what, const std::vector<double>& us, const std::vector<double>& them) {
              const double a = median(us);
              const double b = median(them);
              std::printf(
                  "%-7s ours %7.3f s (%7.1f MiB/s)   curl %7.3f s (%7.1f MiB/s)   ours/curl speed "
                  "%.2fx\n",
                  what, a, mib / a, b, mib / b, b / a);
          };
    std::printf("cloud file transfers, %d MiB over HTTPS on loopback, %d rounds, medians\n",
        megabytes, rounds);
    line("upload", ourUp, curlUp);
    line("fetch", ourDown, curlDown);
    return 0;
}
