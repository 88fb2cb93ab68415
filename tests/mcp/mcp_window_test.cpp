// The MCP service through the whole window, with the MCP SDK's own client against a real sshd:
// the user turns the service on in settings and makes an `ask` token in the editor, the client
// runs a command, the approval dialog shows it with its countdown and is answered by keyboard,
// and the client gets the output; the tab strip names the client. Escape rejects, once.
#include "mcp/mcp_controller.h"
#include "mcp/mcp_dropdown.h"
#include "widgets/app_segmented.h"
#include "support/mcp_scripted_client.h"
#include "support/window_sshd_fixture.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_switch.h"
#include "widgets/wrapping_text.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

namespace tarnwick::test {

namespace {

class McpWindowTest : public WindowSshdTest {
protected:
    void SetUp() override
    {
        WindowSshdTest::SetUp();
        if (IsSkipped())
            return;
        std::string why;
        if (!clientInstalled(&why))
            GTEST_SKIP() << why;
        qputenv("TARNWICK_TEST_MCP_PORT", "0");
        qputenv("TARNWICK_TEST_MCP_APPROVAL_MS", "120000");
        m_work = makeTempDir("mcp-window");
    }
    void TearDown() override
    {
        if (f.state)
            f.state->mcp().dispose();
        WindowSshdTest::TearDown();
        qunsetenv("TARNWICK_TEST_MCP_PORT");
        qunsetenv("TARNWICK_TEST_MCP_APPROVAL_MS");
        if (!m_work.empty())
            removeTree(m_work);
    }

    template <class T> T* waitFor(const QString& key, int ms = 20000)
    {
        T* found = nullptr;
        spinUntil(
            [&] {
                found = window->findChild<T*>(key);
                return found && found->isVisible();
            },
            ms);
        return found;
    }

    // Turns the service on in the settings and makes an `ask` token for every server in the
    // editor; returns its secret as the configuration shows it.
    std::string enableAndCreateToken()
    {
        shell->openSettings(QStringLiteral("mcp"));
        auto* on = waitFor<AppSwitch>(QStringLiteral("mcp.enabled"));
        EXPECT_TRUE(on);
        if (!on)
            return {};
        on->click();
        auto* confirm = waitFor<AppButton>(QStringLiteral("mcp.enableConfirm"));
        EXPECT_TRUE(confirm);
        if (!confirm)
            return {};
        confirm->click();
        McpController& mcp = f.state->mcp();
        EXPECT_TRUE(spinUntil([&] { return mcp.running(); }, 60000));

        auto* add = waitFor<AppButton>(QStringLiteral("mcp.newToken"));
        EXPECT_TRUE(add);
        if (!add)
            return {};
        add->click();
        auto* name = waitFor<QLineEdit>(QStringLiteral("mcp.editor.name"));
        EXPECT_TRUE(name);
        if (!name)
            return {};
        QTest::keyClicks(name, QStringLiteral("Claude Code"));
        auto* scope = window->findChild<AppSegmented*>(QStringLiteral("mcp.editor.scope"));
        scope->pressAccessiblePart(0); // All
        auto* mode = window->findChild<McpDropdown*>(QStringLiteral("mcp.editor.mode"));
        mode->choose(static_cast<int>(protocol::AiExecMode::ask));
        window->findChild<AppButton*>(QStringLiteral("mcp.editor.save"))->click();
        auto* snippet = waitFor<WrappingText>(QStringLiteral("mcp.config.snippet"));
        EXPECT_TRUE(snippet);
        if (!snippet)
            return {};
        const auto match
            = QRegularExpression(QStringLiteral("Bearer ([^\"]+)\"")).match(snippet->text());
        EXPECT_TRUE(match.hasMatch()) << snippet->text().toStdString();
        window->findChild<AppButton*>(QStringLiteral("mcp.config.done"))->click();
        return match.captured(1).toStdString();
    }

    std::unique_ptr<ScriptedClient> runUname(const std::string& secret, int64_t serverId)
    {
        const json steps = json::array({{{"op", "call"}, {"name", "run_command"},
            {"arguments", {{"server", serverId}, {"command", "uname -a"}}}}});
        return std::make_unique<ScriptedClient>(
            json {{"url", f.state->mcp().address()->toStdString()}, {"tokens", {secret}},
                {"steps", steps}, {"clientName", "claude-code"}},
            m_work);
    }

