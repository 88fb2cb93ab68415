// A plain HTTP client for the service's routes, as any client would call them.
#pragma once

#include "support/service_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::test {

struct Answer {
    int status = 0; // 0 when the call failed to reach the service.
    nlohmann::json body; // Parsed when JSON, else null.
    std::string text;
    httplib::Headers headers;

    // The error code of an error answer, or "".
    [[nodiscard]] std::string error() const;
};

class ServiceApi {
public:
    explicit ServiceApi(ServiceServer& server)
        : m_server(server)
    {
    }

    Answer get(const std::string& path, const std::string& token = {});
    Answer post(const std::string& path, const nlohmann::json& body, const std::string& token = {});
    Answer patch(
        const std::string& path, const nlohmann::json& body, const std::string& token = {});
    Answer del(const std::string& path, const nlohmann::json& body, const std::string& token = {});
    Answer put(const std::string& path, const nlohmann::json& body, const std::string& token = {});
    // Any method (PUT too), with further headers.
    Answer request(const std::string& method, const std::string& path, const nlohmann::json& body,
        const std::string& token, const httplib::Headers& extra = {});
    // A body sent as it stands (not JSON-encoded).
    Answer postRaw(const std::string& path, const std::string& body, const std::string& type);
    // A JSON text sent as it stands, with a bearer.
    Answer postText(const std::string& path, const std::string& body, const std::string& token);

    // The device member of sign-in calls.
    static nlohmann::json device(const std::string& name = "test-host");
    // Requests a code and signs in with it; the login answer.
    nlohmann::json signIn(const std::string& email, const std::string& deviceName = "test-host");

    ServiceServer& server() { return m_server; }
    // Later requests come from this loopback address (e.g. "127.0.0.2"), as another client's
    // would; "" for the system's choice.
    void setSourceAddress(std::string address) { m_source = std::move(address); }

private:
    Answer send(const std::string& method, const std::string& path, const std::string& body,
        const std::string& token, const httplib::Headers& extra = {});

    ServiceServer& m_server;
    std::string m_source;
};

} // namespace tarnwick::test
