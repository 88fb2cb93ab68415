// Quitting while the assistant runs a command on a server: the program started in its window
// as main() starts it (a data folder of its own, the Secret Service on a private bus), a real
// sshd, the scripted model; the menu's Quit. Alone in its process: the backend ends for good.
#include "host_program.h"
#include "launch.h"
#include "main_window.h"
#include "window_channel_host.h"

#include "activity/activity_texts.h"
#include "ai/ai_controller.h"
#include "compose/start_up.h"
#include "credentials/glib_session_bus.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "platform/host_channels.h"
#include "profile/profile_controller.h"
#include "shell/app_shell.h"
#include "state/app_state.h"
#include "support/fake_model.h"
#include "support/private_session_bus.h"
#include "support/run_task.h"
#include "support/server_processes.h"
#include "support/sshd_saved_server.h"
#include "support/sshd_server.h"

#include "command_end.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace tarnwick {
namespace {

using test::spinUntil;

// Sanitized builds run several times slower; nothing here waits on a fixed time.
constexpr int kWait = 60000;

// The first row of `sql` (one text-bound parameter, `id`) in the database file, its columns as
// texts ("" for NULL); empty when there is none.
QStringList firstRow(const QString& database, const char* sql, int64_t id)
{
    sqlite3* db = nullptr;
    QStringList row;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        sqlite3_bind_int64(statement, 1, id);
        if (sqlite3_step(statement) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* text = sqlite3_column_text(statement, i);
                row << (text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString());
            }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return row;
}

class QuitCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!test::SshdServer::available(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        ASSERT_TRUE(bus.startKeyring()) << "gnome-keyring-daemon did not start";
        // The keychain (libsecret) connects on first use, to the bus named here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        test::keepProcessWhenSessionBusCloses();
        qputenv("TARNWICK_NO_ANIMATIONS", "1");
        sshd.start();
        ASSERT_TRUE(home.isValid());
    }

    void TearDown() override
    {
        host.reset();
        windowHost.reset();
        window.reset();
        QCoreApplication::sendPostedEvents();
    }

    // Starts the program's window as main() does, with its menu bar, on a data folder of the
    // test's own.
    AppShell* startProgram()
    {
        window = std::make_unique<MainWindow>(channels, home.path() + "/window.ini");
        windowHost = std::make_unique<WindowChannelHost>(channels, *window);
        host = std::make_unique<host::HostProgram>(window.get(), channels);
        StartOptions options;
        options.supportFolder = home.path() + "/Tarnwick";
        launch(*window, channels, runtime, std::move(options));
        AppShell* shell = nullptr;
        spinUntil(
            [&] { return window->isVisible() && (shell = window->findChild<AppShell*>()); }, kWait);
        useLocalizations(AppLocalizationsEn());
        return shell;
    }

    test::PrivateSessionBus bus;
    test::SshdServer sshd;
    test::FakeModel model;
    QTemporaryDir home;
    HostChannels channels;
    std::unique_ptr<AppRuntime> runtime; // Outlives the window's views.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<WindowChannelHost> windowHost;
    std::unique_ptr<host::HostProgram> host;
};

// The assistant runs a command on a server that ignores TERM and waits for what it started in
// the background; the menu's Quit ends it there, with all it started, before the program goes
// (its marker never appears), and the window says so while it waits. The chat and the activity
// log keep that Tarnwick's quitting ended it.
TEST_F(QuitCommandsTest, QuittingEndsTheAssistantsCommandOnTheServerFirst)
{
    AppShell* shell = startProgram();
    ASSERT_TRUE(shell);
    AppState& state = shell->state();
    test::run(state.setAutoProbe(false));
    const protocol::Server server = test::saveSshdServer("tools", sshd);
    test::trustSshdHostKey(sshd);
    test::run(state.load());
    AiSettingsValues values;
    values.baseUrl = model.baseUrl();
    values.model = "fake-model";
    values.execMode = protocol::AiExecMode::all;
    test::run(state.setAiSettings(values, std::string("sk-test-0123456789abcdef")));
    state.select(server.id);

    test::LingeringCommand lingering = test::lingeringCommand(sshd.dir());
    lingering.command = "trap '' TERM; echo started; sh -c '" + lingering.token + " & "
        + lingering.token + "; wait'; touch '" + lingering.marker + "'";
    model.push(test::FakeModel::toolCall("call_1", "run_command",
        {{"command", lingering.command}, {"server", "#" + std::to_string(server.id)}}));
    AiController& ai = state.ai();
    test::run(ai.send(QStringLiteral("Run it")));
    ASSERT_TRUE(
        spinUntil([&] { return test::processesRunning(lingering.token).size() == 2; }, kWait))
        << "the command did not start on the server";
    const std::optional<int64_t> chat = ai.currentId();
    ASSERT_TRUE(chat);
    const QString database = runtime->profiles->profiles().databasePath(std::nullopt);

    QAction* quit = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->objectName() == u"menu.quit")
            quit = action;
    ASSERT_NE(quit, nullptr);
    quit->trigger();
    QString said;
    QString read;
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto* note = window->findChild<QLabel*>(QStringLiteral("quit.endingNote"));
            if (note && note->isVisible() && said.isEmpty()) {
                said = note->text();
                QAccessibleInterface* a
                    = QAccessible::queryAccessibleInterface(const_cast<QLabel*>(note));
                read = a ? a->text(QAccessible::Name) : QString();
            }
            return !window->isVisible();
        },
        kWait))
        << "the program did not quit";
    EXPECT_EQ(said, QStringLiteral("Ending the commands that are still running…"))
        << "the window did not say why it waited";
    EXPECT_EQ(read, said);
    // Gone when the program goes, not later: the end waited for the server.
    EXPECT_TRUE(test::processesWith(lingering.token).empty())
        << test::processesWith(lingering.token).size() << " processes left";
    EXPECT_TRUE(test::noProcessLeftWith(lingering.token));
    EXPECT_FALSE(lingering.markerExists());

    const std::string ending = protocol::keptCommandEnd(protocol::CommandEnd::programEnding);
    const QStringList card = firstRow(database,
        "SELECT state, error FROM ai_items WHERE conversation_id = ?1 AND kind = 2", *chat);
    EXPECT_EQ(card,
        (QStringList {QString::number(int(protocol::AiCommandState::failed)),
            QString::fromStdString(ending)}));
    const QStringList entry = firstRow(database,
        "SELECT status, error FROM activity WHERE conversation_id = ?1 AND type = 0", *chat);
    ASSERT_EQ(entry.size(), 2);
    protocol::ActivityItem item {};
    item.type = protocol::ActivityType::command;
    item.status = static_cast<protocol::ActivityStatus>(entry[0].toInt());
    item.error = entry[1].toStdString();
    EXPECT_EQ(item.status, protocol::ActivityStatus::cancelled);
    EXPECT_EQ(item.error, ending);
    EXPECT_EQ(activityErrorText(item),
        QStringLiteral("Tarnwick was quitting, so the command was ended on the server."));
}

} // namespace
} // namespace tarnwick
