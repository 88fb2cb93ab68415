// The MCP service's desktop tools against FreeRDP's shadow server on an Xvfb display, driven by
// the MCP SDK's own client: the user is asked once per desktop connection, the screenshot is a
// PNG of the shadowed screen, input reaches the X server, and a desktop taken back is refused.
#include "backend/core_backend.h"
#include "bindings/call_support.h"
#include "store/store_fixture.h"
#include "support/mcp_scripted_client.h"
#include "support/desktop_threads.h"
#include "support/rdp_shadow_server.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QImage>

#include <nlohmann/json.hpp>

#include <csignal>

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xlib.h>

namespace tarnwick::test {

namespace {

using namespace tarnwick::bindings;
using nlohmann::json;

class McpDesktopTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        api::app::setCoreLanguage(true);
        if (!clientInstalled(&m_skip))
            return;
        m_skip.clear();
        m_shadow.start();
        Server s = newServer("screen", "127.0.0.1", AuthMethod::password);
        s.port = m_shadow.port();
        s.username = "tester";
        s.rdp = RdpOptions {};
        Credentials c;
        c.password = "not-checked";
        m_server = save(s, c);
        // Trust the shadow server's certificate, as the user would at the first connect.
        try {
            run(api::rdp::connectDesktop(m_server.id, 1024, 768, 100), 60000);
        } catch (const TypedError<ConnectFailure>& e) {
            ASSERT_TRUE(e.value().hostKey.has_value()) << e.value().message;
            run(api::ssh::trustHostKey("127.0.0.1", m_shadow.port(), *e.value().hostKey));
        }
        m_display = XOpenDisplay(m_shadow.display().c_str());
        ASSERT_NE(m_display, nullptr);
        m_work = makeTempDir("mcp-desktop");
        qputenv("TARNWICK_TEST_MCP_APPROVAL_MS", "60000");
    }

    void TearDown() override
    {
        if (m_started && !m_ended) {
            api::mcp::mcpStop();
            spinUntil([this] { return m_ended; }, 20000);
        }
        m_subscription.cancel();
        for (auto& d : m_desktops)
            d->close();
        m_desktops.clear();
        if (m_display)
            XCloseDisplay(m_display);
        // The sessions the MCP service opened (one refused at its certificate) end too.
        EXPECT_TRUE(desktopSessionsEnded()) << "a desktop session is still running";
        qunsetenv("TARNWICK_TEST_MCP_APPROVAL_MS");
        api::app::setCoreLanguage(false);
        if (!m_work.empty())
            removeTree(m_work);
    }

    // The app's side of a connect request for a desktop: connect it, hand it over, answer "".
    static QCoro::Task<std::string> connectHandler(McpDesktopTest* self, int64_t serverId, bool)
    {
        ++self->m_connects;
        auto desktop = co_await api::rdp::connectDesktop(serverId, 1024, 768, 100);
        self->m_desktops.push_back(desktop);
        api::mcp::mcpAttachDesktop(serverId, desktop);
        co_return std::string();
    }

    std::string start()
    {
        auto stream = CoreBackend::instance().mcpStart(
            [this](int64_t id, bool trust) { return connectHandler(this, id, trust); }, 0);
        m_subscription = std::move(stream).listen(
            qApp, [this](McpEvent e) { m_events.push_back(std::move(e)); },
            [this](std::exception_ptr) { m_ended = true; }, [this] { m_ended = true; });
        m_started = true;
        EXPECT_TRUE(spinUntil([this] { return !of(McpEventKind::started).empty(); }));
        const auto started = of(McpEventKind::started);
        return started.empty() ? std::string() : started.front().detail;
    }

    [[nodiscard]] std::vector<McpEvent> of(McpEventKind kind) const
    {
        std::vector<McpEvent> out;
        for (const auto& e : m_events)
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    // Runs one tool call through the SDK's client; an approval it raises gets `allow`.
    json callTool(const std::string& token, const std::string& name, json arguments,
        std::optional<bool> allow = std::nullopt)
    {
        const size_t asked = of(McpEventKind::approval).size();
        ScriptedClient c(
            json {{"url", m_url}, {"tokens", {token}},
                {"steps", {{{"op", "call"}, {"name", name}, {"arguments", std::move(arguments)}}}}},
            m_work);
        if (allow) {
            EXPECT_TRUE(spinUntil([&] { return of(McpEventKind::approval).size() > asked; }));
            const auto approvals = of(McpEventKind::approval);
            if (approvals.size() > asked)
                api::mcp::mcpDecide(approvals.back().id, *allow, "");
        }
        const json out = c.result();
        return out.contains("results") ? out["results"][0] : out;
    }

    json args(json more = json::object())
    {
        more["server"] = m_server.id;
        return more;
    }

    struct Pointer {
        int x = -1;
        int y = -1;
        unsigned mask = 0;
    };
    Pointer pointer()
    {
        Window root, child;
        int wx, wy;
        Pointer p;
        XQueryPointer(
            m_display, DefaultRootWindow(m_display), &root, &child, &p.x, &p.y, &wx, &wy, &p.mask);
        return p;
    }

    std::string m_skip;
    RdpShadowServer m_shadow;
    Server m_server;
    Display* m_display = nullptr;
    std::string m_work;
    std::string m_url;
    bindings::StreamSubscription m_subscription;
    std::vector<McpEvent> m_events;
    std::vector<std::shared_ptr<DesktopHandle>> m_desktops;
    int m_connects = 0;
    bool m_started = false;
    bool m_ended = false;
};

std::string textOf(const json& result)
{
    std::string out;
    for (const auto& c : result.value("content", json::array()))
        out += c.value("text", "");
    return out;
}

} // namespace

