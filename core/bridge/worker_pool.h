// Threads that run asynchronous operations. The pool grows when every thread is busy (an
// operation may block on the network or on the app's answer) and idle threads retire.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tarnwick::core {

class WorkerPool {
public:
    static WorkerPool& instance();

    void submit(std::function<void()> job);
    // Stops taking jobs and drops those waiting; idle threads leave, busy ones after their job.
    // The threads are the registry's (backend_threads.h), which joins them.
    void shutdown();

    [[nodiscard]] size_t threadCount() const;

private:
    WorkerPool() = default;
    void work();

    static constexpr size_t kMaxThreads = 256;
    static constexpr int kIdleSeconds = 30;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    size_t m_threads = 0;
    size_t m_idle = 0;
    bool m_stopping = false;
    std::once_flag m_hooked;
};

// Runs `job` on a thread of its own, a few nice steps below the caller's, and waits for it; an
// exception `job` throws is thrown here. For a reader that feeds the GUI as fast as data comes:
// at the same priority, such a thread preempts the GUI thread on the processor they share for
// whole time slices, and the window stalls although the machine has processors to spare.
void runBelowTheGuiThread(const std::function<void()>& job);

} // namespace tarnwick::core
