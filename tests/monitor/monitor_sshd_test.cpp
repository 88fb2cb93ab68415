// The monitor session sampling this machine through a real sshd and the application's
// connection pool.
#include "app_api.h"
#include "backend/connection_pool.h"
#include "bindings/core_lib.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "monitor/monitor_session.h"
#include "monitor/monitoring_summary.h"
#include "support/run_task.h"
#include "support/sshd_saved_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// Runs as one story whose order matters: store and vault first, then the sshd and its saved
// server, then the session, and the report last, read from the same live session.
TEST(MonitorOverSshd, SamplesThisMachineAndSummarisesIt)
{
    std::string why;
    if (!SshdServer::available(&why))
        GTEST_SKIP() << why;
    if (!bindings::CoreLib::instance().isReady())
        run(bindings::CoreLib::init());
    // The report's text depends on the language in use, and the checks below compare it with
    // English wording.
    useLocalizations(AppLocalizationsEn());
    QTemporaryDir store;
    run(bindings::api::app::openStore((store.path() + "/tarnwick.db").toStdString()));
    run(bindings::api::app::openVault(std::nullopt));
    SshdServer sshd;
    sshd.start();
    const protocol::Server server = saveSshdServer("monitor", sshd);
    // Must come before the session starts: the session's first callback answers false to a host
    // key question, so an unknown key would be refused.
    trustSshdHostKey(sshd);

    int alertCalls = 0;
    auto pool = ConnectionPool::create();
    auto session = std::make_unique<MonitorSession>(
        [](protocol::Server, protocol::HostKeyInfo, bool) -> QCoro::Task<bool> { co_return false; },
        [&] { ++alertCalls; }, pool, server);
    int notifications = 0;
    // Connected before ensureStarted(), or the change to connecting would go uncounted and the
    // total of three below could be missed.
    QObject::connect(session.get(), &MonitorSession::changed, [&] { ++notifications; });
    session->ensureStarted();
    EXPECT_EQ(session->status(), MonitorStatus::connecting);

    // The second sample is the first with CPU and network rates.
    ASSERT_TRUE(spinUntil([&] { return session->history().size() >= 2; }, 60000))
        << session->message().value_or("").toStdString();
    EXPECT_EQ(session->status(), MonitorStatus::running);
    // A reference into the session's history, so it may be used only until the session is reset
    // below.
    const auto& first = session->history().front().sample;
    EXPECT_GT(first.cores, 0u);
    EXPECT_GT(first.memTotal, 0);
    EXPECT_FALSE(first.disks.empty());
    EXPECT_LT(session->history().front().time, session->latest()->time);
    EXPECT_GE(notifications, 3); // connecting, then one per sample.

    const auto summary = summarizeMonitoring(*session);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->startsWith("Monitoring data (sampled by Tarnwick every 3 s, as of "));
    EXPECT_TRUE(summary->contains("\nSystem: " + QString::number(first.cores)
        + (first.cores == 1 ? " core, up " : " cores, up ")));
    EXPECT_TRUE(summary->contains("\nDisks: "));

    // The session goes while the pool, the sshd and the counters its callbacks refer to still
    // exist.
    session->dispose();
    session.reset();
    test::settle();
}

} // namespace

} // namespace tarnwick::test
