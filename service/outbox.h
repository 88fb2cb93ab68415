// Mail the service sends (codes), appended as JSON lines to an outbox file: {"to","purpose",
// "code","at"}. Delivery by SMTP is a later step; a self-hoster reads the outbox meanwhile. With no
// outbox file the mail goes nowhere.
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
