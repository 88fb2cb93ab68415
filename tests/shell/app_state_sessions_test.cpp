// The application state's selection, recent servers and server deletion over a real profile
// database.
#include "terminal/terminal_session.h"
#include "files/file_session.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::Server;

// Marks seven servers, one more than the list holds, then one that is already listed. By position
// in the vector, the list reads 6, 5, 4, 3, 2, 1 after the loop and 3, 6, 5, 4, 2, 1 after the
// extra call, which moves an entry instead of adding a duplicate.
TEST(AppStateSessions, RecentListKeepsSixNewestFirstAndIsStored)
{
    test::ShellFixture f;
    std::vector<Server> servers;
    for (int i = 1; i <= 7; ++i)
        servers.push_back(f.addServer("s" + std::to_string(i), "127.10.2." + std::to_string(i)));
    for (int i = 0; i < 7; ++i)
        f.state->markRecent(servers[i].id);
    // Ends the test on a wrong size, because front() and back() on an empty list are undefined.
    ASSERT_EQ(f.state->recentIds().size(), 6u);
    EXPECT_EQ(f.state->recentIds().front(), servers[6].id);
    EXPECT_EQ(f.state->recentIds().back(), servers[1].id); // the oldest dropped out
    f.state->markRecent(servers[3].id);
    EXPECT_EQ(f.state->recentIds().front(), servers[3].id);
    EXPECT_EQ(f.state->recentIds().size(), 6u);
    // Reads the saved text from the settings, not through the state, to prove that the new order
    // was written too. The prefix ends in a comma, so a longer id starting with the same digits
    // cannot match.
    const auto stored = test::run(f.settings->get(AppState::kRecentKey));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->startsWith(QStringLiteral("[%1,%2,").arg(servers[3].id).arg(servers[6].id)))
        << stored->toStdString();
}

TEST(AppStateSessions, SelectionOfDesktopServersIsNone)
{
    test::ShellFixture f;
    const Server ssh = f.addServer("ssh", "127.10.3.1");
    Server desktop;
    desktop.name = "desk";
    desktop.host = "127.10.3.2";
    desktop.port = 3389;
    desktop.username = "user";
    desktop.rdp = protocol::RdpOptions {};
    // Saved through the servers API, not the fixture's helper, so load() follows to bring the
    // state up to date before this id is selected.
    desktop = test::run(bindings::api::servers::saveServer(desktop, protocol::Credentials {}));
    test::run(f.state->load());
    // Taken after load(), so the differences below count just the three selection calls: desktop,
    // ssh and clear, one step each. The desktop call leaves no selected server, yet still moves
    // the counter.
    const int counter = f.state->selectionCounter();
    f.state->select(desktop.id);
    EXPECT_FALSE(f.state->selected());
    EXPECT_EQ(f.state->selectionCounter(), counter + 1);
    f.state->select(ssh.id);
    ASSERT_TRUE(f.state->selected());
    EXPECT_EQ(f.state->selected()->name, "ssh");
    f.state->clearSelection();
    EXPECT_FALSE(f.state->selectedId());
    EXPECT_EQ(f.state->selectionCounter(), counter + 3);
}

TEST(AppStateSessions, DeletingTheSelectedServerDropsItsSessionsAndSelection)
{
    test::ShellFixture f;
    const Server web = f.addServer("web", "127.10.4.1");
    const Server db = f.addServer("db", "127.10.4.2");
    SessionRegistry& sessions = f.state->sessions();
    f.state->select(web.id);
    // A QPointer turns null when its object is destroyed, so the check after the deletion accepts
    // a tab that is gone as well as one that is only disposed.
    QPointer<TerminalSession> tab = sessions.openSession(web, {});
    sessions.openSession(db, {});
    sessions.filesFor(web, {});
    // The session for db was opened last, and asking for web's files afterwards does not move web
    // back to the front.
    EXPECT_TRUE(f.state->recentIds().front() == db.id);
    test::run(f.state->deleteServer(web.id));
    EXPECT_FALSE(f.state->selectedId());
    EXPECT_TRUE(tab.isNull() || tab->disposed());
    EXPECT_TRUE(sessions.sessionsOf(web.id).empty());
    EXPECT_EQ(sessions.filesOf(web.id), nullptr);
    EXPECT_EQ(sessions.forwardOf(web.id), nullptr);
    EXPECT_EQ(sessions.sessionOrder().size(), 1u);
    ASSERT_EQ(f.state->servers().size(), 1u);
    // The deleted id stays in the recent list but is no longer listed.
    EXPECT_EQ(f.state->recentServers().size(), 1u);
}

TEST(AppStateSessions, AssistantSettingsAnswers)
{
    test::ShellFixture f;
    AppState& s = *f.state;
    // Not loaded: only an explicit built-in model counts as built in; nothing is configured.
    EXPECT_FALSE(s.aiUsesBuiltin(""));
    EXPECT_TRUE(s.aiUsesBuiltin("builtin:fast"));
    EXPECT_FALSE(s.aiConfigured(""));
    EXPECT_FALSE(s.aiCustomReady());

    AiSettingsValues values;
    values.baseUrl = "https://api.example.com/v1";
    values.model = "model-a";
    test::run(s.setAiSettings(values, std::string("secret-key")));
    ASSERT_TRUE(s.aiSettings());
    EXPECT_TRUE(s.aiCustomReady());
    EXPECT_TRUE(s.aiConfigured(""));
    EXPECT_FALSE(s.aiNeedsSignIn(""));
    // An explicit built-in model wins over the custom choice, and needs a signed-in account.
    EXPECT_TRUE(s.aiUsesBuiltin("builtin:fast"));
    EXPECT_TRUE(s.aiNeedsSignIn("builtin:fast"));
    EXPECT_FALSE(s.aiConfigured("builtin:fast"));

    // An empty choice follows the stored default, which this update turns to built-in, while
    // naming custom still reaches the endpoint saved above.
    test::run(s.updateAiSettings(protocol::AiExecMode::review, std::nullopt, true));
    EXPECT_TRUE(s.aiUsesBuiltin(""));
    EXPECT_FALSE(s.aiUsesBuiltin("custom"));
    EXPECT_TRUE(s.aiConfigured("custom"));
    EXPECT_EQ(s.aiSettings()->execMode, protocol::AiExecMode::review);
    EXPECT_EQ(s.aiSettings()->model, "model-a"); // kept
    EXPECT_TRUE(s.aiSettings()->hasKey); // the key is not touched
}
