// Every thread the backend starts, so that the process can end with none of them at work.
// Threads are started here instead of with a detached std::thread; each is joined when it has
// ended (by its owner, by the next start, or by quiesce()). Code that waits on something outside
// (a socket, a child, a wake descriptor) registers a stop hook while it waits: quiesce() calls
// the hooks so those waits end now instead of at their time limits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::core {

class BackendThreads {
public:
    // A thread started by start(): join() waits for its end (at once on the thread itself). The
    // thread is not stopped by dropping this; it is joined later by the registry.
    class Thread {
    public:
        Thread() = default;
        void join();
        [[nodiscard]] bool valid() const { return m_entry != nullptr; }
        [[nodiscard]] std::thread::id id() const;

    private:
        friend class BackendThreads;
        struct Entry;
        explicit Thread(std::shared_ptr<Entry> entry);
        std::shared_ptr<Entry> m_entry;
    };

    static BackendThreads& instance();

    // Held by work that has something to end outside before the waits are cut short (a
    // command to end on its server needs its connection still up): quiesce() waits, up to
    // kWindDownLimit, until none is held, before it calls the stop hooks. Such work watches
    // stopping().
    class WindDown {
    public:
        WindDown();
        ~WindDown();
        WindDown(const WindDown&) = delete;
        WindDown& operator=(const WindDown&) = delete;
    };
    static constexpr std::chrono::milliseconds kWindDownLimit {6000};

    // Runs `fn` on a new thread named `name` (at most 15 characters). Throws std::system_error
    // when no thread can be made.
    Thread start(const char* name, std::function<void()> fn);

    // A hook quiesce() calls (once, from the thread that quiesces) to cut a wait short: closes
    // or shuts down a socket, wakes a loop, stops a child. It must not block. Added while the
    // backend quiesces, it runs at once. Removing it waits until a call of it under way has
    // returned, so what it touches may go right after.
    uint64_t addStopHook(std::function<void()> hook);
    void removeStopHook(uint64_t id);

    // From here on the backend is ending: stop hooks run, and loops and pools take no more work.
    [[nodiscard]] bool stopping() const;
    // Calls every stop hook and waits up to `limit` until every thread has ended, joining them;
    // the number of threads still running after that (left to run, never joined).
    size_t quiesce(std::chrono::milliseconds limit);
    // Threads started and not yet ended.
    [[nodiscard]] size_t running() const;

private:
    BackendThreads() = default;
    void reapEnded(std::unique_lock<std::mutex>& lock);
    void callStopHooks();

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::list<std::shared_ptr<Thread::Entry>> m_threads;
    bool m_stopping = false;
    bool m_gaveUp = false; // A quiesce ended with threads still running.
    size_t m_windDowns = 0; // WindDowns held.

    std::mutex m_hookMutex; // Guards the members below.
    std::condition_variable m_hookReturned;
    std::vector<std::pair<uint64_t, std::function<void()>>> m_hooks;
    uint64_t m_nextHook = 1;
    bool m_hooksCalled = false;
    uint64_t m_calling = 0; // The hook quiesce() is calling now, if any.
    std::thread::id m_caller;
};

// A stop hook for the lifetime of a scope.
class ScopedStopHook {
public:
    explicit ScopedStopHook(std::function<void()> hook)
        : m_id(BackendThreads::instance().addStopHook(std::move(hook)))
    {
    }
    ~ScopedStopHook() { BackendThreads::instance().removeStopHook(m_id); }
    ScopedStopHook(const ScopedStopHook&) = delete;
    ScopedStopHook& operator=(const ScopedStopHook&) = delete;

private:
    uint64_t m_id;
};

} // namespace tarnwick::core
