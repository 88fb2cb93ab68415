// Sets up the outbound client when the backend starts: the registrations run once, on the thread
// that opens the backend (core_init_runtime_api), before any worker can make a request.
#include "bridge/module_registry.h"
#include "net/http_client.h"

namespace tarnwick::core {

namespace {

void startNet(Dispatcher&)
{
    net::initialise();
}

const ModuleRegistration kRegistration(&startNet);

} // namespace

} // namespace tarnwick::core
