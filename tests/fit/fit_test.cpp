// Every screen and dialog laid out where users are: at the smallest window the frame allows for
// each set of open panels (none 720, the side list 762, the assistant 842, both 1,083, and the
// assistant at 720 with the list given way to it, all 600 high) and at 1280×800, in English and in
// Chinese, with long names (200 characters) of servers, hosts, files, agents and tokens where the
// screens show them. Each is read for what a user would find cut or covered (support/fit_check.h):
// a text cut without an ellipsis, painted text cut, a hint cut, an elision short of its room, names
// that elide alike, buttons scrolled out of sight, a control outside its parent, two controls over
// each other. One table over the screens, one test per language and window; the faults of a window
// are listed together when it fails.
#include "activity/activity_entry_row.h"
#include "activity/activity_page.h"
#include "ai/ai_controller.h"
#include "ai/ai_panel.h"
#include "ai/scripted_chat.h"
#include "agents/scripted_beacon.h"
#include "backend/core_backend.h"
#include "beacon/beacon_add_dialog.h"
#include "beacon/beacon_page.h"
#include "beacon/beacon_probe_menu.h"
#include "beacon/beacon_session.h"
#include "beacon/beacon_sidebar.h"
#include "beacon_views/beacon_fixtures.h"
#include "backend/connection_pool.h"
#include "cloud/file_station.h"
#include "cloud/station_page.h"
#include "cloud/station_table.h"
#include "cloud/sync_footer.h"
#include "credentials/credential_dialog.h"
#include "docker/docker_pane.h"
#include "docker/docker_session.h"
#include "files/file_session.h"
#include "files/files_pane.h"
#include "files/scripted_remote.h"
#include "forward/forward_session.h"
#include "l10n/localization.h"
#include "mcp/mcp_approval_dialog.h"
#include "mcp/mcp_client_config.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_lan_dialogs.h"
#include "mcp/mcp_settings_section.h"
#include "mcp/mcp_token_editor.h"
#include "monitor/monitor_pane.h"
#include "monitor/monitor_session.h"
#include "notes/note_store.h"
#include "notes/note_page.h"
#include "notes/notes_controller.h"
#include "servers/server_actions.h"
#include "settings/license_page.h"
#include "shell/app_shell.h"
#include "shell/quit_question.h"
#include "shell/shell_widths.h"
#include "snippets/snippet_dialogs.h"
#include "state/session_registry.h"
#include "support/fit_check.h"
#include "support/sample_screens.h"
#include "support/shell_fixture.h"
#include "sync/password_dialogs.h"
#include "sync/recovery_code_dialog.h"
#include "sync/sign_in_dialog.h"
#include "sync/sign_out.h"
#include "sync/sync_controller.h"
#include "terminal/terminal_session.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"
#include "widgets/dialogs.h"
#include "widgets/elided_label.h"
#include "widgets/modal_route.h"
#include "widgets/name_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <iostream>
#include <set>

using namespace tarnwick;
using protocol::SyncState;

namespace {

// Faults the fit check finds today that this change leaves alone (another change under way
// mends some; the others wait for one of their own): kept here, by screen, control and the
// windows they show in, so that the check stays whole meanwhile. The windows are alternatives
// joined by "|", each made of words of the window's label ("zh", "sidebar en"); empty, every
// window. Remove a line once its fault is gone; a line that matches nothing in a window it names
// fails there.
struct Known {
    const char* screen;
    const char* control;
    const char* where;
    const char* why;
};
const Known kKnown[] = {
    // The sign-in rows stand in a group indented under the field column of a 460-wide dialog,
    // with a label column of their own: the password field is left too narrow for its editing
    // hint.
    {"server editor, saved", "server.password", "none en|wide en", "the editing hint is cut"},
    // The theme cards cut their names to the same "Tarnwick …".
    {"settings appearance", "settings.theme.tarnwick.light", "sidebar|right|both|narrow",
        "names elide alike"},
    {"settings appearance", "settings.theme.tarnwick.dark", "sidebar|right|both|narrow",
        "names elide alike"},
    // Beside the assistant in the smallest window the workspace is 358 wide, below its least
    // width of 480. A one-line field's hint can't wrap: the allowlist's English hint, already in
    // the narrower interface face, needs 255 px where the field has 226, and ends in "…".
    {"settings assistant", "ai.allowInput", "narrow en",
        "the allowlist's hint is wider than the field and ends in \"…\""},
};

// What the check reads as cut but is the screen's design: kept out of the report.
struct AsDesigned {
    const char* control;
    const char* why;
};
const AsDesigned kAsDesigned[] = {
    {"settings.terminalPreview",
        "a picture of a terminal: its lines run on past its edge as a terminal's do"},
};

bool asDesigned(const test::FitFault& fault)
{
    return std::any_of(std::begin(kAsDesigned), std::end(kAsDesigned),
        [&](const AsDesigned& a) { return fault.control == QLatin1String(a.control); });
}

// Long names, as users give them: 200 characters each.
QString longName(const QString& start)
{
    QString name = start;
    while (name.size() < 200)
        name += QStringLiteral("-") + QString::number(name.size(), 36) + QStringLiteral("node");
    return name.left(200);
}
const QString kLongServer = longName(QStringLiteral("analytics-warehouse-replica"));
const QString kLongHost
    = longName(QStringLiteral("edge")).left(188) + QStringLiteral(".example.com");
const QString kLongFile
    = longName(QStringLiteral("customer-database-export")).left(196) + QStringLiteral(".sql");
const QString kLongAgent = longName(QStringLiteral("monitoring-agent-eu-central"));
const QString kLongToken = longName(QStringLiteral("deployment-pipeline-token"));

// The long note's id, once the profile has it.
QString& longNoteId()
{
    static QString id;
    return id;
}

// The station folder path of long names that holds a long-named file.
const QString kLongFolder = longName(QStringLiteral("quarterly-reports")).left(120) + u'/'
    + longName(QStringLiteral("季度基础设施报告")).left(60);

// The panels a window has open; its smallest size is the frame's for them.
struct Panels {
    bool sidebar = false;
    bool right = false;
};
struct Window {
    const char* name;
    Panels panels;
    QSize size;
    // The screens choose their own panels (the side list open, a right panel where they open
    // one), as at a window of common size.
    bool ownPanels = false;
};
const Window kWindows[] = {
    {"none", {false, false}, {720, 600}},
    {"sidebar", {true, false}, {762, 600}},
    {"right", {false, true}, {842, 600}},
    {"both", {true, true}, {1083, 600}},
    // The assistant in the smallest window: the list gives way and the workspace takes what is
    // left.
    {"narrow", {true, true}, {720, 600}},
    {"wide", {true, false}, {1280, 800}, true},
};

// The workspace's width in a window: what the rail, the side list and the right panel leave.
int workspaceWidth(QSize size, Panels panels)
{
    const ShellWidths widths
        = shellWidths(size.width(), panels.sidebar, panels.right, RightPanel::ai);
    return size.width() - ShellSizes::kRail - 1
        - (widths.sidebarShown ? ShellSizes::kSideList + 1 : 0)
        - (panels.right ? widths.rightWidth + 1 : 0);
}

// What a row of the table works with: the window, the shell in it (for the main window's
// screens), the profile, and the tasks of the dialogs it opened.
struct Stage {
    explicit Stage(test::ShellFixture& fixture)
        : f(fixture)
    {
    }
    test::ShellFixture& f;
    QWidget* window = nullptr;
    AppShell* shell = nullptr;
    QSize size;
    Panels panels;
    bool zh = false;
    std::vector<std::any> pending;
    // A popup of its own to read instead of the window.
    QWidget* checked = nullptr;

