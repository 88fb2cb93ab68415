// The MCP service's calls in flight, the approvals they wait for, their transfers, and the
// connections and desktops the app has handed to the service. Every lock here is short and
// never held while a call waits on the app or on the user.
#pragma once

#include "bridge/app_callback.h"
#include "net/http_client.h"
#include "protocol_types.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::core {

class DesktopHandle;
class McpRun;
class SshConnection;

using McpConnectCallback = AppCallback<std::string, int64_t, bool>;

// A JSON-RPC error for the client (bad arguments, unknown tool), as opposed to a tool result
// that reports a failure.
class McpRpcError : public std::runtime_error {
public:
    McpRpcError(int code, const std::string& message)
        : std::runtime_error(message)
        , code(code)
    {
    }
    int code;
};

struct McpApproval {
    std::string id;
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    bool withdrawn = false;
    bool allow = false;
    std::string command;
};

// Why a call was cancelled.
enum class McpCallEnd {
    client, // Its client cancelled it, or the user cancelled its transfer.
    clientGone, // Its client closed its connection.
    serviceStopped, // The service was stopped (or the program is ending).
    tokenDeleted,
    tokenPaused,
};

// One tools/call in flight: what it streams to its client, its answer, and its cancel.
class McpCall {
public:
    McpCall(int64_t tokenId, std::string key)
        : tokenId(tokenId)
        , key(std::move(key))
    {
    }

    struct Next {
        std::optional<std::string> message; // Nothing: the wait ended without one.
        bool last = false; // The answer; nothing follows.
    };
    // A message to stream before the answer (a progress notification).
    void push(std::string message);
    void finish(std::string answer);
    Next next(std::chrono::milliseconds wait);

    // Cancels the call: a pending approval is withdrawn, a running command or transfer stops.
    // The first cancel's reason is the one kept.
    void cancel(McpCallEnd why = McpCallEnd::client);
    [[nodiscard]] bool cancelled() const { return m_flag.cancelled(); }
    // What the client hears of a cancelled call, with why it was cancelled; `mayStillRun`: its
    // command could not be stopped on the server.
    [[nodiscard]] std::string cancelledText(bool mayStillRun = false) const;
    [[nodiscard]] const net::CancelFlag& flag() const { return m_flag; }
    void setApproval(std::shared_ptr<McpApproval> approval);

    const int64_t tokenId;
    const std::string key; // Session id and JSON-RPC request id.

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_outbox;
    std::optional<std::string> m_answer;
    bool m_answerTaken = false;
    net::CancelFlag m_flag;
    std::atomic<int> m_end {-1}; // The McpCallEnd of the first cancel; -1 before it.
    std::shared_ptr<McpApproval> m_approval;
};

class McpCalls {
public:
    // A new call, or nothing when `maxAll` calls (or `maxToken` of this token) are in flight.
    std::shared_ptr<McpCall> begin(int64_t tokenId, const std::string& session,
        const std::string& requestKey, int maxAll, int maxToken);
    void end(const std::shared_ptr<McpCall>& call);
    void cancelRequest(const std::string& session, const std::string& requestKey);
    void cancelAll(McpCallEnd why);
    // Cancels the calls of one token.
    void cancelToken(int64_t tokenId, McpCallEnd why);

    // Asks the user: posts `request` (an approval event; its id and deadline are set here) and
    // waits until the user answers, the deadline passes, or the call is cancelled or the service
    // stops (then `withdrawn` is posted). The command as allowed, or nothing.
    std::optional<std::string> ask(McpRun& run, McpCall& call, protocol::McpEvent request);
    void decide(const std::string& id, bool allow, const std::string& command);
    // Withdraws every pending approval, calling `withdrawn` for each.
    void withdrawAll(const std::function<void(const std::string&)>& withdrawn);

    std::string addTransfer(const std::shared_ptr<McpCall>& call);
    void removeTransfer(const std::string& id);
    void cancelTransfer(const std::string& id);

    // An event of `kind` with every other field empty.
    static protocol::McpEvent event(protocol::McpEventKind kind);
    // How long an approval waits: 120 s; short under the test switch.
    static std::chrono::milliseconds approvalTime();

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<McpCall>> m_calls; // By key.
    std::map<int64_t, int> m_perToken;
    int m_inFlight = 0;
    std::map<std::string, std::shared_ptr<McpApproval>> m_approvals;
    std::map<std::string, std::weak_ptr<McpCall>> m_transfers;
    uint64_t m_counter = 0;
};

// The connections and desktops the app handed to the service, by server id.
class McpAttachments {
public:
    static void attach(int64_t serverId, std::shared_ptr<SshConnection> connection);
    static void attachDesktop(int64_t serverId, std::shared_ptr<DesktopHandle> desktop);
    static void detach(int64_t serverId);
    static void revokeDesktop(int64_t serverId);
    static void hostTrusted(int64_t serverId, const std::string& fingerprints);
    static void clear();

    static std::shared_ptr<SshConnection> connection(int64_t serverId);

    // The desktop connection handed over for a server. The user allows a tool to use it once
    // per connection; a connection the user took back stays refused until the desktop is
    // connected anew (another handle).
    struct Desktop {
        std::shared_ptr<DesktopHandle> handle; // Null when none was handed over.
        bool allowed = false;
        bool revoked = false;
    };
    static Desktop desktop(int64_t serverId);
    // Marks the connection allowed, unless it was replaced or taken back meanwhile; whether it
    // is allowed now.
    static bool allowDesktop(int64_t serverId, const std::shared_ptr<DesktopHandle>& desktop);
    // The fingerprints reported for the server since the last take.
    static std::string takeTrusted(int64_t serverId);
};

// What a tool call runs with.
struct McpCallContext {
    protocol::McpTokenInfo token;
    std::string client;
    std::string peer;
    bool lan = false;
    std::string sessionId;
    std::string requestKey;
    nlohmann::json progressToken; // Null when the client gave none.
    std::shared_ptr<McpCall> call;
    std::shared_ptr<McpRun> run;
};

void mcpPost(McpRun& run, const protocol::McpEvent& e);
bool mcpStopping(const McpRun& run);
McpCalls& mcpCalls(McpRun& run);
const std::shared_ptr<McpConnectCallback>& mcpConnect(const McpRun& run);

} // namespace tarnwick::core
