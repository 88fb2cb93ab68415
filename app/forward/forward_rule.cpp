/*
 * Converts a port-forward rule to and from its stored JSON and decides whether two rules compete
 * for one listening port. Reading checks the required members, then the port ranges, and fills in
 * the ports only after that, so a caller gets a complete rule or none. The kind strings written
 * through `forwardKindName` must stay equal to those `fromJson` compares against, or saved rules
 * stop loading.
 */
#include "forward/forward_rule.h"

#include <QLoggingCategory>

namespace tarnwick {

namespace {

Q_LOGGING_CATEGORY(lcForward, "tarnwick.forward")

bool inPortRange(int64_t port, bool zeroAllowed)
{
    return (zeroAllowed ? port >= 0 : port >= 1) && port <= 65535;
}

// A missing key or a non-boolean such as 1 or "true" counts as false, so a malformed switch turns
// the option off without rejecting the rule.
bool isTrue(const nlohmann::ordered_json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

QString forwardKindName(ForwardKind kind)
{
    switch (kind) {
    case ForwardKind::local:
        return QStringLiteral("local");
    case ForwardKind::dynamic:
        return QStringLiteral("dynamic");
    case ForwardKind::remote:
        return QStringLiteral("remote");
    }
    return {};
}

QString ForwardRule::localLabel() const
{
    return (bindAll ? QStringLiteral("0.0.0.0:") : QStringLiteral("127.0.0.1:"))
        + QString::number(localPort);
}

bool ForwardRule::clashesWith(const ForwardRule& other, bool sameServer) const
{
    // An equal id means the same rule, so an edited copy does not clash with its own stored port.
    if (other.id == id || other.localPort != localPort)
        return false;
    const bool mineRemote = kind == ForwardKind::remote;
    const bool theirsRemote = other.kind == ForwardKind::remote;
    // Remote rules listen on the server and the others on this device, so a local 8080 and a
    // remote 8080 can coexist.
    if (mineRemote != theirsRemote)
        return false;
    return mineRemote ? sameServer : true;
}

nlohmann::ordered_json ForwardRule::toJson() const
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = id.toStdString();
    out["kind"] = forwardKindName(kind).toStdString();
    out["localPort"] = localPort;
    if (kind != ForwardKind::dynamic) {
        out["targetHost"] = targetHost.toStdString();
        out["targetPort"] = targetPort;
    }
    if (bindAll)
        out["bindAll"] = true;
    if (autoStart)
        out["autoStart"] = true;
    if (!name.isEmpty())
        out["name"] = name.toStdString();
    return out;
}

std::optional<ForwardRule> ForwardRule::fromJson(const nlohmann::ordered_json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto id = value.find("id");
    const auto kind = value.find("kind");
    const auto port = value.find("localPort");
    if (id == value.end() || !id->is_string() || kind == value.end() || !kind->is_string()
        || port == value.end() || !port->is_number_integer())
        return std::nullopt;
    ForwardRule rule;
    rule.id = QString::fromStdString(id->get<std::string>());
    const std::string kindName = kind->get<std::string>();
    if (kindName == "local")
        rule.kind = ForwardKind::local;
    else if (kindName == "dynamic")
        rule.kind = ForwardKind::dynamic;
    else if (kindName == "remote")
        rule.kind = ForwardKind::remote;
    else
        return std::nullopt;

    const auto host = value.find("targetHost");
    const auto target = value.find("targetPort");
    const bool hostIsText = host != value.end() && host->is_string();
    const bool targetIsInteger = target != value.end() && target->is_number_integer();
    const bool dynamic = rule.kind == ForwardKind::dynamic;
    if (!dynamic && (!hostIsText || !targetIsInteger))
        return std::nullopt;

    const int64_t listen = port->get<int64_t>();
    // A missing target becomes 0, which passes the range check below only for a dynamic rule.
    const int64_t to = targetIsInteger ? target->get<int64_t>() : 0;
    // Checked as 64-bit values before narrowing to int; otherwise 4294975376 (2^32 + 8080) could
    // end up as port 8080.
    if (!inPortRange(listen, false) || !inPortRange(to, dynamic)) {
        qCWarning(lcForward) << "dropped stored forward" << rule.id
                             << "with a port outside 1-65535:" << listen << to;
        return std::nullopt;
    }
    rule.localPort = int(listen);
    rule.targetHost = hostIsText ? QString::fromStdString(host->get<std::string>()) : QString();
    rule.targetPort = int(to);
    rule.bindAll = isTrue(value, "bindAll");
    rule.autoStart = isTrue(value, "autoStart");
    const auto name = value.find("name");
    if (name != value.end() && name->is_string())
        rule.name = QString::fromStdString(name->get<std::string>());
    return rule;
}

} // namespace tarnwick
