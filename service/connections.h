// How the service holds its connections, so that one client cannot take the request threads:
// every connection is served on a thread of the pool while it lasts, so
//   - a client address holds at most `perAddress` connections at once (one more is refused
//     at once: 429 over HTTP, closed over TLS);
//   - a request must arrive whole, head and body, within `requestDeadline` of its first byte,
//     else its connection ends (a file upload's body is exempt once the upload is admitted:
//     liftRequestDeadline);
//   - a connection that sends no request within the keep-alive time ends.
// Behind a reverse proxy every connection comes from the proxy's address: there, the cap per
// address belongs to the proxy and is turned off here (0).
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwick::service {

struct ConnectionLimits {
    int perAddress = 8; // 0: no cap.
    std::chrono::milliseconds requestDeadline {std::chrono::seconds(60)};
};

// The connections each client address holds, shared by every listener of the service.
class ConnectionCounts {
public:
    explicit ConnectionCounts(ConnectionLimits limits)
        : m_limits(limits)
    {
    }
    [[nodiscard]] const ConnectionLimits& limits() const { return m_limits; }
    // Counts one more connection of `address`; false (nothing counted) when it holds its cap.
    bool enter(const std::string& address);
    void leave(const std::string& address);

private:
    ConnectionLimits m_limits;
    std::mutex m_mutex;
    std::map<std::string, int, std::less<>> m_open;
};

// A server over plain HTTP, or HTTPS when `tlsCert` and `tlsKey` are given, whose connections
// keep the limits of `counts`.
std::unique_ptr<httplib::Server> makeServer(std::shared_ptr<ConnectionCounts> counts,
    const std::string& tlsCert = {}, const std::string& tlsKey = {});

// For the handler of the request under way on this thread: its body may take longer than the
// request deadline (an admitted file upload; the read timeout still holds).
void liftRequestDeadline();
// For the handler of the request under way on this thread: the connection ends after its
// answer (part of the body was left unread).
void closeAfterAnswer();

} // namespace tarnwick::service