    template <class T> void keep(QCoro::Task<T> task)
    {
        pending.push_back(std::make_shared<QCoro::Task<T>>(std::move(task)));
    }
    void press(const char* key)
    {
        if (auto* b = window->findChild<QAbstractButton*>(QLatin1String(key)))
            b->click();
    }
    [[nodiscard]] int workspace() const { return workspaceWidth(size, panels); }
    // The saved server with the long name and host.
    [[nodiscard]] protocol::Server longServer() const
    {
        for (const protocol::Server& server : f.state->servers())
            if (QString::fromStdString(server.name) == kLongServer)
                return server;
        return f.state->servers().front();
    }
};

struct Screen {
    // The main window with the frame around its page; a part of a page placed at the width it
    // has in the window; a dialog (or popup) opened over a plain window.
    enum class Kind { shell, part, dialog };
    const char* name;
    Kind kind;
    std::function<void(Stage&)> show;
    // The panels the screen itself opens or stands in: it is read only in windows that have
    // them. A window with a right panel opens the assistant beside a screen that opens none.
    Panels needs {};
};

// Whether a screen is read in a window: a dialog lies over the window whatever its panels, so
// it is read at the narrowest window and at the wide one. TARNWICK_FIT_SCREENS, a regular
// expression, reads only the screens whose names it matches.
bool readIn(const Screen& screen, const Window& window)
{
    static const QString chosen = qEnvironmentVariable("TARNWICK_FIT_SCREENS");
    if (!chosen.isEmpty()
        && !QRegularExpression(chosen).match(QString::fromLatin1(screen.name)).hasMatch())
        return false;
    if (screen.kind == Screen::Kind::dialog)
        return window.ownPanels || (!window.panels.sidebar && !window.panels.right);
    if (window.ownPanels)
        return true;
    return (!screen.needs.sidebar || window.panels.sidebar)
        && (!screen.needs.right || window.panels.right);
}

// Lets layouts and queued calls finish: the posted events run until none is left.
void settle()
{
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

SyncPreview account(SyncState state)
{
    SyncPreview p;
    p.state = state;
    p.email = QStringLiteral("ada.lovelace.analytical-engine@example.com");
    p.scope = protocol::SyncScope {true, true, true, true, true, true, true};
    if (state != SyncState::signedOut) {
        p.plan = protocol::SyncPlan {"free", "Free", std::nullopt, 10, 10, 3, 1};
        protocol::CloudUsage usage {};
        usage.total = int64_t(10) << 30;
        usage.used = int64_t(618) << 17;
        p.cloudUsage = usage;
        p.lastSync = QDateTime::currentDateTime();
        p.devices = {protocol::SyncDevice {"d1", kLongServer.toStdString(), "", "Linux", "x86_64",
                         "", "2026-03-14T10:00:00Z", true},
            protocol::SyncDevice {
                "d2", "ada-laptop", "", "macOS", "", "", "2026-03-13T08:00:00Z", false}};
    }
    return p;
}

void page(Stage& s, ShellPage page)
{
    s.shell->openPage(page);
}

void settings(Stage& s, const char* category)
{
    s.shell->openSettings(QString::fromLatin1(category));
}

TerminalSession* openTerminal(Stage& s)
{
    const protocol::Server server = s.longServer();
    s.f.state->select(server.id);
    TerminalSession* tab = s.f.state->sessions().openSession(server, {});
    tab->setStatus(SessionStatus::connected);
    return tab;
}

void view(Stage& s, WorkspaceView v)
{
    openTerminal(s);
    settle();
    s.shell->setView(v);
}

// A files page over a scripted server whose one upload failed.
struct FailedTransfer {
    std::shared_ptr<test::ScriptedConnection> connection
        = std::make_shared<test::ScriptedConnection>();
    FileSession session {protocol::Server {}, nullptr, nullptr};
    FilesPane* pane = nullptr; // Not owned: a child of the window.

    FailedTransfer()
    {
        session.setConnector([c = connection]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            co_return std::shared_ptr<RemoteConnection>(c);
        });
    }
};

// An agent session whose service names the install script, so that deleting offers the
// command that removes the agent from its server.
struct AgentDelete {
    static BeaconSession::Calls calls()
    {
        BeaconSession::Calls c;
        c.installScriptUrl = []() -> QCoro::Task<QString> {
            co_return QStringLiteral("https://beacon.example.com/agent/") + QString(64, u'9')
                + QStringLiteral("/install.sh");
        };
        c.deleteAgent = [](QString) -> QCoro::Task<void> { co_return; };
        c.rename = [](QString, QString) -> QCoro::Task<void> { co_return; };
        return c;
    }
    explicit AgentDelete(SyncController& sync)
        : session(sync, CoreBackend::instance(), calls(), BeaconClock::system())
    {
    }
    ~AgentDelete() { session.dispose(); }
    BeaconSession session;
};

// A signed-in account's agents, as the agent service lists them: two with a firing alert whose
// names differ only after their first letters, one with a long name, one offline and one that
// never reported.
struct Agents {
    Agents()
        : sync(QStringLiteral("0.1.0"), QStringLiteral("pc"), nullptr)
        , session(sync, backend, BeaconSession::Calls {},
              std::make_shared<test::ManualBeaconClock>(test::beaconNow()))
    {
        SyncPreview signedIn;
        signedIn.state = SyncState::ready;
        sync.showPreview(signedIn);
        session.attach();
    }
    ~Agents()
    {
        session.detach();
        session.dispose();
    }
    void answer()
    {
        BeaconList list;
        list.maxProbes = 10;
        BeaconProbe box = test::onlineProbe(QStringLiteral("p1"), QStringLiteral("rootbox"));
        box.alerts = {{QStringLiteral("disk")}};
        BeaconProbe plain = test::onlineProbe(QStringLiteral("p2"), QStringLiteral("rootplain"));
        plain.alerts = {{QStringLiteral("disk")}};
        list.probes = {box, plain, test::onlineProbe(QStringLiteral("p3"), kLongAgent),
            test::offlineProbe(QStringLiteral("p4"), 42), test::silentProbe(QStringLiteral("p5"))};
        list.probes[3].name = kLongAgent.left(120) + QStringLiteral("-offline");
        // Reported a few seconds ago by the clock the screens read.
        for (BeaconProbe& probe : list.probes)
            if (probe.online)
                probe.lastSeenAt = QDateTime::currentDateTime().addSecs(-5);
        test::settleUntil([this] { return !backend.lists.empty(); });
        for (auto& pending : backend.lists)
            if (!pending->answered)
                pending->answer(list);
        test::settle();
    }
    SyncController sync;
    test::ScriptedBeaconBackend backend;
    BeaconSession session;
};

// The agents page over `Agents`, which the stage keeps until the screen is read, with its list
// answered.
std::shared_ptr<Agents> showAgentsPage(Stage& s)
{
    auto agents = std::make_shared<Agents>();
    s.pending.push_back(agents);
    auto* page = new BeaconPage(agents->session, {}, {}, s.window);
    page->setGeometry(0, 0, s.workspace(), s.size.height() - 80);
    page->show();
    agents->answer();
    return agents;
}

// The MCP service on at a port of the system's choice while a screen is read: its tokens are
// listed only while it runs. Off again when the screen is done with.
struct McpOn {
    explicit McpOn(McpController& controller)
        : mcp(controller)
    {
        qputenv("TARNWICK_TEST_MCP_PORT", "0");
        test::run(mcp.setEnabled(true));
        qunsetenv("TARNWICK_TEST_MCP_PORT");
        running = test::spinUntil([&] { return mcp.running() && !mcp.tokens().empty(); });
    }
    ~McpOn() { test::run(mcp.setEnabled(false)); }
    McpController& mcp;
    bool running = false;
};

void mcpOn(Stage& s)
{
    auto on = std::make_shared<McpOn>(s.f.state->mcp());
    EXPECT_TRUE(on->running) << s.f.state->mcp().error().value_or(QString()).toStdString();
    s.pending.push_back(on);
}

// The token with the long name, as the backend lists it.
protocol::McpTokenInfo longToken()
{
    for (const protocol::McpTokenInfo& token : test::run(bindings::api::mcp::mcpTokens()))
        if (QString::fromStdString(token.name) == kLongToken)
            return token;
    ADD_FAILURE() << "no token with the long name";
    return {};
}

// A request through the long-named token to the long-named server.
McpApproval approval(Stage& s, protocol::McpApprovalKind kind)
{
    McpApproval a;
    a.id = QStringLiteral("fit-") + QString::number(int(kind));
    a.tokenName = kLongToken;
    a.client = QStringLiteral("Claude Code");
    a.server = kLongServer;
    a.kind = kind;
    a.command = QStringLiteral("systemctl restart nginx && journalctl -u nginx -n 50");
    a.path = QStringLiteral("/var/backups/") + kLongFile;
    a.size = 48 << 20;
    a.deadline = s.f.state->mcp().clock().now().addSecs(65);
    return a;
}

// The configuration of the long-named token, as "View config" shows it or right after it was
// made.
void mcpConfig(Stage& s, bool justCreated)
{
    McpConfigInputs config;
    config.token = longToken();
    config.secret = QStringLiteral("tw_") + QString(40, u'x');
    config.localUrl = QStringLiteral("http://127.0.0.1:7337/mcp");
    config.justCreated = justCreated;
    openMcpConfigDialog(s.window, config);
}

// Entries of the activity log made through the long-named token: a command it ran on the
// long-named server and its connection, stacked as the page lists them at `width`, in a list
// that scrolls up and down as the page's does, as high as the window.
QWidget* longTokenActivity(int width, QWidget* parent)
{
    auto* list = new QScrollArea(parent);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWidgetResizable(true);
    list->setGeometry(0, 0, width, parent->height());
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    protocol::ActivityItem ran;
    ran.id = 1;
    ran.startedAt = QDateTime::currentMSecsSinceEpoch() - 60'000;
    ran.durationMs = 1'200;
    ran.type = protocol::ActivityType::command;
    ran.text = "systemctl restart nginx";
    ran.status = protocol::ActivityStatus::done;
    ran.exitCode = 0;
    ran.decision = protocol::AiAuditDecision::approved;
    ran.source = kLongToken.toStdString();
    ran.tokenId = 1;
    protocol::ActivityItem connected = ran;
    connected.id = 2;
    connected.type = protocol::ActivityType::connect;
    connected.text = "";
    connected.detail = "ask";
    connected.exitCode.reset();
    connected.decision.reset();
    connected.durationMs.reset();
    for (const protocol::ActivityItem& item : {ran, connected}) {
        auto* row = new ActivityEntryRow;
        row->setInputs(
            {item, kLongServer, std::nullopt, false, QDateTime::currentMSecsSinceEpoch()});
        column->addWidget(row);
    }
    column->addStretch(1);
    list->setWidget(rows);
    return list;
}

// A long chat, as the assistant keeps it: a question with a long path, reasoning, commands run,
// rejected and failed with long unbroken words in them and in their output, answers with a long
// link, path, code line and table, a model switch, an error, and a last question whose command
// waits for approval. In English or Chinese prose.
struct LongChat {
    LongChat(AppState& state, bool zh)
        : chat(std::make_shared<test::ScriptedChat>())
        , controller([&state] { return state.selected(); }, [](int64_t) { return std::nullopt; },
              nullptr, [&state] { return state.sshServers(); }, services(chat, zh))
    {
    }
    ~LongChat() { controller.dispose(); }

