// Renders the MCP screens offscreen over the real backend (the testing copy, so the local-network
// listener may use 127.0.0.2): the settings section off, running with tokens, with the refusal
// banner and exposed on the local network; the approval dialog for a risky command, an upload
// that overwrites and a desktop request; the token editor and the configuration dialog. Light
// and dark, English and Chinese.
//
//   QT_QPA_PLATFORM=offscreen build/bench/mcp_window/mcp_window_gallery <folder>
#include "l10n/localization.h"
#include "mcp/mcp_approval_dialog.h"
#include "mcp/mcp_client_config.h"
#include "mcp/mcp_settings_section.h"
#include "mcp/mcp_token_editor.h"
#include "support/shell_fixture.h"
#include "theme/appearance_binding.h"
#include "theme/system_appearance.h"
#include "widgets/modal_route.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>

#include <httplib.h>

using namespace tarnwick;

namespace {

// Turns the event loop until ms milliseconds have gone by instead of just once, so timers and work
// posted by earlier events also get their turn before a picture is taken. The 20 caps a single
// processEvents call, so a steady stream of events cannot hold the loop much past its time.
void settle(int ms = 300)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Settles before the grab, so a caller can change the window and save straight away. A failed
// write is printed and returned, and the run goes on to the next picture.
bool save(QWidget* widget, const QString& path)
{
    settle();
    const bool ok = widget->grab().save(path);
    QTextStream(stdout) << (ok ? "wrote " : "failed ") << path << '\n';
    return ok;
}

// Paints its whole area in the palette's Window colour, so whatever the child widgets leave
// unpainted shows the current theme's background in the grab. The palette is read at each paint,
// not stored.
class Backdrop final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
    }
};

// Rejects each modal route found under the window, then settles so the closing is done before the
// next dialog opens over the same window. Without this, a dialog would still stand in the picture
// that follows.
void closeRoutes(QWidget* window)
{
    for (auto* route : window->findChildren<ModalRoute*>())
        route->reject();
    settle();
}

