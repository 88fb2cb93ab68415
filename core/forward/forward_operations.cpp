#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "forward/forward_handle.h"

namespace tarnwick::core {

namespace {

void registerForwardOperations(Dispatcher& d)
{
    d.implement<ops::ForwardHandleActive>(
        [](const std::shared_ptr<ForwardHandle>& f) { return f->active(); });
    d.implement<ops::ForwardHandleIsStopped>(
        [](const std::shared_ptr<ForwardHandle>& f) { return f->isStopped(); });
    d.implement<ops::ForwardHandleLastError>(
        [](const std::shared_ptr<ForwardHandle>& f) { return f->lastError(); });
    d.implement<ops::ForwardHandleStop>([](const std::shared_ptr<ForwardHandle>& f) { f->stop(); });
}

const ModuleRegistration kRegistration(&registerForwardOperations);

}  // namespace

}  // namespace tarnwick::core
