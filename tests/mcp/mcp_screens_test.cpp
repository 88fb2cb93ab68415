// The MCP screens' rules: link names and keys, the network report, the client snippets, the
// port field, the token editor's entries, the approval dialog's countdown and answers, and the
// settings section's gate on a stored secret.
#include "backend/connection_pool.h"
#include "l10n/localization.h"
#include "mcp/lan_link.h"
#include "mcp/mcp_approval_dialog.h"
#include "mcp/mcp_client_config.h"
#include "mcp/mcp_lan_dialogs.h"
#include "mcp/mcp_native.h"
#include "mcp/mcp_settings_section.h"
#include "mcp/mcp_token_editor.h"
#include "store/store_fixture.h"
#include "support/accessibility_on.h"
#include "support/memory_settings_store.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_switch.h"
#include "widgets/app_tag.h"
#include "widgets/code_text.h"
#include "widgets/elided_label.h"
#include "widgets/form_row.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <limits>

namespace tarnwick::test {

namespace {

using protocol::AiExecMode;

} // namespace

// A link key has four parts joined by slashes: kind, interface, address and router. The router may
// be empty, but its slash still has to be there, as the last two keys of this test show.
TEST(McpLan, PrivateAddressesAndLinkKeys)
{
    struct Case {
        const char* text;
        bool isPrivate;
    };
    for (const Case& c : std::initializer_list<Case> {{"10.0.0.5", true}, {"172.16.0.1", true},
             {"172.31.255.255", true}, {"192.168.0.1", true}, {"172.15.0.1", false},
             {"172.32.0.1", false}, {"192.169.0.1", false}, {"169.254.1.1", false},
             {"127.0.0.1", false}, {"8.8.8.8", false}, {"fe80::1", false}, {"10.0.0", false},
             {"10.0.x.1", false}, {"", false}})
        EXPECT_EQ(isPrivateLanAddress(c.text), c.isPrivate) << c.text;

    // A key of a known kind survives the round trip through fromKey() and key() unchanged, which
    // lets a link be stored as text and matched again later.
    const auto wifi = LanLink::fromKey(QStringLiteral("wifi/en0/192.168.1.20/192.168.1.1"));
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->kind, LanKind::wifi);
    EXPECT_EQ(wifi->key(), QStringLiteral("wifi/en0/192.168.1.20/192.168.1.1"));
    const auto odd = LanLink::fromKey(QStringLiteral("cellular/wwan0/10.0.0.7/"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->kind, LanKind::other);
    EXPECT_EQ(odd->key(), QStringLiteral("other/wwan0/10.0.0.7/"));
    // Three parts are refused: without the slash after the address there is no router part, not
    // even an empty one.
    EXPECT_FALSE(LanLink::fromKey(QStringLiteral("wifi/en0/192.168.1.20")));
}

// lanNetworkFrom() takes addresses from the system's interface list, and takes kind, router and
// primary from the host's report. The third argument names interfaces picked by type and matters
// in the second half, where there is no report.
TEST(McpLan, NetworkFromTheHostReportOrByInterfaceType)
{
    // wlan0 has an IPv4 and an IPv6 address but must yield one link, for the private IPv4 one.
    // docker0 also has a private address, so it can be kept out only because the report does not
    // list it.
    const std::vector<SystemInterface> system {
        {QStringLiteral("wlan0"), {QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1")}},
        {QStringLiteral("eth0"), {QStringLiteral("10.0.0.7")}},
        {QStringLiteral("docker0"), {QStringLiteral("172.17.0.1")}},
        {QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}},
    };
    // The string in the list and the map without a name are malformed on purpose: reading skips
    // them and keeps the two good entries instead of rejecting the whole report.
    const auto report = McpNative::readLanReport(QVariantMap {
        {QStringLiteral("interfaces"),
            QVariantList {
                QVariantMap {{"name", "wlan0"}, {"kind", "wifi"}, {"router", "192.168.1.1"}},
                QVariantMap {{"name", "eth0"}, {"kind", "ethernet"}}, QStringLiteral("not a map"),
                QVariantMap {{"kind", "wifi"}}, // No name.
            }},
        {QStringLiteral("primary"), QStringLiteral("wlan0")}});
    ASSERT_TRUE(report);
    const LanNetwork fromHost = lanNetworkFrom(system, report, {});
    ASSERT_EQ(fromHost.links.size(), 2u);
    // The wired link comes first although both the system list and the report start with wlan0, so
    // the result does not follow the input order. The report gave eth0 no router, hence the empty
    // last part of its key.
    EXPECT_EQ(fromHost.links[0].key(), QStringLiteral("ethernet/eth0/10.0.0.7/"));
    EXPECT_EQ(fromHost.links[1].key(), QStringLiteral("wifi/wlan0/192.168.1.20/192.168.1.1"));
    EXPECT_EQ(fromHost.primary, QStringLiteral("wlan0"));
    // The first choice is the link on the primary interface, wlan0, and nothing else; the wired
    // link is offered but left unticked.
    EXPECT_EQ(initialLanChoice(fromHost),
        (std::set<QString> {QStringLiteral("wifi/wlan0/192.168.1.20/192.168.1.1")}));

    // Without a report: the interfaces the system types as Ethernet or Wi-Fi, kind other.
    EXPECT_FALSE(McpNative::readLanReport(QVariant()));
    // Only eth0 is named by type, so wlan0 and docker0 drop out although they have private
    // addresses. With no report there is no kind, router or primary to fill in, and so nothing is
    // ticked in advance.
    const LanNetwork fallback = lanNetworkFrom(system, std::nullopt, {QStringLiteral("eth0")});
    ASSERT_EQ(fallback.links.size(), 1u);
    EXPECT_EQ(fallback.links[0].key(), QStringLiteral("other/eth0/10.0.0.7/"));
    EXPECT_TRUE(fallback.primary.isEmpty());
    EXPECT_TRUE(initialLanChoice(fallback).empty());
}

TEST(McpLan, LinkNamesAndThePortField)
{
    // Chinese is used because it tells a translated name from a fixed one: the wired kind changes
    // with the language, while Wi-Fi reads the same in both.
    useLocalizations(AppLocalizationsZh());
    LanLink link;
    // The kind is still at its default here, and then the interface's own name is shown; once a
    // kind is known it replaces that name.
    link.interfaceName = QStringLiteral("bridge100");
    EXPECT_EQ(lanLinkName(link), QStringLiteral("bridge100"));
    link.kind = LanKind::ethernet;
    EXPECT_EQ(lanLinkName(link), QStringLiteral("有线"));
    link.kind = LanKind::wifi;
    EXPECT_EQ(lanLinkName(link), QStringLiteral("Wi-Fi"));
    // The language is shared state that outlasts a test, so it goes back to English for the tests
    // that compare English texts.
    useLocalizations(AppLocalizationsEn());
    // Accepted ports run from 1024 to 65535. 1023 and 65536 are the nearest values outside, and
    // "12a" shows that a number followed by other characters is refused, not cut down to 12.
    for (const char* refused : {"", "80", "1023", "65536", "12a"})
        EXPECT_FALSE(parseMcpPort(refused)) << refused;
    EXPECT_EQ(parseMcpPort(QStringLiteral("1024")), 1024);
    // Spaces around the number are dropped before it is read, so a pasted port with blanks still
    // parses.
    EXPECT_EQ(parseMcpPort(QStringLiteral(" 65535 ")), 65535);
}

TEST(McpConfig, SnippetsForEveryTool)
{
    const QString url = QStringLiteral("http://127.0.0.1:7465/mcp");
    const QString secret = QStringLiteral("tw_a\"b\\c");
    EXPECT_EQ(mcpConfigFor(McpTool::claudeCode, url, secret),
        QStringLiteral("claude mcp add --transport http tarnwick http://127.0.0.1:7465/mcp "
                       "--header \"Authorization: Bearer tw_a\"b\\c\""));
    EXPECT_EQ(mcpConfigFor(McpTool::chatgpt, url, secret),
        QStringLiteral("[mcp_servers.tarnwick]\nurl = \"http://127.0.0.1:7465/mcp\"\n"
                       "http_headers = { \"Authorization\" = \"Bearer tw_a\"b\\c\" }"));
    // In the JSON snippet the secret is escaped as a string value: its quote gains a backslash and
    // its single backslash is doubled, so a JSON reader gets back exactly the secret that went in.
    EXPECT_EQ(mcpConfigFor(McpTool::cursor, url, secret),
        QStringLiteral("{\n  \"mcpServers\": {\n    \"tarnwick\": {\n"
                       "      \"url\": \"http://127.0.0.1:7465/mcp\",\n"
                       "      \"headers\": {\n"
                       "        \"Authorization\": \"Bearer tw_a\\\"b\\\\c\"\n"
                       "      }\n    }\n  }\n}"));
    // This tool's JSON names the transport in an extra "type" entry ahead of the URL; the rest of
    // the layout equals the JSON snippet above.
    EXPECT_EQ(mcpConfigFor(McpTool::workbuddy, url, QStringLiteral("s")),
        QStringLiteral("{\n  \"mcpServers\": {\n    \"tarnwick\": {\n"
                       "      \"type\": \"streamableHttp\",\n"
                       "      \"url\": \"http://127.0.0.1:7465/mcp\",\n"
                       "      \"headers\": {\n"
                       "        \"Authorization\": \"Bearer s\"\n"
                       "      }\n    }\n  }\n}"));
    // For a tool with no format of its own the snippet is just the URL and the header line, to be
    // entered by hand.
    EXPECT_EQ(mcpConfigFor(McpTool::other, url, QStringLiteral("s")),
        QStringLiteral("http://127.0.0.1:7465/mcp\nAuthorization: Bearer s"));
    // urlAuthority() keeps host and port together and drops the scheme and the path.
    EXPECT_EQ(urlAuthority(QStringLiteral("http://192.168.1.20:7465/mcp")),
        QStringLiteral("192.168.1.20:7465"));
}

// McpTokenForm::input() returns either an error text or the McpTokenInput to send. The first half
// walks the refusals, the second reads the accepted values; std::get throws if the form was
// refused where a value was expected.
TEST(McpTokenEditor, EntriesAndWhatASaveSends)
{
    useLocalizations(AppLocalizationsEn());
    // The time is in milliseconds with an odd remainder of 123, so that a missing or misplaced
    // division by 1000 would show in the expiry, which is in seconds.
    const qint64 now = 1'700'000'000'123;

    // A new token's entries.
    McpTokenForm fresh = McpTokenForm::of(std::nullopt);
    // A new form starts with the least reach: no servers, no groups, no access from the local
    // network and no automatic trust in new hosts. The user has to widen it knowingly.
    EXPECT_FALSE(fresh.all);
    EXPECT_TRUE(fresh.groups.empty() && fresh.servers.empty());
    EXPECT_EQ(fresh.mode, AiExecMode::allowlist);
    EXPECT_EQ(fresh.expiry, McpExpiry::never);
    EXPECT_FALSE(fresh.lan || fresh.trustNewHosts);

    // One refused form: the edit is applied to a copy of the fresh form, and the error is the
    // exact text expected. The label is printed when a check fails.
    struct Case {
        const char* what;
        std::function<void(McpTokenForm&)> edit;
        QString error; // Empty: saved.
    };
    // The order of the checks shows in the rows. The untouched form lacks both a name and a
    // server, yet only the name is reported; the missing choice is reported once a name is there.
    const std::vector<Case> cases {
        {"no name", [](McpTokenForm&) {}, QStringLiteral("A name is required")},
        {"blank name", [](McpTokenForm& f) { f.name = QStringLiteral("  "); },
            QStringLiteral("A name is required")},
        {"nothing chosen", [](McpTokenForm& f) { f.name = QStringLiteral("x"); },
            QStringLiteral("Choose at least one server or group")},
        {"review without a task",
            [](McpTokenForm& f) {
                // Name and reach are filled in so that the task is the one thing left to refuse. A
                // task of three spaces counts as empty.
                f.name = QStringLiteral("x");
                f.all = true;
                f.mode = AiExecMode::review;
                f.reviewTask = QStringLiteral("   ");
            },
            QStringLiteral("Enter the task scope the AI may review.")},
        {"an id beyond 32 bits",
            [](McpTokenForm& f) {
                f.name = QStringLiteral("x");
                // The value is 2147483648, one more than the largest 32-bit id. The cast comes
                // before the shift because a plain int cannot hold the result.
                f.servers = {int64_t(1) << 31};
            },
            QStringLiteral("A chosen server cannot be named by a token (its id is out of range).")},
        {"a negative id beyond 32 bits",
            [](McpTokenForm& f) {
                f.name = QStringLiteral("x");
                // The low 32 bits of this value are all zero, so a check made after narrowing
                // would see an ordinary id of 0. The range has to be tested on the 64-bit value,
                // and at its lower end too.
                f.servers = {std::numeric_limits<int64_t>::min()};
            },
            QStringLiteral("A chosen server cannot be named by a token (its id is out of range).")},
    };
    for (const Case& c : cases) {
        // Each case edits its own copy, so no row inherits what an earlier one filled in.
        McpTokenForm f = fresh;
        c.edit(f);
        const auto out = f.input(now);
        // Asserted before the text is taken out: std::get on the wrong alternative would throw and
        // hide which case failed.
        ASSERT_TRUE(std::holds_alternative<QString>(out)) << c.what;
        EXPECT_EQ(std::get<QString>(out), c.error) << c.what;
    }

    // All servers sends no groups or ids; 7 days is now + 604 800 s; the task goes out trimmed.
    McpTokenForm f = fresh;
    // The form below still holds a group and a server id although all servers is ticked. This
    // shows that the leftover choices are dropped when the input is built, so the UI need not
    // clear them.
    f.name = QStringLiteral(" Claude Code ");
    f.all = true;
    f.groups = {QStringLiteral("ops")};
    f.servers = {3};
    f.expiry = McpExpiry::days7;
    f.reviewTask = QStringLiteral("  deploy  ");
    auto in = std::get<protocol::McpTokenInput>(f.input(now));
    EXPECT_EQ(in.name, "Claude Code");
    EXPECT_TRUE(in.groups.empty() && in.serverIds.empty());
    // 1'700'000'000'123 ms becomes 1'700'000'000 s, and seven days of 86 400 s are added, giving
    // 1'700'604'800.
    EXPECT_EQ(in.expiresAt, now / 1000 + 604'800);
    // The task is sent, trimmed, even though this form's mode is still allowlist: input() does not
    // drop it for the other modes.
    EXPECT_EQ(in.reviewTask, "deploy");

    // Chosen: groups sorted, ids ascending; the largest 32-bit id still fits.
    f.all = false;
    f.groups = {QStringLiteral("web"), QStringLiteral("db")};
    f.servers = {int64_t(std::numeric_limits<int32_t>::max()), 7};
    in = std::get<protocol::McpTokenInput>(f.input(now));
    EXPECT_EQ(in.groups, (std::vector<std::string> {"db", "web"}));
    EXPECT_EQ(in.serverIds, (std::vector<int32_t> {7, std::numeric_limits<int32_t>::max()}));

    // The local-network box caps the mode and the list; unticking does not restore it.
    McpTokenForm lan = fresh;
    // Starts from a mode above the local-network cap, so that ticking the box has something to
    // lower.
    lan.mode = AiExecMode::all;
    lan.toggleLan();
    EXPECT_EQ(lan.mode, AiExecMode::allowlist);
    EXPECT_EQ(
        lan.modesOffered(), (std::vector<AiExecMode> {AiExecMode::ask, AiExecMode::allowlist}));
    // Unticking offers all four modes again but leaves the lowered one in place, so the wider mode
    // returns only if the user picks it.
    lan.toggleLan();
    EXPECT_EQ(lan.mode, AiExecMode::allowlist);
    EXPECT_EQ(lan.modesOffered().size(), 4u);

    // An edited token that expires keeps its expiry.
    protocol::McpTokenInfo token;
    token.name = "t";
    token.allServers = true;
    // Later than the test's now, which is 1'700'000'000 s, so the token has not expired yet.
    token.expiresAt = 1'800'000'000;
    McpTokenForm edited = McpTokenForm::of(token);
    // A separate keep choice carries the stored second through unchanged. Mapping it to a choice
    // such as seven days would count from now and move the expiry on every save.
    EXPECT_EQ(edited.expiry, McpExpiry::keep);
    EXPECT_EQ(std::get<protocol::McpTokenInput>(edited.input(now)).expiresAt, 1'800'000'000);
}

// mcpServerGroups() sorts servers into groups for the picker and filters them by the search text;
// an empty text keeps everything.
TEST(McpTokenEditor, ServerPickerGroups)
{
    std::vector<protocol::Server> servers(4);
    servers[0].id = 1, servers[0].name = "web-1", servers[0].group = "prod";
    servers[1].id = 2, servers[1].name = "lab", servers[1].group = "";
    servers[2].id = 3, servers[2].name = "db", servers[2].group = "Ops";
    servers[3].id = 4, servers[3].name = "web-2", servers[3].group = "prod";
    // Four servers make three groups: the two in prod share one, and the server without a group
    // gets an entry with an empty name.
    auto all = mcpServerGroups(servers, QString());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, QStringLiteral("Ops")); // Code-unit order: capitals first.
    EXPECT_EQ(all[1].name, QStringLiteral("prod"));
    EXPECT_EQ(all[1].servers.size(), 2u);
    EXPECT_TRUE(all[2].name.isEmpty()); // No group, last.
    // The search text is trimmed and compared without regard to case. It matches the group name
    // Ops, which brings in the server called db although its own name does not contain the text.
    auto found = mcpServerGroups(servers, QStringLiteral(" OPS "));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].servers[0].id, 3);
}

TEST(McpApproval, CountdownText)
{
    // Milliseconds are cut down to whole seconds, not rounded: 9'999 ms reads 0:09. Seconds take
    // two digits and minutes are not padded, and a deadline already passed reads 0:00 rather than
    // a negative time.
    EXPECT_EQ(mcpCountdown(65'000), QStringLiteral("1:05"));
    EXPECT_EQ(mcpCountdown(9'999), QStringLiteral("0:09"));
    EXPECT_EQ(mcpCountdown(720'000), QStringLiteral("12:00"));
    EXPECT_EQ(mcpCountdown(-5), QStringLiteral("0:00"));
}

// A count of one takes the singular in English, and "just now" inside a sentence is lower
// case; the Chinese texts have no plural.
TEST(McpTexts, CountsAndTimesReadAsASentence)
{
    // A fixed time is passed in as now, so the ages in the texts do not depend on when the test
    // runs.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    // The count does double duty: it is the number of refusals in one text and the number of
    // servers in the other, so each row checks the plural in both.
    struct Case {
        int count;
        int64_t ago;
        const char* refusal;
        const char* scope;
        const char* refusalZh;
        const char* scopeZh;
    };
    // Zero takes the plural in English but reads "No servers" in the scope text. The ages cover
    // three units: 10 800 s gives 3 h, 10 s gives just now, and 120 s gives 2 min.
    const Case cases[] = {
        {0, 3 * 3600,
            "A program connected to the MCP server without a token and was refused 0 times "
            "(last 3 h ago).",
            "No servers", "有程序连接 MCP 服务时没有提供令牌,已拒绝 0 次(最近一次是3 小时前)。",
            "没有服务器"},
        {1, 10,
            "A program connected to the MCP server without a token and was refused 1 time "
            "(last just now).",
            "1 server", "有程序连接 MCP 服务时没有提供令牌,已拒绝 1 次(最近一次是刚刚)。",
            "1 台服务器"},
        {2, 120,
            "A program connected to the MCP server without a token and was refused 2 times "
            "(last 2 min ago).",
            "2 servers", "有程序连接 MCP 服务时没有提供令牌,已拒绝 2 次(最近一次是2 分钟前)。",
            "2 台服务器"},
    };
    for (const Case& c : cases) {
        McpRefusal refusal;
        refusal.kind = protocol::McpRefusalKind::missing;
        refusal.count = c.count;
        refusal.at = now.addSecs(-c.ago);
        protocol::McpTokenInfo token;
        // The same id is repeated to get the wanted length: the scope text counts the entries and
        // does not look the servers up. With a count of 2 the list is 7, 7 and reads "2 servers".
        token.serverIds.assign(size_t(c.count), 7);
        // The language has to be set before the text functions run, because they read the current
        // one and take no language argument.
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(mcpRefusalText(refusal, now), QString::fromUtf8(c.refusal));
        EXPECT_EQ(mcpScopeText(token), QString::fromUtf8(c.scope));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(mcpRefusalText(refusal, now), QString::fromUtf8(c.refusalZh));
        EXPECT_EQ(mcpScopeText(token), QString::fromUtf8(c.scopeZh));
    }
    // Leaves the shared language in English for whatever test runs next.
    useLocalizations(AppLocalizationsEn());
}

// The clients a refusal names, joined as a sentence names them; past the few it keeps, the rest
// are said to be there.
TEST(McpTexts, RefusedClientsAreJoinedAsASentenceNamesThem)
{
    struct Case {
        QStringList clients;
        bool more;
        const char* english;
        const char* chinese;
    };
    // The last two rows have the same names and differ in the flag alone: when more clients exist,
    // "and" moves from before C to before "others", so the sentence does not end the list twice.
    const Case cases[] = {
        {{"A"}, false, "A", "A"},
        {{"A", "B"}, false, "A and B", "A、B"},
        {{"A", "B", "C"}, false, "A, B and C", "A、B、C"},
        {{"A", "B", "C"}, true, "A, B, C and others", "A、B、C 等"},
    };
    for (const Case& c : cases) {
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(mcpClientList(c.clients, c.more), QString::fromUtf8(c.english));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(mcpClientList(c.clients, c.more), QString::fromUtf8(c.chinese));
    }
    useLocalizations(AppLocalizationsEn());
}

// Fixture for the widget tests: a real controller over the test store, with settings kept in
// memory, no servers and an empty network, so nothing depends on the machine's own setup. Widgets
// are opened in m_window or in a scroll area, and the tests drive them by object name and wait
// with spinUntil(), since most results arrive through the event loop.
class McpScreensTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The store has to be open before the controller is built and loaded.
        StoreTest::SetUp();
        useLocalizations(AppLocalizationsEn());
        McpController::Deps deps;
        deps.settings = std::make_shared<MemorySettingsStore>();
        deps.pool = ConnectionPool::create();
        deps.servers = [] { return std::vector<protocol::Server>(); };
        // Answers at once with no links, so the tests never look at the machine's real interfaces.
        deps.findLan = []() -> QCoro::Task<LanNetwork> { co_return LanNetwork {}; };
        m_mcp = std::make_unique<McpController>(std::move(deps));
        // run() drives the coroutine to its end, so each test starts with a controller whose
        // settings are loaded.
        run(m_mcp->load());
        m_window.resize(900, 700);
        m_window.show();
        // Widgets inside the window can be visible, take the focus and be painted only once it is
        // on screen, and several tests check exactly that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the controller is disposed while the store it works on is still
        // open.
        m_mcp->dispose();
        StoreTest::TearDown();
    }

    // A token named "claude" that reaches every server.
    protocol::McpTokenCreated createTokenForEveryServer()
    {
        protocol::McpTokenInput in;
        in.name = "claude";
        in.allServers = true;
        // The result holds both the token's info and its secret; later tests need the secret to
        // recognise it in the configuration.
        return run(m_mcp->createToken(in));
    }

    // Turns the service on at a port of the system's choice; whether it runs.
    bool startService()
    {
        // The variable is set just around the start, so that it does not affect a service started
        // later without it.
        qputenv("TARNWICK_TEST_MCP_PORT", "0");
        run(m_mcp->setEnabled(true));
        qunsetenv("TARNWICK_TEST_MCP_PORT");
        // The switch being set does not yet mean the service is up, so this waits for it. The
        // result has to be asserted by the caller, since a token row does not appear while the
        // service is off.
        return spinUntil([&] { return m_mcp->running(); });
    }

    // The section in `area`, which scrolls it up and down only, as the settings window does;
    // shown 900 wide.
    McpSettingsSection* showInScrollArea(QScrollArea& area)
    {
        McpSettingsSection::Inputs inputs;
        inputs.controller = m_mcp.get();
        // The section follows the viewport's width instead of keeping its own, so resizing the
        // area is what makes the section narrow.
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* section = new McpSettingsSection(inputs);
        // The area takes ownership of the section and deletes it, so callers must not delete the
        // returned pointer or use it after the area is gone.
        area.setWidget(section);
        area.resize(900, 1200);
        area.show();
        return section;
    }

    // Declared before the window and therefore destroyed after it: sections and dialogs left in
    // the window hold a plain pointer to this controller.
    std::unique_ptr<McpController> m_mcp;
    QWidget m_window;
};

TEST_F(McpScreensTest, ViewConfigShowsNoSecretWithoutTheSystemsConfirmation)
{
    // The tokens are listed while the service is on.
    ASSERT_TRUE(startService());
    const auto created = createTokenForEveryServer();
    // Counts the prompts, to show that the gate was really asked, and once, rather than the dialog
    // being missing for some other reason.
    int asked = 0;
    McpSettingsSection::Inputs inputs;
    inputs.controller = m_mcp.get();
    inputs.authenticate = [&](QString) -> QCoro::Task<AuthOutcome> {
        ++asked;
        co_return AuthOutcome::failed;
    };
    auto* section = new McpSettingsSection(inputs, &m_window);
    section->show();
    run(section->showConfig(created.info));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(m_window.findChild<AppDialog*>(QStringLiteral("mcp.config")));
    // Not silent: the token's row says why, as "Show password" does, naming what is missing
    // when the system cannot ask at all.
    const QString errorKey = QStringLiteral("mcp.token.%1.configError").arg(created.info.id);
    // Looks the label up on every call, since it may not exist until the row has been rebuilt. A
    // missing or hidden label gives an empty text, so waiting for a text also waits for
    // visibility.
    const auto shownError = [&] {
        auto* label = section->findChild<QLabel*>(errorKey);
        return label && label->isVisibleTo(section) ? label->text() : QString();
    };
    ASSERT_TRUE(spinUntil([&] { return !shownError().isEmpty(); }));
    EXPECT_EQ(shownError(), "System authentication did not succeed");
    // Each outcome is paired with the part of the message that names its cause; the common ending
    // is checked separately in the loop.
    const std::pair<AuthOutcome, const char*> unavailable[] = {
        {AuthOutcome::noPolkit, "polkit is not running"},
        {AuthOutcome::noAgent, "no authentication agent"},
        {AuthOutcome::notInstalled, "polkit action is not installed"},
        {AuthOutcome::unavailable, "not available in this session"},
    };
    for (const auto& [outcome, cause] : unavailable) {
        // A plain copy, because a lambda cannot capture a structured binding before C++20. It is
        // captured by value so that the coroutine does not depend on the loop variable.
        const AuthOutcome given = outcome;
        McpSettingsSection::Inputs withCause = inputs;
        withCause.authenticate = [given](QString) -> QCoro::Task<AuthOutcome> { co_return given; };
        // A new section for each outcome: in a reused one the error of the previous outcome would
        // already satisfy the wait below.
        auto* told = new McpSettingsSection(withCause, &m_window);
        told->show();
        run(told->showConfig(created.info));
        QString text;
        ASSERT_TRUE(spinUntil([&] {
            auto* label = told->findChild<QLabel*>(errorKey);
            text = label ? label->text() : QString();
            return !text.isEmpty();
        }));
        EXPECT_TRUE(text.contains(QLatin1String(cause))) << text.toStdString();
        EXPECT_TRUE(text.endsWith("so the token's configuration cannot be shown"))
            << text.toStdString();
        EXPECT_FALSE(m_window.findChild<AppDialog*>(QStringLiteral("mcp.config")));
        delete told;
    }

    // Passed: the dialog shows the stored secret, as a just-created one shows the given one.
    inputs.authenticate
        = [&](QString) -> QCoro::Task<AuthOutcome> { co_return AuthOutcome::passed; };
    auto* allowed = new McpSettingsSection(inputs, &m_window);
    // The task is started but not awaited yet. The dialog has to be found and its button clicked
    // first; waiting here would leave nobody to click it.
    auto shown = allowed->showConfig(created.info);
    AppDialog* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The assignment inside the condition keeps the found dialog for the checks that follow,
        // and the wait ends as soon as it is there.
        return (dialog = m_window.findChild<AppDialog*>(QStringLiteral("mcp.config"))) != nullptr;
    }));
    auto* snippet = dialog->findChild<CodeText*>(QStringLiteral("mcp.config.snippet"));
    ASSERT_TRUE(snippet);
    // The snippet is searched for the secret that createToken() returned, which proves that the
    // stored value is the same one.
    EXPECT_TRUE(snippet->text().contains(QString::fromStdString(created.secret)));
    EXPECT_EQ(dialog->windowTitle().isEmpty(), true); // Title is drawn, not the window's.
    dialog->findChild<AppButton*>(QStringLiteral("mcp.config.done"))->click();
    // Finishes the task now that the dialog has been closed, so that it does not outlive the test.
    run(std::move(shown));
}

// After a reset of the saved credentials a token's value cannot be shown: "View config" opens no
// dialog and the token's row says why and what to do, while a new token shows its configuration.
TEST_F(McpScreensTest, ViewConfigOfATokenWhoseValueAResetErasedSaysWhatToDo)
{
    // The core has a language setting apart from the widgets' localization. The destructor
    // restores it even when an ASSERT leaves the test early.
    struct InEnglish {
        InEnglish() { api::app::setCoreLanguage(true); }
        ~InEnglish() { api::app::setCoreLanguage(false); }
    } inEnglish;
    ASSERT_TRUE(startService());
    const auto created = createTokenForEveryServer();
    // The reset returns a new value, which replaces the fixture's "profile" entry; the old one
    // belongs to the state before the reset.
    m_keys["profile"] = run(api::app::resetVault());
    McpSettingsSection::Inputs inputs;
    inputs.controller = m_mcp.get();
    // The confirmation passes, so the error that follows comes from the erased value and not from
    // the gate.
    inputs.authenticate
        = [](QString) -> QCoro::Task<AuthOutcome> { co_return AuthOutcome::passed; };
    auto* section = new McpSettingsSection(inputs, &m_window);
    section->show();
    run(section->showConfig(created.info));
    EXPECT_FALSE(m_window.findChild<AppDialog*>(QStringLiteral("mcp.config")));
    const QString errorKey = QStringLiteral("mcp.token.%1.configError").arg(created.info.id);
    QString shown;
    ASSERT_TRUE(spinUntil([&] {
        auto* label = section->findChild<QLabel*>(errorKey);
        shown = label && label->isVisibleTo(section) ? label->text() : QString();
        return !shown.isEmpty();
    }));
    // The full sentence is compared, so both the widgets and the core have to speak English here.
    EXPECT_EQ(shown,
        "Could not read the token: This token's value was erased when the saved credentials were "
        "reset, so its configuration cannot be shown again. AI tools that already have it can "
        "keep using it; to connect another AI tool, create a new token.");
    EXPECT_TRUE(
        section->findChild<QWidget*>(QStringLiteral("mcp.token.%1.edit").arg(created.info.id)))
        << "the token stays, to be edited, paused or deleted";
    delete section;
}

// The editor's tick lines and server choices are check boxes to a screen reader: each with its
// name and checked state, told when the state changes, and kept in place when ticked (so the
// reader and the keyboard focus stay on the line). A server of a ticked group reads ticked and
// unavailable.
TEST_F(McpScreensTest, TheTokenEditorsTicksAreCheckBoxesWithTheirState)
{
    // Switches accessibility on and records the state changes announced for each widget, which
    // checkedChanges() counts below.
    AccessibilityOn reader;
    ASSERT_TRUE(AccessibilityOn::active());
    // Two servers share a group and one has none, so both kinds of server line exist and the
    // effect of a ticked group can be told from its absence.
    std::vector<protocol::Server> servers(3);
    servers[0].id = 1;
    servers[0].name = "web-1";
    servers[0].group = "prod";
    servers[1].id = 2;
    servers[1].name = "web-2";
    servers[1].group = "prod";
    servers[2].id = 3;
    servers[2].name = "scratch";
    QPointer<AppDialog> dialog = openMcpTokenEditor(&m_window, m_mcp.get(), servers, std::nullopt,
        std::make_shared<std::optional<protocol::McpTokenCreated>>());
    ASSERT_TRUE(spinUntil([&] { return dialog && dialog->isVisible(); }));
    // Takes the first visible widget with the name, so a hidden one with the same name is passed
    // over. It gives null when there is none.
    const auto control = [&](const QString& key) -> QWidget* {
        for (QWidget* w : dialog->findChildren<QWidget*>(key))
            if (w->isVisibleTo(dialog))
                return w;
        return nullptr;
    };
    // A copy of the state at one moment, which stays usable after the widget changes. The defaults
    // stand for a widget with no accessible interface, and fail the role check instead of
    // crashing.
    struct Read {
        QAccessible::Role role = QAccessible::NoRole;
        bool checkable = false;
        bool checked = false;
        bool disabled = false;
        QString name;
    };
    const auto read = [](QWidget* w) {
        Read r;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface)
            return r;
        r.role = iface->role();
        r.checkable = iface->state().checkable;
        r.checked = iface->state().checked;
        r.disabled = iface->state().disabled;
        r.name = iface->text(QAccessible::Name);
        return r;
    };
    // Runs what the change left for later, deletions included.
    const auto settle = [] {
        // In Qt, processEvents() alone does not carry out deleteLater(), so the deferred deletions
        // are sent explicitly. Otherwise a replaced line would linger and the check that it stays
        // in place would miss it.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Ticks through the accessibility interface, as a screen reader does, not with a mouse click.
    // An ASSERT in here leaves just the lambda, so the checks after each call still have to notice
    // a toggle that did not happen.
    const auto toggle = [](QWidget* w) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(iface && iface->actionInterface());
        EXPECT_TRUE(iface->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };

    const struct {
        const char* key;
        const char* name;
    } lines[] = {
        {"mcp.editor.lan", "Also allow this token from the local network"},
        {"mcp.editor.trustNewHosts", "Trust host keys on first connection"},
        {"mcp.editor.group.prod", "prod"},
        {"mcp.editor.server.1", "web-1"},
        {"mcp.editor.server.3", "scratch"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.key);
        // Becomes null if the widget is deleted, which is how a line that gets rebuilt on ticking
        // is detected.
        QPointer<QWidget> w = control(QString::fromLatin1(line.key));
        ASSERT_TRUE(w);
        Read r = read(w);
        EXPECT_EQ(r.role, QAccessible::CheckBox);
        EXPECT_TRUE(r.checkable);
        EXPECT_FALSE(r.checked);
        EXPECT_EQ(r.name, QString::fromUtf8(line.name));
        // The box drawn inside is not a second check box of its own.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(w)->childCount(), 0);

        // Compared with a count taken beforehand, so announcements made earlier do not matter: one
        // toggle must add exactly one, neither none nor a repeat.
        const int told = reader.checkedChanges(w);
        toggle(w);
        settle();
        ASSERT_TRUE(w && w->isVisibleTo(dialog)) << "replaced when ticked";
        EXPECT_TRUE(read(w).checked);
        EXPECT_EQ(reader.checkedChanges(w), told + 1);
        // Also puts the form back for the next line. Were the group prod left ticked, web-1 would
        // already read ticked and unavailable when its turn came.
        toggle(w);
        settle();
        ASSERT_TRUE(w);
        EXPECT_FALSE(read(w).checked);
        EXPECT_EQ(reader.checkedChanges(w), told + 2);
    }
    EXPECT_NE(read(control("mcp.editor.ungrouped")).role, QAccessible::CheckBox);

    // A ticked group covers its servers: they read ticked and unavailable until it is unticked.
    QPointer<QWidget> web1 = control("mcp.editor.server.1");
    QPointer<QWidget> scratch = control("mcp.editor.server.3");
    // The two pointers above were taken before this tick, so the next assertion also shows that
    // ticking a group does not replace the server lines.
    toggle(control("mcp.editor.group.prod"));
    settle();
    ASSERT_TRUE(web1 && scratch);
    EXPECT_TRUE(read(web1).checked);
    EXPECT_TRUE(read(web1).disabled);
    EXPECT_TRUE(read(control("mcp.editor.server.2")).checked);
    // The server outside the group is the counter-check: it must stay unticked and available.
    EXPECT_FALSE(read(scratch).checked);
    EXPECT_FALSE(read(scratch).disabled);
    toggle(control("mcp.editor.group.prod"));
    settle();
    ASSERT_TRUE(web1);
    // web-1 goes back to its own choice, which was unticked; the group's tick covered it without
    // being written into it.
    EXPECT_FALSE(read(web1).checked);
    EXPECT_FALSE(read(web1).disabled);

    // By keyboard: Space ticks the focused server, and the focus stays on it.
    scratch->setFocus();
    // The focus arrives through the event loop, and a key sent before that would not prove that
    // the keyboard reaches this line.
    ASSERT_TRUE(spinUntil([&] { return scratch->hasFocus(); }));
    QTest::keyClick(scratch, Qt::Key_Space);
    settle();
    ASSERT_TRUE(scratch);
    EXPECT_TRUE(read(scratch).checked);
    EXPECT_TRUE(scratch->hasFocus());
    dialog->reject();
}

// The token editor belongs to the window: the section that opened it is rebuilt (or left)
// while it is open, and with a profile switch the controller goes too. A save then lands
// through the controller that is left, or is not made; nothing reaches the deleted ones.
TEST_F(McpScreensTest, TheTokenEditorOutlivesTheSectionThatOpenedIt)
{
    protocol::McpTokenInput in;
    in.name = "claude";
    in.allServers = true;
    // Stored once and seen by both controllers below, since the tokens live in the test's store
    // and not in a controller.
    const auto created = run(m_mcp->createToken(in));
    const QString edit = QStringLiteral("mcp.token.%1.edit").arg(created.info.id);

    // With controllerGone the section is built on a controller that is then deleted; otherwise it
    // uses the fixture's, which stays.
    struct Case {
        const char* name;
        bool controllerGone;
    };
    for (const Case& c : {Case {"section rebuilt", false}, Case {"profile switched", true}}) {
        SCOPED_TRACE(c.name);
        McpController::Deps deps;
        deps.settings = std::make_shared<MemorySettingsStore>();
        deps.pool = ConnectionPool::create();
        deps.servers = [] { return std::vector<protocol::Server>(); };
        deps.findLan = []() -> QCoro::Task<LanNetwork> { co_return LanNetwork {}; };
        QPointer<McpController> own = new McpController(std::move(deps), &m_window);
        run(own->load());
        // The tokens are listed while the service runs.
        McpController* shown = c.controllerGone ? own.data() : m_mcp.get();
        qputenv("TARNWICK_TEST_MCP_PORT", "0");
        run(shown->setEnabled(true));
        qunsetenv("TARNWICK_TEST_MCP_PORT");
        ASSERT_TRUE(spinUntil([&] { return shown->running(); }))
            << shown->error().value_or("").toStdString();
        McpSettingsSection::Inputs inputs;
        inputs.controller = shown;
        QPointer<McpSettingsSection> section = new McpSettingsSection(inputs, &m_window);
        section->resize(800, 600);
        section->show();
        QAbstractButton* button = nullptr;
        // The row with the edit button is built once the token list has arrived, so the wait also
        // covers the loading.
        ASSERT_TRUE(spinUntil(
            [&] { return (button = section->findChild<QAbstractButton*>(edit)) != nullptr; }));
        // The editor is looked for in the window and not in the section, since it has to be a
        // child of something that outlives the section.
        button->click();
        QPointer<AppDialog> editor;
        ASSERT_TRUE(spinUntil([&] {
            editor = m_window.findChild<AppDialog*>(QStringLiteral("mcp.editor"));
            return editor && editor->isVisible();
        }));

        // The section goes before the controller because it holds a plain pointer to it. The
        // editor is open during all of this.
        delete section;
        own->dispose();
        delete own;

        editor->findChild<QLineEdit*>(QStringLiteral("mcp.editor.name"))->setText("renamed");
        editor->findChild<AppButton*>(QStringLiteral("mcp.editor.save"))->click();
        // With the controller gone there is nothing to wait for, so the event loop runs for a
        // fixed 50 ms to give a wrongly made save the time to land. After that the editor must
        // still be open and the stored name unchanged.
        if (c.controllerGone) {
            // Not saved through a deleted controller: the editor waits to be cancelled.
            spinUntil([] { return false; }, 50);
            ASSERT_TRUE(editor && editor->isVisible());
            editor->reject();
            const auto tokens = run(bindings::api::mcp::mcpTokens());
            ASSERT_EQ(tokens.size(), 1u);
            EXPECT_EQ(tokens[0].name, "claude");
        } else {
            // Here the save goes through the fixture's controller, and the editor closing marks
            // its success; only then is the stored name read.
            ASSERT_TRUE(spinUntil([&] { return !editor || !editor->isVisible(); }));
            const auto tokens = run(bindings::api::mcp::mcpTokens());
            ASSERT_EQ(tokens.size(), 1u);
            EXPECT_EQ(tokens[0].name, "renamed");
            // Restores the name and stops the service for the second case, which expects the token
            // to be called claude and starts a service of its own.
            run(bindings::api::mcp::mcpUpdateToken(created.info.id, in));
            run(m_mcp->setEnabled(false));
        }
        EXPECT_TRUE(spinUntil([&] { return !editor || !editor->isVisible(); }));
    }
}

TEST_F(McpScreensTest, ACreateThatFailsShowsItsErrorInAShortWindow)
{
    // The error stands below the fields: in a short window the form scrolls to it.
    m_window.resize(900, 420);
    m_window.show();
    auto created = std::make_shared<std::optional<protocol::McpTokenCreated>>();
    QPointer<AppDialog> dialog
        = openMcpTokenEditor(&m_window, m_mcp.get(), {}, std::nullopt, created);
    ASSERT_TRUE(spinUntil([&] { return dialog && dialog->isVisible(); }));
    dialog->findChild<AppButton*>(QStringLiteral("mcp.editor.save"))->click(); // No name.
    auto* error = dialog->findChild<QLabel*>(QStringLiteral("mcp.editor.error"));
    ASSERT_NE(error, nullptr);
    // isVisible() stays true for a label scrolled out of sight. A visible region that is not empty
    // shows that the form really scrolled to the error.
    EXPECT_TRUE(spinUntil([&] {
        return error->isVisible() && !error->text().isEmpty() && !error->visibleRegion().isEmpty();
    })) << error->text().toStdString();
    dialog->reject();
}

// Every form label of the token editor is read whole, in both languages: a label longer than
// its column ("Running commands") takes two lines rather than losing its end.
TEST_F(McpScreensTest, TheTokenEditorsLabelsAreShownWhole)
{
    m_window.resize(900, 900);
    m_window.show();
    for (const char* language : {"en", "zh"}) {
        // Set before the editor is opened, so that its labels are built and laid out in this
        // language.
        useLocalizations(lookupAppLocalizations(QString::fromLatin1(language)));
        auto created = std::make_shared<std::optional<protocol::McpTokenCreated>>();
        QPointer<AppDialog> dialog
            = openMcpTokenEditor(&m_window, m_mcp.get(), {}, std::nullopt, created);
        ASSERT_TRUE(spinUntil([&] { return dialog && dialog->isVisible(); }));
        const auto rows = dialog->findChildren<FormRow*>();
        ASSERT_FALSE(rows.empty());
        for (FormRow* row : rows) {
            auto* label = static_cast<QLabel*>(row->labelView());
            const QFontMetrics metrics(label->font());
            // A wrapping label is measured at its present width with ample height, and any other
            // as a single line. Width is checked for both, because one word wider than the column
            // does not wrap and would lose its end.
            const QRect needed = label->wordWrap()
                ? metrics.boundingRect(
                    QRect(0, 0, label->width(), 1000), Qt::TextWordWrap, label->text())
                : QRect(0, 0, metrics.horizontalAdvance(label->text()), metrics.height());
            EXPECT_TRUE(needed.width() <= label->width() && needed.height() <= label->height())
                << language << ": \"" << label->text().toStdString() << "\" needs "
                << needed.width() << "x" << needed.height() << " in " << label->width() << "x"
                << label->height();
        }
        dialog->reject();
        // Waits for the editor to close, so the next round cannot pick up rows in the previous
        // language.
        EXPECT_TRUE(spinUntil([&] { return !dialog || !dialog->isVisible(); }));
    }
    useLocalizations(lookupAppLocalizations(QStringLiteral("en")));
}

TEST_F(McpScreensTest, TheApprovalDialogAnswersOnceAndSendsTheEditedCommand)
{
    McpApproval a;
    a.id = QStringLiteral("req-1");
    a.tokenName = QStringLiteral("claude");
    a.client = QStringLiteral("Claude Code");
    a.server = QStringLiteral("web");
    a.command = QStringLiteral("uname -a");
    // Based on the controller's clock rather than the system's, with 65 s chosen to give a
    // countdown that passes one minute.
    a.deadline = m_mcp->clock().now().addSecs(65);
    a.risky = true;
    AppDialog* dialog = openMcpApprovalDialog(&m_window, m_mcp.get(), a);
    ASSERT_TRUE(spinUntil([&] { return dialog->isVisible(); }));
    auto* reject = dialog->findChild<AppButton*>(QStringLiteral("mcp.approval.reject"));
    // In this test the name means the button and hides the run() helper that drives coroutines.
    auto* run = dialog->findChild<AppButton*>(QStringLiteral("mcp.approval.run"));
    ASSERT_TRUE(reject && run);
    // Only the start is compared: 65 s begins as 1:05 and counts down, so the text matches until
    // it falls below 1:00, which leaves slack for a slow start.
    EXPECT_TRUE(reject->text().startsWith(QStringLiteral("Reject (1:0")));
    EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("mcp.approval.risk")));
    // The focus starts on the refusing button, so a key pressed without reading does not approve
    // the command.
    EXPECT_EQ(QApplication::focusWidget(), reject);
    // The dialog may delete itself when it closes; the guard then turns null and the wait does not
    // touch a dead pointer.
    QPointer<AppDialog> guard(dialog);
    QTest::keyClick(reject, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !guard || !guard->isVisible(); }));
}

} // namespace tarnwick::test

