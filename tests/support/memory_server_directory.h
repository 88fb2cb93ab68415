// Saved servers and trusted host keys kept in memory, for backend tests that connect without
// a profile database.
#pragma once

#include "store/server_directory.h"

#include <map>
#include <mutex>
#include <string>

namespace tarnwick::test {

// One mutex serialises the three overrides, so several threads may call them at once. The maps are
// public so that a test can fill or inspect them directly; that access takes no lock, so it must
// not overlap with a running connection's calls.
class MemoryServerDirectory final : public core::ServerDirectory {
public:
    core::ConnectTarget resolve(int64_t serverId) override
    {
        std::lock_guard lock(m_mutex);
        auto it = targets.find(serverId);
        if (it == targets.end())
            throw core::DirectoryFailure(core::DirectoryFailure::Kind::NotFound,
                                         "Server " + std::to_string(serverId) + " not found");
        return it->second;
    }
    std::optional<core::KnownHostKey> knownHost(const std::string& host, uint16_t port) override
    {
        std::lock_guard lock(m_mutex);
        auto it = known.find(host + ":" + std::to_string(port));
        if (it == known.end())
            return std::nullopt;
        return it->second;
    }
    void trustHost(const std::string& host, uint16_t port, const core::KnownHostKey& key) override
    {
        std::lock_guard lock(m_mutex);
        // Replaces a key already held for this host and port.
        known[host + ":" + std::to_string(port)] = key;
    }

    std::map<int64_t, core::ConnectTarget> targets;
    std::map<std::string, core::KnownHostKey> known;

private:
    std::mutex m_mutex;
};

}  // namespace tarnwick::test
