// Costs of the bridge: a synchronous call, an asynchronous round trip, and codec throughput.
#include "app_api.h"
#include "bindings/core_lib.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace tarnwick;
using namespace tarnwick::bindings;
using Clock = std::chrono::steady_clock;

namespace {

double microsPer(Clock::duration d, int n)
{
    return std::chrono::duration<double, std::micro>(d).count() / n;
}

// Buffer callback for wire::Writer. Zero capacity is handled apart because what realloc does with
// size zero varies between C libraries. The block must come from malloc or realloc, as it is freed
// and resized with their counterparts.
uint8_t* heap(uint8_t* b, int32_t, int32_t cap)
{
    if (cap == 0) {
        std::free(b);
        return nullptr;
    }
    return static_cast<uint8_t*>(std::realloc(b, static_cast<size_t>(cap)));
}

void codecThroughput()
{
    std::vector<Server> servers(2000);
    for (size_t i = 0; i < servers.size(); ++i) {
        auto& s = servers[i];
        s.id = static_cast<int64_t>(i);
        s.name = "server number " + std::to_string(i);
        s.group = "production";
        s.host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        s.port = 22;
        s.username = "deploy";
        s.keyLabel = KeyLabel{"id_ed25519", KeySource::file, 1700000000000};
    }
    size_t bytes = 0;
    const int rounds = 200;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // A new writer each round keeps buffer growth within the measured time. The reader works
        // on the writer's own memory, so the writer has to outlive the decoding.
        wire::Writer w(&heap);
        wire::write(w, servers);
        wire::Reader r(w.data(), static_cast<size_t>(w.length()));
        auto back = wire::read<std::vector<Server>>(r);
        // Each list's bytes count once although they are both encoded and decoded, so the printed
        // rate covers the two steps together.
        bytes += static_cast<size_t>(w.length());
        if (back.size() != servers.size())
            std::abort();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("codec: %.0f MB/s (encode + decode of %zu servers, %zu bytes per list)\n",
                bytes / seconds / 1e6, servers.size(), bytes / rounds);
}

QCoro::Task<void> run()
{
    co_await CoreLib::init();

    auto cancel = TransferCancel::create();
    const int syncCalls = 200000;
    auto start = Clock::now();
    for (int i = 0; i < syncCalls; ++i)
        cancel->cancel();
    std::printf("synchronous call: %.2f us (TransferCancel.cancel, handle argument)\n",
                microsPer(Clock::now() - start, syncCalls));

    const int roundTrips = 20000;
    start = Clock::now();
    // Each call is awaited before the next starts, so the figure is the latency of one trip and
    // not the throughput of overlapping calls.
    for (int i = 0; i < roundTrips; ++i)
        co_await api::app::initApp();
    std::printf("asynchronous round trip: %.2f us (app.initApp, worker thread and port)\n",
                microsPer(Clock::now() - start, roundTrips));

    codecThroughput();
    QCoreApplication::quit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The timer starts the coroutine once exec is running, because a quit issued before that would
    // not end the loop. The coroutine carries on after its returned task is dropped.
    QTimer::singleShot(0, [] { run(); });
    return QCoreApplication::exec();
}
