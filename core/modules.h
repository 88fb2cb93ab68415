// Registration of each backend module's operations.
#pragma once

namespace tarnwick::core {

class Dispatcher;

void registerAppOperations(Dispatcher& d);
void registerTransferOperations(Dispatcher& d);

}  // namespace tarnwick::core
