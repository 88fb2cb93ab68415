// Every kind of thing a user saves, on a profile that cannot be written (unwritable_profile.h):
// the save says so in the user's words, nothing is shown as saved that isn't, a later save that
// lands takes the message away, and once the profile is opened again what was saved before is
// still there and the refused save is not.
#include "unwritable_profile.h"

#include "activity/activity_settings.h"
#include "ai/ai_settings_section.h"
#include "backend/core_backend.h"
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_rows.h"
#include "forward/forward_session.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_settings_section.h"
#include "notes/note_page.h"
#include "notes/note_services.h"
#include "notes/note_store.h"
#include "snippets/snippet_store.h"
#include "state/credential_store.h"
#include "state/folder_tree.h"
#include "state/session_registry.h"
#include "sync/sync_controller.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"

namespace tarnwick::test {
namespace {

namespace api = bindings::api;

// The callers compare the whole list with {"kept"}, so an added, a lost and a renamed server each
// make the comparison fail; looking only for the new name would miss a lost "kept".
QStringList serverNames(const Profile& p)
{
    return namesOf(
        p.state->servers(), [](const auto& s) { return QString::fromStdString(s.name); });
}

// Presses the dialog's Save again, once the profile can be written.
std::function<void(Profile&, QWidget&)> pressAgain(const QString& button)
{
    return [button](Profile&, QWidget&) { clickNamed(button); };
}

// Builds one Case per kind of saved thing. The entries hold closures that run after this function
// has returned, so the helper lambdas below are captured by copy; capturing these locals by
// reference would leave the closures dangling.
std::vector<Case> cases()
{
    std::vector<Case> out;
    // shownAsSaved and keptOnly are exact opposites over the same list here: with "kept" and one
    // more server the first is true and the second false.
    out.push_back({
        .kind = "server",
        .keep = [](Profile& p) { savedServer(p, "kept"); },
        .act = addServerInEditor,
        .retry = pressAgain("server.save"),
        .said = [](Profile&, QWidget&) { return labelText("server.saveError"); },
        .shownAsSaved = [](Profile& p) { return serverNames(p) != QStringList {"kept"}; },
        .field = "server.host",
        .typed = "new.example",
        .keptOnly = [](Profile& p) { return serverNames(p) == QStringList {"kept"}; },
    });
    // The first credentials() gives the store and the second its list. Both checks of the case
    // share this lambda, so they can't drift apart in what they read.
    const auto credentialNames = [](Profile& p) {
        return namesOf(p.state->credentials().credentials(),
            [](const auto& c) { return QString::fromStdString(c.name); });
    };
    out.push_back({
        .kind = "credential",
        .keep = [](Profile& p) { saveCredential(p, "kept"); },
        .act = addCredentialInEditor,
        .retry = pressAgain("credential.save"),
        .said = [](Profile&, QWidget&) { return labelText("credential.error"); },
        .shownAsSaved
        = [credentialNames](Profile& p) { return credentialNames(p) != QStringList {"kept"}; },
        .field = "credential.name",
        .typed = "new",
        .keptOnly
        = [credentialNames](Profile& p) { return credentialNames(p) == QStringList {"kept"}; },
    });
    // Snippet names go into the list as they are, without the std::string conversion that server
    // and credential names need.
    const auto scriptNames = [](Profile& p) {
        return namesOf(p.state->snippets().items(), [](const Snippet& s) { return s.name; });
    };
    out.push_back({
        .kind = "script",
        .keep
        = [](Profile& p) { run(p.state->snippets().add({.command = "uptime", .name = "kept"})); },
        .act = addScriptInEditor,
        .retry = pressAgain("snippet.save"),
        .said = [](Profile&, QWidget&) { return labelText("snippet.saveError"); },
        .shownAsSaved
        = [scriptNames](Profile& p) { return scriptNames(p) != QStringList {"kept"}; },
        .field = "snippet.name",
        .typed = "new",
        .keptOnly = [scriptNames](Profile& p) { return scriptNames(p) == QStringList {"kept"}; },
    });
    // Finds the note by title and returns a copy, so callers don't hold a reference into the list
    // while it changes. It gives nullopt when no note has that title, which callers must test
    // before they use the id or the body.
    const auto keptNote = [](Profile& p) -> std::optional<Note> {
        for (const Note& n : p.state->notes().items())
            if (n.title == "kept")
                return n;
        return std::nullopt;
    };
    // Moves the cursor to the end first, so the keys append: "first line" becomes "first line and
    // more". A second call appends again to whatever the editor then holds. flush() comes last,
    // once all the text is in.
    const auto typeIntoNote = [](NotePage* page) {
        page->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(page->editor(), " and more");
        page->flush();
    };
    // This case has no said, field or typed entry: the refusal is read from the page's own status
    // text in shownAsSaved.
    out.push_back({
        .kind = "note",
        .keep = [](Profile& p) { run(p.state->notes().add({}, "kept", "first line")); },
        .act =
            [keptNote, typeIntoNote](Profile& p, QWidget& w) {
                // ASSERT_TRUE returns only from the lambda it stands in, and needs that lambda to
                // return void. Here it stops the step before note->id is read from an empty
                // optional.
                const auto note = keptNote(p);
                ASSERT_TRUE(note);
                NoteServices services;
                services.notes = &p.state->notes();
                services.sync = &p.state->sync();
                auto* page = new NotePage(
                    services, note->id, [] {}, &w);
                // The object name is the link between the steps: retry and shownAsSaved hold no
                // pointer to the page and find it by this name.
                page->setObjectName("test.notePage");
                page->setGeometry(w.rect());
                page->show();
                // The page is shown and put in edit mode before typeIntoNote sends key presses to
                // its editor.
                page->showMode(NoteMode::edit);
                typeIntoNote(page);
            },
        .retry =
            [typeIntoNote](Profile&, QWidget&) {
                // Types into the same page that act opened, rather than a fresh one, so the retry
                // goes through the page that met the refusal.
                auto* page = shownNamed<NotePage>("test.notePage");
                ASSERT_TRUE(page);
                typeIntoNote(page);
            },
        .shownAsSaved =
            [](Profile&) {
                auto* page = shownNamed<NotePage>("test.notePage");
                // A page that can't be found counts as a failure too, so the check can't pass just
                // because nothing is on screen. Any status other than the exact text "Not saved"
                // is taken as a claim that the edit was kept.
                return !page || page->statusText() != "Not saved";
            },
        .keptOnly =
            [keptNote](Profile& p) {
                const auto note = keptNote(p);
                // The body must be the old text, so "first line and more" fails, and the count
                // must be 1, so a refused edit stored as a second note fails as well.
                return note && note->body == "first line" && p.state->notes().items().size() == 1;
            },
    });
    // Returns a closure that goes through the whole creation by hand: the add button of the note
    // section, the menu entry, the name, then Return. It holds its own copy of the name because it
    // outlives the call that made it. Retry repeats every step instead of pressing a Save button
    // again.
    const auto newNotebook = [](QString name) {
        return [name](Profile&, QWidget&) {
            auto* sidebar = shownNamed<CloudSidebar>("test.cloudSidebar");
            ASSERT_TRUE(sidebar);
            sidebar->headerOf(CloudSection::note)->addButton()->click();
            ASSERT_TRUE(chooseInMenu("New folder"));
            // The field is waited for because it comes up only after the menu choice.
            auto* field = waitShown<QLineEdit>("cloud.folder.name");
            ASSERT_TRUE(field);
            field->setText(name);
            QTest::keyClick(field, Qt::Key_Return);
        };
    };
    out.push_back({
        .kind = "notebook",
        .keep = [](Profile& p) { run(p.state->noteFolders().create({}, "kept")); },
        .act =
            [newNotebook](Profile& p, QWidget& w) {
                auto* sidebar = new CloudSidebar(*p.state, {}, false, &w);
                // newNotebook looks the sidebar up by this name, so it must be set and the sidebar
                // shown before newNotebook runs below.
                sidebar->setObjectName("test.cloudSidebar");
                sidebar->setGeometry(0, 0, CloudSidebar::kWidth, w.height());
                sidebar->show();
                newNotebook("runbooks")(p, w);
            },
        .retry = newNotebook("runbooks"),
        .shownAsSaved =
            [](Profile& p) {
                // Either sign is enough to fail: the folder in the store's list, or a visible row
                // for it. The row's object name ends in the folder name, so "runbooks" here must
                // match the name given to newNotebook.
                return p.state->noteFolders().folders().contains("runbooks")
                    || shownNamed<CloudRow>("cloud.note.folder-runbooks");
            },
        .keptOnly
        = [](Profile& p) { return p.state->noteFolders().folders() == QStringList {"kept"}; },
    });
    // Takes the session rather than the profile, so callers pass forwardsOfKept(p). Rules are told
    // apart by id, which is why keep sets one explicitly.
    const auto forwardIds = [](ForwardSession& s) {
        return namesOf(s.rules(), [](const ForwardRule& r) { return r.id; });
    };
    out.push_back({
        .kind = "forward",
        .keep =
            [](Profile& p) {
                savedServer(p, "kept");
                ForwardRule r;
                r.id = "kept";
                r.localPort = 8080;
                r.targetHost = "127.0.0.1";
                r.targetPort = 80;
                run(forwardsOfKept(p).save(r));
            },
        .act = addForwardInEditor,
        .retry = pressAgain("forward.save"),
        .said = [](Profile&, QWidget&) { return labelText("forward.saveError"); },
        .shownAsSaved
        = [forwardIds](
              Profile& p) { return forwardIds(forwardsOfKept(p)) != QStringList {"kept"}; },
        .field = "forward.localPort",
        .typed = "15432",
        .keptOnly
        = [forwardIds](
              Profile& p) { return forwardIds(forwardsOfKept(p)) == QStringList {"kept"}; },
    });
    // The retention of the activity log: kept at the first choice, then the second is pressed.
    const auto choices = [] { return CoreBackend::instance().activityRetentionChoices(); };
    // Parts count from zero, so 1 is the second choice. As keep stores choices()[0], the press
    // asks for a real change.
    const auto pressSecondChoice = [](Profile&, QWidget&) {
        auto* control = waitShown<AppSegmented>("activity.retention");
        ASSERT_TRUE(control);
        control->pressAccessiblePart(1);
    };
    out.push_back({
        .kind = "setting",
        .keep
        = [choices](
              Profile&) { run(api::activity::setActivityRetentionDays(uint32_t(choices()[0]))); },
        .act =
            [pressSecondChoice](Profile& p, QWidget& w) {
                // The widget is created in act, after keep has stored the first choice, so the
                // value it starts from is the kept one.
                auto* settings = new ActivitySettings(&w);
                settings->setObjectName("test.activitySettings");
                settings->resize(700, 400);
                settings->show();
                pressSecondChoice(p, w);
            },
        .retry = pressSecondChoice,
        .shownAsSaved =
            [choices](Profile&) {
                auto* settings = shownNamed<ActivitySettings>("test.activitySettings");
                // Reads what the widget shows, while keptOnly asks the API for the stored value.
                // After a refused press the widget must be back on choices()[0]; a missing widget
                // fails the check.
                return !settings || settings->retentionDays() != choices()[0];
            },
        .keptOnly =
            [choices](Profile&) {
                return run(api::activity::activityRetentionDays()) == uint32_t(choices()[0]);
            },
    });
    // Asks the API for the settings on each call, whereas shownAsSaved reads the copy held by the
    // state. The two checks thus cover both places.
    const auto allowlist = [] { return run(api::ai::getAiSettings()).allowlist; };
    // Return in the input commits the entry, so act and retry are the same steps. The text must
    // stay equal to the typed value of the case below.
    const auto addToAllowlist = [](Profile&, QWidget&) {
        auto* input = waitShown<QLineEdit>("ai.allowInput");
        ASSERT_TRUE(input);
        input->setFocus();
        input->setText("docker ps");
        QTest::keyClick(input, Qt::Key_Return);
    };
    out.push_back({
        .kind = "AI settings",
        .keep =
            [](Profile& p) {
                run(p.state->updateAiSettings(protocol::AiExecMode::allowlist, {{"uptime"}}));
            },
        .act =
            [addToAllowlist](Profile& p, QWidget& w) {
                auto* section = new AiSettingsSection(
                    *p.state, [] {}, [] {}, &w);
                section->setObjectName("test.aiSettings");
                section->setGeometry(w.rect());
                section->show();
                // The entry is made only once the section reports its providers loaded; if that
                // doesn't happen within the limit, the assertion ends the step before anything is
                // typed.
                ASSERT_TRUE(spinUntil([&] { return section->providersLoaded(); }, 20000));
                addToAllowlist(p, w);
            },
        .retry = addToAllowlist,
        .said =
            [](Profile&, QWidget&) {
                auto* section = shownNamed<AiSettingsSection>("test.aiSettings");
                // A section without an error and a section that isn't there both give an empty
                // text, so neither can pass for a message to the user.
                return section ? section->applyError().value_or(QString()) : QString();
            },
        .shownAsSaved =
            [](Profile& p) {
                // The whole list is compared, so "uptime" followed by "docker ps" counts as shown
                // as saved.
                return p.state->aiSettings()->allowlist != std::vector<std::string> {"uptime"};
            },
        .field = "ai.allowInput",
        .typed = "docker ps",
        .keptOnly
        = [allowlist](Profile&) { return allowlist() == std::vector<std::string> {"uptime"}; },
    });
    // The MCP server: its port kept, then the user turns it on.
    const auto turnOn = [](Profile&, QWidget&) {
        // Turning the server on takes two steps, the switch and then the confirm button. Retry
        // clicks the same switch to turn it on again, so it relies on the switch having gone back
        // to off after the refusal.
        auto* enabled = waitShown<AppSwitch>("mcp.enabled");
        ASSERT_TRUE(enabled);
        enabled->click();
        clickNamed("mcp.enableConfirm");
    };
    out.push_back({
        .kind = "MCP settings",
        .keep = [](Profile& p) { run(p.state->mcp().setPort(47123)); },
        .act =
            [turnOn](Profile& p, QWidget& w) {
                McpSettingsSection::Inputs inputs;
                inputs.controller = &p.state->mcp();
                auto* section = new McpSettingsSection(inputs, &w);
                section->setGeometry(w.rect());
                section->show();
                turnOn(p, w);
            },
        .retry = turnOn,
        .shownAsSaved =
            [](Profile& p) {
                // Four things each count as shown as saved: the controller says enabled, the
                // server is running, the switch is missing, or the switch still stands at on.
                auto* enabled = shownNamed<AppSwitch>("mcp.enabled");
                return p.state->mcp().enabled() || p.state->mcp().running() || !enabled
                    || enabled->value();
            },
        .keptOnly
        = [](Profile& p) { return !p.state->mcp().enabled() && p.state->mcp().port() == 47123; },
    });
    // Reads the tokens through the API, while shownAsSaved reads the controller's own list. A
    // token that appears in only one of them is still caught.
    const auto tokenNames = [] {
        return namesOf(run(api::mcp::mcpTokens()),
            [](const protocol::McpTokenInfo& t) { return QString::fromStdString(t.name); });
    };
    out.push_back({
        .kind = "token",
        .keep =
            [](Profile& p) {
                protocol::McpTokenInput in;
                in.name = "kept";
                // The token covers all servers, so this case saves no server beforehand.
                in.allServers = true;
                run(p.state->mcp().createToken(in));
            },
        .act = addTokenInEditor,
        .retry = pressAgain("mcp.editor.save"),
        .said = [](Profile&, QWidget&) { return labelText("mcp.editor.error"); },
        .shownAsSaved =
            [](Profile& p) {
                return namesOf(p.state->mcp().tokens(), [](const protocol::McpTokenInfo& t) {
                    return QString::fromStdString(t.name);
                }) != QStringList {"kept"};
            },
        .field = "mcp.editor.name",
        .typed = "new",
        .keptOnly = [tokenNames](Profile&) { return tokenNames() == QStringList {"kept"}; },
    });
    return out;
}

// One test runs the whole table, so a new kind of save is covered by adding an entry to cases().
TEST_F(UnwritableProfile, EverySaveSaysSoShowsNothingAsSavedAndLosesNothing)
{
    checkEach(cases());
}

} // namespace
} // namespace tarnwick::test