namespace tarnwick::test {

namespace {

// The visible controls Tab reaches in `root` that carry no accessible name.
QStringList unnamedControls(QWidget* root)
{
    QStringList unnamed;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A widget with a focus proxy is skipped because the focus goes to the proxy, which is
        // visited as a widget of its own.
        if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            continue; // A scroll area's viewport.
        // Uses the name worked out by accessibleNameOf(), not just the widget's property, and a
        // name of blanks counts as none. Class and object name are reported so that a failure
        // tells which control it is.
        if (accessibleNameOf(w).trimmed().isEmpty())
            unnamed << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
    }
    return unnamed;
}

} // namespace

// Every control of the settings section with a token, the token editor, the configuration and
// the approval dialog of each kind carries a name.
TEST_F(McpScreensTest, EveryControlHasAName)
{
    const auto created = createTokenForEveryServer();
    McpSettingsSection::Inputs inputs;
    inputs.controller = m_mcp.get();
    auto* section = new McpSettingsSection(inputs, &m_window);
    section->resize(800, 600);
    section->show();
    ASSERT_TRUE(spinUntil([&] { return section->isVisible(); }));
    // The list is joined and compared with an empty text so that a failure prints the offending
    // controls.
    EXPECT_EQ(unnamedControls(section).join(", ").toStdString(), "");

    // Shared by the dialogs below: waits until the dialog is visible, checks it, then closes it
    // and waits for that, so two dialogs are not open at once.
    const auto check = [&](AppDialog* dialog, const char* what) {
        ASSERT_TRUE(dialog) << what;
        ASSERT_TRUE(spinUntil([&] { return dialog->isVisible(); })) << what;
        EXPECT_EQ(unnamedControls(dialog).join(", ").toStdString(), "") << what;
        QPointer<AppDialog> guard(dialog);
        dialog->reject();
        EXPECT_TRUE(spinUntil([&] { return !guard || !guard->isVisible(); })) << what;
    };
    // No token info means a new token; the second call passes one and so opens the same editor for
    // an existing token, whose controls may differ.
    check(openMcpTokenEditor(&m_window, m_mcp.get(), {}, std::nullopt,
              std::make_shared<std::optional<protocol::McpTokenCreated>>()),
        "new token");
    check(openMcpTokenEditor(&m_window, m_mcp.get(), {}, created.info,
              std::make_shared<std::optional<protocol::McpTokenCreated>>()),
        "token edit");
    McpConfigInputs config;
    config.token = created.info;
    config.secret = QString::fromStdString(created.secret);
    config.localUrl = QStringLiteral("http://127.0.0.1:7337/mcp");
    config.justCreated = true;
    check(openMcpConfigDialog(&m_window, config), "configuration");
    for (const auto kind : {protocol::McpApprovalKind::command, protocol::McpApprovalKind::upload,
             protocol::McpApprovalKind::download, protocol::McpApprovalKind::desktop}) {
        McpApproval a;
        // The kind's number goes into the id, so each request has an id of its own.
        a.id = QStringLiteral("req-") + QString::number(int(kind));
        a.tokenName = QStringLiteral("claude");
        a.client = QStringLiteral("Claude Code");
        a.server = QStringLiteral("web");
        a.kind = kind;
        // Command, path and size are filled in for every kind, so one request shape serves all
        // four dialogs.
        a.command = QStringLiteral("uname -a");
        a.path = QStringLiteral("/etc/hosts");
        a.size = 120;
        a.deadline = m_mcp->clock().now().addSecs(65);
        check(openMcpApprovalDialog(&m_window, m_mcp.get(), a), "approval");
    }
}

