// The transfer queue over scripted channels: two at a time in queue order, speed from the
// injected clock, cancel, retry, the end of a stream without a last event, and disconnects.
#include "files/file_session.h"
#include "scripted_remote.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;
using protocol::TransferEventKind;

namespace {

// What the transfer list shows as its failure, or nothing.
std::optional<std::string> errorOf(const Transfer& t)
{
    if (!t.error)
        return std::nullopt;
    return t.error->toStdString();
}

class TransferQueueTest : public testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<FileSession>(
            protocol::Server {}, nullptr, nullptr,
            [this](const Transfer& t) { ended.push_back(t.id); }, [this] { ++changedHook; });
        session->setConnector([this]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            co_return std::shared_ptr<RemoteConnection>(connection);
        });
        session->setClock([this] { return nowMicros; });
        ASSERT_TRUE(run(session->whenReady()));
    }

    ScriptedFiles& files() { return *connection->files; }
    std::vector<TransferStatus> statuses() const
    {
        std::vector<TransferStatus> out;
        for (const auto& t : session->transfers())
            out.push_back(t->status);
        return out;
    }

    std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>();
    std::unique_ptr<FileSession> session;
    int64_t nowMicros = 0;
    std::vector<int64_t> ended;
    int changedHook = 0;
};

using S = TransferStatus;

TEST_F(TransferQueueTest, TwoRunAtOnceAndTheOldestWaitingStartsNext)
{
    session->upload({"/l/1", "/l/2", "/l/3", "/l/4", "/l/5"});
    EXPECT_TRUE(session->showTransfers());
    EXPECT_EQ(statuses(), (std::vector {S::running, S::running, S::queued, S::queued, S::queued}));
    EXPECT_EQ(session->activeTransfers(), 5);
    ASSERT_EQ(files().started.size(), 2u);
    EXPECT_EQ(files().started[0]->target, "/home/u");

    session->cancel(session->transfers()[3]); // Queued: cancelled at once, never starts.
    EXPECT_EQ(session->transfers()[3]->status, S::cancelled);

    files().started[1]->end(TransferEventKind::done, "/home/u/2");
    settle();
    EXPECT_EQ(statuses(), (std::vector {S::running, S::done, S::running, S::cancelled, S::queued}));
    ASSERT_EQ(files().started.size(), 3u);
    EXPECT_EQ(files().started[2]->source, "/l/3");
    EXPECT_EQ(session->transfers()[1]->result, "/home/u/2");
}

