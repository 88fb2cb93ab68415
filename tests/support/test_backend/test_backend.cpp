// A stand-in backend for bridge tests: the real bridge machinery with scripted operations, plus
// raw replies the real backend never sends (unknown statuses, malformed payloads).
#include "bridge/dispatcher.h"
#include "bridge/posting.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// C linkage and default visibility let a test look these functions up by their plain names in a
// shared library.
#define TW_EXPORT extern "C" __attribute__((visibility("default")))

namespace tarnwick::core {

// The backend object behind SshConnection handles here: counts how many are alive.
class SshConnection {
public:
    SshConnection() { ++s_live; }
    ~SshConnection() { --s_live; }
    // Atomic, so that connections can be made and dropped on different threads and still be
    // counted right.
    static inline std::atomic<int> s_live{0};
};

// Has no state: the cancel operation below does nothing with it, so only its handle matters.
class TransferCancel {};

namespace test_backend {

namespace {

// What the tests have scripted. mutex guards raw and notBytes, gateMutex guards gateOpen, and
// dispatches needs neither lock.
struct Script {
    std::mutex mutex;
    std::map<int32_t, std::vector<uint8_t>> raw;  // Raw reply bytes by operation.
    std::map<int32_t, bool> notBytes;             // Reply with an integer instead.
    std::atomic<int> dispatches{0};
    std::mutex gateMutex;
    std::condition_variable gate;
    bool gateOpen = false;
};

Script& script()
{
    // Never deleted, so a thread still waiting at the gate while the process exits does not lose
    // the mutex and condition variable under it.
    static auto* s = new Script;
    return *s;
}

}  // namespace

void noteDispatch()
{
    ++script().dispatches;
}

// Answers a synchronous operation with its scripted bytes, once: the entry is erased, so the next
// call returns false and leaves the reply untouched.
bool scriptedSync(int32_t op, CoreSyncReply& reply)
{
    auto& s = script();
    std::lock_guard lock(s.mutex);
    auto it = s.raw.find(op);
    if (it == s.raw.end())
        return false;
    // The extra byte keeps the request above zero for an empty reply, since malloc(0) may return
    // null. The buffer leaves with the reply and is not freed here.
    auto* data = static_cast<uint8_t*>(std::malloc(it->second.size() + 1));
    std::memcpy(data, it->second.data(), it->second.size());
    reply = CoreSyncReply{data, static_cast<int32_t>(it->second.size()), 0};
    s.raw.erase(it);
    return true;
}

bool scriptedAsync(int32_t op, int64_t port)
{
    auto& s = script();
    std::lock_guard lock(s.mutex);
    // erase() returns how many entries it removed, so this both tests and uses up the script. It
    // goes before raw bytes: with both scripted for one operation, the first call posts 42 and the
    // second posts the bytes.
    if (s.notBytes.erase(op)) {
        post(port, PostedValue(int64_t{42}));
        return true;
    }
    auto it = s.raw.find(op);
    if (it == s.raw.end())
        return false;
    // Posted before the erase, which destroys the vector that holds the bytes.
    postRaw(port, it->second.data(), it->second.size());
    s.raw.erase(it);
    return true;
}

}  // namespace test_backend

void registerOperations(Dispatcher& d)
{
    d.implement<ops::AppInitApp>([] {});

    // A synchronous operation with a BackendError decoder.
    d.implement<ops::DockerDockerShellCommand>([](const std::string& name) -> std::string {
        if (name.empty())
            throw CoreError("No container named");
        return "docker exec -it " + name + " sh";
    });

    // Asynchronous: a value, and an error whose message carries a backtrace.
    d.implement<ops::ServersListServers>([] {
        // The two servers differ on purpose of coverage: the first leaves rdp at its default, the
        // second sets it and has a name of one character but two UTF-8 bytes.
        std::vector<Server> servers(2);
        servers[0].id = 1;
        servers[0].name = "alpha";
        servers[0].port = 22;
        servers[1].id = 2;
        servers[1].name = "β";
        servers[1].port = 2222;
        servers[1].rdp = RdpOptions{"CORP", 1280, 800, true, RdpClipboard::both, RdpAudio::never};
        return servers;
    });
    // The key picks the outcome: "fail" throws, "missing" gives no value, and another key such as
    // "theme" gives "value of theme".
    d.implement<ops::SettingsGetSetting>([](const std::string& key) -> std::optional<std::string> {
        if (key == "fail")
            throw CoreError("Disk full\n\nStack backtrace:\n   0: frame_one\n   1: frame_two");
        if (key == "missing")
            return std::nullopt;
        return "value of " + key;
    });

    // A callback answered from a backend thread.
    d.implement<ops::SshConnect>(
        [](int64_t serverId, const std::shared_ptr<AuthPromptCallback>& onAuth)
            -> std::shared_ptr<SshConnection> {
            AuthChallenge challenge{serverId, "server " + std::to_string(serverId), "Answer, please",
                                    {AuthPrompt{"Password:", false}, AuthPrompt{"Code:", true}}};
            std::optional<std::vector<std::string>> answer;
            try {
                // The call returns the app's answer, so this handler's thread is held until it
                // comes. An error from the callback becomes a typed failure of kind other that
                // keeps its message.
                answer = onAuth->call(challenge);
            } catch (const CoreError& e) {
                throw TypedFailure<ConnectFailure>(
                    ConnectFailure{ConnectFailureKind::other, e.what(), std::nullopt, std::nullopt});
            }
            // No answer at all counts as cancelled; an empty list of answers is a wrong answer and
            // falls to the next check.
            if (!answer)
                throw TypedFailure<ConnectFailure>(ConnectFailure{
                    ConnectFailureKind::cancelled, "Cancelled", std::nullopt, std::nullopt});
            // Both answers must match, in the order of the prompts. This failure alone fills in
            // the host key and the jump hop, which the other two leave empty.
            if (*answer != std::vector<std::string>{"secret", "123"})
                throw TypedFailure<ConnectFailure>(ConnectFailure{
                    ConnectFailureKind::authFailed, "Wrong answers",
                    HostKeyInfo{"ssh-ed25519", "AAAA", "SHA256:abc"}, JumpHop{3, "hop", "h", 22}});
            return std::make_shared<SshConnection>();
        });
    d.implement<ops::SshConnectionIsClosed>([](const std::shared_ptr<SshConnection>&) { return false; });
    // Blocks until the test opens the gate: keeps calls in flight.
    d.implement<ops::SshConnectionPingMs>([](const std::shared_ptr<SshConnection>&) -> uint32_t {
        auto& s = test_backend::script();
        std::unique_lock lock(s.gateMutex);
        // The predicate is checked before sleeping, so a ping made after the gate has opened
        // returns at once.
        s.gate.wait(lock, [&] { return s.gateOpen; });
        return 42;
    });

    // A stream with items, and one that fails to set up.
    d.implement<ops::ActivityWatchActivity>([](Sink<ActivityChange> sink) {
        // Sends the pairs 1 and 10, 2 and 20, 3 and 30, then closes the stream.
        for (int64_t i = 1; i <= 3; ++i)
            sink.add(ActivityChange{i, i * 10});
        sink.close();
    });
    d.implement<ops::SyncSyncFetchFile>(
        [](const std::string& fileId, const std::shared_ptr<TransferCancel>&,
           Sink<StationTransferEvent>) { throw CoreError("No such file: " + fileId); });

    // A stream that calls back into the app, then reports the answer as an item.
    d.implement<ops::McpMcpStart>(
        [](uint16_t port, const std::shared_ptr<McpConnectCallback>& connect, Sink<McpEvent> sink) {
            McpEvent started;
            started.kind = McpEventKind::started;
            started.detail = std::to_string(port);
            sink.add(started);
            McpEvent answered;
            answered.kind = McpEventKind::activity;
            try {
                // A failed callback is reported as an item of kind failed rather than thrown, so
                // the stream carries two items either way.
                answered.detail = connect->call(int64_t{7}, true);
            } catch (const CoreError& e) {
                answered.kind = McpEventKind::failed;
                answered.detail = e.what();
            }
            sink.add(answered);
        });
    d.implement<ops::TransferCancelCreate>([] { return std::make_shared<TransferCancel>(); });
    d.implement<ops::TransferCancelCancel>([](const std::shared_ptr<TransferCancel>&) {});
}

}  // namespace tarnwick::core

