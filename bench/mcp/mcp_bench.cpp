// What the local MCP service adds to a command: `run_command "true"` through the MCP SDK's own
// client (tests/mcp_client) and through a plain keep-alive HTTP client, beside the same exec
// through the bridge on the same attached connection, in alternating rounds (medians); then the
// tools/list round trip, and the spread of run_command with 16 calls in flight.
//
//   mcp_bench [rounds=5] [calls per round=40] [calls per parallel loop=20]
#include "backend/core_backend.h"
#include "bindings/core_lib.h"
#include "support/child_process.h"
#include "support/run_task.h"
#include "support/sshd_server.h"

#include <QCoreApplication>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::bindings;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Sets up a throwaway store, an SSH server and the MCP service in one process, then times the same
// trivial command along three paths over a single connection. That connection is opened once with
// the saved key and attached to the service under the server's id, so what differs between the
// paths is the way to it, not the SSH login. The event stream delivers the service's address,
// which both clients need before a call can be made. This callback answers an authentication
// challenge with nothing, so the key alone must be enough. Failed calls end the process instead of
// entering the figures.
QCoro::Task<std::optional<std::vector<std::string>>> noAnswers(protocol::AuthChallenge)
{
    co_return std::nullopt;
}

// Handed to mcpStart as its connect callback. It opens nothing and only returns a message, so the
// calls depend on mcpAttach having been made before them.
QCoro::Task<std::string> refuseConnects(int64_t, bool)
{
    co_return std::string("the bench attaches its connection beforehand");
}