TEST_F(TransferQueueTest, SpeedComesFromTheClockAfter300Milliseconds)
{
    session->download(
        {protocol::FileEntry {.name = "big", .kind = protocol::FileKind::file, .permissions = {}}},
        "/tmp/here");
    auto& t = *session->transfers()[0];
    auto& script = *files().started[0];
    EXPECT_EQ(script.source, "/home/u/big");

    script.progress(0, 20'971'520);
    settle();
    nowMicros = 200'000;
    script.progress(1'000'000, 20'971'520);
    settle();
    EXPECT_FALSE(t.speed.has_value());
    nowMicros = 300'000;
    script.progress(1'500'000, 20'971'520);
    settle();
    ASSERT_TRUE(t.speed.has_value());
    EXPECT_DOUBLE_EQ(*t.speed, 5'000'000.0);
    // Samples older than 3 s go, but two always stay.
    nowMicros = 10'000'000;
    script.progress(2'000'000, 20'971'520, "big");
    settle();
    EXPECT_EQ(t.samples.size(), 2u);
    EXPECT_NEAR(*t.speed, 500'000.0 / 9.7, 1.0);
    EXPECT_EQ(t.current, "big");
}

TEST_F(TransferQueueTest, CancelRetryAndAStreamThatEndsEarly)
{
    session->upload({"/l/a", "/l/b", "/l/c"});
    auto a = session->transfers()[0];
    auto b = session->transfers()[1];

    session->cancel(a); // Running: only asks the backend.
    EXPECT_TRUE(files().started[0]->cancelled);
    EXPECT_EQ(a->status, S::running);
    files().started[0]->end(TransferEventKind::cancelled);
    settle();
    EXPECT_EQ(a->status, S::cancelled);

    files().started[1]->events->finish(); // No last event.
    settle();
    EXPECT_EQ(b->status, S::failed);
    EXPECT_EQ(errorOf(*b), "Connection lost");
    EXPECT_EQ(session->failedTransfers(), 1);

    // "c" runs; a retried older transfer goes before newer waiting ones.
    session->upload({"/l/d"});
    session->retry(b);
    EXPECT_EQ(b->status, S::queued);
    files().started[2]->end(TransferEventKind::failed, "disk full");
    settle();
    EXPECT_EQ(errorOf(*session->transfers()[2]), "disk full");
    EXPECT_EQ(b->status, S::running);
    EXPECT_EQ(session->transfers()[3]->status, S::running);

    session->retry(session->transfers()[3]); // Running: left alone.
    EXPECT_EQ(session->transfers()[3]->status, S::running);

    session->clearFinished();
    EXPECT_EQ(session->transfers().size(), 2u);
    EXPECT_FALSE(session->hasFinishedTransfers());
}

TEST_F(TransferQueueTest, ADisconnectFailsRunningTransfersThroughTheirEnd)
{
    protocol::StationTree tree;
    tree.name = "photos";
    session->uploadStation({{"folder:photos", tree}, {"file:7", tree}}, "");
    EXPECT_GE(changedHook, 1);
    ASSERT_EQ(files().started.size(), 2u);
    EXPECT_EQ(files().started[0]->target, "/home/u");

    session->dispose();
    EXPECT_TRUE(files().started[0]->cancelled);
    EXPECT_EQ(session->transfers()[0]->status, S::failed);
    EXPECT_EQ(errorOf(*session->transfers()[0]), "Connection lost");
    // Each tagged transfer told its end once, after the session was disposed too.
    EXPECT_EQ(ended, (std::vector<int64_t> {1, 2}));
}

TEST_F(TransferQueueTest, WhenReadyAnswersFalseOnceDisposed)
{
    FileSession pending(protocol::Server {}, nullptr, nullptr);
    bool waiting = true;
    bool connectorDone = false;
    pending.setConnector([&]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        while (waiting)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        connectorDone = true;
        co_return std::shared_ptr<RemoteConnection>(connection);
    });
    std::optional<bool> answer;
    auto wait = [&]() -> QCoro::Task<void> { answer = co_await pending.whenReady(); };
    auto task = wait();
    settle();
    EXPECT_FALSE(answer.has_value());
    pending.dispose();
    EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }, 1000));
    EXPECT_EQ(answer, false);
    // The connector wakes on its own timer and ends before the flags it reads go.
    waiting = false;
    ASSERT_TRUE(spinUntil([&] { return connectorDone; }));
    settle();
}

TEST_F(TransferQueueTest, StationSaveCancelledWhileWaitingForItsPlace)
{
    class SlowStation final : public FileStationPort {
    public:
        bool release = false;
        std::vector<std::string> discarded;
        bool available() const override { return true; }
        QCoro::Task<std::string> incoming() override
        {
            while (!release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return "/station/incoming/1";
        }
        void discard(std::string p) override { discarded.push_back(p); }
        QCoro::Task<std::vector<std::string>> adopt(std::string, std::string, bool) override
        {
            co_return std::vector<std::string> {"no room"};
        }
        QString folderLabel(const std::string&) const override { return {}; }
    };
    auto station = std::make_shared<SlowStation>();
    session->setStationPort(station);
    session->saveToStation({protocol::FileEntry {.name = "a", .permissions = {}},
                               protocol::FileEntry {.name = "b", .permissions = {}}},
        "Work", false);
    auto first = session->transfers()[0];
    session->cancel(first);
    EXPECT_EQ(first->status, S::cancelled);
    // The waits for a place wake on their own timers: the cancelled one throws its place away,
    // and the second one then starts downloading.
    station->release = true;
    ASSERT_TRUE(spinUntil([&] { return !station->discarded.empty() && !files().started.empty(); }));
    settle();
    EXPECT_EQ(station->discarded, std::vector<std::string> {"/station/incoming/1"});

    // The second one downloads, but the station refuses it: failed, its file thrown away.
    ASSERT_EQ(files().started.size(), 1u);
    files().started[0]->end(TransferEventKind::done, "/station/incoming/1");
    settle();
    auto second = session->transfers()[1];
    EXPECT_EQ(second->status, S::failed);
    EXPECT_EQ(errorOf(*second), "no room");
    EXPECT_EQ(station->discarded.size(), 2u);
}

} // namespace
