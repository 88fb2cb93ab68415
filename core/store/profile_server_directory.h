// The server directory of the open profile, over its database.
#pragma once

#include "store/server_directory.h"

#include <memory>

namespace tarnwick::core {

class ProfileStore;

class ProfileServerDirectory final : public ServerDirectory {
public:
    explicit ProfileServerDirectory(std::shared_ptr<ProfileStore> store);

    ConnectTarget resolve(int64_t serverId) override;
    std::optional<KnownHostKey> knownHost(const std::string& host, uint16_t port) override;
    void trustHost(const std::string& host, uint16_t port, const KnownHostKey& key) override;

private:
    std::shared_ptr<ProfileStore> m_store;
};

}  // namespace tarnwick::core
