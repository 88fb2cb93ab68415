// The serial settings-write queue over a store whose writes land only when the test lets them.
#include "backend/settings_write_queue.h"
#include "support/memory_settings_store.h"
#include "support/run_task.h"

#include "bindings/errors.h"

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::run;
using test::spinUntil;

// Settings in memory whose writes wait for `release`; records the order they land in. With
// `holdLists`, a list reads the values when it is called (as a backend worker may, before
// writes sent after it) and answers only at `answerLists`, after whatever landed meanwhile.
class GatedStore final : public QObject, public CoreSettingsStore {
    Q_OBJECT

public:
    // Reads pass straight through to memory; `open` and `holdLists` have no say over them.
    QCoro::Task<std::optional<QString>> get(QString key) override { return memory.get(key); }
    QCoro::Task<Entries> list(QString prefix) override
    {
        // Taken before the wait below, so a write that lands while the list is held is missing
        // from `entries`. The queue has to make up for that in its own answer.
        Entries entries = co_await memory.list(prefix);
        if (holdLists)
            co_await qCoro(this, &GatedStore::listsAnswered);
        co_return entries;
    }
    // An empty `value` stands for a removal.
    QCoro::Task<void> set(QString key, std::optional<QString> value) override
    {
        // Counted on entry, before the gate, so a test can see how many writes the queue has
        // handed over while none has landed.
        ++started;
        if (!open)
            co_await qCoro(this, &GatedStore::released);
        // Looked at after the gate, so the failure hits the first write to get through and then
        // clears itself. A failed write reaches neither `landed` nor `memory`.
        if (failNext) {
            failNext = false;
            throw bindings::BackendError("disk full");
        }
        landed.emplace_back(key, value.value_or("<removed>"));
        co_await memory.set(key, value);
    }
    void release()
    {
        // Set before the signal: a resumed write may bring on the next one at once, and that one
        // must find the gate open, as it would otherwise wait for a second `released`.
        open = true;
        emit released();
    }
    // Wakes only lists already waiting. A signal nobody awaits is lost, so the list must have been
    // started first.
    void answerLists() { emit listsAnswered(); }

    test::MemorySettingsStore memory;
    std::vector<std::pair<QString, QString>> landed;
    int started = 0;
    bool open = false;
    bool failNext = false;
    bool holdLists = false;

signals:
    void released();
    void listsAnswered();
};

TEST(SettingsWriteQueue, WritesLandOneAtATimeInOrderWithTheLatestValuePerKey)
{
    auto inner = std::make_shared<GatedStore>();
    auto queue = std::make_shared<SettingsWriteQueue>(inner);
    int done = 0;
    // The closure is a named local because a suspended coroutine still reaches `queue` and `done`
    // through it. Key and value are taken by value, so they live in the coroutine's own frame.
    auto write = [&](QString key, std::optional<QString> value) -> QCoro::Task<void> {
        co_await queue->set(key, value);
        ++done;
    };
    // a=1 has already gone to the store, so a=2 cannot replace it and must queue. The removal of b
    // then takes over b=1's place, ahead of a, and a=3 takes over a=2's.
    write(QStringLiteral("a"), QStringLiteral("1")); // In flight at once.
    write(QStringLiteral("b"), QStringLiteral("1"));
    write(QStringLiteral("a"), QStringLiteral("2"));
    write(QStringLiteral("b"), std::nullopt);
    write(QStringLiteral("a"), QStringLiteral("3"));
    EXPECT_EQ(inner->started, 1) << "one write at a time";
    // Reads see the queued values.
    EXPECT_EQ(run(queue->get("a")), "3");
    EXPECT_EQ(run(queue->get("b")), std::nullopt);
    // Put into the store behind the queue's back: the store now lists b, and the queued removal
    // has to hide it. The store has no a at all yet, so a=3 can only come from the queue.
    inner->memory.values["b"] = "old";
    EXPECT_EQ(run(queue->list("")), (CoreSettingsStore::Entries {{"a", "3"}}));

    inner->release();
    // Five callers finish although only three writes land, since a replaced write ends together
    // with the one that stood in for it.
    ASSERT_TRUE(spinUntil([&] { return done == 5; }));
    const std::vector<std::pair<QString, QString>> expected {
        {"a", "1"}, {"b", "<removed>"}, {"a", "3"}};
    EXPECT_EQ(inner->landed, expected);
    EXPECT_TRUE(queue->isIdle());
}

