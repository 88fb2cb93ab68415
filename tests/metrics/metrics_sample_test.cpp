// Sampling this machine over a real sshd: one command per sample, rates from the second on.
#include "metrics/metrics_sampler.h"
#include "support/sshd_connection.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarnwick;
using namespace tarnwick::core;

TEST(MetricsSample, SecondSampleOverSshHasRates)
{
    if (const auto why = test::SshdConnection::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    test::SshdConnection sshd;
    MetricsSampler sampler;

    const auto first = sampler.sample(sshd.connection());
    EXPECT_FALSE(first.cpuPercent);
    EXPECT_FALSE(first.netDown);
    EXPECT_GT(first.cores, 0u);
    EXPECT_GT(first.memTotal, 0);
    EXPECT_GT(first.memUsed, 0);
    EXPECT_LE(first.swapUsed, first.swapTotal);
    EXPECT_GT(first.uptime, 0);
    EXPECT_FALSE(first.disks.empty());
    EXPECT_FALSE(first.processes.empty());
    EXPECT_TRUE(first.specs.kernel);
    EXPECT_TRUE(first.specs.arch);

    // The sampling command itself is left out. Another sampler running beside this test (a
    // monitor test, another build's run) is a process like any other and may be listed, so a
    // leak of our own shows as a "ps --sid" in every sample, never just in one.
    const auto listsASampler = [](const protocol::MetricsSample& sample) {
        for (const auto& p : sample.processes)
            if (p.command.find("ps --sid") != std::string::npos)
                return true;
        return false;
    };
    bool clean = !listsASampler(first);
    for (int i = 0; i < 4 && !clean; ++i)
        clean = !listsASampler(sampler.sample(sshd.connection()));
    EXPECT_TRUE(clean) << "every sample listed its own ps";

    // Rates need the counters to move on between samples; sample until they have.
    std::optional<protocol::MetricsSample> later;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        later = sampler.sample(sshd.connection());
    } while (!(later->cpuPercent && later->netDown) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(later->cpuPercent);
    EXPECT_GE(*later->cpuPercent, 0.0);
    EXPECT_LE(*later->cpuPercent, 100.0);
    ASSERT_TRUE(later->netDown);
    ASSERT_TRUE(later->netUp);
    EXPECT_GE(*later->netDown, 0.0);
}
