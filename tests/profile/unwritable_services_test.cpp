// The actions on servers, credentials, forwards, the MCP service and its tokens, the assistant's
// settings and the activity log that write, on a profile that cannot be written
// (unwritable_profile.h).
#include "unwritable_profile.h"

#include "activity/activity_settings.h"
#include "ai/ai_controller.h"
#include "ai/ai_items.h"
#include "ai/ai_panel.h"
#include "ai/ai_scope.h"
#include "ai/ai_settings_section.h"
#include "credentials/credentials_page.h"
#include "forward/forward_session.h"
#include "forward/forwards_pane.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_settings_section.h"
#include "servers/server_actions.h"
#include "servers/sidebar.h"
#include "platform/method_channel.h"
#include "settings/server_exchange_dialogs.h"
#include "shell/app_shell.h"
#include "shell/app_state_settings.h"
#include "state/credential_store.h"
#include "state/session_registry.h"
#include "widgets/app_switch.h"

namespace tarnwick::test {
namespace {

namespace api = bindings::api;

using Gesture = std::function<void(Profile&, QWidget&)>;

// Reads the list that p.state holds, in its order, so a case can compare it whole with {"kept"}.
QStringList serverNames(const Profile& p)
{
    return namesOf(
        p.state->servers(), [](const auto& s) { return QString::fromStdString(s.name); });
}

// The name is kept by value, because the gesture is made long after this call has returned.
Gesture clicking(const QString& name)
{
    return [name](Profile&, QWidget&) { clickNamed(name); };
}

// Gives back a visible Screen found below `w`, or calls `make` and lays the new one over the whole
// of `w`. A gesture made a second time on the same widget so works on the screen already there,
// with its typed text and messages, and does not stack another on top. `make` has to pass `w` as
// the parent, or the next search would not find the screen.
template <class Screen> Screen* shownOn(QWidget& w, std::function<Screen*()> make)
{
    // A screen that is found but hidden does not count, since the clicks that follow need controls
    // that are shown.
    if (auto* shown = w.findChild<Screen*>(); shown && shown->isVisible())
        return shown;
    Screen* screen = make();
    // A child made after its parent is on show stays hidden until show() is called, and no layout
    // sizes it here.
    screen->setGeometry(w.rect());
    screen->show();
    return screen;
}

// The server "kept" with the rule "kept"; `bindAll`: a rule that listens on every address on
// another device only.
void keepForward(Profile& p, bool bindAll)
{
    // The id the server got when it was saved is part of the settings key below.
    const protocol::Server server = savedServer(p, "kept");
    ForwardRule r;
    r.id = "kept";
    r.localPort = 18080;
    r.targetHost = "127.0.0.1";
    r.targetPort = 80;
    r.bindAll = bindAll;
    // All rules of a server are stored as one JSON array in the text of a single setting: a server
    // with id 3 has its rules under "forwards.3".
    const QString rules
        = QString::fromStdString(nlohmann::ordered_json::array({r.toJson()}).dump());
    run(p.settings->set("forwards." + QString::number(server.id), rules));
}

// Puts the pane on show before the gesture looks for its controls. The pane works on the session
// that forwardsOfKept gives, which the cases ask again in shownAsSaved to see what became of the
// rules.
Gesture onForwards(Gesture gesture)
{
    return [gesture](Profile& p, QWidget& w) {
        shownOn<ForwardsPane>(w, [&] { return new ForwardsPane(&forwardsOfKept(p), &w); });
        gesture(p, w);
    };
}

// Wraps a gesture so that the MCP settings are on show first. Only the controller is filled in;
// the other inputs keep their defaults.
Gesture onMcp(Gesture gesture)
{
    return [gesture](Profile& p, QWidget& w) {
        shownOn<McpSettingsSection>(w, [&] {
            McpSettingsSection::Inputs inputs;
            inputs.controller = &p.state->mcp();
            return new McpSettingsSection(inputs, &w);
        });
        gesture(p, w);
    };
}

// Wraps a gesture so that the assistant's settings are on show first. The two callbacks do
// nothing, as the cases here look only at the section and the saved settings.
Gesture onAi(Gesture gesture)
{
    return [gesture](Profile& p, QWidget& w) {
        auto* section = shownOn<AiSettingsSection>(w, [&] {
            return new AiSettingsSection(
                *p.state, [] {}, [] {}, &w);
        });
        // The providers arrive some time after the section is made. If they do not come,
        // ASSERT_TRUE returns from this lambda and the gesture is not made on a section that is
        // still loading.
        ASSERT_TRUE(spinUntil([&] { return section->providersLoaded(); }, 20000));
        gesture(p, w);
    };
}

// The service turned on (its tokens and settings show only then), on a free port.
void keepService(Profile& p)
{
    // Turning the service on and having an address are two steps: the second is waited for, so
    // that a case starts with the service up.
    run(p.state->mcp().setEnabled(true));
    ASSERT_TRUE(spinUntil([&] { return p.state->mcp().address().has_value(); }));
}

void keepToken(Profile& p)
{
    // The service comes first, then the one token. The cases reach it as tokens()[0] and compare
    // its name with "kept", so a second token or another name here would change what they check.
    keepService(p);
    protocol::McpTokenInput in;
    in.name = "kept";
    // No server is saved along with the token, so there is none that it could name.
    in.allServers = true;
    run(p.state->mcp().createToken(in));
}

// Builds the object name of a control in the first token's row: id 7 with ".edit" gives
// "mcp.token.7.edit". With no token the id is left out, "mcp.token..edit", so that an empty list
// is not read past its end.
QString tokenKey(Profile& p, const char* part)
{
    const auto& tokens = p.state->mcp().tokens();
    return QStringLiteral("mcp.token.")
        + (tokens.empty() ? QString() : QString::number(tokens[0].id)) + QLatin1String(part);
}

// What the token list shows.
bool tokenEnabled(Profile& p)
{
    // An empty list gives false, so the cases that negate this take a token that has gone for a
    // change as well.
    const auto& tokens = p.state->mcp().tokens();
    return !tokens.empty() && tokens[0].enabled;
}

// Asks the section itself for its error rather than reading a label. No section and no error both
// give an empty string.
const auto applyError = [](Profile&, QWidget& w) {
    auto* section = w.findChild<AiSettingsSection*>();
    return section ? section->applyError().value_or(QString()) : QString();
};

// A chat of the assistant, saved with the stand-in reply given while no model is set up; a custom
// endpoint is set up since, for the model menu to offer.
void keepChat(Profile& p)
{
    AiController& ai = p.state->ai();
    // The order matters: load, send, wait for the reply, and only then save the endpoint.
    run(ai.load());
    run(ai.send("hello"));
    // The reply has to be complete before the endpoint is saved below, so that the chat is one
    // made while no model was set up. The check of currentId() then makes sure there is a chat to
    // come back to.
    ASSERT_TRUE(spinUntil([&] { return !ai.busy(); }, 20000));
    ASSERT_TRUE(ai.currentId());
    AiSettingsValues values;
    values.baseUrl = "http://127.0.0.1:9/v1";
    values.model = "gpt-test";
    run(p.state->setAiSettings(values, std::string("sk-test-0123456789")));
    ASSERT_TRUE(p.state->aiCustomReady());
}

// The saved chat open in the assistant, once what the profile's start opened has settled; false
// when there is not exactly the one.
bool openSavedChat(Profile& p)
{
    AiController& ai = p.state->ai();
    run(ai.load());
    // A chat that is open after loading is taken as it is, and the saved list is not read.
    if (ai.currentId())
        return true;
    // Two saved chats, or none, give false: with two, the one opened might not be the one that
    // keepChat made.
    const auto chats = run(api::ai::listAiConversations());
    if (chats.size() != 1)
        return false;
    run(ai.open(chats.front().id));
    // The answer rests on the controller having a current chat, not on open() having finished.
    return ai.currentId().has_value();
}

// The gesture made on the assistant's panel, on the saved chat (opened again after a restart).
Gesture onSavedChat(Gesture gesture)
{
    return [gesture](Profile& p, QWidget& w) {
        // The chat is opened before the panel is made, so the panel starts on it. A failure
        // returns from the lambda before anything is clicked.
        ASSERT_TRUE(openSavedChat(p));
        shownOn<AiPanel>(w, [&] { return new AiPanel(*p.state, p.state->ai(), {}, &w); });
        gesture(p, w);
    };
}

// Chooses the entry keyed `key` of the menu that is open now.
void chooseKeyInMenu(const QString& key)
{
    // Entries are matched by object name and not by their text, so the wording shown for a model
    // does not matter. FAIL() leaves only this function; the gesture that called it runs on with
    // the test marked as failed.
    if (!chooseInMenuWhere([&](QWidget* w) { return w->objectName() == key; }))
        FAIL() << "no entry " << key.toStdString();
}

// Whether the open chat shows a switch of model.
bool showsModelSwitch(Profile& p)
{
    // aiItemAs gives nothing for an item of another type, so the first item that passes settles
    // the answer.
    for (const AiItemPtr& item : p.state->ai().items())
        if (aiItemAs<AiModelSwitch>(item))
            return true;
    return false;
}

// Each Case is one action that writes. `keep` saves what the action needs, `act` makes the
// gesture, and `shownAsSaved` is true when the program shows the change as if it had been stored,
// which a refused write must not leave behind. `said` reads the message where a case has its own
// place for it, and `retry` is given where repeating the whole of `act` would be wrong, for
// instance when a dialog is still open.
std::vector<Case> cases()
{
    std::vector<Case> out;
    // Servers and credentials.
    out.push_back({
        .kind = "server deleted",
        .keep = [](Profile& p) { savedServer(p, "kept"); },
        .act =
            [](Profile& p, QWidget& w) {
                // The deletion waits for its confirmation, so it is left running instead of being
                // run to its end; the click on the next line is what lets it go on. at(0) relies
                // on `keep` having saved the server.
                keepRunning(deleteServerAsked(&w, *p.state, p.state->servers().at(0)));
                clickNamed("alert.confirm");
            },
        .shownAsSaved = [](Profile& p) { return serverNames(p) != QStringList {"kept"}; },
    });
    // Nothing is kept beforehand, so one server name in the list is enough to show the import as
    // done. The retry only presses the button again in the dialog that is open; `act` would open a
    // second one.
    out.push_back({
        .kind = "servers imported",
        .act =
            [](Profile& p, QWidget& w) {
                // One host with an address and a user, written as in an SSH client configuration.
                // The plan is worked out before the dialog opens.
                const QString text = "Host web\n  HostName web.example\n  User root\n";
                protocol::ImportPlan plan
                    = run(api::exchange::planServerImport(text.toStdString()));
                // Owned by `w`, because the dialog goes on using it after this lambda has
                // returned.
                auto* state = new AppStateSettings(*p.state, &w);
                keepRunning(showImportDialog(&w, state, text, std::move(plan)));
                clickNamed("import.confirm");
            },
        .retry = clicking("import.confirm"),
        .said = [](Profile&, QWidget&) { return labelText("import.error"); },
        .shownAsSaved = [](Profile& p) { return !serverNames(p).isEmpty(); },
    });
    out.push_back({
        .kind = "credential deleted",
        .keep = [](Profile& p) { saveCredential(p, "kept"); },
        .act =
            [](Profile& p, QWidget& w) {
                shownOn<CredentialsPage>(w, [&] { return new CredentialsPage(*p.state, &w); });
                // The button is named after the id the credential got when it was saved: id 4
                // gives "credential-4.delete".
                clickNamed("credential-"
                    + QString::number(p.state->credentials().credentials().at(0).id) + ".delete");
                clickNamed("alert.confirm");
            },
        .shownAsSaved = [](Profile& p) { return p.state->credentials().credentials().size() != 1; },
    });
    // Forwards.
    out.push_back({
        .kind = "forward deleted",
        .keep = [](Profile& p) { keepForward(p, false); },
        .act = onForwards([](Profile&, QWidget&) {
            // The end of the name is the id of the rule, which keepForward sets to "kept".
            clickNamed("forward.more-kept");
            ASSERT_TRUE(chooseInMenu("Delete"));
            clickNamed("alert.confirm");
        }),
        .shownAsSaved = [](Profile& p) { return forwardsOfKept(p).rules().size() != 1; },
    });
    // The rule is kept with bindAll set, so it starts as one that is not open on this device and
    // the menu has something to change.
    out.push_back({
        .kind = "forward opened here",
        .keep = [](Profile& p) { keepForward(p, true); },
        .act = onForwards([](Profile&, QWidget&) {
            clickNamed("forward.more-kept");
            ASSERT_TRUE(chooseInMenu("Open on this device"));
        }),
        .shownAsSaved =
            [](Profile& p) {
                ForwardSession& s = forwardsOfKept(p);
                // An empty list counts as a change too, and testing it first keeps front() from
                // being called on no rules.
                return s.rules().empty() || s.openHere(s.rules().front());
            },
    });
    // The MCP service and its tokens.
    out.push_back({
        .kind = "token paused",
        .keep = keepToken,
        .act = onMcp([](Profile& p, QWidget&) { clickNamed(tokenKey(p, ".enabled")); }),
        .shownAsSaved =
            [](Profile& p) {
                // The controller's token and the switch on the page are both looked at, and either
                // one is enough: a token still enabled beside a switch that has gone to off gives
                // true. A switch that is not shown counts as well, so a row that has vanished does
                // not pass for an unchanged one.
                auto* control = shownNamed<AppSwitch>(tokenKey(p, ".enabled"));
                return !tokenEnabled(p) || !control || !control->value();
            },
    });
    out.push_back({
        .kind = "tokens all paused",
        .keep = keepToken,
        .act = onMcp([](Profile&, QWidget&) {
            // Pausing all tokens asks first, unlike the switch of a single token, hence the second
            // click.
            clickNamed("mcp.pauseAll");
            clickNamed("alert.confirm");
        }),
        .shownAsSaved = [](Profile& p) { return !tokenEnabled(p); },
    });
    out.push_back({
        .kind = "token deleted",
        .keep = keepToken,
        .act = onMcp([](Profile& p, QWidget&) {
            // The key is built when the gesture is made, as the token's id is known only after
            // `keep`.
            clickNamed(tokenKey(p, ".more"));
            ASSERT_TRUE(chooseInMenu("Delete"));
            clickNamed("alert.confirm");
        }),
        .shownAsSaved = [](Profile& p) { return p.state->mcp().tokens().size() != 1; },
    });
    // The retry presses Save alone, in the editor that still holds the new name; going through
    // `act` would type it afresh and hide a lost entry. `field` and `typed` name the input and the
    // text to look for in it.
    out.push_back({
        .kind = "token edited",
        .keep = keepToken,
        .act = onMcp([](Profile& p, QWidget&) {
            clickNamed(tokenKey(p, ".edit"));
            // The editor is waited for after the click, and the pointer is checked before it is
            // used.
            auto* name = waitShown<QLineEdit>("mcp.editor.name");
            ASSERT_TRUE(name);
            name->setText("edited");
            clickNamed("mcp.editor.save");
        }),
        .retry = clicking("mcp.editor.save"),
        .said = [](Profile&, QWidget&) { return labelText("mcp.editor.error"); },
        .shownAsSaved = [](Profile& p) { return p.state->mcp().tokens().at(0).name != "kept"; },
        .field = "mcp.editor.name",
        .typed = "edited",
    });
    out.push_back({
        .kind = "MCP port",
        .keep = keepService,
        .act = onMcp([](Profile&, QWidget&) {
            clickNamed("mcp.changePort");
            auto* field = waitShown<QLineEdit>("mcp.port.field");
            ASSERT_TRUE(field);
            // Typed as text here and compared as a number in shownAsSaved, so the two have to be
            // changed together.
            field->setText("47124");
            clickNamed("mcp.port.save");
        }),
        .shownAsSaved = [](Profile& p) { return p.state->mcp().port() == 47124; },
    });
    // The check is true as soon as openActivity() is, so the case depends on that setting being
    // off at the start; keepService leaves it alone.
    out.push_back({
        .kind = "MCP activity opens",
        .keep = keepService,
        .act = onMcp(clicking("mcp.openActivity")),
        .shownAsSaved = [](Profile& p) { return p.state->mcp().openActivity(); },
    });
    // The assistant's settings, told on their own line.
    const auto keepAllowlist = [](Profile& p) {
        // Stores a mode other than the one the case chooses, with one command on the list, so that
        // "Request approval" is a real change.
        run(p.state->updateAiSettings(protocol::AiExecMode::allowlist, {{"uptime"}}));
    };
    out.push_back({
        .kind = "AI execution mode",
        .keep = keepAllowlist,
        .act = onAi([](Profile&, QWidget&) {
            clickNamed("ai.execMode");
            ASSERT_TRUE(chooseInMenu("Request approval"));
        }),
        .said = applyError,
        .shownAsSaved =
            [](Profile&) {
                // Asks the API for the stored mode, not the menu for the one it displays.
                return run(api::ai::getAiSettings()).execMode != protocol::AiExecMode::allowlist;
            },
    });
    out.push_back({
        .kind = "AI host trust",
        .act = onAi(clicking("ai.trustNewHosts")),
        .said = applyError,
        .shownAsSaved =
            [](Profile&) {
                // With no `keep`, the switch has to start off. A switch that is missing counts as
                // changed.
                auto* control = shownNamed<AppSwitch>("ai.trustNewHosts");
                return !control || control->value();
            },
    });
    // The message is read from the label ai.settingsError, not through applyError as in the two
    // cases before. The retry presses Save with both fields still filled in.
    out.push_back({
        .kind = "AI endpoint",
        .act = onAi([](Profile&, QWidget&) {
            auto* url = waitShown<QLineEdit>("ai.baseUrl");
            ASSERT_TRUE(url);
            url->setText("http://127.0.0.1:9/v1");
            shownNamed<QLineEdit>("ai.model")->setText("model");
            clickNamed("ai.saveEndpoint");
        }),
        .retry = clicking("ai.saveEndpoint"),
        .said = [](Profile&, QWidget&) { return labelText("ai.settingsError"); },
        .shownAsSaved
        = [](Profile&) { return run(api::ai::getAiSettings()).baseUrl == "http://127.0.0.1:9/v1"; },
    });
    // The model and the scope of a saved chat are saved with it: a refused change goes back.
    out.push_back({
        .kind = "assistant model of a saved chat",
        .keep = keepChat,
        .act = onSavedChat([](Profile&, QWidget&) {
            clickNamed("ai.model");
            chooseKeyInMenu("ai.model.custom");
        }),
        .shownAsSaved
        = [](Profile& p) { return p.state->ai().model() == "custom" || showsModelSwitch(p); },
        .keptOnly =
            [](Profile& p) {
                // The chat has to be open before its model can be read. It was saved before any
                // model was chosen, so an untouched chat has an empty model and no switch among
                // its items.
                return openSavedChat(p) && p.state->ai().model().isEmpty() && !showsModelSwitch(p);
            },
    });
    out.push_back({
        .kind = "assistant scope of a saved chat",
        .keep = keepChat,
        .act = onSavedChat([](Profile&, QWidget&) {
            clickNamed("ai.scope");
            clickNamed("ai.scope.local");
        }),
        .retry = clicking("ai.scope.local"),
        .shownAsSaved =
            [](Profile& p) {
                // The scope is checked in the controller and on the row. A row that is not shown
                // is no sign of a change here, unlike the missing switches in the cases above.
                auto* row = shownNamed<QAbstractButton>("ai.scope.local");
                return p.state->ai().scope().local() || (row && row->isChecked());
            },
        .keptOnly = [](Profile& p) { return openSavedChat(p) && !p.state->ai().scope().local(); },
    });
    // The activity log.
    out.push_back({
        .kind = "activity cleared",
        .keep =
            [](Profile& p) {
                const protocol::Server server = savedServer(p, "kept");
                // Writes a connect entry straight through the API, without connecting, so that the
                // log has something to clear.
                run(api::activity::recordActivityConnect(
                    server.id, std::nullopt, std::nullopt, std::nullopt, "", ""));
            },
        .act =
            [](Profile&, QWidget& w) {
                shownOn<ActivitySettings>(w, [&] { return new ActivitySettings(&w); });
                clickNamed("activity.clear");
                clickNamed("alert.confirm");
            },
    });
    return out;
}

TEST_F(UnwritableProfile, EveryActionOnServersServicesAndTheirSettingsSaysSoAndALaterSaveClearsIt)
{
    // A case brings all it needs through its own `keep`, so a new one can be added to cases()
    // without a thought for the others.
    checkEach(cases());
}

// The channel is made inside `make`, so a shell that is already on show keeps the one it was
// given. Both belong to `w`.
AppShell* shellOn(Profile& p, QWidget& w)
{
    return shownOn<AppShell>(w, [&] {
        auto* channel = new MethodChannel("tarnwick/window", &w);
        return new AppShell(*p.state, *p.themes, channel, &w);
    });
}

// A second press finds the same shell and acts on the sidebar as the first press left it.
Gesture onShell(const QString& button)
{
    return [button](Profile& p, QWidget& w) {
        shellOn(p, w);
        clickNamed(button);
    };
}

// A button that is not shown gives an empty name, which matches none of the texts in sidebarShows,
// so its absence fails the check.
QString railName(const QString& button)
{
    auto* shown = shownNamed(button);
    return shown ? shown->accessibleName() : QString();
}

// The sidebar is open on `view` and the rail says so, or it is closed.
std::function<bool(Profile&)> sidebarShows(std::optional<SidebarView> view)
{
    return [view](Profile& p) {
        // Closed means that the state, both panels and both buttons agree: neither panel is shown
        // and each button offers to show its own.
        if (!view)
            return !p.state->sidebarOpen() && !shownNamed("sidebar.servers")
                && !shownNamed("cloud.sidebar") && railName("nav.servers") == "Show servers"
                && railName("nav.cloud") == "Show cloud space";
        // When open, only the panel and the button of `view` are looked at: for servers,
        // sidebar.servers is shown and nav.servers reads "Hide servers".
        const bool servers = *view == SidebarView::servers;
        return p.state->sidebarOpen() && p.state->sidebarView() == *view
            && (shownNamed(servers ? "sidebar.servers" : "cloud.sidebar") != nullptr)
            && railName(servers ? "nav.servers" : "nav.cloud")
            == (servers ? "Hide servers" : "Hide cloud space");
    };
}

// What the profile holds: the sidebar open on `view`, or closed on it.
std::function<bool(Profile&)> sidebarStored(bool open, SidebarView view)
{
    // The view is compared even when the sidebar is closed: closed on the cloud space and closed
    // on servers are different stored states, and pressing nav.servers writes one setting more
    // from the first.
    return [open, view](Profile& p) {
        return p.state->sidebarOpen() == open && p.state->sidebarView() == view;
    };
}

void keepSidebar(Profile& p, bool open, SidebarView view)
{
    // The view is set first, so that a sidebar opened by the next line opens on the right one.
    run(p.state->setSidebarView(view));
    run(p.state->setSidebarOpen(open));
}

// Unlike a Case, a ViewChoice takes effect even though it is not stored: `inForce` describes the
// window after the gesture, and `storedBefore` what the profile held until then. The two must
// differ, or the check could not tell a change from none.
std::vector<ViewChoice> choices()
{
    using enum SidebarView;
    std::vector<ViewChoice> out;
    out.push_back({
        .kind = "servers shown",
        .keep = [](Profile& p) { keepSidebar(p, false, servers); },
        .act = onShell("nav.servers"),
        .inForce = sidebarShows(servers),
        .storedBefore = sidebarStored(false, servers),
    });
    // The same button as in the case before, from the other side: with no `keep`, it relies on a
    // profile that starts with the sidebar open on servers.
    out.push_back({
        .kind = "servers hidden",
        .act = onShell("nav.servers"),
        .inForce = sidebarShows(std::nullopt),
        .storedBefore = sidebarStored(true, servers),
    });
    out.push_back({
        .kind = "sidebar hidden from the keyboard",
        .act =
            [](Profile& p, QWidget& w) {
                AppShell* shell = shellOn(p, w);
                // The shell takes the focus, then gets Ctrl+Shift+B, so the shortcut is tried
                // without any button being pressed.
                shell->setFocus();
                QTest::keyClick(shell, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
            },
        .inForce = sidebarShows(std::nullopt),
        .storedBefore = sidebarStored(true, servers),
    });
    // Pressing the button of the other view switches an open sidebar over; only the button of the
    // view already shown closes it, as in the next case.
    out.push_back({
        .kind = "cloud space shown",
        .act = onShell("nav.cloud"),
        .inForce = sidebarShows(cloud),
        .storedBefore = sidebarStored(true, servers),
    });
    out.push_back({
        .kind = "cloud space hidden",
        .keep = [](Profile& p) { keepSidebar(p, true, cloud); },
        .act = onShell("nav.cloud"),
        .inForce = sidebarShows(std::nullopt),
        .storedBefore = sidebarStored(true, cloud),
    });
    // Two settings written for one press, both refused: told once.
    out.push_back({
        .kind = "servers shown from a hidden cloud space",
        .keep = [](Profile& p) { keepSidebar(p, false, cloud); },
        .act = onShell("nav.servers"),
        .inForce = sidebarShows(servers),
        .storedBefore = sidebarStored(false, cloud),
    });
    out.push_back({
        .kind = "addresses hidden",
        .keep = [](Profile& p) { savedServer(p, "kept"); },
        .act =
            [](Profile& p, QWidget& w) {
                // The sidebar stands alone here, without the shell around it.
                shownOn<Sidebar>(w, [&] { return new Sidebar(*p.state, {}, false, &w); });
                clickNamed("sidebar.mask");
            },
        .inForce =
            [](Profile& p) {
                auto* mask = shownNamed("sidebar.mask");
                // The tooltip names what the next press would do, so "Show addresses" means that
                // they are hidden now.
                return p.state->maskHosts() && mask && mask->toolTip() == "Show addresses";
            },
        .storedBefore = [](Profile& p) { return !p.state->maskHosts(); },
    });
    return out;
}

TEST_F(UnwritableProfile, WhatTheWindowShowsChangesAtOnceAndStaysThoughItCannotBeStored)
{
    checkEachChoice(choices());
}

} // namespace
} // namespace tarnwick::test
