/*
 * Collects registration functions as static objects are constructed, and later calls each of them
 * on the dispatcher it is given.
 */
#include "module_registry.h"

#include <vector>

namespace tarnwick::core {

namespace {

std::vector<ModuleRegistration::Register>& registrations()
{
    // Built on first use, so a static object in any file can register whatever the initialisation
    // order.
    static auto* list = new std::vector<ModuleRegistration::Register>;
    return *list;
}

}  // namespace

ModuleRegistration::ModuleRegistration(Register fn)
{
    registrations().push_back(fn);
}

void ModuleRegistration::runAll(Dispatcher& d)
{
    for (auto fn : registrations())
        fn(d);
}

}  // namespace tarnwick::core