    static std::string prose(bool zh)
    {
        return zh ? "这个目录占用了大量的磁盘空间,主要是旧镜像的层没有被清理,建议先确认再删除。"
                  : "Most of it is old image layers that nothing uses any more.";
    }
    static inline const std::string kHex = std::string(64, 'f');
    static inline const std::string kPath
        = "/var/lib/docker/overlay2/" + kHex + "/merged/usr/share/doc";
    static inline const std::string kWord = "x" + std::string(90, '0');
    static inline const std::string kUrl
        = "https://example.com/" + std::string(80, 'a') + "/index.html";

    static std::vector<protocol::AiTranscriptItem> transcript(bool zh)
    {
        using Kind = protocol::AiItemKind;
        using State = protocol::AiCommandState;
        const std::string words = prose(zh);
        const std::string server
            = kLongServer.toStdString() + " (deploy@" + kLongHost.toStdString() + ")";
        const auto item = [](Kind kind, std::string text) {
            protocol::AiTranscriptItem i {};
            i.kind = kind;
            i.text = std::move(text);
            return i;
        };
        const auto command
            = [&](std::string id, State state, std::string text, std::string reason) {
                  protocol::AiTranscriptItem i = item(Kind::command, std::move(text));
                  i.id = std::move(id);
                  i.state = state;
                  i.serverLabel = server;
                  i.reason = std::move(reason);
                  i.needsApproval = true;
                  return i;
              };
        protocol::AiTranscriptItem thinking
            = item(Kind::reasoning, words + " " + kWord + " " + kPath);
        thinking.millis = 2300;
        protocol::AiTranscriptItem ran = command("c1", State::finished, "echo " + kWord, words);
        ran.output = kWord + "\n" + kPath + "\n";
        ran.exitCode = 0;
        protocol::AiTranscriptItem failed
            = command("c3", State::finished, "ls /nonexistent-" + kWord, "");
        failed.stderr_
            = "ls: cannot access '/nonexistent-" + kWord + "': No such file or directory";
        failed.exitCode = 2;
        const std::string answer = words + "\n\nSee " + kUrl + " and `" + kPath
            + "`.\n\n```bash\ndocker system prune --all --volumes --filter until=" + kWord
            + "\n```\n\n| Layer | Size | Used | Note |\n|---|---|---|---|\n| " + kHex
            + " | 12G | no | " + words + " |\n\n1. " + words + "\n2. " + kWord + "\n";
        return {item(Kind::user, words + " " + kPath + "?"), thinking, ran,
            item(Kind::assistant, answer), item(Kind::modelSwitched, "model-" + kWord),
            item(Kind::user, zh ? "删掉它" : "Remove it"),
            command("c2", State::rejected, "rm -rf " + kPath, words), item(Kind::user, kWord),
            failed, item(Kind::assistant, words), item(Kind::error, words + " " + kWord)};
    }

    static AiControllerServices services(std::shared_ptr<test::ScriptedChat> chat, bool zh)
    {
        AiControllerServices services;
        services.openChat
            = [chat, zh](int64_t, int64_t id) -> QCoro::Task<std::shared_ptr<AiChat>> {
            chat->id = id;
            chat->stored = transcript(zh);
            co_return chat;
        };
        services.listConversations
            = []() -> QCoro::Task<std::vector<protocol::AiConversationSummary>> { co_return {}; };
        return services;
    }