using namespace tarnwick::core;

TW_EXPORT int test_backend_dispatch_count()
{
    return test_backend::script().dispatches.load();
}

// Copies the bytes, so the caller's buffer can go once this returns. A second script for the same
// operation replaces one not yet used.
TW_EXPORT void test_backend_script_reply(int32_t op, const uint8_t* bytes, int32_t length)
{
    auto& s = test_backend::script();
    std::lock_guard lock(s.mutex);
    s.raw[op] = std::vector<uint8_t>(bytes, bytes + length);
}

TW_EXPORT void test_backend_script_non_bytes_reply(int32_t op)
{
    auto& s = test_backend::script();
    std::lock_guard lock(s.mutex);
    s.notBytes[op] = true;
}

// Counts the objects themselves, so a connection still held somewhere shows up even after its
// handle has left the registry.
TW_EXPORT int test_backend_live_connections()
{
    return SshConnection::s_live.load();
}

TW_EXPORT int test_backend_live_handles()
{
    return static_cast<int>(HandleRegistry::instance().size());
}

// Opens the gate for good and wakes every waiting ping. The flag is set under gateMutex, so a ping
// between its check and its sleep cannot miss the wake-up.
TW_EXPORT void test_backend_open_gate()
{
    auto& s = test_backend::script();
    std::lock_guard lock(s.gateMutex);
    s.gateOpen = true;
    s.gate.notify_all();
}