TEST(SettingsWriteQueue, AListShowsEveryWriteIssuedBeforeItReturnsWhateverTheOrder)
{
    // Each case: the writes issued before the list, those issued while it runs, and whether the
    // writes land before the backend answers the list (which read the values as they were when
    // it was called).
    struct Case {
        const char* name;
        std::vector<std::pair<QString, std::optional<QString>>> before;
        std::vector<std::pair<QString, std::optional<QString>>> during;
        bool landFirst;
        // In key order, as the answer is sorted before it is compared.
        CoreSettingsStore::Entries expected;
    };
    // Take "written during, landed before the answer": the list has already read n.a=old when
    // n.b=2 and the removal of n.a land. The store answers with n.a=old alone, and the queue must
    // turn that into n.b=2 alone, though neither write is pending any more.
    const std::vector<Case> cases {
        {"queued before, landed before the answer", {{"n.a", "new"}, {"n.b", "1"}}, {}, true,
            {{"n.a", "new"}, {"n.b", "1"}}},
        {"queued before, still queued", {{"n.a", "new"}}, {}, false, {{"n.a", "new"}}},
        {"removed before, landed before the answer", {{"n.a", std::nullopt}}, {}, true, {}},
        {"written during, landed before the answer", {}, {{"n.b", "2"}, {"n.a", std::nullopt}},
            true, {{"n.b", "2"}}},
        {"written during, still queued", {}, {{"n.b", "2"}}, false, {{"n.a", "old"}, {"n.b", "2"}}},
        {"written before and again during", {{"n.a", "1"}}, {{"n.a", "2"}}, true, {{"n.a", "2"}}},
        {"outside the prefix", {{"other", "x"}}, {}, true, {{"n.a", "old"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inner = std::make_shared<GatedStore>();
        inner->memory.values["n.a"] = "old";
        inner->holdLists = true;
        auto queue = std::make_shared<SettingsWriteQueue>(inner);
        auto write = [&](QString key, std::optional<QString> value) -> QCoro::Task<void> {
            co_await queue->set(key, value);
        };
        // The gate is still shut, so the first of these waits in the store and none has landed
        // when the list reads.
        for (const auto& [key, value] : c.before)
            write(key, value);
        std::optional<CoreSettingsStore::Entries> listed;
        auto list = [&]() -> QCoro::Task<void> { listed = co_await queue->list("n."); };
        list();
        for (const auto& [key, value] : c.during)
            write(key, value);
        // Waiting for idle while the list is still held makes sure the writes have left the queue
        // before the answer comes.
        if (c.landFirst) {
            inner->release();
            ASSERT_TRUE(spinUntil([&] { return queue->isIdle(); }));
        }
        inner->answerLists();
        ASSERT_TRUE(spinUntil([&] { return listed.has_value(); }));
        auto sorted = *listed;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, c.expected);
        // Lets the writes of the "still queued" cases finish before the locals they refer to go.
        // Where the gate was opened above, this changes nothing.
        inner->release();
        ASSERT_TRUE(spinUntil([&] { return queue->isIdle(); }));
    }
}

TEST(SettingsWriteQueue, AFailureReachesEveryCallerItStoodForAndTheQueueGoesOn)
{
    auto inner = std::make_shared<GatedStore>();
    auto queue = std::make_shared<SettingsWriteQueue>(inner);
    std::vector<std::string> outcomes;
    auto write = [&](QString key, QString value) -> QCoro::Task<void> {
        try {
            co_await queue->set(key, value);
            outcomes.push_back(key.toStdString() + value.toStdString() + " ok");
        } catch (const bindings::BackendError&) {
            outcomes.push_back(key.toStdString() + value.toStdString() + " failed");
        }
    };
    write("x", "0"); // In flight.
    write("y", "1");
    write("y", "2"); // Stands in for y1.
    // Set while x waits at the gate, so x takes the failure and y=2, which follows, lands.
    inner->failNext = true;
    inner->release();
    ASSERT_TRUE(spinUntil([&] { return outcomes.size() == 3; }));
    // y1 is told "ok" although its own value was never written: it shares the outcome of y2, which
    // replaced it.
    EXPECT_EQ(outcomes, (std::vector<std::string> {"x0 failed", "y1 ok", "y2 ok"}));
}

TEST(SettingsWriteQueue, ClosingDrainsAndRefusesLaterWrites)
{
    auto inner = std::make_shared<GatedStore>();
    auto queue = std::make_shared<SettingsWriteQueue>(inner);
    bool closed = false;
    auto write = [&]() -> QCoro::Task<void> { co_await queue->set("k", "v"); };
    write();
    auto close = [&]() -> QCoro::Task<void> {
        co_await queue->close();
        closed = true;
    };
    close();
    EXPECT_FALSE(closed) << "a write is still under way";
    // Refused while k still waits at the gate. Were it queued instead, this `run` would wait for a
    // release that comes only on the next line.
    EXPECT_THROW(run(queue->set("late", "v")), bindings::StateError);
    inner->release();
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    // Closing let the write already accepted land, and the refused one left nothing behind.
    EXPECT_EQ(inner->memory.values.at("k"), "v");
    EXPECT_FALSE(inner->memory.values.count("late"));
}

} // namespace
} // namespace tarnwick

#include "settings_queue_test.moc"