    // Opens the chat and asks once more: the reply proposes a command that waits for approval.
    void fill(bool zh)
    {
        test::run(controller.open(1));
        const std::string words = prose(zh);
        controller.send(QString::fromStdString(words + words + words));
        if (!test::settleUntil([&] { return chat->reply != nullptr; })) {
            ADD_FAILURE() << "the chat was not asked";
            return;
        }
        protocol::AiEvent proposed = test::aiEvent(protocol::AiEventKind::commandProposed,
            "systemctl restart " + kWord + ".service", "c4", true);
        proposed.reason = words + " " + words;
        proposed.serverLabel = kLongServer.toStdString();
        chat->emitEvent(proposed);
        test::settle();
    }

    std::shared_ptr<test::ScriptedChat> chat;
    AiController controller;
};

// The assistant's panel over a long chat, at the right panel's width in this window.
void showLongChat(Stage& s)
{
    auto chat = std::make_shared<LongChat>(*s.f.state, s.zh);
    s.pending.push_back(chat);
    const int width
        = shellWidths(s.size.width(), s.panels.sidebar, true, RightPanel::ai).rightWidth;
    auto* panel = new AiPanel(*s.f.state, chat->controller, {}, s.window);
    panel->setGeometry(0, 0, width, s.size.height() - ShellSizes::kTitleStrip);
    panel->show();
    chat->fill(s.zh);
}

// A server that the test's own connection stands for, as far as the Docker view and the
// monitor reach it: its containers, images and samples named at length.
class LongServerDocker final : public RemoteDocker {
public:
    QCoro::Task<std::vector<protocol::DockerContainer>> containers() override
    {
        const std::string image = "registry.example.com/analytics/" + kLongFile.toStdString();
        co_return std::vector<protocol::DockerContainer> {
            {"4b5e57f6eb2f", kLongServer.toStdString(), image, "running", "Up 3 days", "", true},
            {"87eba76e7f31", "web", "nginx:1.27", "exited", "Exited (137) 2 days ago", "", false},
            {"1c2d3e4f5a6b", "日志收集服务-" + kLongAgent.toStdString(), "fluent/fluent-bit:3.1",
                "restarting", "Restarting (1) 3 seconds ago", "", true}};
    }
    QCoro::Task<std::vector<protocol::DockerImage>> images() override
    {
        const std::string repository = "registry.example.com/" + kLongAgent.toStdString();
        co_return std::vector<protocol::DockerImage> {
            {"sha256:" + std::string(64, 'a'), repository, "2026.03.14-" + std::string(40, 'b'),
                "1.2GB", "3 weeks ago"},
            {"sha256:" + std::string(64, 'c'), "nginx", "1.27", "188MB", "2 weeks ago"}};
    }
    QCoro::Task<std::vector<protocol::DockerStats>> stats() override
    {
        co_return std::vector<protocol::DockerStats> {
            {"4b5e57f6eb2f", 12.5, 48.25, "1.93GiB / 4GiB"},
            {"1c2d3e4f5a6b", 0.5, 1.5, "60MiB / 4GiB"}};
    }
    QCoro::Task<protocol::DockerContainerState> state(std::string) override { co_return {}; }
    QCoro::Task<void> act(protocol::DockerAction, std::string) override { co_return; }
    QCoro::Task<RemoteLogs> logs(std::string, bool, std::optional<uint32_t>) override
    {
        co_return RemoteLogs {{}, [] {}};
    }
};

class LongServerMetrics final : public RemoteMetrics {
public:
    QCoro::Task<protocol::MetricsSample> sample() override
    {
        protocol::MetricsSample s {};
        s.cpuPercent = 37.5;
        s.cores = 64;
        s.load1 = 12.25;
        s.load5 = 10.5;
        s.load15 = 8.75;
        s.memTotal = int64_t(256) << 30;
        s.memUsed = int64_t(201) << 30;
        s.swapTotal = int64_t(8) << 30;
        s.swapUsed = int64_t(1) << 30;
        s.netDown = 1.25e8;
        s.netUp = 3.5e7;
        s.uptime = 86400 * 412;
        const std::string volume = "/mnt/" + kLongFile.toStdString();
        s.disks = {{"/dev/mapper/" + kLongAgent.toStdString(), volume, int64_t(4) << 40,
                       int64_t(39) << 38},
            {"/dev/nvme0n1p1", "/", int64_t(512) << 30, int64_t(100) << 30}};
        s.processes
            = {{4242, kLongAgent.toStdString().substr(0, 32), 88.5, 12.25, int64_t(3) << 30,
                   "/usr/lib/jvm/java-21/bin/java -Xmx64g -Dconfig=" + kLongFile.toStdString()},
                {1, "root", 0.0, 0.1, 12 << 20, "/sbin/init"}};
        s.specs.hostname = kLongHost.toStdString();
        s.specs.os = "Debian GNU/Linux 12 (bookworm) " + std::string(60, 'x');
        s.specs.kernel = "6.1.0-28-amd64-" + std::string(80, '0');
        s.specs.arch = "x86_64";
        s.specs.cpuModel = "AMD EPYC 9654 96-Core Processor @ " + std::string(60, '9') + " GHz";
        s.specs.diskModels = {"SAMSUNG MZQL23T8HCLS-00A07 " + kLongAgent.toStdString()};
        co_return s;
    }
};

class LongServerBackend final : public CoreBackend {
public:
    QCoro::Task<std::shared_ptr<RemoteConnection>> connect(
        int64_t, AuthPromptHandler) const override
    {
        auto connection = std::make_shared<test::ScriptedConnection>();
        connection->docker = std::make_shared<LongServerDocker>();
        connection->metrics = std::make_shared<LongServerMetrics>();
        co_return connection;
    }
    QCoro::Task<void> trustHostKey(std::string, uint16_t, protocol::HostKeyInfo) const override
    {
        co_return;
    }
};

// The Docker view and the monitor of the long-named server, over `LongServerBackend`.
struct LongServerViews {
    explicit LongServerViews(protocol::Server server)
        : docker({}, {}, pool, server)
        , monitor(
              {}, [] {}, pool, server)
    {
    }
    ~LongServerViews()
    {
        docker.dispose();
        monitor.dispose();
    }
    LongServerBackend backend;
    std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(backend);
    DockerSession docker;
    MonitorSession monitor;
};

void showContainers(Stage& s, DockerPane::Tab tab)
{
    auto views = std::make_shared<LongServerViews>(s.longServer());
    s.pending.push_back(views);
    auto* pane = new DockerPane(&views->docker, {}, s.window);
    pane->setGeometry(0, 0, s.workspace(), s.size.height() - 80);
    pane->show();
    EXPECT_TRUE(test::spinUntil([&] {
        return views->docker.status() == DockerStatus::ready
            && views->docker.statsOf(views->docker.containers().front());
    })) << views->docker.failure().value_or(QString()).toStdString();
    if (tab == DockerPane::Tab::images) {
        pane->setTab(tab);
        EXPECT_TRUE(test::spinUntil([&] { return views->docker.images().has_value(); }));
    }
}

void showMonitor(Stage& s)
{
    auto views = std::make_shared<LongServerViews>(s.longServer());
    s.pending.push_back(views);
    auto* pane = new MonitorPane(&views->monitor, s.window);
    pane->setGeometry(0, 0, s.workspace(), s.size.height() - 80);
    pane->show();
    EXPECT_TRUE(test::spinUntil(
        [&] { return pane->findChild<QWidget*>(QStringLiteral("monitor.content")); }));
}

// The activity page over a log of long entries: a command with a long unbroken word in it and
// its output, an upload of a long-named file, a refused command, and the long-named token's
// connection, all on the long-named server.
void showActivity(Stage& s)
{
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const int64_t server = s.longServer().id;
    const std::string word = "x" + std::string(90, '0');
    std::vector<protocol::ActivityItem> items;
    const auto entry = [&](protocol::ActivityType type, std::string text) {
        protocol::ActivityItem item {};
        item.id = int64_t(items.size()) + 1;
        item.serverId = server;
        item.startedAt = now - int64_t(items.size() + 1) * 60'000;
        item.type = type;
        item.text = std::move(text);
        item.status = protocol::ActivityStatus::done;
        item.source = kLongToken.toStdString();
        item.tokenId = 1;
        items.push_back(item);
        return &items.back();
    };
    protocol::ActivityItem* ran = entry(protocol::ActivityType::command,
        "grep -R " + word + " /var/log/" + kLongFile.toStdString());
    ran->exitCode = 1;
    ran->decision = protocol::AiAuditDecision::approved;
    ran->durationMs = 1'200;
    ran->output = word + "\n" + std::string(400, 'y') + "\n";
    protocol::ActivityItem* sent = entry(protocol::ActivityType::upload,
        "/home/ada/exports/" + kLongFile.toStdString() + " -> /var/backups/"
            + kLongFile.toStdString());
    sent->bytes = 48u << 20;
    sent->decision = protocol::AiAuditDecision::edited;
    protocol::ActivityItem* refused = entry(protocol::ActivityType::command, "rm -rf /" + word);
    refused->status = protocol::ActivityStatus::failed;
    refused->decision = protocol::AiAuditDecision::rejected;
    refused->error = "refused: " + word;
    protocol::ActivityItem* connected = entry(protocol::ActivityType::connect, "");
    connected->detail = "ask";
    ActivityFeed feed;
    feed.list
        = [items](std::optional<int64_t>, std::optional<int64_t>, std::optional<int64_t> before,
              uint32_t) -> QCoro::Task<std::vector<protocol::ActivityItem>> {
        co_return before ? std::vector<protocol::ActivityItem> {} : items;
    };
    feed.changes = [] {
        return bindings::Stream<protocol::ActivityChange>(
            std::make_shared<bindings::StreamState<protocol::ActivityChange>>());
    };
    feed.retentionDays = []() -> QCoro::Task<uint32_t> { co_return 30u; };
    auto* page = new ActivityPage(*s.f.state, ActivityScope {}, {}, feed, s.window);
    page->setGeometry(0, 0, s.workspace(), s.size.height() - 80);
    page->show();
    EXPECT_TRUE(test::spinUntil([&] { return page->loads() >= 1; }));
}

// The screens, in the order of the rail, then the dialogs.
const std::vector<Screen>& screens()
{
    static const std::vector<Screen> table = {
        {"start", Screen::Kind::shell, [](Stage&) {}},
        {"start, cloud list", Screen::Kind::shell, [](Stage& s) { s.shell->showCloud(); },
            {true, false}},
        {"start, agent list", Screen::Kind::shell,
            [](Stage& s) { s.shell->toggleSidebarView(int(SidebarView::beacon)); }, {true, false}},
        {"start, vault locked", Screen::Kind::shell,
            [](Stage& s) { s.f.state->sync().showPreview(account(SyncState::locked)); }},
        {"terminal", Screen::Kind::shell, [](Stage& s) { openTerminal(s); }},
        {"files", Screen::Kind::shell, [](Stage& s) { view(s, WorkspaceView::files); }},
        {"monitor", Screen::Kind::shell, [](Stage& s) { view(s, WorkspaceView::monitor); }},
        {"containers", Screen::Kind::shell, [](Stage& s) { view(s, WorkspaceView::containers); }},
        {"server forwards", Screen::Kind::shell,
            [](Stage& s) { view(s, WorkspaceView::forwards); }},
        {"assistant", Screen::Kind::shell,
            [](Stage& s) {
                openTerminal(s);
                s.shell->setAiOpen(true);
            },
            {false, true}},
        {"assistant, agent list", Screen::Kind::shell,
            [](Stage& s) {
                s.shell->toggleSidebarView(int(SidebarView::beacon));
                s.shell->setAiOpen(true);
            },
            {true, true}},
        {"note dock", Screen::Kind::shell, [](Stage& s) { s.shell->openRight(RightPanel::note); },
            {false, true}},
        {"note dock, long note", Screen::Kind::shell,
            [](Stage& s) { s.shell->notes().dockNote(longNoteId()); }, {false, true}},
        {"note, long", Screen::Kind::shell,
            [](Stage& s) { s.shell->notes().openNote(longNoteId(), false, NoteMode::split); }},
        {"forwards", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::forwards); }},
        {"credentials", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::credentials); }},
        {"station", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::station); }},
        {"station, deep folder", Screen::Kind::shell,
            [](Stage& s) {
                page(s, ShellPage::station);
                settle();
                if (auto* station = s.window->findChild<StationPage*>())
                    station->showAt(kLongFolder, std::nullopt);
            }},
        {"agents", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::beacon); }},
        {"account", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::account); }},
        {"account, ready", Screen::Kind::shell,
            [](Stage& s) {
                s.f.state->sync().showPreview(account(SyncState::ready));
                page(s, ShellPage::account);
            }},
        {"activity", Screen::Kind::shell,
            [](Stage& s) { s.shell->showActivity(ActivityScope {}); }},
        {"settings general", Screen::Kind::shell, [](Stage& s) { settings(s, "general"); }},
        {"settings sync", Screen::Kind::shell, [](Stage& s) { settings(s, "sync"); }},
        {"settings appearance", Screen::Kind::shell, [](Stage& s) { settings(s, "appearance"); }},
        {"settings terminal", Screen::Kind::shell, [](Stage& s) { settings(s, "terminal"); }},
        {"settings assistant", Screen::Kind::shell, [](Stage& s) { settings(s, "ai"); }},
        {"settings mcp", Screen::Kind::shell, [](Stage& s) { settings(s, "mcp"); }},
        {"settings mcp, tokens", Screen::Kind::shell,
            [](Stage& s) {
                mcpOn(s);
                settings(s, "mcp");
            }},
        {"settings shortcuts", Screen::Kind::shell, [](Stage& s) { settings(s, "shortcuts"); }},
        {"settings about", Screen::Kind::shell, [](Stage& s) { settings(s, "about"); }},
        {"account card, two held", Screen::Kind::shell,
            [](Stage& s) {
                SyncPreview p = account(SyncState::locked);
                p.held = {
                    protocol::SyncHeld {"server.3", true, protocol::SyncHeldReason::planLimit, 10},
                    protocol::SyncHeld {
                        "credential.2", true, protocol::SyncHeldReason::planLimit, 10}};
                s.f.state->sync().showPreview(p);
                settle();
                s.shell->openAccountCard(s.shell->findChild<QWidget*>(QStringLiteral("nav.rail")));
            }},

        {"files, failed transfer", Screen::Kind::part,
            [](Stage& s) {
                // The files page beside the rail and the server list.
                auto files = std::make_shared<FailedTransfer>();
                s.pending.push_back(files);
                const int width = s.workspace();
                files->pane = new FilesPane(&files->session, FilePickers {}, nullptr, {}, s.window);
                files->pane->setGeometry(0, 0, width, s.size.height() - 80);
                files->pane->show();
                test::run(files->session.whenReady());
                files->session.upload({"/home/ada/exports/" + kLongFile.toStdString(),
                    "/home/ada/exports/数据库备份-" + kLongFile.left(150).toStdString(),
                    "/home/ada/" + kLongAgent.toStdString() + "/notes.md"});
                settle();
                const auto& started = files->connection->files->started;
                started.at(0)->end(protocol::TransferEventKind::failed,
                    "scp: /var/backups/" + kLongFile.toStdString() + ": No space left on device");
                if (started.size() > 1)
                    started.at(1)->progress(int64_t(3) << 20, int64_t(48) << 20,
                        "/var/backups/" + kLongFile.toStdString());
                settle();
                files->pane->refreshNow();
            }},
        {"station rows", Screen::Kind::part,
            [](Stage& s) {
                StationList* list = test::sampleStationRows(s.workspace());
                list->setParent(s.window);
                list->show();
            }},
        {"cloud footer, a file too large", Screen::Kind::part,
            [](Stage& s) {
                SyncFooterFacts facts;
                facts.state = SyncState::ready;
                facts.usage = [] {
                    protocol::CloudUsage usage {};
                    usage.total = int64_t(10) << 30;
                    usage.used = int64_t(9) << 30;
                    return usage;
                }();
                facts.heldForRoom = 1;
                facts.heldForRoomName = QStringLiteral("quarterly-infrastructure-report.pdf");
                QWidget* footer = makeSyncFooter(facts, {}, s.window);
                footer->setGeometry(0, 0, ShellSizes::kSideList,
                    footer->heightForWidth(ShellSizes::kSideList) > 0
                        ? footer->heightForWidth(ShellSizes::kSideList)
                        : footer->sizeHint().height());
                footer->show();
            },
            {true, false}},
        {"activity rows of a token", Screen::Kind::part,
            [](Stage& s) { longTokenActivity(s.workspace(), s.window)->show(); }},
        {"assistant, long chat", Screen::Kind::part, showLongChat, {false, true}},
        {"containers, long names", Screen::Kind::part,
            [](Stage& s) { showContainers(s, DockerPane::Tab::containers); }},
        {"images, long names", Screen::Kind::part,
            [](Stage& s) { showContainers(s, DockerPane::Tab::images); }},
        {"monitor, long names", Screen::Kind::part, showMonitor},
        {"activity, long entries", Screen::Kind::part, showActivity},
        {"agents page", Screen::Kind::part, [](Stage& s) { showAgentsPage(s); }},
        {"agent detail", Screen::Kind::part,
            [](Stage& s) {
                const std::shared_ptr<Agents> agents = showAgentsPage(s);
                agents->session.showProbe(QStringLiteral("p1"));
                test::settleUntil([&] { return !agents->backend.metrics.empty(); });
                for (auto& pending : agents->backend.metrics)
                    if (!pending->answered)
                        pending->answer(BeaconMetrics {});
                test::settle();
            }},
        {"agent list", Screen::Kind::part,
            [](Stage& s) {
                auto agents = std::make_shared<Agents>();
                s.pending.push_back(agents);
                auto* list = new BeaconSidebar(agents->session, false, {}, s.window);
                list->setGeometry(0, 0, ShellSizes::kSideList, s.size.height() - 40);
                list->show();
                agents->answer();
            },
            {true, false}},
        {"delete agent", Screen::Kind::dialog,
            [](Stage& s) {
                auto agents = std::make_shared<AgentDelete>(s.f.state->sync());
                s.pending.push_back(agents);
                BeaconProbe probe;
                probe.id = QStringLiteral("p0001");
                probe.name = QStringLiteral("web-01");
                for (auto& entry : beaconProbeMenuItems(s.window, agents->session, probe))
                    if (auto* item = std::get_if<AppMenuItem<BeaconMenuAction>>(&entry);
                        item && item->destructive)
                        item->value();
                test::spinUntil([&] { return s.window->findChild<ModalRoute*>(); }, 5000);
            }},

        {"server editor, new", Screen::Kind::dialog,
            [](Stage& s) { s.keep(editServer(s.window, *s.f.state, std::nullopt)); }},
        {"server editor, saved", Screen::Kind::dialog,
            [](Stage& s) {
                s.keep(editServer(s.window, *s.f.state, s.f.state->servers().front()));
            }},
        {"delete server", Screen::Kind::dialog,
            [](Stage& s) { s.keep(confirmDeleteServer(s.window, s.f.state->servers().front())); }},
        {"credential dialog", Screen::Kind::dialog,
            [](Stage& s) { s.keep(showCredentialDialog(s.window, *s.f.state)); }},
        {"new script", Screen::Kind::dialog,
            [](Stage& s) { s.keep(showNewSnippetDialog(s.window, &s.f.state->snippets())); }},
        {"name dialog", Screen::Kind::dialog,
            [](Stage& s) {
                NameDialogOptions options;
                options.title = tx(u"Rename tab", u"重命名标签");
                options.initial = QStringLiteral("web-01");
                s.keep(showNameDialog(s.window, options));
            }},
        {"confirm dialog", Screen::Kind::dialog,
            [](Stage& s) {
                ConfirmDialogOptions options;
                options.title
                    = QStringLiteral("Delete “production-database-primary-01.example.com”?");
                options.message = QStringLiteral("This cannot be undone.");
                options.destructive = true;
                s.keep(showConfirmDialog(s.window, options));
            }},
        {"sign-in", Screen::Kind::dialog,
            [](Stage& s) { s.keep(showSignInDialog(s.window, &s.f.state->sync())); }},
        {"master password, set up", Screen::Kind::dialog,
            [](Stage& s) {
                s.f.state->sync().showPreview(account(SyncState::needsSetup));
                s.keep(showSyncPasswordDialog(s.window, &s.f.state->sync()));
            }},
        {"master password, unlock", Screen::Kind::dialog,
            [](Stage& s) {
                s.f.state->sync().showPreview(account(SyncState::locked));
                s.keep(showSyncPasswordDialog(s.window, &s.f.state->sync()));
            }},
        {"master password, change", Screen::Kind::dialog,
            [](Stage& s) {
                s.f.state->sync().showPreview(account(SyncState::ready));
                s.keep(changeMasterPassword(s.window, &s.f.state->sync()));
            }},
        {"recovery code", Screen::Kind::dialog,
            [](Stage& s) {
                s.f.state->sync().showPreview(account(SyncState::ready));
                s.keep(showRecoveryCode(s.window, &s.f.state->sync(),
                    QStringLiteral("7K2M-9QXA-4RTB-C8ZP-1D5N-HWE3-6FGV-YJ0S")));
            }},
        {"sign out, deleting data", Screen::Kind::dialog,
            [](Stage& s) {
                s.f.state->sync().showPreview(account(SyncState::ready));
                s.keep(signOut(s.window, &s.f.state->sync()));
                settle();
                s.press("sync.signOut.delete");
            }},
        {"licences", Screen::Kind::dialog,
            [](Stage& s) { s.keep(showLicensePage(s.window, QStringLiteral("1.0.0"))); }},
        {"quit with unsaved work", Screen::Kind::dialog,
            [](Stage& s) {
                s.keep(confirmQuitWithUnsavedWork(s.window,
                    {QStringLiteral("/etc/nginx/sites-available/default"),
                        QStringLiteral("notes/deploy checklist.md")}));
            }},
        {"MCP port", Screen::Kind::dialog,
            [](Stage& s) { s.keep(askMcpPort(s.window, 7801, 7801)); }},
        {"MCP token editor", Screen::Kind::dialog,
            [](Stage& s) {
                openMcpTokenEditor(s.window, &s.f.state->mcp(), s.f.state->servers(), longToken(),
                    std::make_shared<std::optional<protocol::McpTokenCreated>>());
            }},
        {"MCP token config", Screen::Kind::dialog, [](Stage& s) { mcpConfig(s, false); }},
        {"MCP token created", Screen::Kind::dialog, [](Stage& s) { mcpConfig(s, true); }},
        {"delete MCP token", Screen::Kind::dialog,
            [](Stage& s) {
                // The section asks over itself; left hidden, it only stands for the context.
                McpSettingsSection::Inputs inputs;
                inputs.controller = &s.f.state->mcp();
                auto* section = new McpSettingsSection(inputs, s.window);
                section->hide();
                s.keep(section->deleteToken(longToken()));
            }},
        {"MCP approval, command", Screen::Kind::dialog,
            [](Stage& s) {
                openMcpApprovalDialog(
                    s.window, &s.f.state->mcp(), approval(s, protocol::McpApprovalKind::command));
            }},
        {"MCP approval, upload", Screen::Kind::dialog,
            [](Stage& s) {
                openMcpApprovalDialog(
                    s.window, &s.f.state->mcp(), approval(s, protocol::McpApprovalKind::upload));
            }},
    };
    return table;
}

