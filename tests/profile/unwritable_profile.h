// Saves made on a profile whose folder and database files were made immutable while it was open
// (as a file system remounted read-only after an error leaves them): one table per area of the
// program, each row a user's action that writes. Each refused save says in the user's words, once
// and where the user acted, that the profile can't be written; nothing is shown as saved that
// isn't; the same save made once the profile can be written again takes the message away; and,
// where a row says so, once the profile is opened again what was saved before is still there and
// the refused save is not. A view choice instead takes effect and stays, and only the failure
// of its storing is told, once (`ViewChoice`).
#pragma once

#include "backend_fixture.h"

#include "backend/core_settings_store.h"
#include "credentials/credential_dialog.h"
#include "forward/forward_session.h"
#include "forward/forwards_pane.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_token_editor.h"
#include "servers/server_actions.h"
#include "snippets/snippet_dialogs.h"
#include "state/credential_store.h"
#include "state/run_reporting.h"
#include "state/session_registry.h"
#include "support/immutable_file.h"
#include "support/toast_text.h"
#include "widgets/app_menu.h"
#include "widgets/app_segmented.h"
#include "widgets/toast_host.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <cerrno>
#include <functional>

namespace tarnwick::test {

inline const QString kCannotWrite
    = QStringLiteral("This profile can't be written to, so this wasn't saved.");

// The widget named `name` that is shown in any window, or null.
template <class T = QWidget> T* shownNamed(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->objectName() == name && t->isVisible())
            return t;
    return nullptr;
}

// The widget named `name` once it shows, or null after the usual wait.
template <class T = QWidget> T* waitShown(const QString& name)
{
    T* found = nullptr;
    spinUntil([&] { return (found = shownNamed<T>(name)) != nullptr; });
    return found;
}

inline QString labelText(const QString& name)
{
    auto* label = shownNamed<QLabel>(name);
    return label ? label->text() : QString();
}