    std::string m_work;
};

std::string resultOf(const json& out)
{
    const json& r = out["results"][0];
    if (r.contains("error"))
        return "error: " + r["error"].get<std::string>();
    std::string text;
    for (const auto& c : r.value("content", json::array()))
        text += c.value("text", "");
    return text;
}

} // namespace

TEST_F(McpWindowTest, AnApprovedCommandReachesTheClientAndEscapeRejectsOnce)
{
    const protocol::Server server = saveKeyServer("lab");
    showShell();
    const std::string secret = enableAndCreateToken();
    ASSERT_FALSE(secret.empty());
    McpController& mcp = f.state->mcp();

    // Allowed by keyboard: the client gets the output.
    auto client = runUname(secret, server.id);
    ASSERT_TRUE(spinUntil([&] { return !mcp.pending().empty(); }, 60000));
    ASSERT_TRUE(waitFor<QWidget>(QStringLiteral("mcp.approval.") + mcp.pending().front().id));
    auto* command = waitFor<QPlainTextEdit>(QStringLiteral("mcp.approval.command"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->toPlainText(), QStringLiteral("uname -a"));
    auto* reject = window->findChild<AppButton*>(QStringLiteral("mcp.approval.reject"));
    ASSERT_TRUE(reject);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Reject \\(\\d+:\\d\\d\\)$"))
                    .match(reject->text())
                    .hasMatch())
        << reject->text().toStdString();
    EXPECT_TRUE(reject->hasFocus());
    QTest::keyClick(reject, Qt::Key_Tab);
    auto* run = window->findChild<AppButton*>(QStringLiteral("mcp.approval.run"));
    ASSERT_TRUE(run->hasFocus());
    QTest::keyClick(run, Qt::Key_Space);
    const json out = client->result(60000);
    EXPECT_NE(resultOf(out).find("Linux"), std::string::npos) << out.dump();

    // The tab strip names the client; the server is held for the service.
    EXPECT_TRUE(mcp.inUse(server.id));
    EXPECT_TRUE(spinUntil([&] {
        auto* pill = window->findChild<QAbstractButton*>(QStringLiteral("tabs.mcp"));
        return pill && pill->text() == QStringLiteral("MCP · claude-code");
    }));

    // Escape rejects, once: the client hears the refusal and nothing else is pending.
    auto second = runUname(secret, server.id);
    ASSERT_TRUE(spinUntil([&] { return !mcp.pending().empty(); }, 60000));
    auto* again = waitFor<AppButton>(QStringLiteral("mcp.approval.reject"));
    ASSERT_TRUE(again);
    QTest::keyClick(again, Qt::Key_Escape);
    const json refused = second->result(60000);
    EXPECT_NE(resultOf(refused).find("did not approve"), std::string::npos) << refused.dump();
    EXPECT_TRUE(mcp.pending().empty());

    // The server's row carries the in-use mark; its popup names the client and opens the
    // server's activity, which says who uses the server and pauses the token.
    const QString id = QString::number(server.id);
    auto* mark = waitFor<QAbstractButton>(QStringLiteral("server-") + id + QStringLiteral(".mcp"));
    ASSERT_TRUE(mark);
    mark->click();
    QLabel* who = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        who = window->findChild<QLabel*>(QStringLiteral("mcpBubble.who"));
        return who && who->text() == QStringLiteral("claude-code is using this server");
    })) << (who ? who->text().toStdString() : "no popup");
    EXPECT_NE(window->findChild<QLabel*>(QStringLiteral("mcpBubble.counts"))
                  ->text()
                  .indexOf(QStringLiteral("1 run, 1 refused")),
        -1);
    window->findChild<QAbstractButton*>(QStringLiteral("mcpBubble.view"))->click();
    QLabel* using_ = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        using_ = waitFor<QLabel>(QStringLiteral("activity.inUseText"), 100);
        return using_ && using_->text() == QStringLiteral("claude-code is using it");
    })) << (using_ ? using_->text().toStdString() : "no line");
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("shell.activity-server-") + id));
    auto* pause = waitFor<AppButton>(QStringLiteral("activity.pauseToken"));
    ASSERT_TRUE(pause);
    pause->click();
    ASSERT_TRUE(spinUntil([&] { return !mcp.tokens().front().enabled; }));
    EXPECT_TRUE(spinUntil([&] { return !pause->isVisible(); }));
}

} // namespace tarnwick::test

namespace tarnwick::test {

// A desktop the service asked for that cannot connect offers Edit, and Edit opens the server
// editor on that server.
TEST_F(WindowSshdTest, EditOnAFailedDesktopOpensTheServerEditor)
{
    protocol::Server s;
    s.name = "win-box";
    s.host = "127.0.0.1";
    s.port = 1; // Nothing listens there: the desktop fails.
    s.username = "ada";
    s.auth = protocol::AuthMethod::password;
    s.rdp = protocol::RdpOptions {};
    const protocol::Server saved = run(bindings::api::servers::saveServer(s, {}));
    run(f.state->load());
    showShell();
    RdpSession* session = shell->openDesktopForMcp(saved);
    ASSERT_TRUE(session);
    AppButton* edit = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            edit = window->findChild<AppButton*>(QStringLiteral("rdp.edit"));
            return edit && edit->isVisible();
        },
        60000));
    edit->click();
    QWidget* tabs = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        tabs = window->findChild<QWidget*>(QStringLiteral("server.tabs"));
        return tabs && tabs->isVisible();
    }));
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("server.name"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), QStringLiteral("win-box"));
}

} // namespace tarnwick::test