// One fault as the report lists it.
struct Found {
    QString screen;
    test::FitFault fault;
};

// Whether a known fault's windows take in this one: every word of one of its alternatives is
// in the window's label.
bool appliesIn(const Known& known, const QString& where)
{
    const QStringList label = where.split(u' ');
    const QStringList alternatives = QString::fromUtf8(known.where).split(u'|');
    return std::any_of(alternatives.begin(), alternatives.end(), [&](const QString& words) {
        const QStringList all = words.split(u' ', Qt::SkipEmptyParts);
        return std::all_of(
            all.begin(), all.end(), [&](const QString& word) { return label.contains(word); });
    });
}

bool isKnown(const Found& found, const QString& where, std::set<int>* used)
{
    for (int i = 0; i < int(std::size(kKnown)); ++i) {
        const Known& k = kKnown[i];
        if (found.screen == QLatin1String(k.screen)
            && found.fault.control == QLatin1String(k.control) && appliesIn(k, where)) {
            if (used)
                used->insert(i);
            return true;
        }
    }
    return false;
}

void closeEverything(QWidget* window)
{
    for (int i = 0; i < 3; ++i) {
        for (auto* route : window->findChildren<ModalRoute*>())
            route->reject();
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        settle();
    }
}

// One language and one window.
struct Where {
    bool zh;
    const Window* window;

