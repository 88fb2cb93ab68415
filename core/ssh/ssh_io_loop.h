// The I/O thread of one SshConnection and everything it owns: the libssh session, the
// request queue, the open channels, activities and watched descriptors. Private to core/ssh.
#pragma once

#include "bridge/backend_threads.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssh_session_struct;
struct ssh_event_struct;
struct ssh_channel_struct;

namespace tarnwick::core {

class Activity;
class SshChannel;

class SshIoLoop : public std::enable_shared_from_this<SshIoLoop> {
public:
    // Takes ownership of a connected, signed-in session.
    explicit SshIoLoop(ssh_session_struct* session);
    ~SshIoLoop();
    SshIoLoop(const SshIoLoop&) = delete;
    SshIoLoop& operator=(const SshIoLoop&) = delete;

    // Starts the thread; onEnded runs on it once the loop has ended (for any reason).
    void start(std::function<void()> onEnded);
    // Asks the loop to end. Any thread.
    void stop();
    // Waits for the thread to finish (not on the thread itself, where it returns at once).
    void join();

    bool post(std::function<void()> fn);
    [[nodiscard]] bool ended() const { return m_ended.load(); }
    [[nodiscard]] bool onThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    [[nodiscard]] ssh_session_struct* session() const { return m_session; }

    // I/O thread only.
    std::shared_ptr<SshChannel> adopt(ssh_channel_struct* channel);
    void addActivity(std::shared_ptr<Activity> activity);
    void removeActivity(const std::shared_ptr<Activity>& activity);
    void watchFd(int fd, short events, std::function<void(short)> callback);
    void changeFdEvents(int fd, short events);
    void unwatchFd(int fd);
    void setForwardedChannelHandler(
        std::function<void(std::shared_ptr<SshChannel>, uint16_t)> handler);
    void setBlocking(bool blocking, int timeoutMs);

    // Called from libssh callbacks during a poll.
    void forwardedChannel(ssh_channel_struct* channel, uint16_t port);

private:
    struct Watch {
        short events = 0;
        short revents = 0;
        bool registered = false;
        std::function<void(short)> callback;
    };
    void run();
    int pollTimeout();
    // Descriptors found ready while the last turn ran: a blocking exchange inside it runs
    // libssh's own poll, which also serves the watched fds, so their signals are already used
    // up and the next poll must not wait for them. (The queue's own check is in pollTimeout.)
    bool workWaiting();
    void drainQueue();
    void dispatchFds();
    void pumpChannels();
    void stepActivities();
    void teardown();
    bool sessionAlive() const;
    static int fdReady(int fd, int revents, void* userdata);
    static int wakeReady(int fd, int revents, void* userdata);

    ssh_session_struct* m_session; // Owned.
    ssh_event_struct* m_event = nullptr;
    int m_socketFd = -1; // The session's socket, which we own (libssh does not close it).
    int m_wakeFd = -1;
    BackendThreads::Thread m_thread;
    std::atomic<std::thread::id> m_threadId {};
    uint64_t m_stopHook = 0; // Stops the loop when the backend ends.
    std::function<void()> m_onEnded;

    std::mutex m_queueMutex;
    std::deque<std::function<void()>> m_queue;
    bool m_accepting = true; // Guarded by m_queueMutex.
    std::atomic<bool> m_stopping {false};
    std::atomic<bool> m_ended {false};

    // I/O thread only.
    std::vector<std::shared_ptr<SshChannel>> m_channels;
    std::vector<std::shared_ptr<Activity>> m_activities;
    bool m_activityBusy = false;
    int m_nextWakeMs = -1;
    std::map<int, Watch> m_watches;
    std::function<void(std::shared_ptr<SshChannel>, uint16_t)> m_forwardHandler;
    std::vector<std::pair<ssh_channel_struct*, uint16_t>> m_forwarded;
    int m_blockingDepth = 0;
};

} // namespace tarnwick::core
