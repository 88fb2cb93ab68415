// One saved port-forward rule of a server, its stored JSON form and its clash test.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tarnwick {

enum class ForwardKind { local, dynamic, remote };

// The state of one rule in its session.
enum class ForwardStatus { stopped, starting, running, failed };

[[nodiscard]] QString forwardKindName(ForwardKind kind);

struct ForwardRule {
    QString id;
    QString name;
    ForwardKind kind = ForwardKind::local;
    // On this device for local and dynamic rules, on the server for remote ones.
    int localPort = 0;
    // Empty and 0 for a dynamic rule.
    QString targetHost;
    int targetPort = 0;
    bool bindAll = false;
    bool autoStart = false;

    // "127.0.0.1:8080", or "0.0.0.0:8080" when listening on every address.
    [[nodiscard]] QString localLabel() const;
    // Whether the two rules would listen on the same port. `sameServer`: whether `other`
    // belongs to this rule's server (only remote rules care).
    [[nodiscard]] bool clashesWith(const ForwardRule& other, bool sameServer) const;

    // Members in their stored order; optional members only when set.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    // No rule for a value that cannot be used, including a port outside 1-65535 (a dynamic
    // rule's target port may be 0); such a value is logged, never wrapped to another port.
    [[nodiscard]] static std::optional<ForwardRule> fromJson(const nlohmann::ordered_json& value);

    bool operator==(const ForwardRule&) const = default;
};

} // namespace tarnwick