// Picks the nearest ranked value, without averaging neighbours. For 200 values, 0.5 gives index
// 100 and 0.99 gives 0.99 * 199 + 0.5 = 197.51, cut to 197. v is a copy, so sorting leaves the
// caller's order alone; it must hold at least one value.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// One run of the SDK client; the step's result.
json client(const std::string& dir, const std::string& url, const std::vector<std::string>& secrets,
    const json& step)
{
    // Numbers the runs, so each gets its own input, output and log file and a failed run's
    // messages are not mixed with an earlier one's.
    static int counter = 0;
    const std::string base = dir + "/client-" + std::to_string(++counter);
    test::writeFile(
        base + ".json", json {{"url", url}, {"tokens", secrets}, {"steps", {step}}}.dump());
    const int status
        = test::runProgram({test::findProgram("node"),
                               std::string(TARNWICK_SOURCE_DIR) + "/tests/mcp_client/mcp_call.mjs",
                               base + ".json", base + ".out"},
            base + ".log");
    // Parsing with exceptions off turns broken output into a discarded value, so it is reported
    // below together with the client's log instead of throwing here.
    const json out = json::parse(test::readFile(base + ".out"), nullptr, false);
    if (status != 0 || out.is_discarded() || !out.contains("results")
        || !out["results"][0].is_array()) {
        std::fprintf(stderr, "client failed (%d): %s\n%s\n", status,
            test::readFile(base + ".out").c_str(), test::readFile(base + ".log").c_str());
        // _Exit runs no destructors and need not flush streams, so the lines already printed to
        // stdout are flushed by hand.
        std::fflush(stdout);
        std::_Exit(1);
    }
    return out["results"][0];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 40;
    const int parallelCalls = argc > 3 ? std::atoi(argv[3]) : 20;

    std::string why;
    // `why` stays empty when only node is missing, which is how the message below tells the two
    // cases apart. A skipped run returns 0 and so does not count as a failure.
    if (!test::SshdServer::available(&why) || test::findProgram("node").empty()) {
        std::printf("skipped: %s\n", why.empty() ? "node is not installed" : why.c_str());
        return 0;
    }
    test::run(bindings::CoreLib::init());
    const std::string dir = test::makeTempDir("mcp-bench");
    test::run(api::app::openStore(dir + "/tarnwick.db"));
    test::run(api::app::openVault(std::nullopt));

    test::SshdServer sshd;
    sshd.start();
    protocol::Server s;
    s.name = "bench";
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = test::SshdServer::currentUser();
    s.auth = protocol::AuthMethod::key;
    protocol::Credentials c;
    c.privateKey = sshd.userKey().privateKey;
    const protocol::Server server = test::run(api::servers::saveServer(s, c));
    // Stored for the same host and port as the server saved above, before connect is called,
    // because nobody is there to confirm an unknown host key.
    test::run(api::ssh::trustHostKey("127.0.0.1", sshd.port(),
        protocol::HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));

    // Both are written by the listener's callbacks through references, so they must outlive the
    // subscription, which is cancelled before main returns.
    std::string url;
    bool ended = false;
    auto events = CoreBackend::instance().mcpStart(&refuseConnects, 0);
    // An error and a normal end both set `ended`, so the wait at shutdown finishes either way.
    auto subscription = std::move(events).listen(
        &app,
        [&](protocol::McpEvent e) {
            if (e.kind == protocol::McpEventKind::started)
                url = e.detail;
        },
        [&](std::exception_ptr) { ended = true; }, [&] { ended = true; });
    test::spinUntil([&] { return !url.empty(); });
    protocol::McpTokenInput input;
    input.name = "bench";
    input.allServers = true;
    input.mode = protocol::AiExecMode::all;
    // One token for the rounds; four for 16 calls in flight (at most 4 per token).
    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i)
        tokens.push_back(test::run(api::mcp::mcpCreateToken(input)).secret);
    const std::vector<std::string> one = {tokens[0]};
    // The same connection object serves the direct calls below and, once attached, the service.
    auto connection = test::run(CoreBackend::instance().connect(server.id, &noAnswers));
    CoreBackend::instance().mcpAttach(server.id, connection);

    const json runTrue = {{"server", server.id}, {"command", "true"}};
    // Warm both paths once.
    test::run(connection->runCommand("true", std::chrono::seconds(10)));
    // The returned times are dropped; this run only takes first-use costs out of the measured
    // rounds.
    client(dir, url, one,
        {{"op", "time"}, {"name", "run_command"}, {"arguments", runTrue}, {"count", 3}});

    // The same call from a plain keep-alive HTTP client: the service without the SDK.
    const int port = std::stoi(url.substr(17));
    httplib::Client raw("127.0.0.1", port);
    // Without this, small requests could be held back by the socket's send coalescing, and the
    // wait would count as service time.
    raw.set_tcp_nodelay(true);
    raw.set_keep_alive(true);
    httplib::Headers headers = {{"Authorization", "Bearer " + tokens[0]}};
    const auto init = raw.Post("/mcp", headers,
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
        "application/json");
    // The session id from the initialize reply goes with each later request, since timeRaw sends
    // this same header list.
    headers.emplace("Mcp-Session-Id", init ? init->get_header_value("Mcp-Session-Id") : "");
    const std::string rawCall = json {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
        {"params", {{"name", "run_command"}, {"arguments", runTrue}}}}
                                    .dump();
    // Returns milliseconds for one request, including the check of the reply. The mere presence of
    // an "isError" field counts as failure, whatever its value, because a quickly refused call
    // would otherwise pull the median down.
    const auto timeRaw = [&](const std::string& body) {
        const auto t0 = Clock::now();
        const auto r = raw.Post("/mcp", headers, body, "application/json");
        if (!r || r->status != 200 || r->body.find("\"isError\"") != std::string::npos) {
            std::fprintf(stderr, "raw call failed\n");
            std::_Exit(1);
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };

    std::vector<double> bridge;
    std::vector<double> direct;
    std::vector<double> mcp;
    // Direct and plain HTTP calls alternate one by one, and the SDK client runs once per round, so
    // a slow spell of the machine touches all three series. The SDK times come from the client's
    // results, not from a clock around the node process.
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            test::run(connection->runCommand("true", std::chrono::seconds(10)));
            bridge.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            direct.push_back(timeRaw(rawCall));
        }
        for (const auto& t : client(dir, url, one,
                 {{"op", "time"}, {"name", "run_command"}, {"arguments", runTrue},
                     {"count", calls}}))
            mcp.push_back(t.get<double>());
    }
    const double b = percentile(bridge, 0.5);
    const double m = percentile(mcp, 0.5);
    std::printf(
        "run_command \"true\", %d rounds of %d calls each, in turns (median ms):\n", rounds, calls);
    std::printf("  bridge (SshConnection.runCommand)   %7.3f\n", b);
    std::printf("  plain HTTP client (tools/call)      %7.3f\n", percentile(direct, 0.5));
    std::printf("  MCP SDK client (tools/call)         %7.3f\n", m);
    // A difference of two medians, not a median of differences: 4.6 against 4.0 prints 0.600.
    // Noise can make it negative.
    std::printf("  added by the service                %7.3f\n", percentile(direct, 0.5) - b);
    std::printf("  added by the service and the SDK    %7.3f\n", m - b);
    // As many calls as all rounds together, 200 by default, so that p99 is the third largest value
    // and not simply the maximum.
    std::vector<double> rawList;
    const std::string listBody = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})";
    for (int i = 0; i < calls * rounds; ++i)
        rawList.push_back(timeRaw(listBody));
    std::printf("tools/list round trip, plain HTTP client: median %.3f ms, p99 %.3f ms\n",
        percentile(rawList, 0.5), percentile(rawList, 0.99));

    std::vector<double> list;
    for (const auto& t : client(dir, url, one, {{"op", "time"}, {"count", calls * rounds}}))
        list.push_back(t.get<double>());
    std::printf("tools/list round trip, SDK client: median %.3f ms, p99 %.3f ms\n",
        percentile(list, 0.5), percentile(list, 0.99));

    // Gets all four tokens, because one alone would not be allowed 16 calls at a time. The line
    // below prints the number of times that came back.
    std::vector<double> wide;
    for (const auto& t : client(dir, url, tokens,
             {{"op", "timeParallel"}, {"width", 16}, {"count", parallelCalls},
                 {"name", "run_command"}, {"arguments", runTrue}}))
        wide.push_back(t.get<double>());
    std::printf(
        "run_command \"true\", 16 calls in flight (%zu calls): median %.3f ms, p99 %.3f ms\n",
        wide.size(), percentile(wide, 0.5), percentile(wide, 0.99));

    // The service is stopped first and its event stream given up to 20 seconds to end, while the
    // connection it was handed is still open. Only then are the connection and the folder with the
    // store and the client files removed.
    api::mcp::mcpStop();
    test::spinUntil([&] { return ended; }, 20000);
    subscription.cancel();
    test::run(connection->disconnect());
    connection.reset();
    test::removeTree(dir);
    return 0;
}
