#include "worker_pool.h"

#include "backend_threads.h"

#include <openssl/crypto.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

namespace tarnwick::core {

WorkerPool& WorkerPool::instance()
{
    static auto* pool = new WorkerPool; // Never destroyed: a thread may outlive a quiesce.
    return *pool;
}

void WorkerPool::submit(std::function<void()> job)
{
    // Idle threads wait for work for a while: at the backend's end they leave at once.
    std::call_once(
        m_hooked, [this] { BackendThreads::instance().addStopHook([this] { shutdown(); }); });
    std::unique_lock lock(m_mutex);
    if (m_stopping)
        return;
    m_jobs.push_back(std::move(job));
    if (m_idle > m_jobs.size() - 1) {
        m_wake.notify_one();
        return;
    }
    if (m_threads < kMaxThreads) {
        ++m_threads;
        ++m_idle; // Counts as idle until it takes its first job.
        try {
            BackendThreads::instance().start("tw-worker", [this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the job waits for one that is busy now.
            --m_idle;
            --m_threads;
            if (m_threads == 0)
                m_jobs.pop_back();
        }
    }
}

void WorkerPool::shutdown()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_jobs.clear();
    m_wake.notify_all();
}

size_t WorkerPool::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void WorkerPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            const bool woke = m_wake.wait_for(lock, std::chrono::seconds(kIdleSeconds),
                [this] { return !m_jobs.empty() || m_stopping; });
            if (!woke || m_stopping) {
                --m_idle;
                --m_threads;
                return;
            }
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        --m_idle;
        lock.unlock();
        job();
        job = nullptr;
        // Frees what libcrypto keeps for this thread (its error queue, its random generators),
        // made again when a later job needs it. Left to the thread's end it is lost at exit:
        // libcrypto's own exit handler runs before the app's shutdown lets the threads go and
        // takes away the hook that would have freed it.
        OPENSSL_thread_stop();
        lock.lock();
        ++m_idle;
    }
}

void runBelowTheGuiThread(const std::function<void()>& job)
{
    // A thread can lower its own priority but, unprivileged, never raise it again: hence a
    // thread for the job alone.
    constexpr int kNiceStep = 5;
    std::exception_ptr failure;
    std::thread([&] {
        const auto self = static_cast<id_t>(::gettid());
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, self);
        if (nice != -1 || errno == 0)
            ::setpriority(PRIO_PROCESS, self, std::min(nice + kNiceStep, 19));
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
        OPENSSL_thread_stop(); // As a pool thread does after each job.
    }).join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tarnwick::core
