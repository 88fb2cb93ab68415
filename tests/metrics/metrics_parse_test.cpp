// Reading a sample from recorded output of a server without swap and with several disks.
#include "bridge/core_error.h"
#include "metrics/metrics_sampler.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::core;

namespace {

std::string recorded(const std::string& name)
{
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    const std::string text
        = test::readFile(std::string(source ? source : ".") + "/tests/metrics/recorded/" + name);
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

} // namespace

TEST(MetricsParse, FirstSampleHasFiguresButNoRates)
{
    MetricsSampler::Counters counters;
    const auto s = MetricsSampler::parse(recorded("no_swap_first.txt"), std::nullopt, counters);
    EXPECT_FALSE(s.cpuPercent);
    EXPECT_FALSE(s.netDown);
    EXPECT_FALSE(s.netUp);
    EXPECT_EQ(s.cores, 8u);
    EXPECT_DOUBLE_EQ(s.load1, 9.21);
    EXPECT_DOUBLE_EQ(s.load5, 13.26);
    EXPECT_DOUBLE_EQ(s.load15, 12.25);
    EXPECT_EQ(s.memTotal, 24682084LL * 1024);
    EXPECT_EQ(s.memUsed, (24682084LL - 23490572LL) * 1024);
    EXPECT_EQ(s.swapTotal, 0);
    EXPECT_EQ(s.swapUsed, 0);
    EXPECT_EQ(s.uptime, 2809);

    ASSERT_EQ(s.disks.size(), 4u);
    EXPECT_EQ(s.disks[0].source, "/dev/nvme0n1p2");
    EXPECT_EQ(s.disks[0].mount, "/");
    EXPECT_EQ(s.disks[0].total, 502392610816LL);
    EXPECT_EQ(s.disks[0].used, 118230884352LL);
    EXPECT_EQ(s.disks[1].mount, "/boot/efi");
    EXPECT_EQ(s.disks[2].mount, "/srv/backup");
    EXPECT_EQ(s.disks[2].used, 2840263987200LL);
    EXPECT_EQ(s.disks[3].mount, "/var/lib/docker volumes"); // A mount point with a space.

    ASSERT_EQ(s.processes.size(), 4u);
    EXPECT_EQ(s.processes[0].pid, 1412u);
    EXPECT_EQ(s.processes[0].user, "postgres");
    EXPECT_EQ(s.processes[0].cpuPercent, 12.5);
    EXPECT_EQ(s.processes[0].memPercent, 3.1);
    EXPECT_EQ(s.processes[0].rss, 811008LL * 1024);
    EXPECT_EQ(s.processes[0].command, "postgres: checkpointer");
    EXPECT_EQ(s.processes[1].command,
        "/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock");
    EXPECT_EQ(s.processes[3].pid, 1u);

    EXPECT_EQ(s.specs.hostname, "web-01");
    EXPECT_EQ(s.specs.os, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(s.specs.kernel, "6.18.44-fc-v2633");
    EXPECT_EQ(s.specs.arch, "x86_64");
    EXPECT_EQ(s.specs.cpuModel, "AMD EPYC");
    // Physical disks only: no optical drive, no empty device.
    EXPECT_EQ(s.specs.diskModels,
        (std::vector<std::string> {
            "Samsung SSD 980 PRO 500GB (465.8G)", "WDC WD40EFRX-68N32N0 (3.6T)", "sdb (1.8T)"}));
}

TEST(MetricsParse, RatesComeFromThePreviousSample)
{
    MetricsSampler sampler;
    EXPECT_FALSE(sampler.take(recorded("no_swap_first.txt")).cpuPercent);
    const auto s = sampler.take(recorded("no_swap_second.txt"));
    // 1768 jiffies passed, 1060 of them idle or waiting; 2.18 s on the server's clock.
    ASSERT_TRUE(s.cpuPercent);
    EXPECT_NEAR(*s.cpuPercent, 100.0 * 708 / 1768, 1e-9);
    ASSERT_TRUE(s.netDown);
    ASSERT_TRUE(s.netUp);
    EXPECT_NEAR(*s.netDown, 436000 / 2.18, 1e-6); // Loopback does not count.
    EXPECT_NEAR(*s.netUp, 21800 / 2.18, 1e-6);

    // A counter that went back (a restart) gives no rate rather than a wrong one.
    const auto again = sampler.take(recorded("no_swap_first.txt"));
    EXPECT_FALSE(again.cpuPercent);
    EXPECT_FALSE(again.netDown);
}

TEST(MetricsParse, MissingFiguresStayAbsentOrZero)
{
    // A server whose tools printed nothing but the section marks.
    MetricsSampler sampler;
    const std::string bare = "@@stat\n@@meminfo\n@@netdev\n@@uptime\n@@df\n@@ps\n@@os\n@@end\n";
    sampler.take(bare);
    const auto s = sampler.take(bare);
    EXPECT_FALSE(s.cpuPercent);
    EXPECT_FALSE(s.netDown);
    EXPECT_FALSE(s.netUp);
    EXPECT_EQ(s.cores, 0u);
    EXPECT_EQ(s.memTotal, 0);
    EXPECT_EQ(s.swapTotal, 0);
    EXPECT_TRUE(s.disks.empty());
    EXPECT_TRUE(s.processes.empty());
    EXPECT_FALSE(s.specs.hostname);
    EXPECT_FALSE(s.specs.os);
    EXPECT_FALSE(s.specs.cpuModel);

    // Output cut short (no end mark) is an error, not a sample of zeros.
    EXPECT_THROW(sampler.take("@@stat\ncpu 1 2 3 4\n"), CoreError);
}
