// Each backend module registers its operations with one static object in its own file:
//   static const ModuleRegistration kRegistration(&registerSshOperations);
#pragma once

namespace tarnwick::core {

class Dispatcher;

class ModuleRegistration {
public:
    using Register = void (*)(Dispatcher&);
    explicit ModuleRegistration(Register fn);

    // Runs every registration made so far (the product library's registerOperations).
    static void runAll(Dispatcher& d);
};

}  // namespace tarnwick::core
