// The execution scope of one assistant chat: where the assistant may run commands without
// asking for each machine. An immutable value; its text form is stored with the chat.
#pragma once

#include "protocol_types.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

class AiScope {
public:
    // The default scope: the server being viewed, nothing else.
    AiScope() = default;
    AiScope(bool follow, bool local, std::set<std::string> groups, std::set<int64_t> servers);

    [[nodiscard]] bool follow() const { return m_follow; }
    [[nodiscard]] bool local() const { return m_local; }
    [[nodiscard]] const std::set<std::string>& groups() const { return m_groups; }
    [[nodiscard]] const std::set<int64_t>& servers() const { return m_servers; }

    [[nodiscard]] bool isDefault() const;
    // Nothing at all: the assistant only answers.
    [[nodiscard]] bool isEmpty() const;

    // Whether the scope holds `server`, given the server being viewed (may be null).
    [[nodiscard]] bool includes(
        const protocol::Server& server, const protocol::Server* current) const;
    [[nodiscard]] bool includes(
        const protocol::Server& server, const std::optional<protocol::Server>& current) const
    {
        return includes(server, current ? &*current : nullptr);
    }
    // The servers of the list the scope holds, in list order.
    [[nodiscard]] std::vector<protocol::Server> serversIn(
        const std::vector<protocol::Server>& servers,
        const std::optional<protocol::Server>& current) const;

    [[nodiscard]] AiScope withServer(int64_t id) const;
    [[nodiscard]] AiScope withoutServer(int64_t id) const;
    [[nodiscard]] AiScope toggleGroup(const std::string& name) const;
    [[nodiscard]] AiScope toggleServer(int64_t id) const;
    [[nodiscard]] AiScope withFollow(bool on) const;
    [[nodiscard]] AiScope withLocal(bool on) const;

    // The default scope is the empty text; any other a compact JSON object with "follow",
    // "local", "groups" (sorted) and "servers" (ascending), in that order.
    [[nodiscard]] std::string encode() const;
    // Tolerant: what cannot be read gives the default scope; stray entries are skipped.
    [[nodiscard]] static AiScope decode(const std::string& text);

    // One line for the scope row, in the interface language.
    [[nodiscard]] QString summary(const std::vector<protocol::Server>& servers,
        const std::optional<protocol::Server>& current) const;

    bool operator==(const AiScope&) const = default;

private:
    bool m_follow = true;
    bool m_local = false;
    std::set<std::string> m_groups; // Ordered by code unit.
    std::set<int64_t> m_servers;
};

[[nodiscard]] size_t qHash(const AiScope& scope, size_t seed = 0);

} // namespace tarnwick
