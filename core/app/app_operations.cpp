/*
 * Connects the application-wide operations (start-up, version details, language, profile store,
 * vault, merge) to the functions that carry them out. A static registration object passes
 * registerAppOperations to the module registry, and registerOperations later has the registry run
 * what was registered.
 */
#include "app/core_language.h"
#include "app/profile_merge.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "store/profile_store.h"
#include "sync/sync_engine.h"
#include "text/os_release.h"

#include <libssh/libssh.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/utsname.h>

namespace tarnwick::core {

namespace {

CoreInfo coreInfo()
{
    CoreInfo info;
    info.coreText = std::string("core_lib_tarnwick (libssh ") + ssh_version(0) + ", SQLite "
        + sqlite3_libversion() + ", libsodium " + sodium_version_string() + ")";
    info.systemName = text::distributionName();
    if (info.systemName.empty())
        info.systemName = "Linux";
    // When uname fails, systemDetail stays as CoreInfo made it.
    utsname u {};
    if (uname(&u) == 0)
        info.systemDetail = std::string(u.sysname) + " " + u.release + " " + u.machine;
    return info;
}

void openStore(const std::string& path)
{
    if (path.empty())
        throw CoreError(CoreLanguage::pick("资料库路径为空", "The profile database path is empty"));
    // The previous profile closes first, so nothing reaches it while the next one opens.
    ProfileStore::setCurrent(nullptr);
    // If the constructor throws, there is no current store: the previous one is already unset and
    // does not come back.
    ProfileStore::setCurrent(std::make_shared<ProfileStore>(path));
}

VaultOpen openVault(const std::optional<std::string>& key)
{
    return ProfileStore::use([&](Database& db, Vault& vault) { return vault.open(db, key); });
}

void registerAppOperations(Dispatcher& d)
{
    // Runs once at start-up, after the bridge is wired.
    d.implement<ops::AppInitApp>([] {
        // sodium_init returns 1 when it ran before, so only a negative result is a failure.
        if (sodium_init() < 0)
            throw CoreError("libsodium could not start");
        ssh_init();
    });
    d.implement<ops::AppCoreInfo>(&coreInfo);
    d.implement<ops::AppSetCoreLanguage>([](bool english) { CoreLanguage::setEnglish(english); });
    d.implement<ops::AppOpenStore>(&openStore);
    d.implement<ops::AppOpenVault>(&openVault);
    d.implement<ops::AppResetVault>(&SyncEngine::resetProfileVault);
    d.implement<ops::AppMergeProfile>(&mergeProfile);
}

// Constructed during static initialisation; nothing here refers to it by name, its construction
// alone does the work.
const ModuleRegistration kRegistration(&registerAppOperations);

} // namespace

// The product library's registration: every module that linked itself in.
void registerOperations(Dispatcher& d)
{
    ModuleRegistration::runAll(d);
}

} // namespace tarnwick::core