    [[nodiscard]] QString label() const
    {
        return QStringLiteral("%1×%2 %3 %4")
            .arg(window->size.width())
            .arg(window->size.height())
            .arg(QString::fromLatin1(window->name))
            .arg(zh ? QStringLiteral("zh") : QStringLiteral("en"));
    }
};

std::vector<Where> everyWhere()
{
    std::vector<Where> all;
    for (const bool zh : {false, true})
        for (const Window& window : kWindows)
            all.push_back({zh, &window});
    return all;
}

// What the profile's pages list at length: credentials, forward rules of the long-named server,
// a note, and files in the station.
void longData(test::ShellFixture& f)
{
    protocol::SavedCredential key {};
    key.name = kLongAgent.toStdString();
    key.kind = protocol::CredentialKind::key;
    key.username = "deploy-" + kLongServer.toStdString().substr(0, 80);
    key.place = protocol::CredentialPlace::local;
    protocol::CredentialSecrets keySecrets {};
    keySecrets.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + std::string(64, 'A')
        + "\n-----END OPENSSH PRIVATE KEY-----\n";
    test::run(bindings::api::credentials::saveCredential(key, keySecrets));
    protocol::SavedCredential password {};
    password.name = "生产数据库管理员密码-" + kLongToken.toStdString().substr(0, 40);
    password.kind = protocol::CredentialKind::password;
    password.username = "postgres";
    password.place = protocol::CredentialPlace::local;
    protocol::CredentialSecrets passwordSecrets {};
    passwordSecrets.password = "correct horse battery staple";
    test::run(bindings::api::credentials::saveCredential(password, passwordSecrets));

    test::run(f.state->load());
    for (const protocol::Server& server : f.state->servers()) {
        if (QString::fromStdString(server.name) != kLongServer)
            continue;
        ForwardSession& forwards = f.state->sessions().forwardsFor(server);
        test::run(forwards.load());
        ForwardRule local;
        local.id = QStringLiteral("fit-local");
        local.name = kLongAgent;
        local.localPort = 15432;
        local.targetHost = kLongHost;
        local.targetPort = 5432;
        test::run(forwards.save(local));
        ForwardRule remote;
        remote.id = QStringLiteral("fit-remote");
        remote.name = QStringLiteral("反向隧道到开发机-") + kLongToken.left(60);
        remote.kind = ForwardKind::remote;
        remote.localPort = 18080;
        remote.targetHost = QStringLiteral("localhost");
        remote.targetPort = 8080;
        remote.bindAll = true;
        test::run(forwards.save(remote));
    }

    const QString word = QStringLiteral("x") + QString(90, u'0');
    const Note note = test::run(f.state->notes().add(QString(), kLongFile,
        QStringLiteral("# ") + kLongFile + QStringLiteral("\n\n") + word
            + QStringLiteral(" 这个目录占用了大量的磁盘空间,主要是旧镜像的层没有被清理。\n\n"
                             "```bash\ndocker system prune --all --filter until=")
            + word + QStringLiteral("\n```\n\n| Host | Path |\n|---|---|\n| ") + kLongHost
            + QStringLiteral(" | /var/lib/") + word + QStringLiteral(" |\n")));
    longNoteId() = note.id;

    test::run(bindings::api::cloud::openStation((f.dir.path() + "/station").toStdString()));
    test::run(f.state->station().load());
    const QString source = f.dir.path() + QStringLiteral("/station-source/");
    QDir().mkpath(source);
    QStringList paths;
    for (const QString& name : {kLongFile, QStringLiteral("数据库备份-") + kLongFile.left(150),
             QStringLiteral("notes.md")}) {
        QFile file(source + name);
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
        paths << file.fileName();
    }
    test::run(f.state->station().addPaths(paths, QString(), false));
    test::run(f.state->station().addPaths(paths.mid(0, 1), kLongFolder, false));
}

