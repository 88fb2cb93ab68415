// How long an approval request takes from its event reaching the controller to its dialog's first
// paint, the way the window opens it (McpShellLink), over the testing copy of the backend, a real
// sshd and a plain HTTP client asking an `ask` token to run a command. Each round's dialog is
// answered Reject by keyboard, so the next request waits for nothing else.
//
//   QT_QPA_PLATFORM=offscreen build/bench/mcp_window/mcp_approval_bench [rounds=20]
#include "mcp/mcp_shell_link.h"
#include "support/shell_fixture.h"
#include "support/sshd_server.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace tarnwick;
using nlohmann::json;

namespace {

// Measures the delay between two stamps of one clock: the controller's change that brings a new
// request, and the first paint event of the dialog opened for it. A thread sends the HTTP call
// while the main thread runs the event loop, which shows the dialog, stamps both moments and then
// rejects the request. This filter keeps the second stamp. Each round resets both stamps and waits
// until nothing is pending or shown, so that a late event from one request is not taken for the
// next.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QElapsedTimer& clock)
        : m_clock(clock)
    {
    }
    // A filter sees the event before the dialog does, so the stamp marks the start of the first
    // paint, not its end. Later paints are ignored until `at` is reset, and passing the event on
    // lets the dialog draw as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at < 0)
            at = m_clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }
    // Nanoseconds on the shared clock; -1 means no paint since the last reset.
    qint64 at = -1;

private:
    QElapsedTimer& m_clock;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_TESTING_CORE_DIR);
    qputenv("TARNWICK_TEST_MCP_PORT", "0");
    qputenv("TARNWICK_TEST_MCP_APPROVAL_MS", "60000");
    QApplication app(argc, argv);
    // Zero, a negative number or text that is no number all give one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    std::string why;
    if (!test::SshdServer::available(&why)) {
        std::fprintf(stderr, "no sshd: %s\n", why.c_str());
        return 1;
    }
    test::ShellFixture f;
    test::SshdServer sshd;
    sshd.start();
    test::run(bindings::api::ssh::trustHostKey("127.0.0.1", sshd.port(),
        protocol::HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
    protocol::Server s;
    s.name = "bench";
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = test::SshdServer::currentUser();
    s.auth = protocol::AuthMethod::key;
    protocol::Credentials c;
    c.privateKey = sshd.userKey().privateKey;
    const auto server = test::run(bindings::api::servers::saveServer(s, c));
    // The server was saved through the backend's own call, so the state is loaded after it.
    test::run(f.state->load());

    McpController& mcp = f.state->mcp();
    test::run(mcp.load());
    protocol::McpTokenInput ask;
    ask.name = "bench";
    ask.allServers = true;
    ask.mode = protocol::AiExecMode::ask;
    const auto token = test::run(mcp.createToken(ask));
    test::run(mcp.setEnabled(true), 60000);
    // The address is dereferenced without a check, so it may be read only after setEnabled has
    // finished.
    const int port = QUrl(*mcp.address()).port();

    QWidget window;
    window.resize(1100, 800);
    window.show();
    // A window that is not exposed gets no paint events, and the dialog's first paint would then
    // never be seen.
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 arrived = -1;
    size_t seen = 0;
    // Connected before the window's link: this runs first on the change that brings a request.
    QObject::connect(&mcp, &McpController::changed, &window, [&] {
        // Only growth counts as an arrival: 0 to 1 sets the stamp, while the drop back to 0 after
        // the answer just updates `seen`, ready for the next request.
        if (mcp.pending().size() > seen && arrived < 0)
            arrived = clock.nsecsElapsed();
        seen = mcp.pending().size();
    });
    McpShellLink link(*f.state, &window, {{}, [] { return true; }});
    FirstPaint paint(clock);
    QObject::connect(&link, &McpShellLink::approvalShown, &window, [&](const QString& id) {
        // The dialog that holds this request's body (an earlier one may not be gone yet).
        auto* body = window.findChild<QWidget*>(QStringLiteral("mcp.approval.") + id);
        // Walks up from the body to the nearest enclosing dialog, since the body's name carries
        // the request's id. The filter has to be in place before the dialog's first paint is
        // delivered.
        for (QWidget* w = body; w; w = w->parentWidget())
            if (auto* d = qobject_cast<AppDialog*>(w)) {
                d->installEventFilter(&paint);
                break;
            }
    });

    const std::string call = json {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
        {"params",
            {{"name", "run_command"},
                {"arguments", {{"server", server.id}, {"command", "uname -a"}}}}}}
                                 .dump();
    std::vector<double> ms;
    // One round more than asked for, because the first is not counted.
    for (int r = 0; r < rounds + 1; ++r) {
        arrived = -1;
        paint.at = -1;
        // Post blocks until the request is answered, and the answer comes from this thread's event
        // loop, so the call needs a thread of its own. Each round opens a new HTTP session.
        std::thread client([&] {
            httplib::Client http("127.0.0.1", port);
            httplib::Headers headers = {{"Authorization", "Bearer " + token.secret}};
            const auto init = http.Post("/mcp", headers,
                R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
                "application/json");
            headers.emplace("Mcp-Session-Id", init ? init->get_header_value("Mcp-Session-Id") : "");
            http.Post("/mcp", headers, call, "application/json");
        });
        test::spinUntil([&] { return paint.at >= 0; }, 60000);
        // Both stamps are in nanoseconds: a gap of 12,500,000 is kept as 12.5 ms. A round that
        // lacks either stamp is left out.
        if (paint.at >= 0 && arrived >= 0 && r > 0) // The first round warms up.
            ms.push_back(double(paint.at - arrived) / 1e6);
        if (auto* reject = window.findChild<AppButton*>(QStringLiteral("mcp.approval.reject")))
            QTest::keyClick(reject, Qt::Key_Escape);
        // Waits for the request to leave the queue and for the dialog to be gone from the link, so
        // the next request is again growth from zero.
        test::spinUntil([&] { return mcp.pending().empty() && !link.shownApproval(); }, 60000);
        while (client.joinable()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            client.join();
        }
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::fprintf(stderr, "no dialog was measured\n");
        return 1;
    }
    // With 20 values the median is index 10, the eleventh smallest, and p90 is index 20 * 9 / 10 =
    // 18; the last is the maximum.
    std::printf(
        "approval event -> dialog painted, %zu rounds (ms): median %.2f, p90 %.2f, max %.2f\n",
        ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.back());
    mcp.dispose();
    return 0;
}
