// Where the account, sync, built-in assistant and agent services live, and which addresses may
// be used for them. This build ships with no address: an empty one means the services are not
// configured, and every operation that needs them fails with a clear message instead of trying
// to reach anything.
//
// The address comes from the environment variable TARNWICK_SERVICE_URL, else from the build
// setting of the same name (empty by default). It must be https; plain http is taken only to a
// loopback literal (127.0.0.0/8 or [::1]; not "localhost", which the system resolves), for a
// service on this computer.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::core {

class ServiceAddress {
public:
    // The configured base address, trimmed; empty when none.
    [[nodiscard]] static std::string base();

    // The configured address, checked: fails with "not configured" when there is none, and as
    // check() does when it may not be used. Call before connecting to anything.
    [[nodiscard]] static std::string require();

    // Fails (CoreError, worded) unless `url` is an https address, or an http address whose host
    // is a loopback literal.
    static void check(const std::string& url);

    // "scheme://host:port" of an http(s) address, lower-cased, with the default port written
    // out ("https://example.com:443"); empty when it is not one. Two addresses reach the same
    // service only when their origins are equal.
    [[nodiscard]] static std::string origin(const std::string& url);

    // Fails with "not configured".
    [[noreturn]] static void notConfigured();

    // For an operation of the services that this build does not have yet: fails with "not
    // configured" when there is no address, as check() does for an address that may not be
    // used, else with the dispatcher's "not implemented yet: <operation>".
    [[noreturn]] static void unavailable(std::string_view operation = {});

    // "Not signed in", for operations that need an account.
    [[nodiscard]] static std::string notSignedInMessage();
};

} // namespace tarnwick::core
