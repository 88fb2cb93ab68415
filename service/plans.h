// The plans an account can be on, and what each allows: how many servers and credentials sync,
// the cloud space, the largest file and the largest synced item. The catalogue is the service's
// own; a test service can give one account other limits (`/test/plan`).
#pragma once

#include "service_context.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::service {

struct Plan {
    std::string id; // "free" is the free plan.
    std::string name;
    std::optional<int64_t> expiresAt; // Unix seconds; none for a plan that does not end.
    int64_t serversMax = 0;
    int64_t credentialsMax = 0;
    int64_t storageTotal = 0; // Bytes of cloud space (files, notes, scripts, folders).
    int64_t fileLimit = 0; // The largest station file, in bytes.
    int64_t itemLimit = 0; // The largest synced item's data, in bytes.
};

class Plans {
public:
    explicit Plans(ServiceContext& context);

    // Creates the table of per-account limits when absent.
    void createSchema();

    // The catalogue's plan of this id, or nullopt.
    [[nodiscard]] static std::optional<Plan> find(const std::string& id);
    // The plan an account is on now, with any limits a test gave it. Throws unauthorized when
    // the account is gone.
    [[nodiscard]] Plan forAccount(const std::string& accountId);

    // Test service only: puts the account of `email` on `planId`, with the limits named in
    // `limits` ("servers_max", "credentials_max", "storage_total", "file_limit", "item_limit",
    // "expires_at" as Unix seconds) replacing the catalogue's. not_found without such an
    // account, invalid_request for an unknown plan or a limit that is not a number ≥ 0.
    void setForEmail(
        const std::string& email, const std::string& planId, const nlohmann::json& limits);

private:
    ServiceContext& m_context;
};

} // namespace tarnwick::service
