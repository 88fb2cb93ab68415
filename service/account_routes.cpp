// The routes of e-mail sign-in, login sessions, devices and the account.
#include "accounts.h"
#include "http_json.h"

namespace tarnwick::service {

// Binds the HTTP paths of sign-in, sessions, devices and the account to calls on `Accounts`; each
// handler only reads the request, calls and writes the answer. Routes other than the code and
// login ones authenticate the bearer token and act on the resulting session, so the account never
// comes from the request body. The handlers keep a reference to `accounts`, which must therefore
// outlive the server's use of them. Refusals leave a handler as exceptions, so a later step runs
// only when the earlier ones succeeded.
void installAccountRoutes(httplib::Server& server, Accounts& accounts)
{
    server.Post(
        "/v1/auth/code", withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto email = Accounts::normalizeEmail(stringMember(body, "email", 320));
            // No account is looked up here, so an address without one gets the same answer as an
            // address that has one.
            accounts.sendCode(email, "login", req.remote_addr);
            answerNoContent(res);
        })));

    server.Post("/v1/auth/login",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto body = readJsonObject(req);
            const auto email = Accounts::normalizeEmail(stringMember(body, "email", 320));
            const auto code = stringMember(body, "code", 64);
            // Read before the code is checked: a successful check uses the code up, so a malformed
            // device found afterwards would cost the user a new mail.
            const auto device = Accounts::deviceOf(body);
            accounts.checkCode(email, "login", code, req.remote_addr);
            const auto [accountId, created] = accounts.ensureAccount(email);
            answerJson(res, accounts.signIn(accountId, device, created));
        })));

    server.Post("/v1/auth/refresh",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            // `authenticate` slides the expiry first, and `refresh` then judges the days left by
            // the value it stored.
            answerJson(res, accounts.refresh(accounts.authenticate(req)));
        })));

    server.Post("/v1/auth/logout",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            accounts.logout(accounts.authenticate(req));
            answerNoContent(res);
        })));

    server.Get("/v1/account", guarded([&](const httplib::Request& req, httplib::Response& res) {
        answerJson(res, accounts.account(accounts.authenticate(req)));
    }));

    server.Post("/v1/account/confirm-code",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            const auto action = stringMember(readJsonObject(req), "action", 32);
            // The action becomes the code's purpose, so a code mailed for one action does not
            // match the other, and a login code matches neither.
            if (action != "resetVault" && action != "deleteAccount")
                throw ApiError("invalid_request", "\"action\" is resetVault or deleteAccount.");
            accounts.sendCode(accounts.emailOf(session.accountId), action, req.remote_addr);
            answerNoContent(res);
        })));

    server.Delete(
        "/v1/account", withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            const auto code = stringMember(readJsonObject(req), "code", 64);
            // The address comes from the session's account, as it did when the code was mailed. A
            // wrong code throws here, before anything is deleted.
            accounts.checkCode(
                accounts.emailOf(session.accountId), "deleteAccount", code, req.remote_addr);
            accounts.deleteAccount(session.accountId);
            answerNoContent(res);
        })));

    server.Get("/v1/devices", guarded([&](const httplib::Request& req, httplib::Response& res) {
        answerJson(res, accounts.devices(accounts.authenticate(req)));
    }));

    server.Patch(R"(/v1/devices/([0-9a-f-]{36}))",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            const auto session = accounts.authenticate(req);
            const auto name = stringMember(readJsonObject(req), "custom_name", 512);
            accounts.renameDevice(session, req.matches[1], name);
            answerNoContent(res);
        })));

    server.Delete(R"(/v1/devices/([0-9a-f-]{36}))",
        withBody(guarded([&](const httplib::Request& req, httplib::Response& res) {
            // The caller's own device is accepted too; its next request then fails with
            // session_revoked.
            accounts.revokeDevice(accounts.authenticate(req), req.matches[1]);
            answerNoContent(res);
        })));
}

} // namespace tarnwick::service
