// Container names on docker command lines, and docker output that older versions print.
#include "bridge/core_error.h"
#include "docker/docker_command.h"
#include "bridge/sink.h"
#include "docker/docker_output.h"
#include "wire.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;

TEST(DockerCommand, OnlyDockersNameCharactersReachTheShell)
{
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"web", true},
        {"my_app-1.2", true},
        {"4b5e57f6eb2f42b9039b3d1e13929295f231749c510cbe341cd68036d9af97e2", true},
        {"", false},
        {"-rm", false}, // Would read as an option.
        {".hidden", false}, // Docker names start with a letter or digit.
        {"web'; reboot; '", false},
        {"a b", false},
        {"$(id)", false},
        {"a\nb", false},
        {"名字", false},
        {std::string(256, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(docker::isContainerName(c.name), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(docker::quotedContainer(c.name), "'" + c.name + "'");
        } else {
            EXPECT_THROW(docker::shellCommand(c.name), CoreError) << c.name;
            EXPECT_THROW(docker::logsCommand(c.name, 10, true), CoreError) << c.name;
        }
    }
    EXPECT_EQ(docker::shellCommand("web"),
        "docker exec -it 'web' sh -c 'command -v bash >/dev/null 2>&1 && exec bash || exec sh'");
    EXPECT_EQ(docker::logsCommand("web", 500, true), "docker logs --follow --tail 500 'web'");
    EXPECT_EQ(docker::logsCommand("web", std::nullopt, false), "docker logs --tail all 'web'");
    EXPECT_EQ(docker::actionCommand(protocol::DockerAction::restart, "db"), "docker restart 'db'");
}

TEST(DockerOutput, StateComesFromTheStatusWhenDockerPrintsNone)
{
    const auto rows = docker::parseContainers(
        "WARNING: old client\n"
        R"j({"ID":"a1","Names":"one,two/alias","Image":"x","Status":"Up 2 hours (Paused)","Ports":""})j"
        "\n"
        R"j({"ID":"b2","Names":"b","Image":"y","Status":"Up 5 minutes","Ports":"80/tcp"})j"
        "\n"
        R"j({"ID":"c3","Names":"c","Image":"z","Status":"Exited (1) 2 days ago"})j"
        "\n"
        "not json\n{broken\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "one");
    EXPECT_EQ(rows[0].state, "paused");
    EXPECT_FALSE(rows[0].running);
    EXPECT_EQ(rows[1].state, "running");
    EXPECT_TRUE(rows[1].running);
    EXPECT_EQ(rows[1].extraText, "80/tcp");
    EXPECT_EQ(rows[2].state, "exited");
    EXPECT_TRUE(docker::parseContainers("").empty());
    EXPECT_THROW(docker::parseState(""), CoreError);
}

TEST(DockerWire, EmptyListsAndTheEndOfALog)
{
    wire::Writer w(&core::Sink<int>::heapGrow, 64);
    wire::write(w, std::vector<protocol::DockerContainer> {});
    EXPECT_EQ(wire::Bytes(w.data(), w.data() + w.length()), (wire::Bytes {0, 0, 0, 0}));

    protocol::LogEvent ended;
    ended.kind = protocol::LogEventKind::ended;
    wire::Writer e(&core::Sink<int>::heapGrow, 64);
    wire::write(e, ended);
    EXPECT_EQ(
        wire::Bytes(e.data(), e.data() + e.length()), (wire::Bytes {1, 0, 0, 0, 0, 0, 0, 0, 0}));
}
