// The monitoring agents' operations that talk to the agent service. This build has no address
// for it (see ServiceAddress), so they say so instead of trying.
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "services/service_address.h"

namespace tarnwick::core {

namespace {

void registerBeaconOperations(Dispatcher& d)
{
    d.implement<ops::BeaconBeaconList>(
        [](const std::string&) -> std::string { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconCreate>(
        [](const std::string&) -> std::string { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconDelete>([](const std::string&) { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconRename>(
        [](const std::string&, const std::string&) { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconRotateToken>(
        [](const std::string&) -> std::string { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconMetrics>(
        [](const std::string&, int64_t, int64_t) -> std::string { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconAlertRules>(
        [](const std::string&) -> std::string { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconSetAlertRules>(
        [](const std::string&, const std::string&) -> std::string {
            ServiceAddress::unavailable();
        });
    d.implement<ops::BeaconBeaconAlertEvents>(
        [](int64_t, uint32_t) -> std::string { ServiceAddress::unavailable(); });
    d.implement<ops::BeaconBeaconInstallScriptUrl>(
        []() -> std::string { ServiceAddress::unavailable(); });
}

const ModuleRegistration kRegistration(&registerBeaconOperations);

} // namespace

} // namespace tarnwick::core
