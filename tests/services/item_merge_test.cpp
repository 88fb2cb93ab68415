// The field-by-field merge of an item changed on two devices, on the fields that are more than
// one member (a key, a proxy, a credential's kind and secrets), forwarding rules added, changed
// and removed, script members, and values that are one field.
#include "sync/item_merge.h"

#include <gtest/gtest.h>

namespace tarnwick::core {

namespace {

using nlohmann::json;

// A settings entry keeps its value as text. A string goes in as it stands, so setting("light")
// holds light without JSON quotes, while an array or object is dumped to JSON text.
json setting(const json& value)
{
    return json {{"value", value.is_string() ? value.get<std::string>() : value.dump()}};
}

// Parses with exceptions turned off, so text that is not JSON gives a discarded value instead of
// throwing. A body without "value" does throw, which is why the loop below checks for that member
// first.
json valueOf(const json& body)
{
    return json::parse(body.at("value").get<std::string>(), nullptr, false);
}

// Only the id and local port vary, so rule("r1", 1) and rule("r1", 10) are one rule before and
// after a change.
json rule(const std::string& id, int port)
{
    return {{"id", id}, {"kind", "local"}, {"localPort", port}, {"targetHost", "db"},
        {"targetPort", 5432}};
}

struct Case {
    const char* what;
    std::string kind;
    json base, ours, theirs;
    // Settles what both sides changed differently: ours wins when true, theirs when false.
    bool oursNewer;
    json merged; // The body for a record; the parsed value for a settings entry.
    bool conflicted;
};

} // namespace

TEST(ItemMerge, FieldsOfEachKind)
{
    const json server = {{"name", "web"}, {"grp", ""}, {"key_name", "old"}, {"private_key", "K0"},
        {"passphrase", nullptr}, {"proxy_host", nullptr}, {"proxy_port", nullptr}, {"modified", 1}};
    // The body is taken by value, so the shared server stays as it is for the next case. A null in
    // the changes is stored as a null member.
    const auto with = [](json body, const json& changes) {
        body.update(changes);
        return body;
    };
    const json script
        = {{"id", "s1"}, {"name", "Disk"}, {"command", "df"}, {"note", "n"}, {"folder", ""}};
    // Unlike the helper above, a null here removes the member, which is how the script case
    // expresses a deletion.
    const auto scriptWith = [&](const json& changes) {
        json s = script;
        for (const auto& [name, value] : changes.items())
            if (value.is_null())
                s.erase(name);
            else
                s[name] = value;
        return s;
    };

    // In the first case both sides replace the key and ours is newer, so key_name and private_key
    // become a and KA. The passphrase stays null although only theirs set one, because pb belongs
    // to KB. The group is ops, since only theirs changed it.
    const std::vector<Case> cases = {
        {"server: a key set on each side stays one side's key with its own passphrase", "server",
            server, with(server, {{"key_name", "a"}, {"private_key", "KA"}}),
            with(server,
                {{"key_name", "b"}, {"private_key", "KB"}, {"passphrase", "pb"}, {"grp", "ops"}}),
            true, with(server, {{"key_name", "a"}, {"private_key", "KA"}, {"grp", "ops"}}), true},
        {"server: the proxy's host from one side and port from the other are one proxy", "server",
            server, with(server, {{"proxy_host", "p1"}, {"proxy_port", 1080}}),
            with(server, {{"proxy_port", 3128}}), false, with(server, {{"proxy_port", 3128}}),
            true},
        {"server: the same change on both sides is no conflict", "server", server,
            with(server, {{"name", "api"}}), with(server, {{"name", "api"}, {"grp", "ops"}}), false,
            with(server, {{"name", "api"}, {"grp", "ops"}}), false},
        {"credential: its kind goes with its secrets", "credential",
            {{"name", "c"}, {"kind", 0}, {"password", "p0"}, {"private_key", nullptr}},
            {{"name", "c"}, {"kind", 0}, {"password", "p1"}, {"private_key", nullptr}},
            {{"name", "c2"}, {"kind", 1}, {"password", nullptr}, {"private_key", "K"}}, true,
            {{"name", "c2"}, {"kind", 0}, {"password", "p1"}, {"private_key", nullptr}}, true},
        {"forwards: a rule added, one removed and one changed, each on one side", "forwards",
            setting(json {rule("r1", 1), rule("r2", 2), rule("r3", 3)}),
            setting(json {rule("r1", 1), rule("r3", 30), rule("r4", 4)}),
            setting(json {rule("r5", 5), rule("r1", 10), rule("r2", 2), rule("r3", 3)}), false,
            json {rule("r1", 10), rule("r3", 30), rule("r4", 4), rule("r5", 5)}, false},
        {"forwards: a rule removed here and changed there, the later side wins", "forwards",
            setting(json {rule("r1", 1), rule("r2", 2)}), setting(json {rule("r1", 1)}),
            setting(json {rule("r1", 1), rule("r2", 20)}), true, json {rule("r1", 1)}, true},
        {"script: a member taken out on one side, another changed on the other", "snippet",
            setting(script), setting(scriptWith({{"note", nullptr}})),
            setting(scriptWith({{"command", "df -h"}})), false,
            scriptWith({{"note", nullptr}, {"command", "df -h"}}), false},
        {"appearance: a value is one field", "appearance", setting("light"), setting("dark"),
            setting("system"), false, "system", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ItemMerge::Result r = ItemMerge::merge(c.kind, c.base, c.ours, c.theirs, c.oursNewer);
        // A string value is compared as raw text, because a word such as system is not valid JSON.
        // Other values are parsed first, so the spacing of the stored text does not matter, but
        // the order of the rules does.
        if (r.body.contains("value")) {
            EXPECT_EQ(c.merged.is_string() ? r.body["value"] : valueOf(r.body), c.merged);
        } else {
            json expected = c.merged;
            // The merged body of a record must come back without this member, although the server
            // inputs carry it. Erasing it from a credential, which has none, does nothing.
            expected.erase("modified");
            EXPECT_EQ(r.body, expected);
        }
        EXPECT_EQ(r.conflicted, c.conflicted);
    }
}

} // namespace tarnwick::core