// The profile the screens show: servers with a long name and host among short ones, and an
// MCP token with a long name. Made by the first window's test and kept for the others; it goes
// when the tests end, while the application still runs.
class ProfileEnvironment final : public testing::Environment {
public:
    void TearDown() override
    {
        fixture.reset();
        settle();
    }
    static inline std::unique_ptr<test::ShellFixture> fixture;
};
[[maybe_unused]] testing::Environment* const kProfileEnvironment
    = testing::AddGlobalTestEnvironment(new ProfileEnvironment);

test::ShellFixture& profile()
{
    auto& f = ProfileEnvironment::fixture;
    if (!f) {
        f = std::make_unique<test::ShellFixture>();
        f->addServer("web-01", "127.0.113.10");
        f->addServer("production-database-primary-01", "db-primary-01.internal.example.com", 2222);
        f->addServer(kLongServer.toStdString(), kLongHost.toStdString(), 2222);
        f->addServer("staging", "staging.example.net");
        protocol::McpTokenInput token {};
        token.name = kLongToken.toStdString();
        token.allServers = true;
        token.mode = protocol::AiExecMode::ask;
        test::run(bindings::api::mcp::mcpCreateToken(token));
        protocol::McpTokenInput limited {};
        limited.name = "部署流水线令牌-" + kLongToken.toStdString().substr(0, 60);
        limited.serverIds = {int32_t(f->addServer("db", "10.0.0.9").id)};
        limited.mode = protocol::AiExecMode::all;
        limited.expiresAt = QDateTime::currentSecsSinceEpoch() + 86400 * 30;
        limited.lan = true;
        test::run(bindings::api::mcp::mcpCreateToken(limited));
        longData(*f);
        test::run(f->state->load());
    }
    return *f;
}

