// The service's error answers: `{"error":{"code","message"}}` with a code from one fixed list,
// each with its HTTP status. `message` is English, for logs and people reading the wire; clients
// word the code themselves.
#pragma once

#include <stdexcept>
#include <string>

namespace httplib {
struct Response;
}

namespace tarnwick::service {

class ApiError : public std::runtime_error {
public:
    // `code` must be one of the fixed list (knownErrorCode); the status follows from it.
    explicit ApiError(const std::string& code, const std::string& message = {});

    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] const std::string& message() const { return m_message; }
    // Seconds to wait, for `rate_limited` (also sent as Retry-After).
    int retryAfter = 0;

private:
    std::string m_code;
    std::string m_message;
    int m_status = 500;
};

// The status of a code of the fixed list; 0 when the code is not in it.
[[nodiscard]] int statusOfErrorCode(const std::string& code);
// The code the service answers for a bare HTTP status it did not word itself (unknown path,
// body too large, …).
[[nodiscard]] std::string errorCodeOfStatus(int status);

// Writes `error` into `response`.
void answerError(httplib::Response& response, const ApiError& error);

} // namespace tarnwick::service
