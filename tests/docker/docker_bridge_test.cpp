// Docker and host metrics the way the app uses them: through the bridge to the real backend
// library, over a connection to a server saved in a real profile database.
#include "bindings/call_support.h"
#include "store/store_fixture.h"
#include "support/sshd_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::test {

namespace {

using namespace tarnwick::bindings;

class DockerBridgeTest : public StoreTest { };

QCoro::Task<std::optional<std::vector<std::string>>> noAnswers(AuthChallenge)
{
    co_return std::nullopt;
}

TEST_F(DockerBridgeTest, ContainersLogsAndMetricsOverOneConnection)
{
    std::string why;
    if (!SshdServer::available(&why))
        GTEST_SKIP() << why;
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    SshdServer sshd;
    sshd.start("SetEnv PATH=" + std::string(source ? source : ".")
        + "/tests/docker/fake_bin:/usr/bin:/bin");
    Server server = newServer("docker host", "127.0.0.1", AuthMethod::key);
    server.port = sshd.port();
    server.username = SshdServer::currentUser();
    Credentials credentials;
    credentials.privateKey = sshd.userKey().privateKey;
    const Server saved = save(server, credentials);
    run(api::ssh::trustHostKey(
        "127.0.0.1", sshd.port(), HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), ""}));
    const auto connection = run(api::ssh::connect(saved.id, &noAnswers), 60000);

    const auto containers = run(connection->dockerContainers(server.username), 60000);
    ASSERT_EQ(containers.size(), 4u);
    EXPECT_EQ(containers[0].name, "web");
    EXPECT_EQ(api::docker::dockerShellCommand("web"),
        "docker exec -it 'web' sh -c 'command -v bash >/dev/null 2>&1 && exec bash || exec sh'");
    EXPECT_THROW(api::docker::dockerShellCommand("web'; id; '"), BackendError);

    // The whole log, read to its end.
    const auto log = run(connection->dockerLogs(containers[0].id, std::nullopt, false), 60000);
    auto events = log->events();
    std::string text;
    bool ended = false;
    run(
        [&]() -> QCoro::Task<void> {
            while (auto event = co_await events.next()) {
                if (event->kind == LogEventKind::ended)
                    ended = true;
                else
                    text.append(event->data.begin(), event->data.end());
            }
        }(),
        60000);
    log->stop();
    EXPECT_TRUE(ended);
    EXPECT_NE(text.find("10:04:00Z GET /health 200"), std::string::npos) << text;

    const auto sampler = MetricsSampler::create();
    const auto first = run(connection->sampleMetrics(sampler), 60000);
    EXPECT_FALSE(first.cpuPercent.has_value());
    EXPECT_GT(first.cores, 0u);
    EXPECT_GT(first.memTotal, 0);

    run(connection->disconnect());
}

} // namespace

} // namespace tarnwick::test
