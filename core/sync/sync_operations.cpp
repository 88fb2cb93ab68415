// The account and sync operations. Signing in (by e-mail code or in a browser), taking a
// sign-in over into a profile, the account's confirmation codes, deleting the account and
// signing out talk to the online service (core/account); the count of what the cloud lacks is
// answered from the open profile without the network. The vault, the sync pass, scope, plan,
// usage and devices are the sync engine's (sync_engine.h).
#include "account/account_session.h"
#include "account/service_client.h"
#include "app/core_language.h"
#include "bridge/dispatcher.h"
#include "bridge/module_registry.h"
#include "services/service_address.h"
#include "sftp/transfer_cancel.h"
#include "store/profile_store.h"
#include "sync/cloud_record.h"
#include "sync/sync_client.h"
#include "sync/sync_engine.h"

#include <mutex>

namespace tarnwick::core {

namespace {

using nlohmann::json;

std::mutex g_clientMutex;
SyncClient g_client; // Guarded by g_clientMutex.

std::optional<StoredSession> openProfileSession()
{
    try {
        (void)ProfileStore::current();
    } catch (const CoreError&) {
        return std::nullopt; // No profile is open: nobody is signed in.
    }
    return AccountSession::load(false);
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// This device as a sign-in names it: the name the app passes, the platform label and version
// start-up gave (syncSetClient).
json device(const std::string& deviceName, const std::string& appVersion)
{
    const SyncClient client = SyncClient::get();
    return {{"name", deviceName}, {"platform", client.osLabel},
        {"app_version", appVersion.empty() ? client.appVersion : appVersion}};
}

// Ends the service side of a sign-in nobody will use; its failure changes nothing here.
void logOutQuietly(const PendingLogin& login)
{
    try {
        ServiceClient(login.origin).call("POST", "/v1/auth/logout", json::object(), login.token);
    } catch (const CoreError&) {
    }
}

// A finished sign-in waits, in memory, for the profile that takes it over.
SyncPendingLogin holdPending(const json& answer, const ServiceClient& client)
{
    PendingLogin login = PendingLogin::fromAnswer(answer, client.base());
    SyncPendingLogin record {login.accountId, login.email, login.newAccount, login.vaultExists};
    const auto replaced = AccountSession::pending();
    AccountSession::setPending(std::move(login));
    if (replaced)
        logOutQuietly(*replaced);
    return record;
}

// Runs a call with the open profile's sign-in, at the address that issued it. An expired or
// revoked session, or one the service no longer knows (its account was deleted), signs the
// profile out; its data stays.
template <class F> auto withSession(F&& call)
{
    if (ServiceAddress::base().empty())
        ServiceAddress::notConfigured();
    const auto session = AccountSession::load(true);
    if (!session)
        throw CoreError(ServiceAddress::notSignedInMessage());
    const ServiceClient client(session->origin);
    try {
        return call(client, *session);
    } catch (const ServiceError& e) {
        AccountSession::ended(e, session->deviceId);
        throw;
    }
}

void requestLoginCode(const std::string& email)
{
    ServiceClient::configured().call("POST", "/v1/auth/code", {{"email", trimmed(email)}});
}

SyncPendingLogin login(const std::string& email, const std::string& code,
    const std::string& deviceName, const std::string& appVersion)
{
    const ServiceClient client = ServiceClient::configured();
    const json answer = client.call("POST", "/v1/auth/login",
        {{"email", trimmed(email)}, {"code", trimmed(code)},
            {"device", device(deviceName, appVersion)}});
    return holdPending(answer, client);
}

SyncLogin adoptLogin()
{
    const auto pending = AccountSession::pending();
    if (!pending)
        throw CoreError(
            CoreLanguage::pick("没有等待接管的登录", "No sign-in is waiting to be taken over"));
    const ServiceClient client(pending->origin);
    json account;
    try {
        account = client.call("GET", "/v1/account", nullptr, pending->token);
    } catch (const ServiceError& e) {
        if (e.status() == 401)
            AccountSession::clearPending(pending->token);
        throw;
    }
    const auto id = account.is_object() ? account.find("account_id") : account.end();
    if (id == account.end() || !id->is_string() || id->get<std::string>() != pending->accountId)
        throw CoreError(unreadableAnswer());
    bool vaultExists = pending->vaultExists;
    if (const auto vault = account.find("vault"); vault != account.end() && vault->is_object())
        if (const auto exists = vault->find("exists");
            exists != vault->end() && exists->is_boolean())
            vaultExists = exists->get<bool>();
    int64_t vaultEpoch = 0;
    if (const auto vault = account.find("vault"); vault != account.end() && vault->is_object())
        if (const auto epoch = vault->find("epoch");
            epoch != vault->end() && epoch->is_number_integer())
            vaultEpoch = epoch->get<int64_t>();
    AccountSession::store(*pending);
    // What the service said of the vault: the status reads it until the next contact.
    ProfileStore::use([&](Database& db) {
        db.prepare("UPDATE sync_state SET vault_exists = ?1, service_epoch = max(service_epoch, "
                   "?2) WHERE id = 1")
            .bind(1, int64_t {vaultExists})
            .bind(2, vaultEpoch)
            .run();
    });
    AccountSession::clearPending(pending->token);
    return {vaultExists, pending->newAccount};
}

void discardLogin()
{
    const auto pending = AccountSession::takePending();
    if (!pending)
        return;
    try {
        ServiceClient(pending->origin)
            .call("POST", "/v1/auth/logout", json::object(), pending->token);
    } catch (const ServiceError& e) {
        if (e.status() != 401) // Already over on the service: nothing left to end.
            throw;
    }
}

void logout()
{
    if (!openProfileSession())
        return;
    withSession([](const ServiceClient& client, const StoredSession& session) {
        try {
            client.call("POST", "/v1/auth/logout", json::object(), session.token);
        } catch (const ServiceError& e) {
            if (e.status() != 401) // Already over on the service: sign out here all the same.
                throw;
            if (e.accountGone()) {
                AccountSession::dropDeleted(session.deviceId);
                return;
            }
        }
        AccountSession::drop(session.deviceId);
    });
}

void requestConfirmCode(SyncConfirm action)
{
    withSession([&](const ServiceClient& client, const StoredSession& session) {
        client.call("POST", "/v1/account/confirm-code",
            {{"action", action == SyncConfirm::resetVault ? "resetVault" : "deleteAccount"}},
            session.token);
    });
}

void deleteAccount(const std::string& code)
{
    withSession([&](const ServiceClient& client, const StoredSession& session) {
        client.call("DELETE", "/v1/account", {{"code", trimmed(code)}}, session.token);
        AccountSession::dropDeleted(session.deviceId);
    });
}

SyncAppleStart appleStart()
{
    const json answer
        = ServiceClient::configured().call("POST", "/v1/auth/apple/start", json::object());
    if (!answer.is_object() || !answer.contains("url") || !answer["url"].is_string()
        || !answer.contains("session") || !answer["session"].is_string()
        || answer["session"].get<std::string>().empty())
        throw CoreError(unreadableAnswer());
    SyncAppleStart start {answer["url"].get<std::string>(), answer["session"].get<std::string>()};
    // The browser opens this page: only ever over https.
    if (start.url.rfind("https://", 0) != 0)
        throw CoreError(CoreLanguage::pick("在线服务给出的登录页面地址不是 https,未打开。",
            "The online service's sign-in page address is not https; it was not opened."));
    return start;
}

SyncAppleFinish appleFinish(const std::string& ticket, const std::string& session,
    const std::string& deviceName, const std::string& appVersion)
{
    const ServiceClient client = ServiceClient::configured();
    const json answer = client.call("POST", "/v1/auth/apple/finish",
        {{"ticket", ticket}, {"session", session}, {"device", device(deviceName, appVersion)}});
    if (!answer.is_object())
        throw CoreError(unreadableAnswer());
    const auto flag = [&](const char* name) {
        const auto it = answer.find(name);
        return it != answer.end() && it->is_boolean() && it->get<bool>();
    };
    SyncAppleFinish finish;
    finish.signedIn = flag("signed_in");
    finish.privateRelay = flag("private_relay");
    finish.emailHasAccount = flag("email_has_account");
    if (const auto it = answer.find("token"); it != answer.end() && it->is_string())
        finish.token = it->get<std::string>();
    if (const auto it = answer.find("email"); it != answer.end() && it->is_string())
        finish.email = it->get<std::string>();
    if (finish.signedIn) {
        const auto it = answer.find("login");
        if (it == answer.end() || !it->is_object())
            throw CoreError(unreadableAnswer());
        finish.login = holdPending(*it, client);
    } else if (finish.token.empty()) {
        throw CoreError(unreadableAnswer());
    }
    return finish;
}

SyncPendingLogin appleLink(const std::string& token, const std::string& email,
    const std::string& code, const std::string& deviceName, const std::string& appVersion)
{
    const ServiceClient client = ServiceClient::configured();
    const json answer = client.call("POST", "/v1/auth/apple/link",
        {{"token", token}, {"email", trimmed(email)}, {"code", trimmed(code)},
            {"device", device(deviceName, appVersion)}});
    return holdPending(answer, client);
}

SyncPendingLogin appleCreate(
    const std::string& token, const std::string& deviceName, const std::string& appVersion)
{
    const ServiceClient client = ServiceClient::configured();
    const json answer = client.call("POST", "/v1/auth/apple/create",
        {{"token", token}, {"device", device(deviceName, appVersion)}});
    return holdPending(answer, client);
}

void registerSyncOperations(Dispatcher& d)
{
    using namespace protocol;
    d.implement<ops::SyncSyncSetClient>(
        [](const std::string& osLabel, const std::string& appVersion) {
            SyncClient::set({osLabel, appVersion});
        });
    d.implement<ops::SyncSyncStatus>(&SyncEngine::status);
    d.implement<ops::SyncSyncCheckPassword>(&SyncEngine::checkPassword);
    d.implement<ops::SyncSyncUnsynced>([] { return ProfileStore::use(&CloudRecord::unsynced); });

    // Signing in, by e-mail code or in a browser.
    d.implement<ops::SyncSyncRequestLoginCode>(&requestLoginCode);
    d.implement<ops::SyncSyncLogin>(&login);
    d.implement<ops::SyncSyncAppleStart>(&appleStart);
    d.implement<ops::SyncSyncAppleFinish>(&appleFinish);
    d.implement<ops::SyncSyncAppleLink>(&appleLink);
    d.implement<ops::SyncSyncAppleCreate>(&appleCreate);
    d.implement<ops::SyncSyncAdoptLogin>(&adoptLogin);
    d.implement<ops::SyncSyncDiscardLogin>(&discardLogin);

    // The signed-in account.
    d.implement<ops::SyncSyncLogout>(&logout);
    d.implement<ops::SyncSyncRequestConfirmCode>(&requestConfirmCode);
    d.implement<ops::SyncSyncDeleteAccount>(&deleteAccount);

    // The vault, the sync pass and what the account holds.
    d.implement<ops::SyncSyncSetup>(&SyncEngine::setup);
    d.implement<ops::SyncSyncUnlock>(&SyncEngine::unlock);
    d.implement<ops::SyncSyncUnlockWithRecovery>(&SyncEngine::unlockWithRecovery);
    d.implement<ops::SyncSyncChangePassword>(&SyncEngine::changePassword);
    d.implement<ops::SyncSyncRenewRecoveryCode>(&SyncEngine::renewRecoveryCode);
    d.implement<ops::SyncSyncReset>(&SyncEngine::reset);
    d.implement<ops::SyncSyncScope>(&SyncEngine::scope);
    d.implement<ops::SyncSyncSetCategory>(&SyncEngine::setCategory);
    d.implement<ops::SyncSyncNow>(&SyncEngine::syncNow);
    d.implement<ops::SyncSyncLocalStamp>(&SyncEngine::localStamp);
    d.implement<ops::SyncSyncHeld>(&SyncEngine::held);
    d.implement<ops::SyncSyncPlan>(&SyncEngine::plan);
    d.implement<ops::SyncSyncCloudUsage>(&SyncEngine::usage);
    d.implement<ops::SyncSyncDevices>(&SyncEngine::devices);
    d.implement<ops::SyncSyncRenameDevice>(&SyncEngine::renameDevice);
    d.implement<ops::SyncSyncRevokeDevice>(&SyncEngine::revokeDevice);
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
