/*
 * Turns error codes into HTTP answers, with one table as the source of each code's status and
 * default message. ApiError looks its code up when it is constructed, so a thrown error already
 * carries what answerError writes into the response. The lookup from a bare status back to a code
 * is coarser, because several codes share a status.
 */
#include "api_error.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <map>

namespace tarnwick::service {

namespace {

struct CodeInfo {
    int status;
    const char* message;
};

const std::map<std::string, CodeInfo>& codes()
{
    // Built on the first call, which C++ makes thread-safe, so an error can be raised without
    // depending on the order in which globals are set up.
    static const std::map<std::string, CodeInfo> table {
        {"invalid_request", {400, "The request is not valid."}},
        {"invalid_email", {400, "The e-mail address is not valid."}},
        {"hash_mismatch", {400, "The content does not match its hash."}},
        {"unauthorized", {401, "Sign in first."}},
        {"session_expired", {401, "The session has expired."}},
        {"session_revoked", {401, "The session was signed out."}},
        {"token_rejected", {401, "The token is not accepted."}},
        {"plan_limit", {402, "The plan's limit is reached."}},
        {"allowance_exhausted", {402, "The allowance is used up."}},
        {"vault_proof_required", {403, "A vault proof is required."}},
        {"session_mismatch", {403, "The sign-in belongs to another session."}},
        {"region_closed", {403, "Not available in this region."}},
        {"not_found", {404, "Not found."}},
        {"no_vault", {404, "The account has no vault."}},
        {"method_not_allowed", {405, "The method is not allowed here."}},
        {"vault_exists", {409, "The account already has a vault."}},
        {"key_epoch_changed", {409, "The vault key changed."}},
        {"rekey_conflict", {409, "The vault changed meanwhile."}},
        {"content_exists", {409, "Other content exists under this id."}},
        {"email_has_account", {409, "This e-mail address already has an account."}},
        {"resync_required", {410, "Pull everything again."}},
        {"length_required", {411, "Content-Length is required."}},
        {"too_large", {413, "Too large."}},
        {"batch_too_large", {413, "The batch is too large."}},
        {"invalid_code", {422, "The code is not correct."}},
        {"code_expired", {422, "The code has expired."}},
        {"too_many_attempts", {422, "Too many wrong codes; ask for a new one."}},
        {"apple_login_expired", {422, "The browser sign-in has expired."}},
        {"no_email", {422, "The sign-in carries no e-mail address."}},
        {"rate_limited", {429, "Too many requests; try again later."}},
        {"internal_error", {500, "The service failed."}},
        {"upstream_error", {502, "The upstream service failed."}},
        {"apple_unavailable", {503, "Browser sign-in is not available."}},
        {"upstream_timeout", {504, "The upstream service did not answer."}},
        {"storage_full", {507, "The cloud space is full."}},
    };
    return table;
}

} // namespace

ApiError::ApiError(const std::string& code, const std::string& message)
    : std::runtime_error(code)
    , m_code(code)
{
    const auto it = codes().find(code);
    // A code outside the table is answered as internal_error with 500. what() still returns the
    // code as it was given, which keeps it visible in logs.
    if (it == codes().end()) {
        m_code = "internal_error";
        m_status = 500;
    } else {
        m_status = it->second.status;
    }
    // The lookup uses m_code, which by now is surely in the table, so at() does not throw here
    // even for an unknown code. A message from the caller wins over the default.
    m_message = message.empty() ? codes().at(m_code).message : message;
}

int statusOfErrorCode(const std::string& code)
{
    const auto it = codes().find(code);
    return it == codes().end() ? 0 : it->second.status;
}

std::string errorCodeOfStatus(int status)
{
    switch (status) {
    case 400:
        return "invalid_request";
    case 401:
        return "unauthorized";
    case 404:
        return "not_found";
    case 405:
        return "method_not_allowed";
    case 411:
        return "length_required";
    case 413:
        return "too_large";
    case 429:
        return "rate_limited";
    default:
        // Statuses without a case fall into two groups: 503 becomes internal_error, and 418
        // becomes invalid_request.
        return status >= 500 ? "internal_error" : "invalid_request";
    }
}

void answerError(httplib::Response& response, const ApiError& error)
{
    nlohmann::json body {{"code", error.code()}, {"message", error.message()}};
    // Zero means that no waiting time is known, and then neither the body nor the header mentions
    // one.
    if (error.retryAfter > 0) {
        body["retry_after"] = error.retryAfter;
        response.set_header("Retry-After", std::to_string(error.retryAfter));
    }
    // Taken from the error's code, so it can differ from a status the response held before.
    response.status = error.status();
    response.set_content(nlohmann::json {{"error", body}}.dump(), "application/json");
}

} // namespace tarnwick::service
