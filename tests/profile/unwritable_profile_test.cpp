// Every kind of thing a user saves, on a profile whose folder and database files were made
// immutable while it was open (as a file system remounted read-only after an error leaves
// them): the save says in the user's words that the profile can't be written, nothing is shown
// as saved that isn't, and once the profile is opened again what was saved before is still
// there and the refused save is not.
#include "backend_fixture.h"

#include "activity/activity_settings.h"
#include "ai/ai_settings_section.h"
#include "backend/core_backend.h"
#include "backend/core_settings_store.h"
#include "cloud/cloud_sidebar.h"
#include "cloud/cloud_sidebar_rows.h"
#include "credentials/credential_dialog.h"
#include "forward/forward_session.h"
#include "forward/forwards_pane.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_settings_section.h"
#include "mcp/mcp_token_editor.h"
#include "notes/note_page.h"
#include "notes/note_services.h"
#include "notes/note_store.h"
#include "servers/server_actions.h"
#include "settings/settings_page.h"
#include "snippets/snippet_dialogs.h"
#include "snippets/snippet_store.h"
#include "state/credential_store.h"
#include "state/folder_tree.h"
#include "state/session_registry.h"
#include "support/immutable_file.h"
#include "support/toast_text.h"
#include "sync/sync_controller.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"
#include "widgets/toast_host.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <functional>

namespace tarnwick::test {
namespace {

namespace api = bindings::api;

const QString kCannotWrite
    = QStringLiteral("This profile can't be written to, so this wasn't saved.");

// The widget named `name` that is shown in any window, or null.
template <class T = QWidget> T* shownNamed(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible())
            return t;
    return nullptr;
}

QString labelText(const QString& name)
{
    auto* label = shownNamed<QLabel>(name);
    return label ? label->text() : QString();
}

// Chooses the entry of the menu that is open now.
bool chooseInMenu(const QString& entry)
{
    AppMenuPopup* menu = nullptr;
    spinUntil([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* popup = qobject_cast<AppMenuPopup*>(w); popup && popup->isVisible())
                menu = popup;
        return menu != nullptr;
    });
    if (!menu)
        return false;
    const QList<QWidget*>& entries = menu->entryWidgets();
    for (int i = 0; i < entries.size(); ++i)
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(entries[i]);
            a && a->text(QAccessible::Name) == entry) {
            menu->choose(i);
            return true;
        }
    return false;
}

