// The program itself: its flags, the refusal of test mode off loopback, the error shape of
// answers it did not word itself, the size of its request pool, and what its log holds.
#include "service_api.h"

#include "service_options.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

namespace tarnwick::test {
namespace {

TEST(ServiceProgram, TestModeIsRefusedUnlessEveryListenAddressIsLoopback)
{
    const std::string dir = makeTempDir("tarnwick-service-flags");
    struct Case {
        std::vector<std::string> listen;
        bool refused;
    };
    const Case cases[] = {
        {{"0.0.0.0:0"}, true},
        {{"[::]:0"}, true},
        {{"127.0.0.1:0", "0.0.0.0:0"}, true},
        {{"192.168.1.10:0"}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv {
            TARNWICK_SERVICE_PROGRAM, "--data", dir + "/data", "--test-mode"};
        for (const auto& l : c.listen)
            argv.insert(argv.end(), {"--listen", l});
        const int status = runProgram(argv, dir + "/out.log");
        EXPECT_EQ(status, 2) << c.listen.back();
        EXPECT_NE(readFile(dir + "/out.log").find("test-mode is refused"), std::string::npos)
            << readFile(dir + "/out.log");
    }
    // Names are refused too: only literals say for sure where a socket listens.
    EXPECT_EQ(runProgram({TARNWICK_SERVICE_PROGRAM, "--listen", "localhost:0", "--test-mode"},
                  dir + "/out.log"),
        2);
    EXPECT_EQ(runProgram({TARNWICK_SERVICE_PROGRAM, "--bogus"}, dir + "/out.log"), 2);
    removeTree(dir);
}

TEST(ServiceProgram, ASecondServiceIsRefusedWhereOneRuns)
{
    // Two services on one address would answer in turn, and two on one data folder would keep
    // one database with different keys: the second refuses to start and says why.
    ServiceServer first;
    ServiceApi api(first);
    ASSERT_EQ(api.post("/v1/auth/code", {{"email", "one@example.org"}}).status, 204);
    const std::string dir = makeTempDir("tarnwick-service-second");
    struct Case {
        const char* what;
        std::string listen;
        std::string data;
        std::string why;
    };
    const Case cases[] = {
        {"address", "127.0.0.1:" + std::to_string(first.port()), dir + "/data",
            "cannot listen on 127.0.0.1:" + std::to_string(first.port())
                + ": the address is in use"},
        {"data folder", "127.0.0.1:0", first.dataDir(),
            "the data folder " + first.dataDir() + " is in use by another tarnwick-service"},
    };
    for (const auto& c : cases) {
        // Bounded: a second service that did start is ended after 30 s (status 124).
        const int status = runProgram({"timeout", "30", TARNWICK_SERVICE_PROGRAM, "--listen",
                                          c.listen, "--data", c.data, "--test-mode"},
            dir + "/out.log");
        const std::string output = readFile(dir + "/out.log");
        EXPECT_EQ(status, 1) << c.what << "\n" << output;
        EXPECT_NE(output.find(c.why), std::string::npos) << c.what << "\n" << output;
    }
    // The first goes on as it was, with its own data.
    EXPECT_FALSE(first.lastCode("one@example.org").empty());
    EXPECT_NE(readFile(first.dataDir() + "/service.lock").find(std::to_string(first.pid())),
        std::string::npos);
    removeTree(dir);
}

TEST(ServiceProgram, TheProviderAddressesMustBeHttpsOrLoopback)
{
    using tarnwick::service::parseServiceOptions;
    struct Case {
        std::string url;
        bool taken;
    };
    const Case cases[] = {
        {"https://id.example.org/auth/keys", true},
        {"http://127.0.0.1:8080/auth/keys", true},
        {"http://127.5.0.1/keys", true},
        {"http://[::1]:9/keys", true},
        {"http://id.example.org/auth/keys", false},
        {"http://localhost:8080/keys", false},
        {"http://127.0.0.1.example.org/keys", false},
        {"http://10.0.0.1/keys", false},
        {"ftp://127.0.0.1/keys", false},
        {"https://", false},
    };
    for (const auto& c : cases)
        for (const char* flag : {"--apple-keys-url", "--apple-authorize-url"}) {
            bool taken = true;
            try {
                parseServiceOptions({"--apple-client-id", "net.example", flag, c.url});
            } catch (const std::invalid_argument&) {
                taken = false;
            }
            EXPECT_EQ(taken, c.taken) << flag << " " << c.url;
        }
    const auto defaults = parseServiceOptions({"--apple-client-id", "net.example"});
    EXPECT_EQ(defaults.appleAuthorizeUrl, "https://appleid.apple.com/auth/authorize");
    EXPECT_EQ(defaults.appleKeysUrl, "https://appleid.apple.com/auth/keys");
    EXPECT_EQ(defaults.appleIssuer, "https://appleid.apple.com");
}

TEST(ServiceProgram, TestRoutesExistOnlyInTestMode)
{
    ServiceApi plain(ServiceServer::shared({.https = false, .testMode = false}));
    for (const char* path : {"/test/outbox", "/test/reset", "/test/clock"}) {
        const auto answer = plain.post(path, nlohmann::json::object());
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_EQ(answer.error(), "not_found") << path;
    }
    ServiceApi testing(ServiceServer::shared());
    EXPECT_EQ(testing.get("/test/outbox").status, 200);
}

TEST(ServiceProgram, EveryErrorHasTheErrorShape)
{
    auto& server = ServiceServer::shared();
    ServiceApi api(server);
    const auto unknown = api.get("/v1/nothing-here");
    EXPECT_EQ(unknown.status, 404);
    ASSERT_TRUE(unknown.body.is_object()) << unknown.text;
    EXPECT_EQ(unknown.error(), "not_found");
    EXPECT_TRUE(unknown.body["error"]["message"].is_string());

    // Past the body limit (8 MiB).
    const auto big
        = api.postRaw("/v1/auth/code", std::string(8 * 1024 * 1024 + 1, ' '), "application/json");
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.error(), "too_large");

    const auto noToken = api.get("/v1/account");
    EXPECT_EQ(noToken.status, 401);
    EXPECT_EQ(noToken.body,
        (nlohmann::json {{"error", {{"code", "unauthorized"}, {"message", "Sign in first."}}}}));
}

TEST(ServiceProgram, HeldConnectionsDoNotStarveOtherCalls)
{
    // Each connection holds a thread of the request pool while it lasts: a kept-alive one for up
    // to 5 s idle, a streamed answer as long as it streams. Two dozen of them from one client
    // (which holds at most 16) leave room for another client's call, answered long before a
    // held connection lets its thread go.
    auto& server = ServiceServer::shared();
    std::vector<std::unique_ptr<httplib::Client>> held;
    for (int i = 0; i < 24; ++i) {
        auto client = std::make_unique<httplib::Client>(server.url());
        client->set_keep_alive(true);
        auto answer = client->Get("/test/outbox?to=nobody%40example.org");
        ASSERT_TRUE(answer) << i;
        held.push_back(std::move(client));
    }
    httplib::Client other(server.url());
    other.set_read_timeout(4);
    other.set_socket_options([](socket_t sock) {
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        ::bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from);
    });
    const auto answer = other.Get("/test/outbox?to=nobody%40example.org");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
}

TEST(ServiceProgram, StopsPromptlyWithConnectionsOpen)
{
    // An idle kept-alive connection must not hold the service past its stop: the fixture would
    // wait 5 s per test binary and then kill it.
    auto server = std::make_unique<ServiceServer>();
    httplib::Client held(server->url());
    held.set_keep_alive(true);
    ASSERT_TRUE(held.Get("/test/outbox"));
    const auto started = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

TEST(ServiceProgram, StopsWhenTheTestThatStartedItDies)
{
    // A test binary that crashes or is killed must not leave its service running.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        close(report[0]);
        auto* server = new ServiceServer(); // Never stopped: the process dies first.
        const pid_t service = server->pid();
        const std::string dir = server->dataDir().substr(0, server->dataDir().rfind('/'));
        (void)!write(report[1], &service, sizeof service);
        (void)!write(report[1], dir.data(), dir.size());
        kill(getpid(), SIGKILL);
    }
    close(report[1]);
    pid_t service = -1;
    ASSERT_EQ(read(report[0], &service, sizeof service), static_cast<ssize_t>(sizeof service));
    std::string dir;
    char chunk[256];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
        dir.append(chunk, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(tester, &status, 0);
    ASSERT_GT(service, 0);
    // Gone, or a zombie waiting for init to reap it.
    const auto alive = [service] {
        const std::string stat = readFile("/proc/" + std::to_string(service) + "/stat");
        const auto close = stat.rfind(')');
        return !stat.empty() && close != std::string::npos && stat.substr(close + 2, 1) != "Z";
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool stopped = !alive();
    if (!stopped)
        kill(service, SIGKILL);
    EXPECT_TRUE(stopped);
    if (dir.rfind("/tmp", 0) == 0 || dir.find("tarnwick-service") != std::string::npos)
        removeTree(dir);
}

TEST(ServiceProgram, TestModeStartsOnAnyLoopbackAddress)
{
    const std::string dir = makeTempDir("tarnwick-service-loopback");
    ChildProcess service;
    service.start({TARNWICK_SERVICE_PROGRAM, "--listen", "127.0.0.2:0", "--port-file",
                      dir + "/port", "--data", dir + "/data", "--test-mode"},
        dir + "/out.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(dir + "/port").empty() && service.running()
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string port = readFile(dir + "/port");
    ASSERT_FALSE(port.empty()) << readFile(dir + "/out.log");
    httplib::Client client("127.0.0.2", std::stoi(port));
    const auto answer = client.Get("/test/outbox");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    service.stop();
    removeTree(dir);
}

TEST(ServiceProgram, TheLogHoldsNoSecretsQueriesOrBodies)
{
    auto& server = ServiceServer::shared({.https = true});
    server.reset();
    ServiceApi api(server);
    const auto login = api.signIn("secret.keeper@example.org");
    const std::string token = login["token"];
    ASSERT_EQ(api.get("/v1/account", token).status, 200);
    server.advanceClock(60);
    ASSERT_EQ(
        api.post("/v1/account/confirm-code", {{"action", "deleteAccount"}}, token).status, 204);
    const std::string deleteCode = server.lastCode("secret.keeper@example.org", "deleteAccount");
    const auto start = api.post("/v1/auth/apple/start", nlohmann::json::object());
    ASSERT_EQ(start.status, 200);
    const std::string session = start.body["session"];
    const std::string url = start.body["url"];
    const std::string state = url.substr(url.find("state=") + 6);
    httplib::Client browser(server.url());
    browser.set_ca_cert_path(server.caFile().c_str());
    auto back = browser.Get("/test/apple/authorize?state=" + state + "&sub=s1&auto=1");
    ASSERT_TRUE(back);
    const std::string ticket = back->get_header_value("Location").substr(24);
    ASSERT_EQ(api.post("/v1/auth/apple/finish",
                     {{"ticket", ticket}, {"session", session}, {"device", ServiceApi::device()}})
                  .status,
        200);
    // A token in a path, as a careless client might send it.
    api.get("/v1/" + token);
    ASSERT_EQ(api.del("/v1/account", {{"code", deleteCode}}, token).status, 204);

    const std::string log = readFile(server.logFile());
    ASSERT_NE(log.find("POST /v1/auth/login 200"), std::string::npos) << log;
    for (const std::string& secret :
        {token.substr(4), deleteCode, session, ticket, state, std::string("secret.keeper"),
            std::string("Bearer"), std::string("Authorization"), std::string("?")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    EXPECT_FALSE(std::regex_search(log, std::regex("tws_[A-Za-z0-9_-]{10}")));
}

} // namespace
} // namespace tarnwick::test
