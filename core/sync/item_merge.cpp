#include "sync/item_merge.h"

#include "net/json_reader.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::core {

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;
using Groups = std::vector<std::vector<std::string>>;

// The members of a server that change together, each set one field.
const Groups& serverGroups()
{
    static const Groups groups = {
        {"key_name", "key_source", "key_added_at", "private_key", "passphrase"},
        {"proxy_kind", "proxy_host", "proxy_port", "proxy_username", "proxy_password"},
        {"rdp_domain", "rdp_width", "rdp_height", "rdp_hidpi", "rdp_clipboard", "rdp_audio"},
    };
    return groups;
}

// A credential's kind decides which of its secrets it keeps: the four are one field.
const Groups& credentialGroups()
{
    static const Groups groups = {{"kind", "password", "private_key", "passphrase"}};
    return groups;
}

// The field decisions of one merge, and what they add up to.
struct Tally {
    bool oursNewer = false;
    bool conflicted = false;
    bool differsFromOurs = false; // Some field takes the cloud's value over a different one here.
    bool differsFromTheirs = false;

    // Whether a field takes this device's value.
    template <class J> bool takesOurs(const J& base, const J& ours, const J& theirs)
    {
        if (ours == theirs)
            return true;
        bool our;
        if (theirs == base) {
            our = true;
        } else if (ours == base) {
            our = false;
        } else {
            conflicted = true;
            our = oursNewer;
        }
        (our ? differsFromTheirs : differsFromOurs) = true;
        return our;
    }
};

template <class J> J memberOf(const J& object, const std::string& name)
{
    if (!object.is_object())
        return J();
    const auto it = object.find(name);
    return it == object.end() ? J() : *it;
}

// The members of three objects merged: each of `groups` is one field, every other member but
// `skipped` a field of its own (a missing member reads as null). The members come in this
// device's order, then those only the cloud's copy has.
template <class J>
J mergeMembers(const J& base, const J& ours, const J& theirs, const Groups& groups,
    std::string_view skipped, Tally& tally)
{
    Groups fields = groups;
    std::set<std::string> named;
    for (const auto& group : groups)
        named.insert(group.begin(), group.end());
    for (const J* object : {&ours, &theirs, &base})
        for (auto it = object->begin(); it != object->end(); ++it)
            if (it.key() != skipped && named.insert(it.key()).second)
                fields.push_back({it.key()});

    std::map<std::string, bool> ourMember;
    for (const auto& field : fields) {
        J b = J::array(), o = J::array(), t = J::array();
        for (const std::string& name : field) {
            b.push_back(memberOf(base, name));
            o.push_back(memberOf(ours, name));
            t.push_back(memberOf(theirs, name));
        }
        const bool our = tally.takesOurs(b, o, t);
        for (const std::string& name : field)
            ourMember[name] = our;
    }

    J out = J::object();
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        if (it.key() == skipped)
            continue;
        if (ourMember[it.key()])
            out[it.key()] = it.value();
        else if (theirs.contains(it.key()))
            out[it.key()] = theirs.at(it.key());
    }
    for (auto it = theirs.begin(); it != theirs.end(); ++it)
        if (it.key() != skipped && !ourMember[it.key()] && !out.contains(it.key()))
            out[it.key()] = it.value();
    return out;
}

// The rules of a forwarding list by id, in the list's order; nullopt unless it is a list of
// rules with distinct ids.
std::optional<std::vector<std::pair<std::string, ordered>>> rulesOf(const ordered& list)
{
    if (!list.is_array())
        return std::nullopt;
    std::vector<std::pair<std::string, ordered>> out;
    std::set<std::string> ids;
    for (const auto& rule : list) {
        const auto id = rule.is_object() ? rule.find("id") : rule.end();
        if (!rule.is_object() || id == rule.end() || !id->is_string()
            || !ids.insert(id->get<std::string>()).second)
            return std::nullopt;
        out.emplace_back(id->get<std::string>(), rule);
    }
    return out;
}

ordered ruleIn(const std::vector<std::pair<std::string, ordered>>& rules, const std::string& id)
{
    for (const auto& [ruleId, rule] : rules)
        if (ruleId == id)
            return rule;
    return ordered(); // Not in this list: null.
}

// Three forwarding lists merged rule by rule: this device's order, then the rules only the
// cloud's list has, in its order.
std::optional<ordered> mergeRules(
    const ordered& base, const ordered& ours, const ordered& theirs, Tally& tally)
{
    const auto b = rulesOf(base), o = rulesOf(ours), t = rulesOf(theirs);
    if (!b || !o || !t)
        return std::nullopt;
    std::vector<std::string> ids;
    std::set<std::string> seen;
    for (const auto* rules : {&*o, &*t, &*b})
        for (const auto& [id, rule] : *rules)
            if (seen.insert(id).second)
                ids.push_back(id);
    std::map<std::string, ordered> kept;
    for (const std::string& id : ids) {
        const ordered ourRule = ruleIn(*o, id), theirRule = ruleIn(*t, id);
        const ordered& rule
            = tally.takesOurs(ruleIn(*b, id), ourRule, theirRule) ? ourRule : theirRule;
        if (!rule.is_null())
            kept.emplace(id, rule);
    }
    ordered out = ordered::array();
    for (const auto* rules : {&*o, &*t})
        for (const auto& [id, rule] : *rules) {
            const auto it = kept.find(id);
            if (it != kept.end()) {
                out.push_back(std::move(it->second));
                kept.erase(it);
            }
        }
    return out;
}

std::string valueOf(const json& body)
{
    const auto it = body.find("value");
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ordered parseValue(const std::string& text)
{
    if (!net::jsonDepthWithin(text))
        return ordered(ordered::value_t::discarded);
    return ordered::parse(text, nullptr, false);
}

// A settings entry's body {"value": text}: the value's rules or members merged where it holds
// them, else the value as one field. Text that keeps one side's copy is that copy as it stands.
json mergeSetting(
    std::string_view kind, const json& base, const json& ours, const json& theirs, Tally& tally)
{
    const std::string b = valueOf(base), o = valueOf(ours), t = valueOf(theirs);
    const ordered bv = parseValue(b), ov = parseValue(o), tv = parseValue(t);
    std::optional<ordered> merged;
    if (kind == "forwards")
        merged = mergeRules(bv, ov, tv, tally);
    else if (bv.is_object() && ov.is_object() && tv.is_object())
        merged = mergeMembers(bv, ov, tv, {}, {}, tally);
    if (!merged)
        tally.takesOurs(b, o, t);
    const std::string text = !tally.differsFromOurs ? o
        : !tally.differsFromTheirs
        ? t
        : merged->dump(-1, ' ', false, ordered::error_handler_t::replace);
    return json {{"value", text}};
}

} // namespace

ItemMerge::Result ItemMerge::merge(
    std::string_view kind, const json& base, const json& ours, const json& theirs, bool oursNewer)
{
    Tally tally;
    tally.oursNewer = oursNewer;
    Result result;
    if (kind == "server" || kind == "credential")
        // "modified", the time of the copy, is no field of the record.
        result.body = mergeMembers(base, ours, theirs,
            kind == "server" ? serverGroups() : credentialGroups(), "modified", tally);
    else
        result.body = mergeSetting(kind, base, ours, theirs, tally);
    result.conflicted = tally.conflicted;
    result.keepsOurs = !tally.differsFromOurs;
    result.keepsTheirs = !tally.differsFromTheirs;
    return result;
}

} // namespace tarnwick::core
