// The mcp module's operations: the local MCP service, its tokens and what the app hands it.
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "mcp/mcp_service.h"
#include "mcp/mcp_token_store.h"

namespace tarnwick::core {

namespace {

using namespace protocol;

// Ties each operation type to the function that carries it out. Where one operation concerns both
// the stored tokens and the running service, a lambda calls the two in turn.
void registerMcpOperations(Dispatcher& d)
{
    d.implement<ops::McpMcpStart>(&McpService::start);
    d.implement<ops::McpMcpStop>(&McpService::stop);
    d.implement<ops::McpMcpDefaultPort>([] { return McpService::kDefaultPort; });
    d.implement<ops::McpMcpAttach>(
        [](int64_t serverId, const std::shared_ptr<SshConnection>& connection) {
            McpService::attach(serverId, connection);
        });
    d.implement<ops::McpMcpAttachDesktop>(
        [](int64_t serverId, const std::shared_ptr<DesktopHandle>& desktop) {
            McpService::attachDesktop(serverId, desktop);
        });
    d.implement<ops::McpMcpDetach>(&McpService::detach);
    d.implement<ops::McpMcpRevokeDesktop>(&McpService::revokeDesktop);
    d.implement<ops::McpMcpHostTrusted>(&McpService::hostTrusted);
    d.implement<ops::McpMcpDecide>(&McpService::decide);
    d.implement<ops::McpMcpCancelTransfer>(&McpService::cancelTransfer);
    d.implement<ops::McpMcpSetLan>(&McpService::setLan);
    d.implement<ops::McpMcpTokens>(&McpTokenStore::list);
    d.implement<ops::McpMcpCreateToken>(&McpTokenStore::create);
    d.implement<ops::McpMcpUpdateToken>(&McpTokenStore::update);
    // A token deleted or paused is refused from here on, and its calls in flight end.
    d.implement<ops::McpMcpDeleteToken>([](int64_t id) {
        // The store changes first: were the calls ended first, a new one could still come in on
        // the token before it was removed. Pausing, below, keeps the same order.
        McpTokenStore::remove(id);
        McpService::tokenDeleted(id);
    });
    d.implement<ops::McpMcpTokenSecret>(&McpTokenStore::secret);
    d.implement<ops::McpMcpSetTokenEnabled>([](int64_t id, bool enabled) {
        McpTokenStore::setEnabled(id, enabled);
        // Enabling a token ends no calls, so the service is told only of a pause.
        if (!enabled)
            McpService::tokenPaused(id);
    });
    d.implement<ops::McpMcpPauseAllTokens>([] {
        McpTokenStore::pauseAll();
        McpService::allTokensPaused();
    });
}

// The constructor receives the function during static initialisation, so no code here calls
// registerMcpOperations by name. This object must be linked into the program for the operations to
// be registered.
const ModuleRegistration kRegistration(&registerMcpOperations);

} // namespace

} // namespace tarnwick::core