TEST_F(McpScreensTest, PauseAllIsDrawnInTheDangerColourAndTheRowsButtonsAreOutlined)
{
    ASSERT_TRUE(startService());
    const auto created = createTokenForEveryServer();
    McpSettingsSection::Inputs inputs;
    inputs.controller = m_mcp.get();
    auto* section = new McpSettingsSection(inputs, &m_window);
    section->resize(800, 600);
    section->show();
    auto* pause = section->findChild<AppButton*>(QStringLiteral("mcp.pauseAll"));
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->kind(), AppButton::Kind::text);
    // Its label is painted in the danger colour.
    pause->resize(pause->sizeHint());
    QImage shot(pause->size(), QImage::Format_ARGB32_Premultiplied);
    // The image is filled first because the render below draws without the widget's background,
    // and unpainted pixels would otherwise hold leftover memory.
    shot.fill(kitPalette().background());
    pause->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor danger = kitPalette().dangerText();
    int inDanger = 0;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y) {
            const QColor px = shot.pixelColor(x, y);
            // The differences of the three channels are added and the comparison yields 0 or 1,
            // which is what gets counted. The limit lets in slightly blended pixels: 10 + 12 + 15
            // = 37 counts, a sum of 40 does not.
            inDanger += std::abs(px.red() - danger.red()) + std::abs(px.green() - danger.green())
                    + std::abs(px.blue() - danger.blue())
                < 40;
        }
    // Asks for more than a handful of pixels, so a few edge pixels that happen to be near the
    // colour do not pass for a label.
    EXPECT_GT(inDanger, 10);
    const QString row = QStringLiteral("mcp.token.") + QString::number(created.info.id);
    for (const char* suffix : {".copy", ".edit"}) {
        auto* b = section->findChild<AppButton*>(row + QLatin1String(suffix));
        ASSERT_NE(b, nullptr) << suffix;
        EXPECT_EQ(b->kind(), AppButton::Kind::outlined) << suffix;
    }
}

