// The socket a sign-in hands to libssh is closed exactly once, whichever way the sign-in ends:
// libssh closes it itself when the connection breaks during its handshake, and never otherwise.
// A second close() of the same number would close whatever another thread opened meanwhile (a
// profile database, another connection). A binary of its own: it counts every close() of a
// descriptor that was not open, which other tests' threads must not add to.
#include "ssh_test_servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> g_closedTwice {0};

} // namespace

// Every close() of the process, libssh's included, passes through here.
extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    const int rc = real(fd);
    if (rc != 0 && errno == EBADF)
        g_closedTwice.fetch_add(1);
    return rc;
}

namespace tarnwick::test {

namespace {

using protocol::ConnectFailureKind;

// Takes connections on 127.0.0.1 and closes each at once, before a word of SSH.
class HangUpServer {
public:
    HangUpServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("cannot listen");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (int c; (c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                ::close(c);
        });
    }
    ~HangUpServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// The sockets this process holds.
int openSockets()
{
    int count = 0;
    std::error_code ignored;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored))
        count += std::filesystem::read_symlink(fd.path(), ignored).string().starts_with("socket:");
    return count;
}

bool eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SshSocketOwnership : public SshTest { };

} // namespace

TEST_F(SshSocketOwnership, EachWayASignInEndsClosesItsSocketOnce)
{
    HangUpServer hangUp;
    auto broken = keyTarget(1, sshd());
    broken.server.port = hangUp.port();
    save(broken);
    save(keyTarget(2, sshd()));
    const int sockets = openSockets();

    // The connection breaks during the handshake: libssh has closed the socket.
    g_closedTwice.store(0);
    EXPECT_EQ(failure(1).kind, ConnectFailureKind::unreachable);
    EXPECT_EQ(g_closedTwice.load(), 0) << "a socket libssh had closed was closed again";

    // The handshake works and the host key is refused: libssh leaves the socket to us.
    EXPECT_EQ(failure(2).kind, ConnectFailureKind::hostKeyUnknown);
    EXPECT_EQ(g_closedTwice.load(), 0);

    // Signed in, then disconnected and released.
    trust(sshd());
    auto connection = connected(2);
    ASSERT_TRUE(connection);
    connection->disconnect();
    connection.reset();
    EXPECT_EQ(g_closedTwice.load(), 0);

    // And none is left open.
    EXPECT_TRUE(eventually([&] { return openSockets() == sockets; }))
        << openSockets() << " sockets open, " << sockets << " before";
}

} // namespace tarnwick::test
