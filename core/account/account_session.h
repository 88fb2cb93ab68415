// The sign-in of the open profile and the one waiting to be taken over.
//
// A finished sign-in (e-mail code or browser) is first a PendingLogin, held in this process's
// memory only, so that it survives the switch to the account's profile (openStore). Adopting it
// writes the profile's account_session row with the token sealed by the profile's vault, and
// the address that issued it: the token is only ever sent back there.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace tarnwick::core {

struct PendingLogin {
    std::string accountId;
    std::string email;
    std::string token;
    std::string expiresAt;
    std::string deviceId;
    std::string origin; // The normalised service address that issued the token.
    bool newAccount = false;
    bool vaultExists = false;

    // Reads a login answer ({"account_id","email","token","expires_at","device_id",
    // "new_account","vault_exists"}) from `origin`. An account id that is not a lower-case
    // UUID, or a token not of the session form, is refused with a CoreError.
    static PendingLogin fromAnswer(const nlohmann::json& answer, const std::string& origin);
};

// The stored sign-in of the open profile.
struct StoredSession {
    std::string accountId;
    std::string email;
    std::string deviceId;
    std::string origin;
    std::string expiresAt;
    std::string token; // Empty unless loaded with the token.
};

class Database;
class Vault;
class ServiceError;

class AccountSession {
public:
    // The pending sign-in: a new one replaces the old.
    static void setPending(PendingLogin login);
    [[nodiscard]] static std::optional<PendingLogin> pending();
    // Drops the pending sign-in when it is still the one with `token`; answers whether it was.
    static bool clearPending(const std::string& token);
    // Takes the pending sign-in out.
    [[nodiscard]] static std::optional<PendingLogin> takePending();

    // Makes `login` the sign-in of the open profile, sealing its token with the profile's vault.
    // While that vault is locked (its key is not in the keychain) the token cannot be sealed: the
    // sign-in is then kept in this process's memory for this profile only, replacing any sign-in
    // stored before, until the vault is reset (`storeIn` with the new key) or another profile
    // opens; a restart before that finds the profile signed out.
    static void store(const PendingLogin& login);
    // Writes `login` as the sign-in of the profile of `db`, its token sealed with `vault`; held
    // in memory until now, it is held no longer. Inside the profile's lock.
    static void storeIn(Database& db, const Vault& vault, const PendingLogin& login);
    // The sign-in held in memory for the open profile (see `store`), when there is one.
    [[nodiscard]] static std::optional<PendingLogin> held();
    // The open profile's sign-in; with `withToken` its token is unsealed (needs the vault, or
    // the sign-in held in memory).
    [[nodiscard]] static std::optional<StoredSession> load(bool withToken);
    // Signs the open profile out when it still holds the sign-in of `deviceId`; its data stays.
    static void drop(const std::string& deviceId);
    // The account of the sign-in of `deviceId` no longer exists (deleted here or on another
    // device). Signs the profile out as `drop` does and forgets what the cloud held of its items
    // and how they synced, so they are this device's alone and go up anew to any account they
    // are brought into; notes the account's id in the setting kDeletedSetting, which tells the
    // app to give the profile's data to the signed-out user. Nothing when the profile holds
    // another sign-in.
    static void dropDeleted(const std::string& deviceId);
    // After the service answered `error` to a call made with the sign-in of `deviceId`: when
    // the sign-in is over (ServiceError::endsSession) the profile is signed out, by
    // `dropDeleted` when the service no longer knows the account, else by `drop`.
    static void ended(const ServiceError& error, const std::string& deviceId);

    // The setting that names the deleted account whose data the profile holds.
    static constexpr const char* kDeletedSetting = "account.deleted";
    // Beside it, that account's e-mail address, for saying which account went.
    static constexpr const char* kDeletedEmailSetting = "account.deletedEmail";
    // The setting that lists (a JSON array) the station files whose content went with a deleted
    // account: their entries stay for the user to remove and never go up to another account.
    static constexpr const char* kGoneFilesSetting = "station.gone";
    // The ids kGoneFilesSetting lists in `db`.
    [[nodiscard]] static std::set<std::string> goneFiles(Database& db);

private:
    // Adds to kGoneFilesSetting every catalogue entry whose content is not in `present`.
    static void noteGoneFiles(Database& db, const std::set<std::string>& present);
};

} // namespace tarnwick::core
