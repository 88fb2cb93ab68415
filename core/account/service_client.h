// Calls to the online service: JSON in and out over the outbound client (core/net), every
// refusal turned into words. Blocking; worker threads only.
#pragma once

#include "bridge/core_error.h"
#include "net/http_client.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core {

// An error answer of the service ({"error":{"code","message"}}), worded for the user.
class ServiceError : public CoreError {
public:
    ServiceError(long status, std::string code, const std::string& text)
        : CoreError(text)
        , m_status(status)
        , m_code(std::move(code))
    {
    }
    ServiceError(long status, std::string code, const CoreText& text)
        : CoreError(text)
        , m_status(status)
        , m_code(std::move(code))
    {
    }
    [[nodiscard]] long status() const { return m_status; }
    [[nodiscard]] const std::string& code() const { return m_code; }
    // The login session is over: the profile is signed out, its data kept.
    [[nodiscard]] bool endsSession() const
    {
        return m_code == "session_expired" || m_code == "session_revoked" || accountGone();
    }
    // Said to a stored session's token: the service no longer knows it, which it only forgets
    // with the account it belongs to (the account was deleted).
    [[nodiscard]] bool accountGone() const { return m_code == "unauthorized"; }

private:
    long m_status;
    std::string m_code;
};

class ServiceClient {
public:
    // The service at `base`, a normalised address (see normalise). The address rule is checked
    // again here, so nothing connects to an address it refuses.
    explicit ServiceClient(std::string base);

    // The configured service. Fails with the not-configured text when there is none, and with
    // the address rule's text when the address breaks it, before anything connects.
    [[nodiscard]] static ServiceClient configured();

    // The form an address is kept in: trimmed, without trailing slashes.
    [[nodiscard]] static std::string normalise(std::string_view address);

    [[nodiscard]] const std::string& base() const { return m_base; }

    // Sends one call to base + path (`path` starts with "/v1/"), with `body` as JSON unless it
    // is null and `token` as the bearer when not empty. Answers the JSON body (null when
    // empty). Throws ServiceError for an error answer, CoreError for anything else that failed
    // (no connection, certificate, time-out, a redirect, an unreadable answer).
    // `headers` are sent as well (the vault proof).
    nlohmann::json call(std::string_view method, std::string_view path,
        const nlohmann::json& body = nullptr, const std::string& token = {},
        const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

    // The same, answering the body as it came (empty for none), after checking that it is one
    // JSON value of at most `maxBytes`; a larger answer stops being read and fails.
    std::string callText(std::string_view method, std::string_view path, const nlohmann::json& body,
        const std::string& token, size_t maxBytes) const;

    // Fetches base + path as bytes (public files): at most `maxBytes`, no bearer. Fails as
    // call() does for an error answer. A set `cancel` stops the transfer within about 50 ms;
    // the call then fails with the client's cancelled text.
    std::string fetch(
        std::string_view path, size_t maxBytes, const net::CancelFlag* cancel = nullptr) const;

private:
    // Sends the request and reads the answer, at most maxBytes of a 2xx body; fails for
    // anything but a 2xx answer.
    std::string exchange(std::string_view method, std::string_view path, const nlohmann::json& body,
        const std::string& token, size_t maxBytes, std::string_view accept,
        const std::vector<std::pair<std::string, std::string>>& headers = {},
        const net::CancelFlag* cancel = nullptr) const;

    std::string m_base;
};

// The text for an answer that is not what the protocol says it is.
[[nodiscard]] std::string unreadableAnswer();

// Writes one line about service traffic to the backend's log (standard error), scrubbed of
// tokens, codes and authorisation values.
void serviceLog(std::string_view line);

} // namespace tarnwick::core
