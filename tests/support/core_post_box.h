// For backend tests that run operations without the app: receives what the backend posts to
// the app's ports (replies, stream items) and answers app callbacks such as the sign-in
// questions of connecting.
#pragma once

#include "core_operations.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace tarnwick::test {

class CorePostBox {
public:
    using AuthAnswer
        = std::function<std::optional<std::vector<std::string>>(const protocol::AuthChallenge&)>;

    // The box, installed as the backend's post function on first use.
    static CorePostBox& instance();

    // Answers the sign-in questions of `callback()` objects. Without a handler: no answer; a
    // handler that throws answers as a failed app function does.
    void setAuthHandler(AuthAnswer handler);
    [[nodiscard]] std::vector<protocol::AuthChallenge> challenges();
    // An authentication callback object whose questions reach the handler above.
    std::shared_ptr<core::AuthPromptCallback> authCallback();

    // A fresh port number for a reply or a stream.
    int64_t newPort();
    // The next byte message posted to the port (status byte first); nothing at the deadline.
    // A taken stream item counts as handled (flow control, as the app reports it).
    std::optional<wire::Bytes> next(
        int64_t port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // The bytes posted to the port and not yet taken.
    [[nodiscard]] size_t queuedBytes(int64_t port);

private:
    CorePostBox();
    static bool receive(int64_t port, const CoreValue* message);
    void answer(const CoreValue& message);

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::map<int64_t, std::deque<wire::Bytes>> m_byPort;
    AuthAnswer m_handler;
    std::vector<protocol::AuthChallenge> m_challenges;
    int64_t m_nextPort = 1000;
};

} // namespace tarnwick::test
