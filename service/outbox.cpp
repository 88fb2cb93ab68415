/*
 * Appends each mail as one JSON line to a file and reads the lines back by recipient. Both send
 * functions end in append, which opens and closes the file for every mail, so no descriptor is
 * held between calls. One mutex covers appending, reading and truncating, so within one object a
 * read never overlaps a write.
 */
#include "outbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace tarnwick::service {

Outbox::Outbox(std::string path)
    : m_path(std::move(path))
{
}

void Outbox::send(const std::string& to, const std::string& purpose, const std::string& code,
    const std::string& at)
{
    append(nlohmann::json {{"to", to}, {"purpose", purpose}, {"code", code}, {"at", at}});
}

void Outbox::sendNotice(const std::string& to, const std::string& purpose,
    const std::string& subject, const std::string& at)
{
    append(nlohmann::json {{"to", to}, {"purpose", purpose}, {"subject", subject}, {"at", at}});
}

void Outbox::append(const nlohmann::json& mail)
{
    // An empty path turns the outbox off: the mail is dropped without an error.
    if (m_path.empty())
        return;
    // The replace handler substitutes invalid UTF-8 where the default would throw. Newlines inside
    // strings come out escaped, so a mail stays on one line, as sentTo needs.
    const std::string line
        = mail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(m_mutex);
    // The outbox holds live codes: readable by its owner only.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write the mail outbox");
    const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!whole)
        throw std::runtime_error("cannot write the mail outbox");
}

std::vector<nlohmann::json> Outbox::sentTo(const std::string& to)
{
    std::vector<nlohmann::json> mail;
    std::lock_guard lock(m_mutex);
    std::ifstream in(m_path);
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions off, a line that is not JSON parses to a discarded value, which is no
        // object and so is skipped.
        auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_object() && (to.empty() || entry.value("to", "") == to))
            mail.push_back(std::move(entry));
    }
    return mail;
}

void Outbox::clear()
{
    std::lock_guard lock(m_mutex);
    if (!m_path.empty())
        std::ofstream(m_path, std::ios::trunc);
}

} // namespace tarnwick::service
