// tarnwick-service: the account service (and later sync, files, AI relay and agents) over
// HTTP or HTTPS on cpp-httplib. Each listen address gets a server of its own sharing every route.
#pragma once

#include "service_options.h"

#include <memory>
#include <vector>

namespace tarnwick::service {

class CloudFiles;

class Service {
public:
    // Opens the data folder and its database and builds the routes; throws std::runtime_error
    // (or std::invalid_argument for bad options) when it cannot.
    explicit Service(ServiceOptions options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds every listen address and writes the port file; throws when one cannot be bound.
    void bind();
    // Serves until stop(), from any thread or a signal-watching thread.
    void run();
    void stop();

    [[nodiscard]] std::vector<int> ports() const;
    [[nodiscard]] std::string publicUrl() const;
    // The station file contents, for wiring their clean-up to the item store.
    [[nodiscard]] CloudFiles& files();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace tarnwick::service