// Clicks the control named `name` as a hand does, once it shows.
inline void clickNamed(const QString& name)
{
    QWidget* target = waitShown(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
}

// The menu that is open now, once one shows; null after the usual wait.
inline AppMenuPopup* shownMenu()
{
    AppMenuPopup* menu = nullptr;
    spinUntil([&] {
        for (QWidget* w : QApplication::allWidgets())
            if (auto* popup = qobject_cast<AppMenuPopup*>(w); popup && popup->isVisible())
                menu = popup;
        return menu != nullptr;
    });
    return menu;
}

// Chooses the first entry of the menu open now that `wanted` takes; false when none does.
inline bool chooseInMenuWhere(const std::function<bool(QWidget*)>& wanted)
{
    AppMenuPopup* menu = shownMenu();
    if (!menu)
        return false;
    const QList<QWidget*>& entries = menu->entryWidgets();
    for (int i = 0; i < entries.size(); ++i)
        if (wanted(entries[i])) {
            menu->choose(i);
            return true;
        }
    return false;
}

// Chooses the entry of the menu that is open now.
inline bool chooseInMenu(const QString& entry)
{
    return chooseInMenuWhere([&](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        return a && a->text(QAccessible::Name) == entry;
    });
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
        run(openBackendStorage(database(), files()));
        settings = std::make_shared<SettingsWriteQueue>(std::make_shared<CoreSettingsStore>());
        themes = std::make_unique<ThemeController>(settings);
        run(themes->load());
        AppState::Services services;
        services.settings = settings;
        services.secretStore = std::make_shared<KeychainSecretStore>(m_keychain, nullptr);
        services.pickers.pickFiles = [this]() -> QCoro::Task<QStringList> {
            const QStringList files = picked;
            co_return files;
        };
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
    // made immutable (no CAP_LINUX_IMMUTABLE, or a file system without the flag). With `refuse`
    // set, that is what keeps the profile from being written instead (a full disk).
    bool lock()
    {
        if (refuse)
            return refuse();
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
        if (allow)
            allow();
        for (const QString& path : m_locked)
            setImmutable(path.toStdString(), false);
        m_locked.clear();
    }

    [[nodiscard]] QString database() const { return m_folder + "/tarnwick.db"; }
    // The station's content, beside the profile's folder.
    [[nodiscard]] QString files() const { return m_folder + "-files"; }
    [[nodiscard]] const QString& folder() const { return m_folder; }

    std::shared_ptr<SettingsWriteQueue> settings;
    std::unique_ptr<ThemeController> themes;
    std::unique_ptr<ProfileState> state;
    // What the file chooser answers.
    QStringList picked;
    // Another way to keep the profile from being written, and to let it be written again.
    std::function<bool()> refuse;
    std::function<void()> allow;

private:
    [[nodiscard]] QStringList lockedPaths() const
    {
        return {database(), database() + "-wal", database() + "-shm", m_folder};
    }

    QString m_folder;
    std::shared_ptr<MemoryLocation> m_keychain;
    QStringList m_locked;
};

inline protocol::Server savedServer(Profile& p, const std::string& name)
{
    protocol::Server s;
    s.name = name;
    s.host = name + ".example";
    s.port = 22;
    s.username = "deploy";
    s.auth = protocol::AuthMethod::password;
    const protocol::Server saved
        = run(bindings::api::servers::saveServer(s, protocol::Credentials {}));
    run(p.state->load());
    return saved;
}

// Adds a server in the server editor opened on `window`: host "new.example", user "root", Save.
inline void addServerInEditor(Profile& p, QWidget& window)
{
    keepRunning(editServer(&window, *p.state, std::nullopt));
    ASSERT_TRUE(waitShown<QLineEdit>("server.host"));
    shownNamed<QLineEdit>("server.host")->setText("new.example");
    shownNamed<QLineEdit>("server.username")->setText("root");
    clickNamed("server.save");
}

// Adds a credential "new" with a password in the credential editor opened on `window`, Save.
inline void addCredentialInEditor(Profile& p, QWidget& window)
{
    keepRunning(showCredentialDialog(&window, *p.state));
    ASSERT_TRUE(waitShown<QLineEdit>("credential.name"));
    shownNamed<QLineEdit>("credential.name")->setText("new");
    shownNamed<QLineEdit>("credential.username")->setText("admin");
    shownNamed<QLineEdit>("credential.password")->setText("pw");
    clickNamed("credential.save");
}

// Adds a script "new" running `df -h` in the script editor opened on `window`, Save.
inline void addScriptInEditor(Profile& p, QWidget& window)
{
    keepRunning(showNewSnippetDialog(&window, &p.state->snippets()));
    ASSERT_TRUE(waitShown<QLineEdit>("snippet.name"));
    shownNamed<QLineEdit>("snippet.name")->setText("new");
    shownNamed<QPlainTextEdit>("snippet.command")->setPlainText("df -h");
    clickNamed("snippet.save");
}

// The forwards of the first saved server, loaded.
inline ForwardSession& forwardsOfKept(Profile& p)
{
    const protocol::Server* server = p.state->servers().empty() ? nullptr : &p.state->servers()[0];
    EXPECT_NE(server, nullptr);
    ForwardSession& session = p.state->sessions().forwardsFor(*server);
    run(session.load());
    return session;
}

// Adds a forward of local port 15432 to port 5432 in the editor of the first saved server's
// forwards pane, on `window`, Save.
inline void addForwardInEditor(Profile& p, QWidget& window)
{
    auto* pane = new ForwardsPane(&forwardsOfKept(p), &window);
    pane->setGeometry(window.rect());
    pane->show();
    pane->edit(std::nullopt);
    ASSERT_TRUE(waitShown<QLineEdit>("forward.localPort"));
    shownNamed<QLineEdit>("forward.localPort")->setText("15432");
    shownNamed<QLineEdit>("forward.targetPort")->setText("5432");
    clickNamed("forward.save");
}

// Adds an MCP token "new" for every server in the token editor opened on `window`, Save.
inline void addTokenInEditor(Profile& p, QWidget& window)
{
    auto created = std::make_shared<std::optional<protocol::McpTokenCreated>>();
    openMcpTokenEditor(&window, &p.state->mcp(), {}, std::nullopt, created);
    ASSERT_TRUE(waitShown<QLineEdit>("mcp.editor.name"));
    shownNamed<QLineEdit>("mcp.editor.name")->setText("new");
    shownNamed<AppSegmented>("mcp.editor.scope")->pressAccessiblePart(0); // All
    clickNamed("mcp.editor.save");
}

// A password credential named `name`, saved while the profile can still be written.
inline void saveCredential(Profile& p, const std::string& name)
{
    protocol::SavedCredential c;
    c.name = name;
    c.kind = protocol::CredentialKind::password;
    c.username = "root";
    c.place = protocol::CredentialPlace::local;
    protocol::CredentialSecrets secrets;
    secrets.password = "secret";
    run(p.state->credentials().save(c, secrets));
}

template <class T, class Name> QStringList namesOf(const std::vector<T>& items, Name name)
{
    QStringList out;
    for (const T& item : items)
        out << name(item);
    out.sort();
    return out;
}

// One action of the user that writes.
struct Case {
    const char* kind = "";
    // Saves what the action works on while the profile can be written; none when it needs
    // nothing.
    std::function<void(Profile&)> keep = {};
    // The user's action, on the window shown.
    std::function<void(Profile&, QWidget& window)> act = {};
    // The same action made again after it was refused, on the screen it left; `act` when none.
    std::function<void(Profile&, QWidget& window)> retry = {};
    // What the screen says where the user acted; the window's short message when none.
    std::function<QString(Profile&, QWidget& window)> said = {};
    // What stands in front of the sentence, where it is told inside a message of the action.
    QString prefix = {};
    // Whether anything shows the refused save as if it were kept; not asked when none.
    std::function<bool(Profile&)> shownAsSaved = {};
    // The field of a dialog that must still hold what was typed, and that text; none when the
    // save was not made in a dialog.
    QString field = {};
    QString typed = {};
    // After opening the profile again: only what was kept is there; not asked when none.
    std::function<bool(Profile&)> keptOnly = {};
};

// How many texts on screen say that the profile can't be written.
inline int timesSaid()
{
    int n = 0;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* label = qobject_cast<QLabel*>(w);
            label && label->isVisible() && label->text().contains(kCannotWrite))
            ++n;
    return n;
}