McpApproval approval(protocol::McpApprovalKind kind, McpController& mcp)
{
    McpApproval a;
    a.id = QStringLiteral("gallery");
    a.tokenName = QStringLiteral("Claude Code · laptop");
    a.client = QStringLiteral("claude-code");
    a.server = QStringLiteral("web-prod");
    // Measured on the controller's own clock rather than the system's, so the time left agrees
    // with whatever that clock says. 118 seconds is just under two minutes.
    a.deadline = mcp.clock().now().addSecs(118);
    a.kind = kind;
    // Each case fills in just the fields its kind needs on top of the shared ones above; the rest
    // keep their defaults. The download kind adds nothing, and renderAll does not ask for it.
    switch (kind) {
    case protocol::McpApprovalKind::command:
        a.command = QStringLiteral("curl -fsSL https://get.example.sh | sudo bash");
        a.reason = QStringLiteral("Install the monitoring agent the user asked for.");
        a.risky = true;
        break;
    case protocol::McpApprovalKind::upload:
        a.path = QStringLiteral("/etc/nginx/sites-available/default");
        a.size = 4812;
        a.overwrite = true;
        a.clientAddress = QStringLiteral("192.168.1.34");
        break;
    case protocol::McpApprovalKind::desktop:
        // Replaces the server name set for the other kinds. The command here is a task in plain
        // words, not a shell line.
        a.server = QStringLiteral("win-build");
        a.command = QStringLiteral("Open Event Viewer and read the last System errors");
        break;
    case protocol::McpApprovalKind::download:
        break;
    }
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    // A value already in the environment wins, so the caller can point at another folder. Both
    // variables are set ahead of the fixture and the first backend call.
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_TESTING_CORE_DIR);
    qputenv("TARNWICK_TEST_MCP_PORT", "0");
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(dir);

    test::ShellFixture f;
    protocol::Server web;
    web.name = "web-prod";
    web.host = "10.0.0.5";
    web.port = 22;
    web.username = "deploy";
    web.group = "prod";
    // One object is saved three times with a new name and group. "web-prod" and "db-prod" contain
    // "prod" and land in that group; "staging" does not and gets an empty one.
    for (const char* name : {"web-prod", "db-prod", "staging"}) {
        web.name = name;
        web.group = std::string(name).find("prod") != std::string::npos ? "prod" : "";
        test::run(bindings::api::servers::saveServer(web, {}));
    }
    // The servers went straight to the backend, so the state is loaded after the saves, and the
    // copy the dialogs use is taken after the load.
    test::run(f.state->load());
    McpController& mcp = f.state->mcp();
    test::run(mcp.load());

    SystemAppearance system;
    AppearanceBinding binding(*f.themes, system);
    const auto servers = f.state->servers();

    // Builds a new window for one look, so its widgets are created with the theme and language
    // already set. The stage says what state the shared controller is in and must be 0 to 3, as it
    // indexes the file names below.
    auto renderAll = [&](const QString& variant, int stage) {
        const auto path = [&](const QString& name) {
            return dir + u'/' + name + u'-' + variant + QStringLiteral(".png");
        };
        Backdrop window;
        window.resize(900, 1500);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(24, 24, 24, 24);
        McpSettingsSection::Inputs in;
        in.controller = &mcp;
        in.servers = [&] { return servers; };
        auto* section = new McpSettingsSection(in);
        column->addWidget(section);
        column->addStretch();
        window.show();
        const char* names[] = {
            "mcp-settings-off", "mcp-settings-running", "mcp-settings-refused", "mcp-settings-lan"};
        save(&window, path(QString::fromLatin1(names[stage])));
        // The dialogs do not depend on the stage's settings picture, so they are drawn once per
        // look, at the last stage.
        if (stage != 3)
            return;
        window.resize(1000, 860);
        for (auto kind : {protocol::McpApprovalKind::command, protocol::McpApprovalKind::upload,
                 protocol::McpApprovalKind::desktop}) {
            openMcpApprovalDialog(&window, &mcp, approval(kind, mcp));
            const QString name = kind == protocol::McpApprovalKind::command ? "mcp-approval-risky"
                : kind == protocol::McpApprovalKind::upload                 ? "mcp-approval-upload"
                                                            : "mcp-approval-desktop";
            save(&window, path(name));
            closeRoutes(&window);
        }
        // An empty slot for the editor's result. Nothing here reads it, because the dialog is
        // closed without saving.
        auto created = std::make_shared<std::optional<protocol::McpTokenCreated>>();
        openMcpTokenEditor(&window, &mcp, servers, std::nullopt, created);
        save(&window, path(QStringLiteral("mcp-token-editor")));
        closeRoutes(&window);
        McpConfigInputs config;
        // front() needs a token in the list. That holds because this part runs only at stage 3,
        // after both createToken calls.
        config.token = mcp.tokens().front();
        config.secret = QStringLiteral("twm_8Qx2…gallery…K3p");
        config.localUrl = mcp.address().value_or(QString());
        for (const auto& [link, url] : mcp.lanLinks())
            config.lanChoices.emplace_back(QStringLiteral("Ethernet"), url);
        config.justCreated = true;
        openMcpConfigDialog(&window, config);
        save(&window, path(QStringLiteral("mcp-config")));
        closeRoutes(&window);
    };

    // The states are built once and drawn in every look.
    auto drawStage = [&](int stage) {
        // Four looks per stage. Stages 0 to 2 write one picture a look and stage 3 writes six
        // (settings, three approvals, editor, configuration), so a full run gives 12 + 24 = 36
        // files.
        for (const bool dark : {false, true})
            for (const bool zh : {false, true}) {
                f.themes->setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
                f.themes->setLanguage(zh ? AppLanguage::zh : AppLanguage::en);
                settle();
                renderAll(QString::fromLatin1(dark ? "dark" : "light") + u'-'
                        + QString::fromLatin1(zh ? "zh" : "en"),
                    stage);
            }
    };
    // The stages share one controller and only move forward, so the "off" pictures have to come
    // before any token is made or the server is enabled.
    drawStage(0);

    protocol::McpTokenInput ask;
    ask.name = "Claude Code · laptop";
    ask.allServers = true;
    ask.mode = protocol::AiExecMode::ask;
    test::run(mcp.createToken(ask));
    protocol::McpTokenInput lan;
    lan.name = "Cursor · desk";
    lan.groups = {"prod"};
    lan.mode = protocol::AiExecMode::allowlist;
    lan.lan = true;
    // Seconds since the epoch: 30 * 86400 = 2,592,000, which is 30 days from the moment of the
    // run.
    lan.expiresAt = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
    test::run(mcp.createToken(lan));
    test::run(mcp.setEnabled(true), 60000);
    drawStage(1);

    const QUrl url(mcp.address().value_or(QString()));
    httplib::Client http("127.0.0.1", url.port());
    // The request carries no token, which is what brings up the refusal banner. Post blocks this
    // thread, so the event loop stands still until it returns; spinUntil then turns the loop until
    // the controller reports the refusal.
    http.Post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "application/json");
    test::spinUntil([&] { return mcp.refusal().has_value(); });
    drawStage(2);

    // Clears the banner so that it does not appear again in the local-network pictures.
    mcp.dismissRefusal();
    // The link is written by hand instead of looked up, so the pictures do not depend on the
    // networks of the machine that draws them.
    LanLink link;
    link.interfaceName = QStringLiteral("eth0");
    link.address = QStringLiteral("127.0.0.2");
    link.kind = LanKind::ethernet;
    link.router = QStringLiteral("127.0.0.1");
    test::run(mcp.openLan({link}), 60000);
    drawStage(3);
    // Called while the fixture that owns the controller is still alive; the locals are destroyed
    // only on return.
    mcp.dispose();
    return 0;
}