TEST_F(McpScreensTest, ANarrowWindowCutsNoControlOff)
{
    ASSERT_TRUE(startService()) << m_mcp->error().value_or("").toStdString();

    QScrollArea area;
    auto* section = showInScrollArea(area);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    // A control is cut off when any part of it lies outside the window or outside one of the
    // widgets that hold it (a row given less height than it needs clips what it holds).
    const auto cutOff = [&](QWidget* w) {
        // A button narrower than its label shows the label cut short ("Vi…").
        if (auto* button = qobject_cast<AppButton*>(w);
            button && button->width() < button->sizeHint().width())
            return true;
        // Everything is compared in the viewport's coordinates, so controls at different depths
        // can be measured against the same edges.
        const QRect shown(w->mapTo(area.viewport(), QPoint(0, 0)), w->size());
        // QRect::right() is the last column inside the rectangle. In a viewport 320 wide a flush
        // control ends at 319; 320 is still let through, and 321 counts as cut.
        if (shown.right() >= area.viewport()->width() + 1)
            return true;
        // Walks up through the holders and stops at the section, which may itself reach beyond the
        // viewport because it scrolls up and down.
        for (QWidget* holder = w->parentWidget(); holder && holder != section;
             holder = holder->parentWidget())
            if (!QRect(holder->mapTo(area.viewport(), QPoint(0, 0)), holder->size())
                     .contains(shown))
                return true;
        return false;
    };
    const auto check = [&](const char* tokens) {
        for (const int width : {900, 520, 400, 320}) {
            area.resize(width, 1200);
            // Two passes: wrapped text settles its height after the width.
            QTest::qWait(0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QStringList cut;
            for (QWidget* w : section->findChildren<QWidget*>()) {
                const bool control = qobject_cast<QAbstractButton*>(w)
                    || qobject_cast<AppSwitch*>(w) || qobject_cast<QLabel*>(w);
                // Hidden controls are left out, since their geometry says nothing about what the
                // user sees.
                if (control && w->isVisibleTo(section) && cutOff(w))
                    cut << (w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName());
            }
            EXPECT_TRUE(cut.isEmpty())
                << tokens << " at " << width << ": " << cut.join(" | ").toStdString();
        }
        // The activity button has to be there with and without tokens, and a height above 0 rules
        // out a row squeezed to nothing.
        auto* activity = section->findChild<QAbstractButton*>(QStringLiteral("mcp.audit"));
        ASSERT_NE(activity, nullptr) << tokens;
        EXPECT_TRUE(activity->isVisibleTo(section)) << tokens;
        EXPECT_GT(activity->height(), 0) << tokens;
    };
    check("no tokens");

    createTokenForEveryServer();
    // The placeholder for an empty list disappearing shows that the section has been rebuilt with
    // the token, so the second round measures the new row.
    ASSERT_TRUE(spinUntil(
        [&] { return section->findChild<QWidget*>(QStringLiteral("mcp.noTokens")) == nullptr; }));
    check("a token");
    run(m_mcp->setEnabled(false));
}

// A token named at length (200 characters, one word to a line breaker): its row cuts the name
// with an ellipsis at the room it has, gives the whole name in the tooltip and to a screen
// reader, and keeps its switch and buttons inside the view at every width.
TEST_F(McpScreensTest, ALongTokenNameIsCutInItsRowAndReadWhole)
{
    ASSERT_TRUE(startService()) << m_mcp->error().value_or("").toStdString();
    QString name = QStringLiteral("deployment-pipeline-token");
    // Each round adds a dash, the current length in base 36 and "node": 25 characters gain
    // "-pnode", the resulting 31 gain "-vnode". The last round may overshoot, hence the cut to
    // exactly 200.
    while (name.size() < 200)
        name += QStringLiteral("-") + QString::number(name.size(), 36) + QStringLiteral("node");
    name.truncate(200);
    protocol::McpTokenInput in;
    in.name = name.toStdString();
    in.allServers = true;
    const auto created = run(m_mcp->createToken(in));
    const QString base = QStringLiteral("mcp.token.") + QString::number(created.info.id);

    QScrollArea area;
    auto* section = showInScrollArea(area);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QLabel* label = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        return (label = section->findChild<QLabel*>(base + QStringLiteral(".name"))) != nullptr;
    }));
    for (const int width : {900, 520, 320}) {
        SCOPED_TRACE(width);
        area.resize(width, 1200);
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Looked up again after each resize, since a row rebuilt in between would leave the
        // earlier pointer dangling.
        label = section->findChild<QLabel*>(base + QStringLiteral(".name"));
        ASSERT_NE(label, nullptr);
        const int view = area.viewport()->width();
        EXPECT_LE(section->width(), view);
        // Maps the label's right edge, which must not pass the viewport: the name has to give way,
        // not push the controls after it out of view.
        EXPECT_LE(label->mapTo(area.viewport(), QPoint(label->width(), 0)).x(), view);
        auto* elided = dynamic_cast<ElidedLabel*>(label);
        ASSERT_NE(elided, nullptr);
        // The ellipsis is expected even at 900, as 200 characters do not fit there either.
        EXPECT_TRUE(elided->shownText().endsWith(u'…')) << elided->shownText().toStdString();
        EXPECT_EQ(label->toolTip(), name);
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(QAccessible::Name), name);
        for (const char* suffix : {".enabled", ".copy", ".edit", ".more"}) {
            auto* control = section->findChild<QWidget*>(base + QString::fromLatin1(suffix));
            ASSERT_NE(control, nullptr) << suffix;
            EXPECT_TRUE(control->isVisibleTo(section)) << suffix;
            const QRect at(control->mapTo(area.viewport(), QPoint()), control->size());
            EXPECT_GE(at.left(), 0) << suffix;
            // The right edge is the last column inside the control, so this bound, like the one
            // for the narrow window, lets one pixel pass.
            EXPECT_LE(at.right(), view) << suffix;
        }
    }
    run(m_mcp->setEnabled(false));
}