// The fatal failures of the running test so far: a row that fails stops only itself.
inline int fatalFailures()
{
    const testing::TestResult* result
        = testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        if (result->GetTestPartResult(i).fatally_failed())
            ++n;
    return n;
}

// What `c` (a Case or a ViewChoice) reads as said.
template <class Action> QString saidBy(const Action& c, Profile& p, QWidget& window)
{
    return c.said ? c.said(p, window) : toastText(&window);
}

// The action of `c` refused on a window of its own; with `thenSucceed` the profile can then be
// written again and the action is made once more.
inline void refuse(const Case& c, Profile& p, bool thenSucceed)
{
    const QString expected = c.prefix + kCannotWrite;
    QWidget window;
    window.resize(1000, 800);
    window.show();
    const int fatal = fatalFailures();
    c.act(p, window);
    if (fatalFailures() > fatal)
        return;
    EXPECT_TRUE(spinUntil([&] { return saidBy(c, p, window) == expected; }))
        << saidBy(c, p, window).toStdString();
    // Whatever is still on its way has landed or failed by now.
    run(p.settings->drain());
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(timesSaid(), 1) << "said once, where the user acted";
    if (c.shownAsSaved) {
        EXPECT_FALSE(c.shownAsSaved(p));
    }
    if (!c.field.isEmpty()) {
        auto* field = shownNamed<QLineEdit>(c.field);
        EXPECT_NE(field, nullptr) << "the dialog stays open";
        if (field) {
            EXPECT_EQ(field->text(), c.typed);
        }
    }
    if (thenSucceed) {
        p.unlock();
        (c.retry ? c.retry : c.act)(p, window);
        if (fatalFailures() > fatal)
            return;
        EXPECT_TRUE(spinUntil([&] { return timesSaid() == 0; }))
            << "a later success takes the message away: " << saidBy(c, p, window).toStdString();
        run(p.settings->drain());
    }
    for (auto* dialog : window.findChildren<QDialog*>())
        dialog->reject();
    test::settle();
}

// A view choice of the user (which panel is open, what is masked, how the terminal looks): it
// takes effect at once and stays for the rest of the run though the profile can't store it;
// only its storing fails, and that is told once.
struct ViewChoice {
    const char* kind = "";
    // Stores what the choice starts from while the profile can be written; none for the
    // defaults.
    std::function<void(Profile&)> keep = {};
    // The user's choice, on the window shown.
    std::function<void(Profile&, QWidget& window)> act = {};
    // The choice is in force: in the state and on the screen.
    std::function<bool(Profile&)> inForce = {};
    // Once the profile is opened again, it holds what was stored before the choice.
    std::function<bool(Profile&)> storedBefore = {};
    // What the screen says where the user acted; the window's short message when none.
    std::function<QString(Profile&, QWidget& window)> said = {};
    // The field that must still hold what was typed, and that text; none when nothing is typed.
    QString field = {};
    QString typed = {};
};

