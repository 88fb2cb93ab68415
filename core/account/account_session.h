// The sign-in of the open profile and the one waiting to be taken over.
//
// A finished sign-in (e-mail code or browser) is first a PendingLogin, held in this process's
// memory only, so that it survives the switch to the account's profile (openStore). Adopting it
// writes the profile's account_session row with the token sealed by the profile's vault, and
// the address that issued it: the token is only ever sent back there.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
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

class AccountSession {
public:
    // The pending sign-in: a new one replaces the old.
    static void setPending(PendingLogin login);
    [[nodiscard]] static std::optional<PendingLogin> pending();
    // Drops the pending sign-in when it is still the one with `token`; answers whether it was.
    static bool clearPending(const std::string& token);
    // Takes the pending sign-in out.
    [[nodiscard]] static std::optional<PendingLogin> takePending();

    // Makes `login` the sign-in of the open profile, sealing its token with the profile's vault
    // (a locked vault fails and stores nothing).
    static void store(const PendingLogin& login);
    // The open profile's sign-in; with `withToken` its token is unsealed (needs the vault).
    [[nodiscard]] static std::optional<StoredSession> load(bool withToken);
    // Signs the open profile out when it still holds the sign-in of `deviceId`; its data stays.
    static void drop(const std::string& deviceId);
};

} // namespace tarnwick::core