// A token in the review mode: the tokens card leads with the review's status line and the
// token's tag names who reviews, in the warning tone until the review is available; the token
// editor shows the same live line with "Check again".
// The review task is a field as the name above it is, in either theme: the same fill inside a
// box that stands out from the dialog, ringed in the accent colour while it has the keyboard.
TEST_F(McpScreensTest, TheReviewTaskIsAFieldBoxInEitherTheme)
{
    protocol::McpTokenInput in;
    in.name = "reviewed";
    in.allServers = true;
    // The task field is shown for this mode, so the token has to use it for the editor to have the
    // field at all.
    in.mode = AiExecMode::review;
    in.reviewTask = "Restart nginx";
    const auto created = run(m_mcp->createToken(in));
    // The focus ring can be checked only if the window is active, because a widget in an inactive
    // window does not hold the keyboard focus.
    QApplication::setActiveWindow(&m_window);
    QPointer<AppDialog> editor = openMcpTokenEditor(&m_window, m_mcp.get(), {}, created.info,
        std::make_shared<std::optional<protocol::McpTokenCreated>>());
    ASSERT_TRUE(spinUntil([&] { return editor && editor->isVisible(); }));
    auto* task = editor->findChild<QPlainTextEdit*>(QStringLiteral("mcp.editor.reviewTask"));
    auto* name = editor->findChild<QLineEdit*>(QStringLiteral("mcp.editor.name"));
    ASSERT_TRUE(task && task->isVisible() && name);
    // The fill and the edge belong to the box around the text edit, so colours are sampled on the
    // parent.
    QWidget* box = task->parentWidget();
    // Sum of the differences in red, green and blue, from 0 for equal colours to 765 for black
    // against white.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green())
            + std::abs(a.blue() - b.blue());
    };
    for (const AppThemeSpec* theme : {&builtInLight(), &builtInDark()}) {
        SCOPED_TRACE(theme == &builtInLight() ? "light" : "dark");
        applyThemeData(buildThemeData(*theme));
        // Moves the focus away from the task first. In the second round the task would otherwise
        // still have it, and the resting edge would be sampled with the ring on.
        name->setFocus();
        QApplication::processEvents();
        const QImage shot = editor->grab().toImage();
        const auto at = [&](QWidget* w, QPoint p) {
            // The grabbed image is in device pixels, so positions are scaled: at a ratio of 2 the
            // point 10, 5 is read at pixel 20, 10.
            return shot.pixelColor(w->mapTo(editor.data(), p) * shot.devicePixelRatio());
        };
        // Inside the box, right of any text; the same inside the name's field.
        const QColor nameFill = at(name, QPoint(name->width() - 6, name->height() / 2));
        const QColor taskFill = at(box, QPoint(box->width() - 6, box->height() / 2));
        // Three pixels above the box, so this reads the dialog's own background.
        const QColor around = at(box, QPoint(box->width() - 6, -3));
        EXPECT_LE(distance(taskFill, nameFill), 3)
            << taskFill.name().toStdString() << " / " << nameFill.name().toStdString();
        EXPECT_GE(distance(taskFill, around), 6)
            << taskFill.name().toStdString() << " on " << around.name().toStdString();

        // The box's top edge, without and with the keyboard.
        const QPoint top = box->mapTo(editor.data(), QPoint(box->width() / 2, 0));
        const QColor edge = shot.pixelColor(top * shot.devicePixelRatio());
        task->setFocus();
        QApplication::processEvents();
        const QImage focusedShot = editor->grab().toImage();
        const QColor ring = focusedShot.pixelColor(top * focusedShot.devicePixelRatio());
        const QColor accent = kitPalette().accent();
        // Compared relative to the resting edge, since blending may keep the line from being the
        // pure accent: if the resting edge is 300 away from the accent, the ring must be less than
        // 150 away.
        EXPECT_LT(distance(ring, accent), distance(edge, accent) / 2)
            << ring.name().toStdString() << " / " << edge.name().toStdString() << " for "
            << accent.name().toStdString();
    }
    // The theme belongs to the whole application, so the light one is put back for the tests that
    // follow.
    applyThemeData(buildThemeData(builtInLight()));
    editor->reject();
}

