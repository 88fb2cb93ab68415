// Feeds arbitrary bodies to the reference service's readers of JSON requests, through its own
// routes: a service in this process (test mode, a data folder of its own) on a loopback port,
// with one signed-in account whose token every request carries. The input's first byte picks
// the route, the rest is the body. The service must answer every one (any status but a 500),
// and the shared JSON reader must refuse a text only for nesting deeper than its bound.
#include "net/json_reader.h"
#include "service.h"
#include "service_options.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using tarnwick::service::Service;
using tarnwick::service::ServiceOptions;

struct Route {
    const char* method;
    const char* path;
};

constexpr Route kRoutes[] = {{"POST", "/v1/auth/code"}, {"POST", "/v1/auth/login"},
    {"PUT", "/v1/vault"}, {"POST", "/v1/vault/rekey"}, {"POST", "/v1/vault/rekey/part"},
    {"PUT", "/v1/vault/recovery"}, {"POST", "/v1/vault/reset"}, {"POST", "/v1/items/batch"},
    {"PUT", "/v1/scope/notes"}, {"PUT", "/v1/scope/servers"}, {"PUT", "/v1/agents/rules"},
    {"POST", "/v1/agents"}, {"POST", "/v1/ai/chat/completions"},
    {"POST", "/v1/account/confirm-code"}, {"POST", "/v1/auth/apple/finish"},
    {"POST", "/v1/auth/apple/link"}, {"POST", "/v1/auth/apple/create"},
    {"PATCH", "/v1/devices/00000000-0000-4000-8000-000000000000"}};

struct Fixture {
    std::string dir;
    std::unique_ptr<Service> service;
    std::thread runner;
    std::unique_ptr<httplib::Client> client;
    std::string token;
    uint64_t runs = 0;

    Fixture()
    {
        char pattern[] = "/tmp/fuzz-service-XXXXXX";
        dir = ::mkdtemp(pattern);
        ServiceOptions options;
        options.listen = {{"127.0.0.1", 0}};
        options.dataDir = dir;
        options.outbox = dir + "/outbox.jsonl";
        options.logFile = dir + "/service.log";
        options.testMode = true;
        options.threads = 4;
        service = std::make_unique<Service>(options);
        service->bind();
        runner = std::thread([this] { service->run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", service->ports().front());
        client->set_read_timeout(20);
        const std::string email = R"({"email":"fuzz@example.org"})";
        client->Post("/v1/auth/code", email, "application/json");
        const auto outbox = client->Get("/test/outbox?to=fuzz@example.org");
        const auto mails = nlohmann::json::parse(outbox->body);
        const nlohmann::json login = {{"email", "fuzz@example.org"}, {"code", mails.back()["code"]},
            {"device", {{"name", "fuzz"}, {"platform", "Linux"}, {"app_version", "1"}}}};
        const auto answer = client->Post("/v1/auth/login", login.dump(), "application/json");
        token = nlohmann::json::parse(answer->body)["token"];
    }
};

Fixture& fixture()
{
    static Fixture* instance = new Fixture; // Lives as long as the process.
    return *instance;
}

// How deep a parsed value nests, without recursion.
int depthOf(const nlohmann::json& value)
{
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> open {{&value, 0}};
    while (!open.empty()) {
        const auto [at, depth] = open.back();
        open.pop_back();
        if (!at->is_structured())
            continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *at)
            open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The reader refuses only what nests too deep, and reads the rest as the parser does.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    const auto bounded = tarnwick::net::parseJson(body);
    if (!parsed.is_discarded()
        && (depthOf(parsed) <= tarnwick::net::kMaxJsonDepth) != !bounded.is_discarded())
        std::abort();
    if (!bounded.is_discarded() && bounded != parsed)
        std::abort();

    auto& f = fixture();
    // The session's call limit is a minute's: keep moving the clock past it.
    if (++f.runs % 400 == 0)
        f.client->Post("/test/clock", R"({"advance":61})", "application/json");
    const Route& route = kRoutes[data[0] % std::size(kRoutes)];
    httplib::Request request;
    request.method = route.method;
    request.path = route.path;
    request.body = body;
    request.set_header("Content-Type", "application/json");
    request.set_header("Authorization", "Bearer " + f.token);
    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (!f.client->send(request, response, error) || response.status >= 500)
        std::abort();
    return 0;
}
