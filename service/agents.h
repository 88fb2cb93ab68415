// An account's monitoring agents: created by the account (with a one-time token), reporting
// with that token, listed with their latest report, traffic and firing alerts, and their metric
// history in minute buckets. The service keeps SHA-256 of each agent token, never the token.
#pragma once

#include "agent_rules.h"
#include "service_context.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

namespace tarnwick::service {

class AgentRelease;

// The agent a request's token belongs to.
struct AgentIdentity {
    std::string id;
    std::string accountId;
    std::string name;
};

class Agents {
public:
    static constexpr size_t kMaxReport = 64 * 1024;
    static constexpr int64_t kReportSpacing = 5; // Seconds between two reports, at least.
    static constexpr int64_t kInterval = 10; // What hello tells the agent.
    static constexpr int64_t kOnlineWithin = 60;
    // How long minute buckets are kept (seconds): the longest range the app's views ask for,
    // 30 days, and a day beside it for clocks that differ.
    static constexpr int64_t kKeepMinutesFor = 31 * 86400;

    Agents(ServiceContext& context, AgentRules& rules);
    void createSchema();
    // The release served now (set once the service knows its public address).
    void setRelease(const AgentRelease* release) { m_release = release; }

    // {"probes":[…],"limits":{"max_probes"},"latest_version"}; `tz` ("Etc/UTC", "Etc/GMT+N",
    // "Etc/GMT-N", or empty for UTC) sets the month the traffic counts from.
    nlohmann::json list(const std::string& accountId, const std::string& tz);
    // 201 {"probe","token"}; plan_limit at the plan's max_probes.
    nlohmann::json create(const std::string& accountId, const std::string& name);
    void rename(const std::string& accountId, const std::string& id, const std::string& name);
    void remove(const std::string& accountId, const std::string& id);
    // A new token; the old one stops working at once.
    std::string rotateToken(const std::string& accountId, const std::string& id);
    // {"resolution","points"}: "minute" up to 2 h, "5min" up to 48 h, else "hour".
    nlohmann::json metrics(
        const std::string& accountId, const std::string& id, int64_t from, int64_t to);
    // {"install_script","latest_version"}
    nlohmann::json installInfo() const;

    // The agent of the request's bearer token; token_rejected otherwise.
    AgentIdentity authenticate(const httplib::Request& request);
    nlohmann::json hello(const AgentIdentity& agent);
    // Stores a report (a JSON object of at most kMaxReport bytes); `spaced`: refuse one that
    // comes sooner than kReportSpacing after the last (rate_limited).
    void report(const AgentIdentity& agent, const std::string& body, bool spaced);
    // The agent of `id`, whatever its account (test routes).
    AgentIdentity byId(const std::string& id);
    // Forgets every agent, rule and event (test mode).
    void reset();

    // The month start (epoch seconds) of `now` in the zone named by `tz`; invalid_request for a
    // name that is not one of the forms above.
    static int64_t monthStart(const std::string& tz, int64_t now);
    // The members of a report the service keeps, each of the type readers expect.
    static nlohmann::json cleanReport(const nlohmann::json& report);

private:
    nlohmann::json probeJson(const SqlRow& row, int64_t since);

    ServiceContext& m_context;
    AgentRules& m_rules;
    const AgentRelease* m_release = nullptr;
};

void installAgentRoutes(httplib::Server& server, Agents& agents, AgentRules& rules,
    class Accounts& accounts, const AgentRelease& release);

} // namespace tarnwick::service
