/*
 * Binds the file station's operations to the dispatcher. CloudOpenStation sets the process-wide
 * station; the other handlers fetch it with FileStation::current() on each call, which throws
 * until one is open. The handlers keep no state, and the shared pointer they fetch holds the
 * station alive through the call even if another is opened meanwhile.
 */
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "cloud/file_station.h"

namespace tarnwick::core {

namespace {

void registerCloudOperations(Dispatcher& d)
{
    d.implement<ops::CloudOpenStation>(
        [](const std::string& folder) { FileStation::open(folder); });
    d.implement<ops::CloudStationAdd>(
        [](const std::string& path) { return FileStation::current()->add(path); });
    d.implement<ops::CloudStationAdopt>(
        [](const std::string& path) { return FileStation::current()->adopt(path); });
    d.implement<ops::CloudStationDiscard>(
        [](const std::string& path) { FileStation::current()->discard(path); });
    d.implement<ops::CloudStationIncoming>([] { return FileStation::current()->incoming(); });
    d.implement<ops::CloudStationPresent>([] { return FileStation::current()->present(); });
    d.implement<ops::CloudStationRead>([](const std::string& id, uint64_t limit) {
        return FileStation::current()->read(id, limit);
    });
    d.implement<ops::CloudStationRemove>(
        [](const std::string& id) { FileStation::current()->remove(id); });
    d.implement<ops::CloudStationSaveFile>([](const std::string& id, const std::string& dest) {
        FileStation::current()->saveFile(id, dest);
    });
    d.implement<ops::CloudStationSaveTree>(
        [](const protocol::StationTree& tree, const std::string& destFolder) {
            return FileStation::current()->saveTree(tree, destFolder);
        });
}

// Its constructor only stores the function; a dispatcher is first needed when runAll() is called.
const ModuleRegistration kRegistration(&registerCloudOperations);

} // namespace

} // namespace tarnwick::core