// Keeps a started flow running to its end whatever the test does meanwhile.
template <class T> QCoro::Task<void> keepRunning(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// One profile over the real backend in a folder of its own: its settings through the write
// queue the program uses, a theme controller over them, and its state.
class Profile {
public:
    Profile(const QString& folder, std::shared_ptr<MemoryLocation> keychain)
        : m_folder(folder)
        , m_keychain(std::move(keychain))
    {
        QDir().mkpath(folder);
    }
    ~Profile()
    {
        unlock();
        close();
    }

    void open()
    {
        run(openBackendStorage(database(), m_folder + "-files"));
        settings = std::make_shared<SettingsWriteQueue>(std::make_shared<CoreSettingsStore>());
        themes = std::make_unique<ThemeController>(settings);
        run(themes->load());
        AppState::Services services;
        services.settings = settings;
        services.secretStore = std::make_shared<KeychainSecretStore>(m_keychain, nullptr);
        state = std::make_unique<ProfileState>(AppInfo {"1.0", "Linux", "x86_64"}, "test-box",
            nullptr, nullptr, SecretKeys::vaultKeyFor(std::nullopt), std::move(services));
        state->setAutoProbe(false);
        run(state->init());
        run(state->mcp().load());
    }

    void close()
    {
        if (!state)
            return;
        state->dispose();
        run(settings->close());
        state.reset();
        themes.reset();
        settings.reset();
    }

    // The folder and the database files can no longer be written; false where files cannot be
    // made immutable (no CAP_LINUX_IMMUTABLE, or a file system without the flag).
    bool lock()
    {
        for (const QString& path : lockedPaths()) {
            const int error = setImmutable(path.toStdString(), true);
            if (error == ENOENT)
                continue;
            if (error)
                return false;
            m_locked.append(path);
        }
        return true;
    }

    void unlock()
    {
        for (const QString& path : m_locked)
            setImmutable(path.toStdString(), false);
        m_locked.clear();
    }

    [[nodiscard]] QString database() const { return m_folder + "/tarnwick.db"; }

    std::shared_ptr<SettingsWriteQueue> settings;
    std::unique_ptr<ThemeController> themes;
    std::unique_ptr<ProfileState> state;

private:
    [[nodiscard]] QStringList lockedPaths() const
    {
        return {database(), database() + "-wal", database() + "-shm", m_folder};
    }

    QString m_folder;
    std::shared_ptr<MemoryLocation> m_keychain;
    QStringList m_locked;
};

protocol::Server savedServer(Profile& p, const std::string& name)
{
    protocol::Server s;
    s.name = name;
    s.host = name + ".example";
    s.port = 22;
    s.username = "deploy";
    s.auth = protocol::AuthMethod::password;
    const protocol::Server saved = run(api::servers::saveServer(s, protocol::Credentials {}));
    run(p.state->load());
    return saved;
}

template <class T, class Name> QStringList namesOf(const std::vector<T>& items, Name name)
{
    QStringList out;
    for (const T& item : items)
        out << name(item);
    out.sort();
    return out;
}

QStringList serverNames(const Profile& p)
{
    return namesOf(
        p.state->servers(), [](const auto& s) { return QString::fromStdString(s.name); });
}

ForwardSession& forwardsOfKept(Profile& p)
{
    const protocol::Server* server = p.state->servers().empty() ? nullptr : &p.state->servers()[0];
    EXPECT_NE(server, nullptr);
    ForwardSession& session = p.state->sessions().forwardsFor(*server);
    run(session.load());
    return session;
}

// One kind of thing a user saves.
struct Case {
    const char* kind;
    // Saves one of it while the profile can be written.
    std::function<void(Profile&)> keep;
    // The user's save of a new one (or a change), on the window shown.
    std::function<void(Profile&, QWidget& window)> act;
    // What the screen says where the user acted.
    std::function<QString(Profile&, QWidget& window)> said;
    // Whether anything shows the refused save as if it were kept.
    std::function<bool(Profile&)> shownAsSaved;
    // The field of a dialog that must still hold what was typed, and that text; none when the
    // save was not made in a dialog.
    QString field = {};
    QString typed = {};
    // After opening the profile again: only what was kept is there.
    std::function<bool(Profile&)> keptOnly;
};

std::vector<Case> cases()
{
    std::vector<Case> out;
    out.push_back({
        "server",
        [](Profile& p) { savedServer(p, "kept"); },
        [](Profile& p, QWidget& w) {
            keepRunning(editServer(&w, *p.state, std::nullopt));
            ASSERT_TRUE(spinUntil([] { return shownNamed<QLineEdit>("server.host"); }));
            shownNamed<QLineEdit>("server.host")->setText("new.example");
            shownNamed<QLineEdit>("server.username")->setText("root");
            QTest::mouseClick(shownNamed<QAbstractButton>("server.save"), Qt::LeftButton);
        },
        [](Profile&, QWidget&) { return labelText("server.saveError"); },
        [](Profile& p) { return serverNames(p) != QStringList {"kept"}; },
        "server.host",
        "new.example",
        [](Profile& p) { return serverNames(p) == QStringList {"kept"}; },
    });
    out.push_back({
        "credential",
        [](Profile& p) {
            protocol::SavedCredential c;
            c.name = "kept";
            c.kind = protocol::CredentialKind::password;
            c.username = "root";
            c.place = protocol::CredentialPlace::local;
            protocol::CredentialSecrets secrets;
            secrets.password = "secret";
            run(p.state->credentials().save(c, secrets));
        },
        [](Profile& p, QWidget& w) {
            keepRunning(showCredentialDialog(&w, *p.state));
            ASSERT_TRUE(spinUntil([] { return shownNamed<QLineEdit>("credential.name"); }));
            shownNamed<QLineEdit>("credential.name")->setText("new");
            shownNamed<QLineEdit>("credential.username")->setText("admin");
            shownNamed<QLineEdit>("credential.password")->setText("pw");
            QTest::mouseClick(shownNamed<QAbstractButton>("credential.save"), Qt::LeftButton);
        },
        [](Profile&, QWidget&) { return labelText("credential.saveError"); },
        [](Profile& p) {
            return namesOf(p.state->credentials().credentials(), [](const auto& c) {
                return QString::fromStdString(c.name);
            }) != QStringList {"kept"};
        },
        "credential.name",
        "new",
        [](Profile& p) {
            return namesOf(p.state->credentials().credentials(), [](const auto& c) {
                return QString::fromStdString(c.name);
            }) == QStringList {"kept"};
        },
    });
    const auto scriptNames = [](Profile& p) {
        return namesOf(p.state->snippets().items(), [](const Snippet& s) { return s.name; });
    };
    out.push_back({
        "script",
        [](Profile& p) { run(p.state->snippets().add({.command = "uptime", .name = "kept"})); },
        [](Profile& p, QWidget& w) {
            keepRunning(showNewSnippetDialog(&w, &p.state->snippets()));
            ASSERT_TRUE(spinUntil([] { return shownNamed<QLineEdit>("snippet.name"); }));
            shownNamed<QLineEdit>("snippet.name")->setText("new");
            shownNamed<QPlainTextEdit>("snippet.command")->setPlainText("df -h");
            QTest::mouseClick(shownNamed<QAbstractButton>("snippet.save"), Qt::LeftButton);
        },
        [](Profile&, QWidget&) { return labelText("snippet.saveError"); },
        [scriptNames](Profile& p) { return scriptNames(p) != QStringList {"kept"}; },
        "snippet.name",
        "new",
        [scriptNames](Profile& p) { return scriptNames(p) == QStringList {"kept"}; },
    });
    const auto keptNote = [](Profile& p) -> std::optional<Note> {
        for (const Note& n : p.state->notes().items())
            if (n.title == "kept")
                return n;
        return std::nullopt;
    };
    out.push_back({
        "note",
        [](Profile& p) { run(p.state->notes().add({}, "kept", "first line")); },
        [keptNote](Profile& p, QWidget& w) {
            const auto note = keptNote(p);
            ASSERT_TRUE(note);
            NoteServices services;
            services.notes = &p.state->notes();
            services.sync = &p.state->sync();
            auto* page = new NotePage(
                services, note->id, [] {}, &w);
            page->setObjectName("test.notePage");
            page->setGeometry(w.rect());
            page->show();
            page->showMode(NoteMode::edit);
            page->editor()->moveCursor(QTextCursor::End);
            QTest::keyClicks(page->editor(), " and more");
            page->flush();
        },
        [](Profile&, QWidget& w) { return toastText(&w); },
        [](Profile&) {
            auto* page = shownNamed<NotePage>("test.notePage");
            return !page || page->statusText() != "Not saved";
        },
        {},
        {},
        [keptNote](Profile& p) {
            const auto note = keptNote(p);
            return note && note->body == "first line" && p.state->notes().items().size() == 1;
        },
    });
    out.push_back({
        "notebook",
        [](Profile& p) { run(p.state->noteFolders().create({}, "kept")); },
        [](Profile& p, QWidget& w) {
            auto* sidebar = new CloudSidebar(*p.state, {}, false, &w);
            sidebar->setGeometry(0, 0, CloudSidebar::kWidth, w.height());
            sidebar->show();
            sidebar->headerOf(CloudSection::note)->addButton()->click();
            ASSERT_TRUE(chooseInMenu("New folder"));
            QLineEdit* name = nullptr;
            ASSERT_TRUE(
                spinUntil([&] { return (name = shownNamed<QLineEdit>("cloud.folder.name")); }));
            name->setText("runbooks");
            QTest::keyClick(name, Qt::Key_Return);
        },
        [](Profile&, QWidget& w) { return toastText(&w); },
        [](Profile& p) {
            return p.state->noteFolders().folders().contains("runbooks")
                || shownNamed<CloudRow>("cloud.note.folder-runbooks");
        },
        {},
        {},
        [](Profile& p) { return p.state->noteFolders().folders() == QStringList {"kept"}; },
    });
    const auto forwardIds = [](ForwardSession& s) {
        return namesOf(s.rules(), [](const ForwardRule& r) { return r.id; });
    };
    out.push_back({
        "forward",
        [](Profile& p) {
            savedServer(p, "kept");
            ForwardRule r;
            r.id = "kept";
            r.localPort = 8080;
            r.targetHost = "127.0.0.1";
            r.targetPort = 80;
            run(forwardsOfKept(p).save(r));
        },
        [](Profile& p, QWidget& w) {
            auto* pane = new ForwardsPane(&forwardsOfKept(p), &w);
            pane->setGeometry(w.rect());
            pane->show();
            pane->edit(std::nullopt);
            ASSERT_TRUE(spinUntil([] { return shownNamed<QLineEdit>("forward.localPort"); }));
            shownNamed<QLineEdit>("forward.localPort")->setText("15432");
            shownNamed<QLineEdit>("forward.targetPort")->setText("5432");
            QTest::mouseClick(shownNamed<QAbstractButton>("forward.save"), Qt::LeftButton);
        },
        [](Profile&, QWidget&) { return labelText("forward.saveError"); },
        [forwardIds](Profile& p) { return forwardIds(forwardsOfKept(p)) != QStringList {"kept"}; },
        "forward.localPort",
        "15432",
        [forwardIds](Profile& p) { return forwardIds(forwardsOfKept(p)) == QStringList {"kept"}; },
    });
    // The retention of the activity log: kept at the first choice, then the second is pressed.
    const auto choices = [] { return CoreBackend::instance().activityRetentionChoices(); };
    out.push_back({
        "setting",
        [choices](
            Profile&) { run(api::activity::setActivityRetentionDays(uint32_t(choices()[0]))); },
        [](Profile&, QWidget& w) {
            auto* settings = new ActivitySettings(&w);
            settings->setObjectName("test.activitySettings");
            settings->resize(700, 400);
            settings->show();
            AppSegmented* control = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                return (control = settings->findChild<AppSegmented*>("activity.retention"));
            }));
            control->pressAccessiblePart(1);
        },
        [](Profile&, QWidget& w) { return toastText(&w); },
        [choices](Profile&) {
            auto* settings = shownNamed<ActivitySettings>("test.activitySettings");
            return !settings || settings->retentionDays() != choices()[0];
        },
        {},
        {},
        [choices](Profile&) {
            return run(api::activity::activityRetentionDays()) == uint32_t(choices()[0]);
        },
    });
    out.push_back({
        "theme",
        [](Profile& p) { run(p.themes->setMode(AppearanceMode::light)); },
        [](Profile& p, QWidget& w) {
            auto* page = new SettingsPage(nullptr, *p.themes, SettingsCategory::appearance, &w);
            page->setGeometry(w.rect());
            page->show();
            QWidget* dark = nullptr;
            ASSERT_TRUE(spinUntil([&] { return (dark = shownNamed("settings.mode.dark")); }));
            QTest::mouseClick(dark, Qt::LeftButton);
        },
        [](Profile&, QWidget&) { return labelText("settings.status"); },
        [](Profile& p) { return p.themes->mode() != AppearanceMode::light; },
        {},
        {},
        [](Profile& p) { return p.themes->mode() == AppearanceMode::light; },
    });
    const auto allowlist = [] { return run(api::ai::getAiSettings()).allowlist; };
    out.push_back({
        "AI settings",
        [](Profile& p) {
            run(p.state->updateAiSettings(protocol::AiExecMode::allowlist, {{"uptime"}}));
        },
        [](Profile& p, QWidget& w) {
            auto* section = new AiSettingsSection(
                *p.state, [] {}, [] {}, &w);
            section->setObjectName("test.aiSettings");
            section->setGeometry(w.rect());
            section->show();
            ASSERT_TRUE(spinUntil([&] { return section->providersLoaded(); }, 20000));
            QLineEdit* input = nullptr;
            ASSERT_TRUE(
                spinUntil([&] { return (input = shownNamed<QLineEdit>("ai.allowInput")); }));
            input->setFocus();
            input->setText("docker ps");
            QTest::keyClick(input, Qt::Key_Return);
        },
        [](Profile&, QWidget&) {
            auto* section = shownNamed<AiSettingsSection>("test.aiSettings");
            return section ? section->applyError().value_or(QString()) : QString();
        },
        [](Profile& p) {
            return p.state->aiSettings()->allowlist != std::vector<std::string> {"uptime"};
        },
        "ai.allowInput",
        "docker ps",
        [allowlist](Profile&) { return allowlist() == std::vector<std::string> {"uptime"}; },
    });
    // The MCP server: its port kept, then the user turns it on.
    out.push_back({
        "MCP settings",
        [](Profile& p) { run(p.state->mcp().setPort(47123)); },
        [](Profile& p, QWidget& w) {
            McpSettingsSection::Inputs inputs;
            inputs.controller = &p.state->mcp();
            auto* section = new McpSettingsSection(inputs, &w);
            section->setGeometry(w.rect());
            section->show();
            AppSwitch* enabled = nullptr;
            ASSERT_TRUE(
                spinUntil([&] { return (enabled = shownNamed<AppSwitch>("mcp.enabled")); }));
            enabled->click();
            QAbstractButton* confirm = nullptr;
            ASSERT_TRUE(spinUntil(
                [&] { return (confirm = shownNamed<QAbstractButton>("mcp.enableConfirm")); }));
            QTest::mouseClick(confirm, Qt::LeftButton);
        },
        [](Profile&, QWidget& w) { return toastText(&w); },
        [](Profile& p) {
            auto* enabled = shownNamed<AppSwitch>("mcp.enabled");
            return p.state->mcp().enabled() || p.state->mcp().running() || !enabled
                || enabled->value();
        },
        {},
        {},
        [](Profile& p) { return !p.state->mcp().enabled() && p.state->mcp().port() == 47123; },
    });
    const auto tokenNames = [] {
        return namesOf(run(api::mcp::mcpTokens()),
            [](const protocol::McpTokenInfo& t) { return QString::fromStdString(t.name); });
    };
    out.push_back({
        "token",
        [](Profile& p) {
            protocol::McpTokenInput in;
            in.name = "kept";
            in.allServers = true;
            run(p.state->mcp().createToken(in));
        },
        [](Profile& p, QWidget& w) {
            auto created = std::make_shared<std::optional<protocol::McpTokenCreated>>();
            openMcpTokenEditor(&w, &p.state->mcp(), {}, std::nullopt, created);
            ASSERT_TRUE(spinUntil([] { return shownNamed<QLineEdit>("mcp.editor.name"); }));
            shownNamed<QLineEdit>("mcp.editor.name")->setText("new");
            shownNamed<AppSegmented>("mcp.editor.scope")->pressAccessiblePart(0); // All
            QTest::mouseClick(shownNamed<QAbstractButton>("mcp.editor.save"), Qt::LeftButton);
        },
        [](Profile&, QWidget&) { return labelText("mcp.editor.error"); },
        [](Profile& p) {
            return namesOf(p.state->mcp().tokens(), [](const protocol::McpTokenInfo& t) {
                return QString::fromStdString(t.name);
            }) != QStringList {"kept"};
        },
        "mcp.editor.name",
        "new",
        [tokenNames](Profile&) { return tokenNames() == QStringList {"kept"}; },
    });
    return out;
}