TEST_F(McpDesktopTest, AskedOncePerConnectionScreenshotAndInputUntilTakenBack)
{
    if (!m_skip.empty())
        GTEST_SKIP() << m_skip;
    m_url = start();
    McpTokenInput in;
    in.name = "painter";
    in.allServers = true;
    in.mode = AiExecMode::all; // The desktop asks all the same.
    const auto token = run(api::mcp::mcpCreateToken(in));

    // A window of a known colour on the shadowed screen.
    const Window window = XCreateSimpleWindow(
        m_display, DefaultRootWindow(m_display), 0, 0, 100, 100, 0, 0, 0xC01040);
    XMapRaised(m_display, window);
    XSync(m_display, False);

    // Refused: the server's desktop is not handed over before the user says yes.
    json r = callTool(token.secret, "desktop_screenshot", args({{"reason", "look"}}), false);
    EXPECT_EQ(textOf(r), "The user did not approve this.");
    EXPECT_EQ(r["isError"], true);
    ASSERT_EQ(of(McpEventKind::approval).size(), 1u);
    const McpEvent asked = of(McpEventKind::approval).front();
    EXPECT_EQ(asked.approvalKind, McpApprovalKind::desktop);
    EXPECT_EQ(asked.command, "Take a screenshot");
    EXPECT_EQ(asked.reason, "look");
    EXPECT_EQ(asked.serverLabel, "screen");
    EXPECT_TRUE(of(McpEventKind::desktopUsed).empty());

    // Allowed: a PNG of the whole screen, the window in its colour.
    QImage image;
    for (int attempt = 0; attempt < 50; ++attempt) {
        r = callTool(token.secret, "desktop_screenshot", args(),
            attempt == 0 ? std::optional<bool>(true) : std::nullopt);
        ASSERT_EQ(r["content"][0]["type"], "image") << r.dump().substr(0, 400);
        EXPECT_EQ(r["content"][0]["mimeType"], "image/png");
        const std::string data = r["content"][0]["data"];
        image = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(data)), "PNG");
        ASSERT_FALSE(image.isNull());
        // The first frames may still be on their way.
        if (image.pixel(20, 20) == qRgb(0xC0, 0x10, 0x40))
            break;
    }
    EXPECT_EQ(image.size(), QSize(RdpShadowServer::kWidth, RdpShadowServer::kHeight));
    EXPECT_EQ(image.pixel(20, 20), qRgb(0xC0, 0x10, 0x40));
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
    EXPECT_EQ(m_connects, 1);
    EXPECT_EQ(of(McpEventKind::approval).size(), 2u);

    // Input needs no further approval on this connection, and reaches the X server in order.
    r = callTool(token.secret, "desktop_input",
        args({{"actions",
            {{{"type", "move"}, {"x", 300}, {"y", 200}},
                {{"type", "press"}, {"x", 123}, {"y", 45}}}}}));
    EXPECT_FALSE(r.contains("isError")) << r.dump();
    EXPECT_TRUE(spinUntil([&] {
        const auto p = pointer();
        return p.x == 123 && p.y == 45 && (p.mask & Button1Mask);
    }));
    r = callTool(token.secret, "desktop_input",
        args({{"actions", {{{"type", "release"}, {"x", 123}, {"y", 45}}}}}));
    EXPECT_TRUE(spinUntil([&] { return !(pointer().mask & Button1Mask); }));
    EXPECT_EQ(of(McpEventKind::approval).size(), 2u);
    // Each use is reported with the server and the token's name.
    const auto used = of(McpEventKind::desktopUsed);
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(used.back().serverId, m_server.id);
    EXPECT_EQ(used.back().tokenName, "painter");

    // A point off the screen is refused before anything is sent or asked.
    r = callTool(token.secret, "desktop_input",
        args({{"actions", {{{"type", "click"}, {"x", 900}, {"y", 10}}}}}));
    EXPECT_NE(r.dump().find("off the screen"), std::string::npos) << r.dump();

    // Taken back: refused at once, without asking the user or the app again.
    api::mcp::mcpRevokeDesktop(m_server.id);
    r = callTool(token.secret, "desktop_input",
        args({{"actions", {{{"type", "move"}, {"x", 5}, {"y", 5}}}}}));
    EXPECT_NE(textOf(r).find("took this remote desktop back"), std::string::npos) << r.dump();
    EXPECT_NE(pointer().x, 5);
    r = callTool(token.secret, "desktop_screenshot", args());
    EXPECT_EQ(r["isError"], true);
    EXPECT_EQ(of(McpEventKind::approval).size(), 2u);
    EXPECT_EQ(m_connects, 1);
    EXPECT_EQ(of(McpEventKind::desktopUsed).size(), 3u);

    // A new connection of the desktop (the old one ended) is asked about again, once.
    bool closed = false;
    auto watch = m_desktops.front()->events().listen(
        qApp, [&](DesktopEvent e) { closed = closed || e.kind == DesktopEventKind::closed; });
    m_desktops.front()->close();
    ASSERT_TRUE(spinUntil([&] { return closed; }));
    watch.cancel();
    r = callTool(token.secret, "desktop_screenshot", args(), true);
    EXPECT_EQ(r["content"][0]["type"], "image") << r.dump().substr(0, 400);
    EXPECT_EQ(m_connects, 2);
    EXPECT_EQ(of(McpEventKind::approval).size(), 3u);
    r = callTool(token.secret, "desktop_screenshot", args());
    EXPECT_EQ(r["content"][0]["type"], "image") << r.dump().substr(0, 400);
    EXPECT_EQ(of(McpEventKind::approval).size(), 3u);
}

} // namespace tarnwick::test
