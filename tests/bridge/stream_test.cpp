// Streams handed to listeners: nothing reaches a listener whose context object is gone.
#include "bindings/stream.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tarnwick::bindings {
namespace {

// The listener lambdas count through a reference to this, so a Heard has to outlive the
// subscription that feeds it; the tests declare it before the Listened.
struct Heard {
    int items = 0;
    int errors = 0;
    int ends = 0;
};

// A stream listened to with `context`, whose producer state the test drives.
struct Listened {
    std::shared_ptr<StreamState<int>> state = std::make_shared<StreamState<int>>();
    StreamSubscription subscription;
    bool cancelled = false;

    // The cancel hook captures this, so a Listened has to stay where it was built: in a copy, the
    // hook would still set the flag of the first object.
    Listened(QObject* context, Heard& heard)
    {
        state->onCancel = [this] { cancelled = true; };
        Stream<int> stream(state);
        subscription = std::move(stream).listen(
            context, [&heard](int) { ++heard.items; },
            [&heard](std::exception_ptr) { ++heard.errors; }, [&heard] { ++heard.ends; });
        // Listening queues its first hand-over on the context. Running the event loop once here
        // gets that out of the way, so the tests can check their counts straight after push().
        QCoreApplication::processEvents();
    }
};

TEST(StreamTest, ListenerGetsItemsThenTheEnd)
{
    QObject context;
    Heard heard;
    Listened listened(&context, heard);
    listened.state->push(1);
    listened.state->push(2);
    listened.state->finish();
    EXPECT_EQ(heard.items, 2);
    EXPECT_EQ(heard.ends, 1);
}

TEST(StreamTest, EndAndErrorAreNotDeliveredAfterTheContextIsGone)
{
    enum class Ending { finish, fail };
    // The two endings go to different callbacks, so each is tried with a context and a Listened of
    // its own.
    for (Ending ending : {Ending::finish, Ending::fail}) {
        Heard heard;
        auto context = std::make_unique<QObject>();
        Listened listened(context.get(), heard);
        listened.state->push(1);
        ASSERT_EQ(heard.items, 1);
        context.reset();
        if (ending == Ending::finish)
            listened.state->finish();
        else
            listened.state->fail(std::make_exception_ptr(std::runtime_error("lost")));
        EXPECT_EQ(heard.ends, 0) << int(ending);
        EXPECT_EQ(heard.errors, 0) << int(ending);
        EXPECT_TRUE(listened.cancelled) << "the producer's port is closed";
    }
}

TEST(StreamTest, ContextDeletedByAnItemStopsTheRest)
{
    Heard heard;
    auto* context = new QObject;
    auto state = std::make_shared<StreamState<int>>();
    // Item and end are both waiting before anyone listens, so one drain still has the end to
    // deliver after the item's callback has deleted the context.
    state->push(1);
    state->finish();
    Stream<int> stream(state);
    auto subscription = std::move(stream).listen(
        context,
        [&](int) {
            ++heard.items;
            delete context;
        },
        {}, [&] { ++heard.ends; });
    // The queued hand-over dies with the context, so it is run by hand here.
    state->drain();
    EXPECT_EQ(heard.items, 1);
    EXPECT_EQ(heard.ends, 0);
}

} // namespace
} // namespace tarnwick::bindings
