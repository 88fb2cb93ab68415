// The outbox file of --mail outbox:FILE, for development and tests: each mail the service sends
// is appended as a JSON line, {"to","purpose","code","at"} for a code and
// {"to","purpose","subject","at"} for a notice. A real service sends mail over SMTP instead.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::service {

class Outbox {
public:
    explicit Outbox(std::string path);

    void send(const std::string& to, const std::string& purpose, const std::string& code,
        const std::string& at);
    // A notice without a code ({"to","purpose","subject","at"}), such as an agent's alert.
    void sendNotice(const std::string& to, const std::string& purpose, const std::string& subject,
        const std::string& at);
    // The mail sent to `to` (every mail when empty), oldest first.
    [[nodiscard]] std::vector<nlohmann::json> sentTo(const std::string& to);
    void clear();

private:
    void append(const nlohmann::json& mail);

    std::string m_path;
    std::mutex m_mutex;
};

} // namespace tarnwick::service
