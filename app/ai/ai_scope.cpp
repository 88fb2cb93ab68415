/*
 * Decides which servers a chat's scope covers, and turns the scope into stored text, a summary
 * line and a hash. Changes go through methods that copy the scope and alter the copy, so a scope
 * already handed out stays as it was. The default scope (follow alone) and the empty scope
 * (nothing at all) are different values, and the text form keeps them apart.
 */
#include "ai_scope.h"

#include "l10n/localization.h"

#include <QHash>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace tarnwick {

AiScope::AiScope(bool follow, bool local, std::set<std::string> groups, std::set<int64_t> servers)
    : m_follow(follow)
    , m_local(local)
    , m_groups(std::move(groups))
    , m_servers(std::move(servers))
{
}

bool AiScope::isDefault() const
{
    return m_follow && !m_local && m_groups.empty() && m_servers.empty();
}

bool AiScope::isEmpty() const
{
    return !m_follow && !m_local && m_groups.empty() && m_servers.empty();
}

bool AiScope::includes(const protocol::Server& server, const protocol::Server* current) const
{
    if (m_follow && current && current->id == server.id)
        return true;
    // A server without a group has an empty group name, which must not count as a group that can
    // be chosen. The local flag plays no part here, as this computer is not in the server list.
    if (!server.group.empty() && m_groups.count(server.group))
        return true;
    return m_servers.count(server.id) != 0;
}

std::vector<protocol::Server> AiScope::serversIn(const std::vector<protocol::Server>& servers,
    const std::optional<protocol::Server>& current) const
{
    std::vector<protocol::Server> out;
    for (const auto& s : servers)
        if (includes(s, current))
            out.push_back(s);
    return out;
}

AiScope AiScope::withServer(int64_t id) const
{
    AiScope copy = *this;
    copy.m_servers.insert(id);
    return copy;
}

AiScope AiScope::withoutServer(int64_t id) const
{
    AiScope copy = *this;
    copy.m_servers.erase(id);
    return copy;
}

AiScope AiScope::toggleGroup(const std::string& name) const
{
    AiScope copy = *this;
    // erase returns how many entries it removed, so 0 means the name was not there and has to be
    // added.
    if (!copy.m_groups.erase(name))
        copy.m_groups.insert(name);
    return copy;
}

AiScope AiScope::toggleServer(int64_t id) const
{
    AiScope copy = *this;
    if (!copy.m_servers.erase(id))
        copy.m_servers.insert(id);
    return copy;
}

AiScope AiScope::withFollow(bool on) const
{
    AiScope copy = *this;
    copy.m_follow = on;
    return copy;
}

AiScope AiScope::withLocal(bool on) const
{
    AiScope copy = *this;
    copy.m_local = on;
    return copy;
}

std::string AiScope::encode() const
{
    // Only the default becomes empty text. The empty scope is written out in full, as
    // {"follow":false,"local":false,"groups":[],"servers":[]}, and so does not come back as the
    // default.
    if (isDefault())
        return {};
    nlohmann::ordered_json out;
    out["follow"] = m_follow;
    out["local"] = m_local;
    out["groups"] = nlohmann::json::array();
    for (const auto& g : m_groups)
        out["groups"].push_back(g);
    out["servers"] = nlohmann::json::array();
    for (const auto id : m_servers)
        out["servers"].push_back(id);
    return out.dump();
}

AiScope AiScope::decode(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // With exceptions turned off, text that is not JSON gives a discarded value, which is tested
    // below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return {};
    const auto groups = json.find("groups");
    const auto servers = json.find("servers");
    if ((groups != json.end() && !groups->is_array())
        || (servers != json.end() && !servers->is_array()))
        return {};
    // A flag that is missing or not a boolean reads as false. So "{}" decodes to the empty scope,
    // not to the default one, which is kept for text that cannot be read at all.
    const auto flag = [&](const char* key) {
        const auto it = json.find(key);
        return it != json.end() && it->is_boolean() && it->get<bool>();
    };
    std::set<std::string> g;
    if (groups != json.end())
        for (const auto& entry : *groups)
            if (entry.is_string() && !entry.get<std::string>().empty())
                g.insert(entry.get<std::string>());
    std::set<int64_t> s;
    // Only JSON integers are taken: in [3, 3, "4", 5.5] the set ends up holding just 3.
    if (servers != json.end())
        for (const auto& entry : *servers)
            if (entry.is_number_integer())
                s.insert(entry.get<int64_t>());
    return AiScope(flag("follow"), flag("local"), std::move(g), std::move(s));
}

QString AiScope::summary(const std::vector<protocol::Server>& servers,
    const std::optional<protocol::Server>& current) const
{
    if (isEmpty())
        return tx(u"Nothing checked: the AI only answers", u"没有勾选,AI 只回答、不执行");
    QStringList parts;
    if (m_follow) {
        if (current) {
            const QString name = QString::fromStdString(current->name);
            parts << tx(u"Current server (%1)", u"当前服务器(%1)").arg(name);
        } else {
            parts << tx(u"Current server (none open)", u"当前服务器(没有打开)");
        }
    }
    if (m_local)
        parts << tx(u"This computer", u"本机");
    for (const auto& g : m_groups)
        parts << tx(u"Group “%1”", u"分组“%1”").arg(QString::fromStdString(g));
    // Servers picked one by one that no earlier part already covers, so none is told twice. With
    // follow on, server 1 open, servers 1, 2 and 3 picked and 2 in a chosen group, only 3 is left
    // and is shown by name. Ids that are not in the list add nothing.
    std::vector<const protocol::Server*> single;
    for (const auto& s : servers) {
        if (!m_servers.count(s.id))
            continue;
        if (!s.group.empty() && m_groups.count(s.group))
            continue;
        if (m_follow && current && current->id == s.id)
            continue;
        single.push_back(&s);
    }
    if (single.size() == 1)
        parts << QString::fromStdString(single.front()->name);
    else if (single.size() > 1)
        parts << tx(u"%1 servers", u"%1 台服务器").arg(single.size());
    return parts.join(tx(u", ", u"、"));
}

size_t qHash(const AiScope& scope, size_t seed)
{
    // The entries' hashes are added up, so the sum does not depend on order; equal scopes give
    // equal hashes, as QHash requires.
    size_t groups = 0;
    for (const auto& g : scope.groups())
        groups += ::qHash(QByteArray::fromStdString(g));
    size_t servers = 0;
    for (const auto id : scope.servers())
        servers += ::qHash(static_cast<qint64>(id));
    return qHashMulti(seed, scope.follow(), scope.local(), groups, servers);
}

} // namespace tarnwick