class UnwritableProfile : public testing::Test {
protected:
    static void SetUpTestSuite() { initBackend(); }
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        ASSERT_TRUE(tmp.isValid());
    }

    QTemporaryDir tmp;
    std::shared_ptr<MemoryLocation> keychain = std::make_shared<MemoryLocation>();
};

TEST_F(UnwritableProfile, EverySaveSaysSoShowsNothingAsSavedAndLosesNothing)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.kind);
        Profile profile(tmp.path() + "/" + QString::fromUtf8(c.kind).replace(' ', '-'), keychain);
        profile.open();
        c.keep(profile);
        if (!profile.lock())
            GTEST_SKIP() << "Files cannot be made immutable here, so an unwritable profile "
                            "cannot be tried";
        {
            QWidget window;
            window.resize(1000, 800);
            window.show();
            c.act(profile, window);
            if (testing::Test::HasFatalFailure())
                return;
            EXPECT_TRUE(spinUntil([&] { return c.said(profile, window) == kCannotWrite; }))
                << c.said(profile, window).toStdString();
            // Whatever is still on its way has landed or failed by now.
            run(profile.settings->drain());
            test::settle();
            EXPECT_FALSE(c.shownAsSaved(profile));
            if (!c.field.isEmpty()) {
                auto* field = shownNamed<QLineEdit>(c.field);
                EXPECT_NE(field, nullptr) << "the dialog stays open";
                if (field) {
                    EXPECT_EQ(field->text(), c.typed);
                }
            }
            for (auto* dialog : window.findChildren<QDialog*>())
                dialog->reject();
            test::settle();
        }
        profile.close();
        profile.unlock();
        profile.open();
        EXPECT_TRUE(c.keptOnly(profile));
    }
}

} // namespace
} // namespace tarnwick::test
