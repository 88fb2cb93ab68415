#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"

namespace tarnwick::core {

namespace {

void registerAppOperations(Dispatcher& d)
{
    // Runs once at start-up, after the bridge is wired.
    d.implement<ops::AppInitApp>([] {});
}

const ModuleRegistration kRegistration(&registerAppOperations);

}  // namespace

// The product library's registration: every module that linked itself in.
void registerOperations(Dispatcher& d)
{
    ModuleRegistration::runAll(d);
}

}  // namespace tarnwick::core