void PrintTo(const Where& where, std::ostream* out)
{
    *out << where.label().toStdString();
}

class FitCheck : public testing::TestWithParam<Where> { };

} // namespace

TEST_P(FitCheck, EveryScreenFitsItsWindow)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    // The application's style and fonts, as the program lays its screens out with them.
    applyThemeData(buildThemeData(builtInLight()));
    test::ShellFixture& f = profile();
    const Where at = GetParam();
    const Window& win = *at.window;
    const QString where = at.label();
    if (at.zh)
        useLocalizations(AppLocalizationsZh());
    else
        useLocalizations(AppLocalizationsEn());

    // TARNWICK_TEST_SHOTS names a folder for a picture of every screen as it was read.
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    std::vector<Found> found;
    for (const Screen& screen : screens()) {
        if (!readIn(screen, win))
            continue;
        const QSize size = win.size;
        Panels panels = win.panels;
        if (win.ownPanels)
            panels.right = screen.needs.right;
        f.state->clearSelection();
        f.state->sync().showPreview(account(SyncState::signedOut));
        test::run(f.state->setSidebarOpen(panels.sidebar));
        test::run(f.state->setSidebarView(SidebarView::servers));
        auto owned = std::make_unique<QWidget>();
        QWidget& window = *owned;
        window.resize(size);
        Stage stage(f);
        stage.window = &window;
        stage.size = size;
        stage.panels = panels;
        stage.zh = at.zh;
        if (screen.kind == Screen::Kind::shell) {
            stage.shell = new AppShell(*f.state, *f.themes, &f.window, &window);
            stage.shell->resize(size);
        }
        window.show();
        settle();
        screen.show(stage);
        settle();
        if (stage.shell && panels.right && !screen.needs.right) {
            stage.shell->setAiOpen(true);
            settle();
        }
        if (stage.shell)
            stage.shell->resize(size);
        settle();
        if (screen.kind == Screen::Kind::dialog) {
            // Some dialogs read what they show from the backend before they open.
            const bool open = test::spinUntil([&] {
                const auto routes = window.findChildren<ModalRoute*>();
                return std::any_of(routes.begin(), routes.end(),
                    [](const ModalRoute* r) { return r->isVisible(); });
            });
            EXPECT_TRUE(open) << screen.name << " did not open";
            settle();
        }
        if (!shots.isEmpty()) {
            QString name = QString::fromLatin1(screen.name) + u' ' + where;
            name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
            (stage.checked ? stage.checked : &window)
                ->grab()
                .save(shots + u'/' + name + QStringLiteral(".png"));
        }
        for (const test::FitFault& fault :
            test::findFitFaults(stage.checked ? stage.checked : &window))
            if (!asDesigned(fault))
                found.push_back({QString::fromLatin1(screen.name), fault});
        closeEverything(&window);
        const std::vector<TerminalSession*> tabs = f.state->sessions().sessionOrder();
        for (TerminalSession* tab : tabs)
            f.state->sessions().closeSession(tab);
        settle();
        // The window and the views in it go before what they show.
        owned.reset();
        settle();
        stage.pending.clear();
        settle();
    }
    useLocalizations(AppLocalizationsEn());

    std::set<int> used;
    QStringList unexpected;
    QStringList known;
    for (const Found& item : found) {
        const QString line = item.screen + QStringLiteral(" [") + where + QStringLiteral("] ")
            + item.fault.describe();
        (isKnown(item, where, &used) ? known : unexpected) << line;
    }
    QStringList stale;
    for (int i = 0; i < int(std::size(kKnown)); ++i) {
        const Known& k = kKnown[i];
        const bool shown = std::any_of(screens().begin(), screens().end(), [&](const Screen& s) {
            return QLatin1String(s.name) == QLatin1String(k.screen) && readIn(s, win);
        });
        if (shown && appliesIn(k, where) && !used.count(i))
            stale << QString::fromLatin1(k.screen) + QStringLiteral(": ")
                    + QString::fromLatin1(k.control);
    }
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
    EXPECT_TRUE(stale.isEmpty()) << "known faults no longer found, remove their marks:\n"
                                 << stale.join(u'\n').toStdString();
    if (!known.isEmpty())
        std::cout << "known faults, left to other changes:\n"
                  << known.join(u'\n').toStdString() << std::endl;
}

// Content of a scroll area wider than its view: a list (it scrolls up and down and gives what it
// holds the view's width) whose row a long one-line text holds wider is named, with that text; a
// row that elides, a row that scrolls sideways with its bar in sight and content that fits are
// not. A view with its sideways bar off that holds wider content is named as well.
TEST(FitCheckOfScrollAreas, ContentWiderThanItsViewIsNamedWithWhatHoldsIt)
{
    const QString text = QStringLiteral("a-name-users-give-that-runs-on-").repeated(10);
    enum class Holder { label, elided, none };
    struct Case {
        const char* name;
        Holder holder;
        Qt::ScrollBarPolicy vertical;
        Qt::ScrollBarPolicy horizontal;
        bool resizable;
        std::vector<QString> faults; // The controls named wider than their view, in order.
    };
    const Case cases[] = {
        {"a list held wide by a label", Holder::label, Qt::ScrollBarAsNeeded, Qt::ScrollBarAsNeeded,
            true, {QStringLiteral("list"), QStringLiteral("list.row")}},
        {"a list whose row elides", Holder::elided, Qt::ScrollBarAsNeeded, Qt::ScrollBarAsNeeded,
            true, {}},
        {"a row that scrolls sideways", Holder::label, Qt::ScrollBarAlwaysOff,
            Qt::ScrollBarAsNeeded, true, {}},
        {"a view without a sideways bar", Holder::none, Qt::ScrollBarAsNeeded,
            Qt::ScrollBarAlwaysOff, false, {QStringLiteral("list")}},
        {"content that fits", Holder::none, Qt::ScrollBarAsNeeded, Qt::ScrollBarAlwaysOff, true,
            {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(300, 200);
        auto* area = new QScrollArea(&window);
        area->setObjectName(QStringLiteral("list"));
        area->setGeometry(0, 0, 300, 200);
        area->setVerticalScrollBarPolicy(c.vertical);
        area->setHorizontalScrollBarPolicy(c.horizontal);
        area->setWidgetResizable(c.resizable);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("list.row"));
        auto* cells = new QHBoxLayout(row);
        QLabel* held = nullptr;
        if (c.holder == Holder::label) {
            held = new QLabel(text);
            held->setTextFormat(Qt::PlainText);
            cells->addWidget(held);
        } else if (c.holder == Holder::elided) {
            cells->addWidget(kitElidedLabel(text, kitFont(12), InkRole::text), 1);
        } else {
            row->setMinimumHeight(20);
        }
        column->addWidget(row);
        column->addStretch(1);
        area->setWidget(content);
        if (!c.resizable)
            content->resize(c.holder == Holder::none ? 900 : 300, 400);
        window.show();
        settle();
        std::vector<QString> named;
        for (const test::FitFault& fault : test::findFitFaults(&window)) {
            if (fault.kind != test::FitFault::Kind::tooWide)
                continue;
            named.push_back(fault.control);
            if (fault.control == u"list.row") {
                EXPECT_TRUE(fault.detail.contains(QStringLiteral("held by QLabel in list.row")))
                    << fault.detail.toStdString();
            }
        }
        EXPECT_EQ(named, c.faults);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, FitCheck, testing::ValuesIn(everyWhere()),
    [](const testing::TestParamInfo<Where>& info) {
        return std::string(info.param.zh ? "zh_" : "en_") + info.param.window->name;
    });
