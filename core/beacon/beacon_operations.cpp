// The monitoring agents' operations that talk to the agent service. None is built yet: without an
// address (see ServiceAddress) they say the services are not configured, else that they are not
// implemented yet.
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "services/service_address.h"

namespace tarnwick::core {

namespace {

void registerBeaconOperations(Dispatcher& d)
{
    d.implement<ops::BeaconBeaconList>([](const std::string&) -> std::string {
        ServiceAddress::unavailable(ops::BeaconBeaconList::kName);
    });
    d.implement<ops::BeaconBeaconCreate>([](const std::string&) -> std::string {
        ServiceAddress::unavailable(ops::BeaconBeaconCreate::kName);
    });
    d.implement<ops::BeaconBeaconDelete>(
        [](const std::string&) { ServiceAddress::unavailable(ops::BeaconBeaconDelete::kName); });
    d.implement<ops::BeaconBeaconRename>([](const std::string&, const std::string&) {
        ServiceAddress::unavailable(ops::BeaconBeaconRename::kName);
    });
    d.implement<ops::BeaconBeaconRotateToken>([](const std::string&) -> std::string {
        ServiceAddress::unavailable(ops::BeaconBeaconRotateToken::kName);
    });
    d.implement<ops::BeaconBeaconMetrics>([](const std::string&, int64_t, int64_t) -> std::string {
        ServiceAddress::unavailable(ops::BeaconBeaconMetrics::kName);
    });
    d.implement<ops::BeaconBeaconAlertRules>([](const std::string&) -> std::string {
        ServiceAddress::unavailable(ops::BeaconBeaconAlertRules::kName);
    });
    d.implement<ops::BeaconBeaconSetAlertRules>(
        [](const std::string&, const std::string&) -> std::string {
            ServiceAddress::unavailable(ops::BeaconBeaconSetAlertRules::kName);
        });
    d.implement<ops::BeaconBeaconAlertEvents>([](int64_t, uint32_t) -> std::string {
        ServiceAddress::unavailable(ops::BeaconBeaconAlertEvents::kName);
    });
    d.implement<ops::BeaconBeaconInstallScriptUrl>([]() -> std::string {
        ServiceAddress::unavailable(ops::BeaconBeaconInstallScriptUrl::kName);
    });
}

const ModuleRegistration kRegistration(&registerBeaconOperations);

} // namespace

} // namespace tarnwick::core
