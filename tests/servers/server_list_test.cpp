// What the sidebar lists (search and groups) and how a server's dot reads.
#include "l10n/localization.h"
#include "servers/server_list.h"
#include "widgets/kit_theme.h"
#include "theme/app_palette.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::ProbeResult;
using protocol::Server;

namespace {

// User name and port are the same for every server built here, so the queries "root" and "2222"
// below would list them all if either field were searched.
Server server(int64_t id, const char* name, const char* host, const char* group)
{
    Server s;
    s.id = id;
    s.name = name;
    s.host = host;
    s.group = group;
    s.username = "root";
    s.port = 2222;
    return s;
}

// "group:id,id|group:id" for compact expectations.
std::string shape(const ServerGroups& groups)
{
    // An unnamed group still prints its colon, so servers 2 and 5 without a group read ":2,5". The
    // bar is added only once there is text, which keeps it off the front.
    std::string out;
    for (const auto& [group, members] : groups) {
        if (!out.empty())
            out += '|';
        out += group.toStdString() + ':';
        for (size_t i = 0; i < members.size(); ++i)
            out += (i ? "," : "") + std::to_string(members[i].id);
    }
    return out;
}

} // namespace

TEST(GroupServers, FiltersAndGroupsInFirstSeenOrder)
{
    // "Prod" and "prod" differ only in case, and servers 1 and 4 share a group without being
    // neighbours. This tells joining by exact group name apart from joining neighbours or ignoring
    // case.
    const std::vector<Server> servers {
        server(1, "web", "127.10.0.1", "Prod"),
        server(2, "db", "127.10.0.2", ""),
        server(3, "cache", "cache.internal", "prod"),
        server(4, "Backup", "127.10.9.9", "Prod"),
        server(5, "edge", "127.168.1.5", ""),
    };
    struct Case {
        const char* query;
        const char* expected;
    };
    const Case cases[] {
        {"", "Prod:1,4|:2,5|prod:3"},
        {"   ", "Prod:1,4|:2,5|prod:3"}, // white space alone filters nothing
        {"BACKUP", "Prod:4"}, // case does not matter
        {"  web ", "Prod:1"},
        {"b 127.10", "Prod:1|:2"}, // the end of a name, a space and the start of a host
        {"127.10.0.1 web", ""}, // host before name is not the searched order
        {"prod", "Prod:1,4|prod:3"}, // group text matched, groups kept apart by case
        {"root", ""}, // the user name is not searched
        {"2222", ""}, // nor the port
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shape(groupServers(servers, QString::fromUtf8(c.query))), c.expected)
            << "query '" << c.query << "'";
    }
}

TEST(ServerDot, StatusFirstThenProbe)
{
    useLocalizations(AppLocalizationsEn());
    const AppPalette& p = kitPalette();
    // 400 and 401 sit on either side of the slow limit: the first still gets the success color,
    // the second the warning color.
    const ProbeResult fast {true, 400u, ""};
    const ProbeResult slow {true, 401u, ""};
    const ProbeResult down {false, std::nullopt, "Connection refused"};
    // An answer without a latency is shown as unreachable, with the third value as the reason.
    const ProbeResult noLatency {true, std::nullopt, "odd"};
    using S = SessionStatus;
    struct Case {
        std::optional<ProbeResult> probe;
        bool probing;
        std::optional<S> status;
        bool unresponsive;
        bool active;
        std::optional<QColor> color;
        QString tooltip;
    };
    // The rows fix the precedence. A connected, connecting, reconnecting or failed session decides
    // before any probe, so connected wins over a refused probe. An ended session counts like none:
    // a running probe comes next, then the last result. The unresponsive flag matters only while
    // connected, as the last row shows.
    const Case cases[] {
        {fast, false, S::connected, true, true, p.warning(), "Not responding"},
        {down, false, S::connected, false, true, p.success(), "Connected"},
        {std::nullopt, false, S::connecting, false, true, p.warning(), "Connecting"},
        {std::nullopt, false, S::reconnecting, false, true, p.warning(), "Reconnecting"},
        {fast, true, S::failed, false, true, p.danger(), "Connection failed"},
        {fast, true, S::ended, false, false, std::nullopt, "Checking…"},
        {fast, false, S::ended, false, true, p.success(), "Reachable (400 ms)"},
        {slow, false, std::nullopt, false, true, p.warning(), "Reachable, but slow (401 ms)"},
        {down, false, std::nullopt, false, true, p.danger(), "Unreachable: Connection refused"},
        {noLatency, false, std::nullopt, false, true, p.danger(), "Unreachable: odd"},
        {std::nullopt, false, std::nullopt, true, false, std::nullopt, "Not checked yet"},
    };
    for (const Case& c : cases) {
        const ServerDot dot = serverDot(p, c.probe, c.probing, c.status, c.unresponsive);
        EXPECT_EQ(dot.active, c.active) << c.tooltip.toStdString();
        EXPECT_EQ(dot.color, c.color) << c.tooltip.toStdString();
        EXPECT_EQ(dot.tooltip, c.tooltip);
    }
}
