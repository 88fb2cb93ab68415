// What every part of the service shares: its options, storage, clock, limits, mail and keys.
#pragma once

#include "database.h"
#include "outbox.h"
#include "rate_limiter.h"
#include "service_clock.h"
#include "service_options.h"

#include <memory>
#include <string>

namespace tarnwick::service {

class CloudSpace;
class MailQueue;
class Plans;

struct ServiceContext {
    ServiceOptions options;
    std::string publicUrl; // Without a trailing slash; https:// unless a loopback test address.
    std::unique_ptr<Database> db;
    ServiceClock clock;
    RateLimiter limits;
    std::unique_ptr<Outbox> outbox; // The outbox file of --mail outbox:FILE.
    MailQueue* mail = nullptr; // Every mail the service sends; owned by the service.
    std::string codeKey; // 32 bytes: the key of the code hashes, kept in the data folder.
    std::string standInKey; // 32 bytes: signs the stand-in provider's identity tokens.
    Plans* plans = nullptr; // The plan catalogue and each account's plan; owned by the service.
    CloudSpace* space = nullptr; // What the account's cloud space holds; owned by the service.

    [[nodiscard]] int64_t now() const { return clock.now(); }
};

} // namespace tarnwick::service
