/*
 * Connects the forward operations of the dispatcher to the code that carries them out: the two
 * start operations go to SshForwards with their arguments unchanged, the others to the
 * ForwardHandle they are given.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "forward/forward_handle.h"
#include "forward/ssh_forwards.h"

namespace tarnwick::core {

namespace {

void registerForwardOperations(Dispatcher& d)
{
    d.implement<ops::SshConnectionStartForward>(
        [](const std::shared_ptr<SshConnection>& c, bool bindAll, uint16_t localPort,
           const std::optional<std::string>& targetHost, uint16_t targetPort) {
            return SshForwards::start(c, bindAll, localPort, targetHost, targetPort);
        });
    d.implement<ops::SshConnectionStartRemoteForward>(
        [](const std::shared_ptr<SshConnection>& c, bool bindAll, uint16_t serverPort,
           const std::string& targetHost, uint16_t targetPort) {
            return SshForwards::startRemote(c, bindAll, serverPort, targetHost, targetPort);
        });
    d.implement<ops::ForwardHandleActive>(
        [](const std::shared_ptr<ForwardHandle>& f) { return f->active(); });
    d.implement<ops::ForwardHandleIsStopped>(
        [](const std::shared_ptr<ForwardHandle>& f) { return f->isStopped(); });
    d.implement<ops::ForwardHandleLastError>(
        [](const std::shared_ptr<ForwardHandle>& f) { return f->lastError(); });
    d.implement<ops::ForwardHandleStop>([](const std::shared_ptr<ForwardHandle>& f) { f->stop(); });
}

// A namespace-scope object, built during static initialisation. It holds the only mention of
// registerForwardOperations, which is local to this file, so without it none of these operations
// would get a handler.
const ModuleRegistration kRegistration(&registerForwardOperations);

}  // namespace

}  // namespace tarnwick::core
