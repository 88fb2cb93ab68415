// What the in-use mark's popup says about the tool on a server: the connection's duration, the
// entries it counts, who the tool is and what it may pause.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "mcp/mcp_in_use_figures.h"
#include "mcp/mcp_in_use_mark.h"
#include "app_api.h"
#include "support/shell_fixture.h"
#include "widgets/app_icon_button.h"

#include <QAbstractButton>
#include <QLabel>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::ActivityItem;
using protocol::ActivityType;
using protocol::AiAuditDecision;

namespace {

ActivityItem entry(int64_t id, int64_t startedAt, ActivityType type,
    std::optional<std::string> source, std::optional<int64_t> tokenId,
    std::optional<AiAuditDecision> decision, std::string text = {})
{
    ActivityItem item;
    item.id = id;
    item.startedAt = startedAt;
    item.type = type;
    item.source = std::move(source);
    item.tokenId = tokenId;
    item.decision = decision;
    item.text = std::move(text);
    return item;
}

protocol::McpTokenInfo token(int64_t id, const char* name, bool enabled)
{
    protocol::McpTokenInfo t;
    t.id = id;
    t.name = name;
    t.enabled = enabled;
    return t;
}

} // namespace

TEST(McpInUse, ConnectedForInWholeMinutesThenHours)
{
    useLocalizations(AppLocalizationsEn());
    const int64_t now = 10'000'000'000;
    const struct {
        std::optional<int64_t> agoSeconds;
        const char* en;
        const char* zh;
    } cases[] {
        {std::nullopt, "under a minute", "不到 1 分钟"},
        {30, "under a minute", "不到 1 分钟"},
        {60, "1 minute", "1 分钟"},
        {59 * 60 + 59, "59 minutes", "59 分钟"},
        {60 * 60, "1 hour", "1 小时"},
        {61 * 60, "1 hour", "1 小时"},
        {150 * 60, "2 hours", "2 小时"},
    };
    for (const auto& c : cases) {
        const std::optional<int64_t> since
            = c.agoSeconds ? std::optional<int64_t>(now - *c.agoSeconds * 1000) : std::nullopt;
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(mcpConnectedFor(since, now), QString::fromUtf8(c.en));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(mcpConnectedFor(since, now), QString::fromUtf8(c.zh));
    }
    useLocalizations(AppLocalizationsEn());
}

TEST(McpInUse, CountsOnlyThisConnectionsToolEntries)
{
    useLocalizations(AppLocalizationsEn());
    const int64_t connected = 5'000;
    // Newest first.
    const std::vector<ActivityItem> log {
        entry(9, 9'000, ActivityType::command, "laptop", 2, AiAuditDecision::rejected, "rm -rf /"),
        entry(8, 8'000, ActivityType::command, std::nullopt, std::nullopt,
            AiAuditDecision::approved, "assistant's command"),
        entry(7, 7'000, ActivityType::upload, "laptop", 2, AiAuditDecision::approved, "/etc/x"),
        entry(6, 6'000, ActivityType::command, "laptop", 2, AiAuditDecision::auto_, "uptime"),
        entry(5, 5'000, ActivityType::connect, "laptop", 2, std::nullopt),
        entry(4, 4'999, ActivityType::command, "laptop", 2, AiAuditDecision::auto_, "earlier"),
    };
    const auto kept = mcpEntriesSinceConnect(log, connected);
    std::vector<int64_t> ids;
    for (const ActivityItem& e : kept)
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<int64_t> {9, 7, 6, 5}));
    // Without a connection time every tool entry counts.
    EXPECT_EQ(mcpEntriesSinceConnect(log, std::nullopt).size(), 5u);

    const std::vector<protocol::McpTokenInfo> tokens {
        token(1, "other", true), token(2, "laptop token", true)};
    auto figures = mcpInUseFigures(kept, tokens, [](int64_t id) {
        return id == 2 ? std::optional<QString>("Claude Desktop") : std::nullopt;
    });
    EXPECT_EQ(figures.who, "Claude Desktop");
    ASSERT_TRUE(figures.token);
    EXPECT_EQ(figures.token->id, 2);
    EXPECT_EQ(figures.refused, 1);
    EXPECT_EQ(figures.run, 2); // the upload and uptime; not the connect, not the refusal
    EXPECT_EQ(figures.latestCommand, "/etc/x"); // never the refused command

    // The tool gave no name of its own: the token's name.
    figures = mcpInUseFigures(kept, tokens, [](int64_t) { return std::optional<QString>(""); });
    EXPECT_EQ(figures.who, "laptop token");
    // The token has since been deleted: the service's name, nothing to pause.
    figures = mcpInUseFigures(kept, {token(1, "other", true)}, {});
    EXPECT_EQ(figures.who, "MCP server");
    EXPECT_FALSE(figures.token);
    // Nothing loaded: zero counts, no latest command.
    figures = mcpInUseFigures({}, tokens, {});
    EXPECT_EQ(figures.run + figures.refused, 0);
    EXPECT_FALSE(figures.latestCommand);
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(mcpInUseFigures({}, tokens, {}).who, "MCP 服务");
    useLocalizations(AppLocalizationsEn());
}

// The mark and its popup over a profile whose service holds nothing: it loads the server's
// entries once, names the service when the token is unknown, offers no pause then, and runs
// "View activity" once the popup has closed.
TEST(McpInUseMark, ThePopupLoadsOnceAndRunsItsActionAfterClosing)
{
    useLocalizations(AppLocalizationsEn());
    test::ShellFixture f;
    const protocol::Server web = f.addServer("web", "127.10.7.1");
    test::run(bindings::api::activity::recordActivityConnect(
        web.id, std::string("laptop"), int64_t(77), std::nullopt, "ask", ""));
    QWidget window;
    window.resize(500, 400);
    int opened = 0;
    auto* mark = new McpInUseMark(
        web, f.state->mcp(), [&] { ++opened; }, &window);
    window.show();
    EXPECT_EQ(mark->button()->objectName(), "server-" + QString::number(web.id) + ".mcp");
    EXPECT_EQ(mark->button()->accessibleLabel(),
        "An AI tool is using this server through the MCP server (released after 10 idle "
        "minutes)");
    mark->button()->click();
    ASSERT_TRUE(test::spinUntil([&] { return mark->bubble() && mark->bubble()->loaded(); }));
    McpInUseBubble* bubble = mark->bubble();
    EXPECT_EQ(bubble->figures().who, "MCP server");
    EXPECT_EQ(bubble->figures().run, 0);
    EXPECT_FALSE(bubble->findChild<QWidget*>("mcpBubble.pause"));
    EXPECT_FALSE(bubble->findChild<QWidget*>("mcpBubble.command"));
    auto* who = bubble->findChild<QLabel*>("mcpBubble.who");
    ASSERT_TRUE(who);
    EXPECT_EQ(who->text(), "MCP server is using this server");
    EXPECT_EQ(bubble->findChild<QLabel*>("mcpBubble.counts")->text(),
        "Connected for under a minute  ·  0 run, 0 refused");
    QPointer<McpInUseBubble> guard(bubble);
    auto* view = bubble->findChild<QAbstractButton*>("mcpBubble.view");
    ASSERT_TRUE(view);
    view->click();
    ASSERT_TRUE(test::spinUntil([&] { return opened == 1; }));
    EXPECT_TRUE(!guard || !guard->isVisible());
    EXPECT_EQ(mark->bubble(), nullptr);
}
