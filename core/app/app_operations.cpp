#include "bridge/dispatcher.h"
#include "modules.h"

namespace tarnwick::core {

void registerAppOperations(Dispatcher& d)
{
    // Runs once at start-up, after the bridge is wired.
    d.implement<ops::AppInitApp>([] {});
}

}  // namespace tarnwick::core
