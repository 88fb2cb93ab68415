// The built-in AI service: each signed-in account's monthly allowance (GET /v1/ai/usage) and
// the relay (POST /v1/ai/chat/completions) that passes a chat-completions request on to the
// upstream endpoint the service was given, streams its answer back and counts the tokens,
// times the model's multiplier, against the allowance.
#pragma once

#include "accounts.h"
#include "service_context.h"

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::service {

class AiRelay {
public:
    AiRelay(ServiceContext& context, Accounts& accounts);
    ~AiRelay();

    void createSchema();
    void install(httplib::Server& server);
    // POST /test/ai {"region_open","used","limit"}: opens or closes the region, sets every
    // account's use this month, changes the allowance.
    void installTestRoutes(httplib::Server& server);
    // Forgets every count (test mode).
    void reset();

    struct Model {
        std::string id;
        double multiplier = 1;
    };

private:
    nlohmann::json usage(const std::string& accountId);
    void relay(const httplib::Request& req, httplib::Response& res);
    [[nodiscard]] std::string month() const;
    [[nodiscard]] int64_t used(const std::string& accountId);
    void charge(const std::string& accountId, int64_t tokens);

    ServiceContext& m_context;
    Accounts& m_accounts;
    std::vector<Model> m_models;
    std::string m_key;
    std::atomic<bool> m_regionOpen {true};
    std::atomic<int64_t> m_allowance;
    std::mutex m_runningMutex; // Guards m_runningPerAccount: relayed calls running now.
    std::map<std::string, int> m_runningPerAccount;
};

} // namespace tarnwick::service
