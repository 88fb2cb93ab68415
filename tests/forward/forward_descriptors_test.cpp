// A forward whose process runs out of descriptors: it backs off instead of spinning, and serves
// again soon after descriptors are free. A binary of its own: it uses up every descriptor of
// the process, and the connections of other tests, ending on their own threads, would free some
// under it.
#include "forward/forward_handle.h"
#include "forward/tcp_stream_opener.h"
#include "forward_sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace tarnwick::core;
using namespace tarnwick::test;

namespace {

int64_t cpuMs()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000
        + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// Every descriptor of the process, taken by duplicates of `fd` until given back.
class DescriptorHog {
public:
    explicit DescriptorHog(int fd)
    {
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        m_saved = limit;
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 4096);
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int copy; (copy = ::dup(fd)) >= 0;)
            m_copies.push_back(copy);
    }
    ~DescriptorHog() { release(); }
    void release()
    {
        for (const int fd : m_copies)
            ::close(fd);
        m_copies.clear();
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }

private:
    rlimit m_saved {};
    std::vector<int> m_copies;
};

} // namespace

TEST(ForwardDescriptors, RunningOutBacksOffAndServesSoonAfterDescriptorsAreFree)
{
    EchoServer echo;
    auto forward
        = ForwardHandle::listen(false, 0, std::nullopt, std::make_shared<TcpStreamOpener>());

    // Clients that connect and ask for nothing yet: each holds a handshake of the forward, and
    // each one that gives up wakes the forward's acceptor.
    constexpr int kWaiting = 30;
    std::vector<int> waiting;
    for (int i = 0; i < kWaiting; ++i)
        waiting.push_back(TcpStreamOpener::connectTo("127.0.0.1", forward->port()));
    ASSERT_TRUE(waitFor([&] { return forward->active() == kWaiting; }));

    // The client's socket first; then every descriptor goes, so the forward cannot accept it.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    DescriptorHog hog(client);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(forward->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sendText(client, std::string {5, 1, 0}); // SOCKS5, no authentication.
    ASSERT_TRUE(waitFor([&] { return forward->lastError().has_value(); }));

    // Failing accepts are retried after a pause, not in a tight loop: the process stays nearly
    // idle meanwhile (a spinning acceptor would use a whole core). The pauses grow to their
    // longest over this second.
    const int64_t before = cpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(cpuMs() - before, 600);

    // Descriptors are free again. The waiting clients now give up one by one, each more often
    // than the longest pause: the client is served while they still do, within about a second.
    hog.release();
    int gaveUp = 0;
    pollfd answer {client, POLLIN, 0};
    while (gaveUp < kWaiting && ::poll(&answer, 1, 0) == 0) {
        ::close(waiting[gaveUp++]);
        ::poll(&answer, 1, 250);
    }
    EXPECT_LT(gaveUp, kWaiting) << "the forward served nobody while connections came and went";
    for (int i = gaveUp; i < kWaiting; ++i)
        ::close(waiting[i]);

    EXPECT_EQ(receive(client, 2), (std::string {5, 0}));
    sendText(client, socksConnect(echo.port(), false));
    const auto reply = receive(client, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], 0) << "SOCKS reply code";
    sendText(client, "later");
    EXPECT_EQ(receive(client, 5), "later");
    ::close(client);
    EXPECT_TRUE(waitFor([&] { return forward->active() == 0; }));
}
