// Where the account, sync, built-in assistant and agent services live. This build ships with
// no address: an empty one means the services are not configured, and every operation that
// needs them fails with a clear message instead of trying to reach anything.
//
// The address comes from the environment variable TARNWICK_SERVICE_URL, else from the build
// setting of the same name (empty by default).
#pragma once

#include <string>

namespace tarnwick::core {

class ServiceAddress {
public:
    // The configured base address, trimmed; empty when none.
    [[nodiscard]] static std::string base();

    // Fails with the reason the services cannot be used by this build: not configured, or
    // (with an address) no client for it yet.
    [[noreturn]] static void unavailable();

    // "Not signed in", for operations that need an account.
    [[nodiscard]] static std::string notSignedInMessage();
};

} // namespace tarnwick::core
