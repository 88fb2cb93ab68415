/*
 * Registers the app and transfer modules' operations on one dispatcher.
 */
#include "modules.h"

#include "bridge/dispatcher.h"

namespace tarnwick::core {

void registerOperations(Dispatcher& d)
{
    registerAppOperations(d);
    registerTransferOperations(d);
}

}  // namespace tarnwick::core
