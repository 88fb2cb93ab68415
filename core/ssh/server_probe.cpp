/*
 * Tests whether a server can be reached, without logging in: it finds the route, dials the first
 * hop and reads the first four bytes it sends. A route that cannot be built throws, while a failed
 * dial or a wrong greeting comes back as a result with a message. The words filled in beside the
 * result let probeForApp send that message in its app form.
 */
#include "ssh/server_probe.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "ssh/connect_failures.h"
#include "ssh/socket_dialer.h"
#include "ssh/ssh_connector.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tarnwick::core {

namespace {

// Used twice, for the dial and then for the greeting, so a probe can take about twice as long.
constexpr std::chrono::seconds kProbeTimeout {5};

} // namespace

protocol::ProbeResult ServerProbe::probe(int64_t serverId)
{
    CoreText words;
    return probe(serverId, words);
}

protocol::ProbeResult ServerProbe::probeForApp(int64_t serverId)
{
    CoreText words;
    protocol::ProbeResult result = probe(serverId, words);
    // Words stay empty on success, and the result then goes out as it is.
    if (!words.empty())
        result.message = sentText(words, result.message);
    return result;
}

protocol::ProbeResult ServerProbe::probe(int64_t serverId, CoreText& words)
{
    std::vector<ConnectTarget> route;
    try {
        route = SshConnector::route(*ServerDirectory::current(), serverId);
    } catch (const ConnectFailureError& f) {
        throw CoreError(connectText(f));
    }
    const auto& first = route.front();
    // Only the first hop is dialled, so the latency is that of this hop. Without a proxy of its
    // own it takes the one of the route's last entry.
    const auto& proxy = first.proxy ? first.proxy : route.back().proxy;
    protocol::ProbeResult result;
    const auto start = std::chrono::steady_clock::now();
    int fd = -1;
    try {
        fd = SocketDialer::dial(first.server.host, first.server.port, proxy, kProbeTimeout);
    } catch (const ConnectFailureError& f) {
        words = connectText(f);
        result.message = words.str();
        return result;
    }
    const auto connected = std::chrono::steady_clock::now();
    // The server speaks first: its identification line starts with "SSH-".
    char greeting[4] = {};
    size_t got = 0;
    const auto deadline = connected + kProbeTimeout;
    // The four bytes may arrive in pieces, such as "SS" then "H-", and all reads share one
    // deadline.
    while (got < sizeof greeting) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p {fd, POLLIN, 0};
        // The check on the time left also keeps a negative value from poll, which would wait
        // without limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t n = ::recv(fd, greeting + got, sizeof greeting - got, 0);
        // Zero means the peer closed, a negative value an error; either leaves the greeting short,
        // which the check below reports.
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < sizeof greeting || std::string_view(greeting, 4) != "SSH-") {
        words = CoreLanguage::pick(
            "服务器的应答不像 SSH 服务器", "The server did not answer as an SSH server");
        result.message = words.str();
        return result;
    }
    result.reachable = true;
    // Ends at the connect, so the wait for the greeting is not part of it.
    result.latencyMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(connected - start).count());
    return result;
}

} // namespace tarnwick::core
