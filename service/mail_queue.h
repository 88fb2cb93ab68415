// The mail the service sends (sign-in and confirmation codes, agent alerts), kept in the database
// until it is sent. A worker thread of its own sends it through the transport (SMTP, or the
// outbox file for development and tests), oldest first; no request thread ever waits on a mail
// server. A send that fails is tried again with backoff until the mail's last moment (a code's
// expiry, a day for an alert); a mail finally given up is logged, its recipient scrubbed, and
// counted. Mail is sealed at rest (the key is in the data folder): a queued code is a live secret.
#pragma once

#include "service_context.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnwick::service {

// One mail as a transport sends it.
struct OutgoingMail {
    std::string to;
    std::string purpose; // "login", "deleteAccount", "resetVault", "agentAlert", "agentResolved"
    std::string code; // The code of a code mail; "" for a notice.
    std::string subject;
    std::string body;
    int64_t date = 0; // When it was queued, epoch seconds.
    std::string messageId; // The same on every try.
};

// A failed send. `permanent`: the server refused this very mail (a bad recipient), so trying
// again would not help; `connection`: the server could not be reached or refused the service
// (connection, TLS, sign-in), so the other mail would fail as well.
class MailFailure : public std::runtime_error {
public:
    MailFailure(const std::string& what, bool permanent, bool connection)
        : std::runtime_error(what)
        , permanent(permanent)
        , connection(connection)
    {
    }
    bool permanent;
    bool connection;
};

class MailTransport {
public:
    virtual ~MailTransport() = default;
    // Sends one mail or throws MailFailure. `stopping` answers true once the service stops: a
    // send under way then ends soon.
    virtual void send(const OutgoingMail& mail, const std::function<bool()>& stopping) = 0;
};

class MailQueue {
public:
    // `transport` null: mail goes nowhere (a service started without --mail). `sealKey`: 32 bytes.
    MailQueue(
        ServiceContext& context, std::unique_ptr<MailTransport> transport, std::string sealKey);
    ~MailQueue();
    MailQueue(const MailQueue&) = delete;
    MailQueue& operator=(const MailQueue&) = delete;

    void createSchema();

    // Queues a code mail for `purpose` ("login", "deleteAccount", "resetVault"), valid until
    // `expiresAt`; it replaces a code mail of the same purpose to the address still queued.
    // Runs no transaction of its own, so it may be part of the caller's.
    void sendCode(const std::string& to, const std::string& purpose, const std::string& code,
        int64_t expiresAt);
    // Queues an agent alert mail ("agentAlert" or "agentResolved"), tried for a day.
    void sendNotice(const std::string& to, const std::string& purpose, const std::string& subject,
        const std::string& body);
    // Drops every mail queued for `to` (its account is gone).
    void forget(const std::string& to);

    // Starts and stops the worker. stop() wakes it and waits for it to end; a send under way is
    // cut short.
    void start();
    void stop();
    // Wakes the worker to look again (the test clock moved).
    void wake();
    // Waits, at most `timeoutMs`, until the worker has sent or put off every mail due now.
    bool waitSettled(int timeoutMs);

    // {"queued","sent","given_up"}.
    [[nodiscard]] nlohmann::json counts();
    // Forgets every queued mail and the counts (test mode).
    void reset();

private:
    struct Row;
    void queue(const OutgoingMail& mail, const std::string& replaces, int64_t giveUpAt);
    void run();
    // Sends what is due; answers the seconds until more is due, or -1 when nothing waits.
    int64_t deliverDue();
    void giveUp(const Row& row, const std::string& why);
    void count(const char* name);

    ServiceContext& m_context;
    std::unique_ptr<MailTransport> m_transport;
    std::string m_sealKey;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_settled;
    std::thread m_worker;
    bool m_stopping = false;
    bool m_woken = false;
    bool m_busy = false;
    std::atomic<bool> m_stopFlag {false};
    // Worker only: after a failure to reach the server, nothing is sent until this time.
    int64_t m_pausedUntil = 0;
    int m_connectionFailures = 0;
};

// Scrubs an address for the log: "a***@example.org".
[[nodiscard]] std::string scrubbedAddress(const std::string& address);

} // namespace tarnwick::service
