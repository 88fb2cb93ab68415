// The alert rules of an account's agents, their evaluation and the alert history.
//
// Rules: offline = no report for `minutes`; cpu, memory, disk and inode at or above `threshold`
// percent for `minutes`; load at or above `threshold` × the agent's cores for `minutes`; reboot =
// the boot time changed. An account starts with the defaults (offline for 5 minutes, disk at
// 90 % for 5 minutes, reboot); an agent may have rules of its own. Every alert that fires and
// every one that resolves mails the account once, at most 20 mails an hour per account.
#pragma once

#include "service_context.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::service {

struct AgentRule {
    std::string kind;
    bool enabled = false;
    double threshold = 0;
    int64_t minutes = 0;
};

class AgentRules {
public:
    static constexpr const char* kKinds[]
        = {"offline", "cpu", "memory", "disk", "load", "inode", "reboot"};

    explicit AgentRules(ServiceContext& context);
    void createSchema();

    // {"rules":[{"kind","enabled","threshold","minutes","inherited"}]}: the agent's own rules
    // (`probeId` not empty) or the account's. not_found for an agent of another account.
    nlohmann::json rules(const std::string& accountId, const std::string& probeId);
    // Stores `rules` (a JSON array of rule objects; kinds left out keep their values) and
    // answers as rules() does. invalid_request for anything else.
    nlohmann::json setRules(
        const std::string& accountId, const std::string& probeId, const nlohmann::json& rules);
    // {"events":[…]}, newest first; `before` (epoch seconds, 0 = now) and `limit` (1–200).
    nlohmann::json events(const std::string& accountId, int64_t before, int64_t limit);
    // The agent's alerts firing now: [{"kind","since","value"}].
    nlohmann::json firing(const std::string& agentId);

    // After a report: checks the agent's rules against its snapshot. `previousBoot` is the
    // boot time reported before (0: none).
    void evaluateReport(const std::string& accountId, const std::string& agentId,
        const std::string& agentName, const nlohmann::json& snapshot, int64_t cores,
        int64_t previousBoot, int64_t bootTime);
    // Fires the offline alerts that are due: of one account, or of every account when empty.
    void sweepOffline(const std::string& accountId = {});

    // The effective rules of an agent.
    std::vector<AgentRule> effective(const std::string& accountId, const std::string& agentId);

private:
    struct Reading {
        std::string mount;
        double value = 0;
    };
    void fire(const std::string& accountId, const std::string& agentId,
        const std::string& agentName, const AgentRule& rule, const std::string& mount, double value,
        bool resolvedAtOnce);
    void resolve(const std::string& accountId, const std::string& agentId,
        const std::string& agentName, const std::string& kind, const std::string& mount,
        const std::string& eventId);
    void mail(const std::string& accountId, const std::string& purpose, const std::string& subject,
        bool* sent = nullptr);
    std::vector<AgentRule> stored(const std::string& accountId, const std::string& probeId);

    ServiceContext& m_context;
    std::mutex m_mutex; // One evaluation at a time, so an alert fires once.
};

} // namespace tarnwick::service