// Counts the short messages a window is given that `told` accepts, whether or not they are
// still shown.
class MessagesGiven final : public QObject {
public:
    MessagesGiven(QWidget& window, std::function<bool(const QString&)> told)
        : m_told(std::move(told))
    {
        window.installEventFilter(this);
    }
    [[nodiscard]] int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            if (auto* label = qobject_cast<QLabel*>(static_cast<QChildEvent*>(event)->child());
                label && m_told(label->text()))
                ++m_count;
        return false;
    }

private:
    std::function<bool(const QString&)> m_told;
    int m_count = 0;
};

// The choice `c` made on a window of its own while every write fails: in force at once and
// after every write has failed, its failure told once (a message that `told` accepts; the
// refusal's sentence when none), and a field keeps what was typed.
inline void keepChoice(
    const ViewChoice& c, Profile& p, std::function<bool(const QString&)> told = {})
{
    if (!told)
        told = [](const QString& text) { return text == kCannotWrite; };
    QWidget window;
    window.resize(1000, 800);
    window.show();
    MessagesGiven given(window, told);
    const int fatal = fatalFailures();
    c.act(p, window);
    if (fatalFailures() > fatal)
        return;
    EXPECT_TRUE(spinUntil([&] { return c.inForce(p); })) << "the choice takes effect";
    EXPECT_TRUE(spinUntil([&] { return told(saidBy(c, p, window)); }))
        << "said: " << saidBy(c, p, window).toStdString();
    // Whatever is still on its way has failed by now.
    run(p.settings->drain());
    spinUntil([] { return false; }, 50);
    EXPECT_TRUE(c.inForce(p)) << "the choice stays though it was not stored";
    if (!c.said) {
        EXPECT_EQ(given.count(), 1) << "told once, where the user acted";
    }
    int shown = 0;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* label = qobject_cast<QLabel*>(w);
            label && label->isVisible() && told(label->text()))
            ++shown;
    EXPECT_EQ(shown, 1) << "shown once";
    if (!c.field.isEmpty()) {
        auto* field = shownNamed<QLineEdit>(c.field);
        EXPECT_NE(field, nullptr);
        if (field) {
            EXPECT_EQ(field->text(), c.typed) << "the field keeps what was typed";
        }
    }
    for (auto* dialog : window.findChildren<QDialog*>())
        dialog->reject();
    test::settle();
}

class UnwritableProfile : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The MCP service of a row that turns it on listens on a free port.
        qputenv("TARNWICK_TEST_MCP_PORT", "0");
        initBackend();
        tellRefusedWrites();
    }
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        ASSERT_TRUE(tmp.isValid());
        const QString probe = tmp.path() + "/probe";
        QFile(probe).open(QIODevice::WriteOnly);
        if (setImmutable(probe.toStdString(), true) != 0)
            GTEST_SKIP() << "Files cannot be made immutable here, so an unwritable profile "
                            "cannot be tried";
        setImmutable(probe.toStdString(), false);
    }

    // Goes over the table, each row on a profile of its own; a row that fails stops only
    // itself.
    void checkEach(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.kind);
            Profile profile(
                tmp.path() + "/" + QString::fromUtf8(c.kind).replace(' ', '-'), keychain);
            check(c, profile);
        }
    }

    // Goes over the view choices, each on a profile of its own.
    void checkEachChoice(const std::vector<ViewChoice>& choices)
    {
        for (const ViewChoice& c : choices) {
            SCOPED_TRACE(c.kind);
            Profile profile(
                tmp.path() + "/" + QString::fromUtf8(c.kind).replace(' ', '-'), keychain);
            const int fatal = fatalFailures();
            profile.open();
            if (c.keep)
                c.keep(profile);
            ASSERT_TRUE(profile.lock());
            keepChoice(c, profile);
            if (fatalFailures() > fatal)
                continue;
            profile.close();
            profile.unlock();
            profile.open();
            EXPECT_TRUE(c.storedBefore(profile)) << "nothing of the choice was stored";
        }
    }

    QTemporaryDir tmp;
    std::shared_ptr<MemoryLocation> keychain = std::make_shared<MemoryLocation>();

private:
    void check(const Case& c, Profile& profile)
    {
        const int fatal = fatalFailures();
        profile.open();
        if (c.keep)
            c.keep(profile);
        ASSERT_TRUE(profile.lock());
        refuse(c, profile, !c.keptOnly);
        if (fatalFailures() > fatal || !c.keptOnly)
            return;
        profile.close();
        profile.unlock();
        profile.open();
        EXPECT_TRUE(c.keptOnly(profile));
        ASSERT_TRUE(profile.lock());
        refuse(c, profile, true);
    }
};

} // namespace tarnwick::test