TEST_F(McpScreensTest, TheReviewStatusShowsAboveTheTokensAndInTheEditor)
{
    ASSERT_TRUE(startService()) << m_mcp->error().value_or("").toStdString();
    protocol::McpTokenInput in;
    in.name = "reviewed";
    in.allServers = true;
    in.mode = AiExecMode::review;
    in.reviewTask = "Restart nginx on web";
    const auto created = run(m_mcp->createToken(in));

    McpSettingsSection::Inputs inputs;
    inputs.controller = m_mcp.get();
    auto* section = new McpSettingsSection(inputs, &m_window);
    section->resize(800, 900);
    section->show();
    // Searches anew on each call, because the row and its tag may be rebuilt when the status
    // changes. Only a visible tag with this prefix counts.
    const auto modeTag = [&]() -> AppTag* {
        for (auto* tag : section->findChildren<AppTag*>())
            if (tag->isVisible() && tag->label().startsWith(QStringLiteral("Approve for me")))
                return tag;
        return nullptr;
    };
    // The section and the editor use the same object name for their status line, so the root
    // passed in decides which of the two is read.
    const auto statusText = [&](QWidget* root) {
        for (auto* label : root->findChildren<QLabel*>(QStringLiteral("ai.review.status")))
            if (label->isVisible())
                return label->text();
        return QString();
    };
    // Signed out with the built-in service chosen, nobody reviews: the user approves.
    ASSERT_TRUE(spinUntil([&] {
        return modeTag() && modeTag()->label() == "Approve for me · You approve for now";
    })) << (modeTag() ? modeTag()->label().toStdString() : "no tag");
    EXPECT_EQ(modeTag()->tone(), AppTone::warning);
    // The text shown while a check is still running. The line must have moved on from it, so that
    // the tag and the line rest on a finished check.
    const QString checking = QStringLiteral(
        "Checking AI review status; it is not shown as active until availability is confirmed.");
    EXPECT_FALSE(statusText(section).isEmpty());
    EXPECT_NE(statusText(section), checking);

    // With a custom endpoint the next check names it, and the tag leaves the warning tone.
    run(bindings::api::ai::setAiSettings("https://models.example.com/v1", "m1", std::string("key"),
        std::nullopt, std::nullopt, AiExecMode::review, {}, false, "", 0));
    AppButton* retry = nullptr;
    for (auto* b : section->findChildren<AppButton*>(QStringLiteral("ai.review.retry")))
        if (b->isVisible())
            retry = b;
    ASSERT_NE(retry, nullptr);
    // The settings were changed through the API, behind the section's back, so the button is what
    // makes it check again.
    retry->click();
    ASSERT_TRUE(spinUntil([&] {
        return modeTag() && modeTag()->label() == "Approve for me · Custom";
    })) << (modeTag() ? modeTag()->label().toStdString() : "no tag");
    EXPECT_EQ(modeTag()->tone(), AppTone::neutral);

    // The editor of that token shows the live line, not a fixed label.
    section->findChild<QAbstractButton*>(QStringLiteral("mcp.token.%1.edit").arg(created.info.id))
        ->click();
    AppDialog* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        editor = m_window.findChild<AppDialog*>(QStringLiteral("mcp.editor"));
        return editor && editor->isVisible();
    }));
    // The editor is compared with the section's present text rather than a fixed one: both have to
    // show the same live status, and the wait allows for the editor's own check to finish.
    const QString custom = statusText(section);
    EXPECT_TRUE(spinUntil([&] { return statusText(editor) == custom; }))
        << statusText(editor).toStdString() << " / " << custom.toStdString();
    bool retryShown = false;
    for (auto* b : editor->findChildren<AppButton*>(QStringLiteral("ai.review.retry")))
        retryShown = retryShown || b->isVisible();
    EXPECT_TRUE(retryShown);
    editor->reject();
    // Takes the custom endpoint out again, so a later test does not start with it chosen.
    run(bindings::api::ai::setAiSettings(
        "", "", std::string(), std::nullopt, std::nullopt, AiExecMode::allowlist, {}, true, "", 0));
    run(m_mcp->setEnabled(false));
}

} // namespace tarnwick::test
