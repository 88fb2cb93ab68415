// Accounts, their devices and login sessions, and the codes mailed to sign in or confirm.
// Tokens and codes are never stored: sessions by SHA-256 of the token, codes by a keyed BLAKE2b.
#pragma once

#include "service_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::service {

// A device as the client describes it at sign-in.
struct DeviceInfo {
    std::string name;
    std::string platform;
    std::string appVersion;
};

// The login session a request carries.
struct Session {
    std::string tokenHash;
    std::string accountId;
    std::string deviceId;
};

class Accounts {
public:
    explicit Accounts(ServiceContext& context);

    // Creates the tables when absent.
    void createSchema();

    // The address normalised (trimmed, lower case), or invalid_email.
    [[nodiscard]] static std::string normalizeEmail(const std::string& email);
    // Reads "device" of a request body.
    [[nodiscard]] static DeviceInfo deviceOf(const nlohmann::json& body);

    // Mails a new code for `purpose` ("login", "deleteAccount", "resetVault") to `email`,
    // replacing the one before; rate_limited when the address or `ip` asked too often.
    void sendCode(const std::string& email, const std::string& purpose, const std::string& ip);
    // Checks and uses up a code: invalid_code, code_expired, too_many_attempts, rate_limited.
    // Wrong tries count against the code they were made against (5 kill it; a newer code
    // starts afresh) and against the client address `ip` (20 wrong codes an hour shut that
    // address out of code checks for 15 minutes), never against the e-mail address itself.
    void checkCode(const std::string& email, const std::string& purpose, const std::string& code,
        const std::string& ip);

    // The account id of an address, or "" when it has none.
    [[nodiscard]] std::string accountOfEmail(const std::string& email);
    // Makes the account of `email` when it has none; returns its id and whether it is new.
    std::pair<std::string, bool> ensureAccount(const std::string& email);
    // A new device and login session for an account: the login answer
    // {"account_id","email","token","expires_at","device_id","new_account","vault_exists"}.
    nlohmann::json signIn(const std::string& accountId, const DeviceInfo& device, bool newAccount);

    // The session of a request's bearer token: unauthorized, session_expired, session_revoked,
    // rate_limited. Slides its expiry.
    Session authenticate(const httplib::Request& request);
    // Revokes a session and its device.
    void logout(const Session& session);
    // A new token when under 30 days are left: {"token","expires_at"}; otherwise token null.
    nlohmann::json refresh(const Session& session);

    nlohmann::json account(const Session& session);
    [[nodiscard]] std::string emailOf(const std::string& accountId);
    // Erases the account and everything it owns (rows, items, files, agents).
    void deleteAccount(const std::string& accountId);

    nlohmann::json devices(const Session& session);
    void renameDevice(const Session& session, const std::string& deviceId, const std::string& name);
    void revokeDevice(const Session& session, const std::string& deviceId);

    // Forgets everything (test mode).
    void reset();

private:
    std::string codeHash(
        const std::string& email, const std::string& purpose, const std::string& code);

    ServiceContext& m_context;
};

void installAccountRoutes(httplib::Server& server, Accounts& accounts);

} // namespace tarnwick::service
