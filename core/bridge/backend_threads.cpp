#include "backend_threads.h"

#include <openssl/crypto.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tarnwick::core {

namespace {

constexpr auto kExitLimit = std::chrono::seconds(10);

// A process that ends without the app's shutdown (a test, an early return) still ends its
// threads before the globals they use are torn down. libcrypto is set up first, so that its own
// exit handler is registered before this one and runs after it.
void quiesceAtExit()
{
    BackendThreads::instance().quiesce(kExitLimit);
}

} // namespace

struct BackendThreads::Thread::Entry {
    std::thread thread; // Set under the registry's lock before the thread can mark its end.
    bool ended = false; // Guarded by the registry's lock.
    std::once_flag joined;

    void join()
    {
        std::call_once(joined, [this] {
            if (thread.joinable())
                thread.join();
        });
    }
};

BackendThreads::Thread::Thread(std::shared_ptr<Entry> entry)
    : m_entry(std::move(entry))
{
}

std::thread::id BackendThreads::Thread::id() const
{
    return m_entry ? m_entry->thread.get_id() : std::thread::id();
}

void BackendThreads::Thread::join()
{
    if (!m_entry || m_entry->thread.get_id() == std::this_thread::get_id())
        return;
    m_entry->join();
    auto& registry = BackendThreads::instance();
    {
        std::lock_guard lock(registry.m_mutex);
        registry.m_threads.remove(m_entry);
    }
    registry.m_ended.notify_all();
}

BackendThreads& BackendThreads::instance()
{
    // Never destroyed: threads still running after a quiesce that gave up may end later and
    // report here.
    static auto* registry = new BackendThreads;
    return *registry;
}

BackendThreads::Thread BackendThreads::start(const char* name, std::function<void()> fn)
{
    static std::once_flag exitHandler;
    std::call_once(exitHandler, [] {
        OPENSSL_init_crypto(0, nullptr);
        std::atexit(&quiesceAtExit);
    });
    auto entry = std::make_shared<Thread::Entry>();
    std::unique_lock lock(m_mutex);
    reapEnded(lock);
    // Under the lock, so that the thread cannot mark its end (and be joined) before its
    // std::thread is stored.
    entry->thread = std::thread(
        [this, entry, label = std::string(name).substr(0, 15), fn = std::move(fn)]() mutable {
            pthread_setname_np(pthread_self(), label.c_str());
            fn();
            fn = nullptr; // What the job holds goes before the thread counts as ended.
            {
                std::lock_guard guard(m_mutex);
                entry->ended = true;
            }
            m_ended.notify_all();
        });
    m_threads.push_back(entry);
    return Thread(std::move(entry));
}

void BackendThreads::reapEnded(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::shared_ptr<Thread::Entry>> ended;
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if ((*it)->ended) {
            ended.push_back(*it);
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
    if (ended.empty())
        return;
    // An ended thread only has its return left: the join is short, but is made without the lock
    // all the same, since that return runs the thread's thread-local destructors.
    lock.unlock();
    for (const auto& entry : ended)
        entry->join();
    lock.lock();
}

uint64_t BackendThreads::addStopHook(std::function<void()> hook)
{
    std::unique_lock lock(m_hookMutex);
    const uint64_t id = m_nextHook++;
    m_hooks.emplace_back(id, hook);
    const bool late = m_hooksCalled;
    lock.unlock();
    if (late)
        hook();
    return id;
}

void BackendThreads::removeStopHook(uint64_t id)
{
    std::unique_lock lock(m_hookMutex);
    std::erase_if(m_hooks, [id](const auto& h) { return h.first == id; });
    m_hookReturned.wait(
        lock, [&] { return m_calling != id || m_caller == std::this_thread::get_id(); });
}

void BackendThreads::callStopHooks()
{
    std::unique_lock lock(m_hookMutex);
    m_hooksCalled = true;
    const auto hooks = m_hooks;
    for (const auto& [id, hook] : hooks) {
        // Skipped when removed meanwhile (by an earlier hook, or by its owner).
        const bool present = std::any_of(
            m_hooks.begin(), m_hooks.end(), [&](const auto& h) { return h.first == id; });
        if (!present)
            continue;
        m_calling = id;
        m_caller = std::this_thread::get_id();
        lock.unlock();
        hook();
        lock.lock();
        m_calling = 0;
        m_hookReturned.notify_all();
    }
}

BackendThreads::WindDown::WindDown()
{
    auto& threads = instance();
    std::lock_guard lock(threads.m_mutex);
    ++threads.m_windDowns;
}

BackendThreads::WindDown::~WindDown()
{
    auto& threads = instance();
    {
        std::lock_guard lock(threads.m_mutex);
        --threads.m_windDowns;
    }
    threads.m_ended.notify_all();
}

bool BackendThreads::stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

size_t BackendThreads::running() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_threads.begin(), m_threads.end(), [](const auto& e) { return !e->ended; }));
}

size_t BackendThreads::quiesce(std::chrono::milliseconds limit)
{
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_ended.wait_for(lock, std::min(limit, kWindDownLimit), [&] { return m_windDowns == 0; });
    }
    callStopHooks();
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    // Once a quiesce has given up on a thread, a later one (the exit handler's) does not wait
    // for it again.
    const auto deadline = std::chrono::steady_clock::now() + (m_gaveUp ? limit.zero() : limit);
    const auto others = [&] {
        return std::count_if(m_threads.begin(), m_threads.end(),
            [&](const auto& e) { return e->thread.get_id() != self; });
    };
    // Woken by an end that is not yet reaped, or by the last one going: a thread may end while
    // the reaping below has the lock released, and its notification is then long gone.
    const auto progress = [&] {
        return others() == 0 || std::any_of(m_threads.begin(), m_threads.end(), [&](const auto& e) {
            return e->ended && e->thread.get_id() != self;
        });
    };
    for (;;) {
        reapEnded(lock);
        if (others() == 0)
            return 0;
        if (!m_ended.wait_until(lock, deadline, progress)) {
            reapEnded(lock);
            break;
        }
    }
    const auto left = static_cast<size_t>(others());
    m_gaveUp = left > 0;
    if (left > 0)
        std::fprintf(stderr, "tarnwick backend: %zu threads still running at exit\n", left);
    return left;
}

} // namespace tarnwick::core
