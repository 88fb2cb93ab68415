// The local MCP service: MCP's Streamable HTTP transport on 127.0.0.1 (and on the private
// addresses the user exposes), for outside AI tools that hold one of the user's tokens. One run
// at a time; the operations of the mcp module call in here.
//
// Threads: each listener's pool answers requests; a tool call that may wait for the user runs
// on a thread of its own while its request streams keep-alives. Nothing here holds a lock while
// it waits on the app (the connect callback) or on the user (an approval): the sync operations
// (attach, decide, stop, …) only take short locks and return at once.
#pragma once

#include "bridge/app_callback.h"
#include "bridge/sink.h"
#include "protocol_types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::core {

class DesktopHandle;
class SshConnection;

using McpConnectCallback = AppCallback<std::string, int64_t, bool>;

class McpService {
public:
    static constexpr uint16_t kDefaultPort = 47821;

    // Starts a run on `port` (0: any free port) after stopping the one before; the first event
    // is `started` (with the address) or `failed`. The sink ends when the run ends.
    static void start(
        uint16_t port, std::shared_ptr<McpConnectCallback> connect, Sink<protocol::McpEvent> sink);
    // Returns at once: a worker closes the listeners, withdraws the approvals, cancels the calls
    // and ends the event stream.
    static void stop();

    static void attach(int64_t serverId, std::shared_ptr<SshConnection> connection);
    static void attachDesktop(int64_t serverId, std::shared_ptr<DesktopHandle> desktop);
    static void detach(int64_t serverId);
    static void revokeDesktop(int64_t serverId);
    static void hostTrusted(int64_t serverId, const std::string& fingerprints);
    // A token that was deleted or paused loses access at once: its calls in flight are
    // cancelled (their commands ended on the server, their approvals withdrawn) and their
    // clients told why.
    static void tokenDeleted(int64_t tokenId);
    static void tokenPaused(int64_t tokenId);
    static void allTokensPaused();
    static void decide(const std::string& requestId, bool allow, const std::string& command);
    static void cancelTransfer(const std::string& transferId);
    // Replaces the exposed local-network addresses; one URL per address. Throws CoreError for
    // an address that is not private and assigned here, or when the service does not run.
    static std::vector<std::string> setLan(const std::vector<std::string>& addresses);
};

} // namespace tarnwick::core
