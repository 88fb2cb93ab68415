// The account and sync operations. This build has no account service (see ServiceAddress), so
// every profile is signed out: the status says so, signing in reports why it cannot start, and
// what needs an account fails with "Not signed in".
#include "app/core_language.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "services/service_address.h"
#include "sftp/transfer_cancel.h"
#include "sync/sync_client.h"

#include <mutex>

namespace tarnwick::core {

namespace {

std::mutex g_clientMutex;
SyncClient g_client; // Guarded by g_clientMutex.

constexpr size_t kMinPasswordLength = 8;

[[noreturn]] void notSignedIn()
{
    throw CoreError(ServiceAddress::notSignedInMessage());
}

// Code points, counting every byte that does not continue a UTF-8 sequence.
size_t codePoints(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

std::optional<std::string> checkPassword(const std::string& password)
{
    if (codePoints(password) < kMinPasswordLength)
        return CoreLanguage::pick(
            "主密码至少需要 8 个字符", "The master password needs at least 8 characters");
    return std::nullopt;
}

void registerSyncOperations(Dispatcher& d)
{
    using namespace protocol;
    d.implement<ops::SyncSyncSetClient>(
        [](const std::string& osLabel, const std::string& appVersion) {
            SyncClient::set({osLabel, appVersion});
        });
    d.implement<ops::SyncSyncStatus>([] { return SyncStatus {SyncState::signedOut, {}}; });
    d.implement<ops::SyncSyncCheckPassword>(&checkPassword);

    // Signing in needs the account service.
    d.implement<ops::SyncSyncRequestLoginCode>(
        [](const std::string&) { ServiceAddress::unavailable(); });
    d.implement<ops::SyncSyncLogin>(
        [](const std::string&, const std::string&, const std::string&,
            const std::string&) -> SyncPendingLogin { ServiceAddress::unavailable(); });
    d.implement<ops::SyncSyncAppleStart>([]() -> SyncAppleStart { ServiceAddress::unavailable(); });
    d.implement<ops::SyncSyncAppleFinish>(
        [](const std::string&, const std::string&, const std::string&,
            const std::string&) -> SyncAppleFinish { ServiceAddress::unavailable(); });
    d.implement<ops::SyncSyncAppleLink>(
        [](const std::string&, const std::string&, const std::string&, const std::string&,
            const std::string&) -> SyncPendingLogin { ServiceAddress::unavailable(); });
    d.implement<ops::SyncSyncAppleCreate>(
        [](const std::string&, const std::string&, const std::string&) -> SyncPendingLogin {
            ServiceAddress::unavailable();
        });

    // No sign-in is ever pending, and a signed-out profile has nothing to sign out of.
    d.implement<ops::SyncSyncAdoptLogin>([]() -> SyncLogin { notSignedIn(); });
    d.implement<ops::SyncSyncDiscardLogin>([] {});
    d.implement<ops::SyncSyncLogout>([] {});

    // The cloud holds nothing of a signed-out profile.
    d.implement<ops::SyncSyncFilesInCloud>([] { return std::vector<std::string> {}; });
    d.implement<ops::SyncSyncFileInCloud>([](const std::string&) { return false; });

    // Everything else belongs to a signed-in account.
    d.implement<ops::SyncSyncRequestConfirmCode>([](SyncConfirm) { notSignedIn(); });
    d.implement<ops::SyncSyncDeleteAccount>([](const std::string&) { notSignedIn(); });
    d.implement<ops::SyncSyncUnsynced>([]() -> SyncUnsynced { notSignedIn(); });
    d.implement<ops::SyncSyncSetup>([](const std::string&) -> std::string { notSignedIn(); });
    d.implement<ops::SyncSyncUnlock>([](const std::string&) { notSignedIn(); });
    d.implement<ops::SyncSyncUnlockWithRecovery>([](const std::string&) { notSignedIn(); });
    d.implement<ops::SyncSyncChangePassword>(
        [](const std::string&, bool, const std::string&) -> SyncRekeyed { notSignedIn(); });
    d.implement<ops::SyncSyncRenewRecoveryCode>(
        [](const std::string&) -> std::string { notSignedIn(); });
    d.implement<ops::SyncSyncReset>(
        [](const std::string&, const std::string&) -> std::string { notSignedIn(); });
    d.implement<ops::SyncSyncScope>([]() -> SyncScope { notSignedIn(); });
    d.implement<ops::SyncSyncSetCategory>([](SyncCategory, bool, bool) { notSignedIn(); });
    d.implement<ops::SyncSyncNow>([]() -> SyncReport { notSignedIn(); });
    d.implement<ops::SyncSyncLocalStamp>([]() -> int64_t { notSignedIn(); });
    d.implement<ops::SyncSyncHeld>([]() -> std::vector<SyncHeld> { notSignedIn(); });
    d.implement<ops::SyncSyncPlan>([]() -> SyncPlan { notSignedIn(); });
    d.implement<ops::SyncSyncCloudUsage>([]() -> CloudUsage { notSignedIn(); });
    d.implement<ops::SyncSyncDevices>([]() -> std::vector<SyncDevice> { notSignedIn(); });
    d.implement<ops::SyncSyncRenameDevice>(
        [](const std::string&, const std::string&) { notSignedIn(); });
    d.implement<ops::SyncSyncRevokeDevice>([](const std::string&) { notSignedIn(); });
    d.implement<ops::SyncSyncPendingUploads>(
        [](const std::optional<int64_t>&,
            const std::optional<int64_t>&) -> std::vector<StationPending> { notSignedIn(); });
    // A failed start reaches the stream as its error.
    d.implement<ops::SyncSyncUploadFile>(
        [](const std::string&, const std::shared_ptr<TransferCancel>&, Sink<StationTransferEvent>) {
            notSignedIn();
        });
    d.implement<ops::SyncSyncFetchFile>(
        [](const std::string&, const std::shared_ptr<TransferCancel>&, Sink<StationTransferEvent>) {
            notSignedIn();
        });
}

const ModuleRegistration kRegistration(&registerSyncOperations);

} // namespace

void SyncClient::set(SyncClient client)
{
    std::lock_guard lock(g_clientMutex);
    g_client = std::move(client);
}

SyncClient SyncClient::get()
{
    std::lock_guard lock(g_clientMutex);
    return g_client;
}

} // namespace tarnwick::core
