// The credentials page over a real profile database: counts, filters, empty states, and a
// deletion the backend refuses is reported instead of passing silently.
#include "credentials/credential_dialog.h"
#include "credentials/credential_picker.h"
#include "state/credential_store.h"
#include "credentials/credentials_page.h"
#include "credentials/missing_credential_dialog.h"
#include "credentials/private_key_file.h"
#include "servers/sidebar.h"
#include "widgets/app_tag.h"
#include "sync/sync_controller.h"
#include "l10n/localization.h"
#include "shell/app_shell.h"
#include "widgets/app_menu_popup.h"
#include "support/shell_fixture.h"
#include "widgets/app_segmented.h"
#include "widgets/radio_options.h"
#include "servers/server_dialog.h"
#include "settings/terminal_font_section.h"
#include "support/painted_text.h"
#include "theme/app_theme_spec.h"
#include "theme/theme_data.h"
#include "support/run_task.h"
#include "widgets/kit_theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::protocol;

namespace {

class CredentialsPageTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        m_window.resize(1000, 700);
        m_page = new CredentialsPage(*m_fixture.state, &m_window);
        m_page->resize(1000, 700);
        m_window.show();
    }

    SavedCredential add(
        const char* name, CredentialKind kind, CredentialPlace place, const char* user = "")
    {
        SavedCredential c;
        c.name = name;
        c.kind = kind;
        c.place = place;
        c.username = user;
        return test::run(m_fixture.state->credentials().save(
            c, {std::string("pw"), std::nullopt, std::nullopt}));
    }

    QString label(const char* name)
    {
        return m_window.findChild<QLabel*>(QString::fromLatin1(name))->text();
    }

    bool showsText(const QString& text)
    {
        test::settle();
        for (auto* l : m_window.findChildren<QLabel*>())
            if (l->isVisible() && l->text().contains(text))
                return true;
        return false;
    }

    test::ShellFixture m_fixture;
    QWidget m_window;
    CredentialsPage* m_page = nullptr;
};

TEST_F(CredentialsPageTest, CountsFiltersAndEmptyStates)
{
    EXPECT_TRUE(showsText("No credentials yet."));
    EXPECT_EQ(label("credentials.count"), "0 in total");
    add("Deploy", CredentialKind::password, CredentialPlace::local, "root");
    add("deploy", CredentialKind::password, CredentialPlace::local, "admin");
    EXPECT_EQ(label("credentials.count.local"), "2");
    EXPECT_EQ(label("credentials.count.cloud"), "0");
    EXPECT_EQ(m_page->visible().size(), 2u); // same names both shown

    m_window.findChild<QLineEdit*>("credentials.search")->setText("  ADMIN ");
    ASSERT_EQ(m_page->visible().size(), 1u);
    EXPECT_EQ(m_page->visible()[0].username, "admin");
    m_window.findChild<QLineEdit*>("credentials.search")->setText("");
    emit m_window.findChild<AppSegmented*>("credentials.place")->changed(int(PlaceFilter::cloud));
    EXPECT_TRUE(m_page->visible().empty());
    EXPECT_TRUE(showsText("No credentials match"));
    EXPECT_EQ(label("credentials.count"), "0 in total");
    EXPECT_EQ(label("credentials.count.local"), "2"); // the header counts ignore the filters
}

// A screen reader hears the value a control shows, and the caption beside it as its
// description: the credential counts and the type filter here, the jump host chosen in the
// server editor, and the terminal's font size.
TEST_F(CredentialsPageTest, ScreenReadersHearValuesWithTheirCaptionsAsDescriptions)
{
    add("Deploy", CredentialKind::password, CredentialPlace::local, "root");
    TerminalFontSection font(*m_fixture.themes, &m_window);
    std::optional<std::optional<ServerDialogResult>> result;
    // The server editor's jump-host field, with `jump` chosen (or none); closed again by
    // `closeServer`.
    const auto openServer = [&](std::optional<int64_t> jump) -> QWidget* {
        protocol::Server bastion;
        bastion.id = 5;
        bastion.name = "bastion";
        bastion.host = "10.0.0.5";
        bastion.port = 22;
        ServerDialogInput input;
        input.sshServers = {bastion};
        input.jumpId = jump;
        result.reset();
        [](QWidget* w, ServerDialogInput in,
            std::optional<std::optional<ServerDialogResult>>& out) -> QCoro::Task<void> {
            out = co_await showServerDialog(w, std::move(in));
        }(&m_window, std::move(input), result);
        test::spinUntil(
            [&] { return m_window.findChild<QWidget*>("server.jump") != nullptr; }, 2000);
        return m_window.findChild<QWidget*>("server.jump");
    };
    const auto closeServer = [&] {
        m_window.findChild<QAbstractButton*>("server.cancel")->click();
        ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }, 2000));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto byKey = [&](const char* key) {
        return [this, key] { return m_window.findChild<QWidget*>(QString::fromLatin1(key)); };
    };
    struct Case {
        const char* what;
        std::function<QWidget*()> control;
        QString name;
        QString description;
        std::function<void()> done;
    };
    const Case cases[] = {
        {"local count", byKey("credentials.count.local"), "1", "This device", {}},
        {"cloud count", byKey("credentials.count.cloud"), "0", "Cloud", {}},
        {"type filter", byKey("credentials.kind"), "All types", "Type", {}},
        {"font size", byKey("settings.terminalFontSize"), "13", "Font size", {}},
        {"no jump host", [&] { return openServer(std::nullopt); }, "Choose a server", "Jump host",
            closeServer},
        {"a jump host", [&] { return openServer(5); }, "bastion", "Jump host", closeServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* control = c.control();
        ASSERT_NE(control, nullptr);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        EXPECT_EQ(iface->text(QAccessible::Description), c.description);
        if (c.done)
            c.done();
    }
}

// A credential row's buttons say which credential they act on, and New credential's Location is
// read as one radio button per place, named and described by its card, the chosen one checked.
TEST_F(CredentialsPageTest, RowButtonsNameTheirCredentialAndEachPlaceIsOneRadioButton)
{
    const SavedCredential c = add("Deploy", CredentialKind::password, CredentialPlace::local);
    const auto nameOf = [&](const QString& key) {
        QWidget* w = m_window.findChild<QWidget*>(key);
        EXPECT_NE(w, nullptr) << key.toStdString();
        QAccessibleInterface* read = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        return read ? read->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(nameOf(QStringLiteral("credential-%1.edit").arg(c.id)), "Edit “Deploy”");
    EXPECT_EQ(nameOf(QStringLiteral("credential-%1.delete").arg(c.id)), "Delete “Deploy”");

    std::optional<std::optional<SavedCredential>> made;
    [](QWidget* w, AppState& state,
        std::optional<std::optional<SavedCredential>>& out) -> QCoro::Task<void> {
        out = co_await showCredentialDialog(w, state);
    }(&m_window, *m_fixture.state, made);
    QWidget* local = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        return (local = m_window.findChild<QWidget*>("credential.place.local")) != nullptr;
    }));
    QWidget* cloud = m_window.findChild<QWidget*>("credential.place.cloud");
    ASSERT_NE(cloud, nullptr);
    for (QWidget* card : {local, cloud}) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(card);
        ASSERT_NE(read, nullptr);
        SCOPED_TRACE(read->text(QAccessible::Name).toStdString());
        EXPECT_EQ(read->role(), QAccessible::RadioButton);
        EXPECT_EQ(read->childCount(), 0); // the dot and texts are not read again
        EXPECT_FALSE(read->text(QAccessible::Description).isEmpty());
        EXPECT_EQ(read->state().checked, card == local); // signed out: kept on this device
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(local)->text(QAccessible::Name), "This device");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(cloud)->text(QAccessible::Name), "Cloud");
    m_window.findChild<QAbstractButton*>("credential.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return made.has_value(); }, 2000));
}

// A credential saved from "New credential" gives the keyboard back to that button.
TEST_F(CredentialsPageTest, SavingANewCredentialGivesTheFocusBackToTheButton)
{
    QApplication::setActiveWindow(&m_window);
    auto* add = m_window.findChild<QAbstractButton*>("credentials.add");
    ASSERT_TRUE(add);
    add->setFocus(Qt::TabFocusReason);
    add->click();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = m_window.findChild<QWidget*>("credential.dialog");
        return dialog && dialog->isVisible();
    }));
    dialog->findChild<QLineEdit*>("credential.name")->setText("deploy");
    dialog->findChild<QLineEdit*>("credential.username")->setText("root");
    dialog->findChild<QLineEdit*>("credential.password")->setText("pw");
    dialog->findChild<QAbstractButton*>("credential.save")->click();
    ASSERT_TRUE(
        test::spinUntil([&] { return m_fixture.state->credentials().credentials().size() == 1; }));
    test::settle();
    EXPECT_EQ(QApplication::focusWidget(), add)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing focused"));
}

// A profile switch deletes the page and the profile's state while the editor the page opened is
// still on the window (it belongs to the window, not the page): the editor stays, and Save then
// says so instead of saving through the deleted profile.
TEST_F(CredentialsPageTest, AnEditorLeftOpenByAProfileSwitchSavesNothing)
{
    const auto c = add("deploy", CredentialKind::password, CredentialPlace::local, "root");
    auto* edit
        = m_window.findChild<QAbstractButton*>(QStringLiteral("credential-%1.edit").arg(c.id));
    ASSERT_NE(edit, nullptr);
    edit->click();
    QPointer<QWidget> dialog;
    ASSERT_TRUE(test::spinUntil([&] {
        dialog = m_window.findChild<QWidget*>("credential.dialog");
        return dialog && dialog->isVisible();
    }));

    delete m_page;
    m_page = nullptr;
    m_fixture.state->dispose();
    m_fixture.state.reset();

    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>("credential.name")->setText("renamed");
    dialog->findChild<QAbstractButton*>("credential.save")->click();
    auto* note = dialog->findChild<QLabel*>("credential.error");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(test::spinUntil([&] {
        return note->isVisible() && note->text().startsWith("Not saved: the account changed");
    }));
    const auto stored = test::run(bindings::api::credentials::listCredentials());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "deploy");

    dialog->findChild<QAbstractButton*>("credential.cancel")->click();
    EXPECT_TRUE(test::spinUntil([&] { return !dialog || !dialog->isVisible(); }));
}

// Each control of the credential editor carries its key, found on the control as the user
// meets it: the form as it opens, the key rows once Key is chosen, the key's description once a
// key is pasted, and the two errors once a save is refused.
TEST_F(CredentialsPageTest, TheCredentialEditorsControlsCarryTheirKeys)
{
    auto* store = new CredentialStore;
    CredentialDialogDeps deps;
    deps.store = store;
    deps.cloudReady = [] { return false; };
    deps.readKeyInfo = [](std::string) -> QCoro::Task<std::optional<KeyInfo>> {
        co_return KeyInfo {"ssh-ed25519", "SHA256:abc", "ssh-ed25519 AAAA", "", true};
    };
    std::optional<std::optional<SavedCredential>> made;
    [](QWidget* w, CredentialDialogDeps deps,
        std::optional<std::optional<SavedCredential>>& out) -> QCoro::Task<void> {
        out = co_await showCredentialDialog(w, std::move(deps));
    }(&m_window, deps, made);
    const auto shown = [&](const char* key) -> QWidget* {
        for (QWidget* w : m_window.findChildren<QWidget*>(QString::fromLatin1(key)))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    ASSERT_TRUE(test::spinUntil([&] { return shown("credential.save") != nullptr; }));

    const auto key = [&] { return m_window.findChild<QPlainTextEdit*>("credential.key"); };
    const auto save = [&] { m_window.findChild<QAbstractButton*>("credential.save")->click(); };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<const char*> keys;
    };
    const Step steps[] = {
        {"as it opens", [] {},
            {"credential.name", "credential.username", "credential.password",
                "credential.place.local", "credential.place.cloud", "credential.place.note",
                "credential.save"}},
        {"with Key chosen",
            [&] {
                emit m_window.findChild<RadioOptions*>("credential.kind")
                    ->changed(int(CredentialKind::key));
            },
            {"credential.key", "credential.key.choose", "credential.passphrase"}},
        {"with a key pasted",
            [&] {
                key()->setPlainText(QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"
                                                   "-----END OPENSSH PRIVATE KEY-----\n"));
            },
            {"credential.key.info"}},
        {"saved without the key's passphrase",
            [&] {
                m_window.findChild<QLineEdit*>("credential.name")->setText("deploy");
                save();
            },
            {"credential.passphrase.error"}},
        {"saved once the profile is gone",
            [&] {
                m_window.findChild<QLineEdit*>("credential.passphrase")->setText("secret");
                delete store;
                save();
            },
            {"credential.error"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        for (const char* name : step.keys)
            EXPECT_TRUE(test::spinUntil([&] { return shown(name) != nullptr; }, 5000)) << name;
    }
    m_window.findChild<QAbstractButton*>("credential.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return made.has_value(); }, 2000));
}

// A key file that can't be read says why in the language in force, whole, in the server editor's
// key card and under the credential editor's "Choose key file": here a folder, and a file over
// the 1 MiB a key file may have (the reasons are each worded in private_key_file_test).
TEST_F(CredentialsPageTest, AKeyFileThatCantBeReadSaysWhyInTheLanguageInForce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile big(dir.filePath("id_big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(kMaxKeyFileBytes + 1, 'a'));
    big.close();
    const auto picking = [](QString path) {
        return [path](QWidget*) -> QCoro::Task<std::optional<PickedKeyFile>> {
            QString content = co_await readKeyFileText(path);
            co_return PickedKeyFile {std::move(content), path};
        };
    };
    const auto shownLabel = [&](const char* key) -> QLabel* {
        for (auto* label : m_window.findChildren<QLabel*>(QString::fromLatin1(key)))
            if (label->isVisible() && !label->text().isEmpty())
                return label;
        return nullptr;
    };
    struct Words {
        AppLocalizations l10n;
        const char* folder;
        const char* big;
    };
    for (const Words& w :
        {Words {AppLocalizationsEn(), "Could not read the file: Not a regular file",
             "Could not read the file: The file is larger than 1 MiB"},
            Words {AppLocalizationsZh(), "无法读取文件:不是普通文件",
                "无法读取文件:这个文件超过 1 MiB"}}) {
        useLocalizations(w.l10n);
        SCOPED_TRACE(w.l10n.localeName().toStdString());
        {
            SCOPED_TRACE("the server editor's key card");
            ServerDialogInput input;
            input.pickKeyFile = picking(dir.path());
            std::optional<std::optional<ServerDialogResult>> result;
            [](QWidget* parent, ServerDialogInput in,
                std::optional<std::optional<ServerDialogResult>>& out) -> QCoro::Task<void> {
                out = co_await showServerDialog(parent, std::move(in));
            }(&m_window, std::move(input), result);
            ASSERT_TRUE(test::spinUntil(
                [&] { return m_window.findChild<RadioOptions*>("server.auth") != nullptr; }));
            emit m_window.findChild<RadioOptions*>("server.auth")->changed(int(AuthMethod::key));
            ASSERT_TRUE(test::spinUntil([&] {
                auto* pick = m_window.findChild<QAbstractButton*>("server.pickKey");
                return pick && pick->isVisible();
            }));
            m_window.findChild<QAbstractButton*>("server.pickKey")->click();
            ASSERT_TRUE(test::spinUntil([&] { return shownLabel("server.keyError"); }));
            EXPECT_EQ(shownLabel("server.keyError")->text().toStdString(), w.folder);
            m_window.findChild<QAbstractButton*>("server.cancel")->click();
            ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
            test::settle();
        }
        {
            SCOPED_TRACE("Choose key file in the credential editor");
            CredentialDialogDeps deps;
            deps.store = &m_fixture.state->credentials();
            deps.cloudReady = [] { return false; };
            deps.pickKeyFile = picking(big.fileName());
            std::optional<std::optional<SavedCredential>> made;
            [](QWidget* parent, CredentialDialogDeps deps,
                std::optional<std::optional<SavedCredential>>& out) -> QCoro::Task<void> {
                out = co_await showCredentialDialog(parent, std::move(deps));
            }(&m_window, deps, made);
            ASSERT_TRUE(test::spinUntil(
                [&] { return m_window.findChild<RadioOptions*>("credential.kind") != nullptr; }));
            emit m_window.findChild<RadioOptions*>("credential.kind")
                ->changed(int(CredentialKind::key));
            ASSERT_TRUE(test::spinUntil([&] {
                auto* choose = m_window.findChild<QAbstractButton*>("credential.key.choose");
                return choose && choose->isVisible();
            }));
            m_window.findChild<QAbstractButton*>("credential.key.choose")->click();
            ASSERT_TRUE(test::spinUntil([&] { return shownLabel("credential.keyError"); }));
            EXPECT_EQ(shownLabel("credential.keyError")->text().toStdString(), w.big);
            m_window.findChild<QAbstractButton*>("credential.cancel")->click();
            ASSERT_TRUE(test::spinUntil([&] { return made.has_value(); }));
            test::settle();
        }
    }
    useLocalizations(AppLocalizationsEn());
}

TEST_F(CredentialsPageTest, ARefusedDeletionIsReported)
{
    const auto c = add("gone elsewhere", CredentialKind::password, CredentialPlace::local);
    // Deleted meanwhile by another device: the row still offers it.
    test::run(bindings::api::credentials::deleteCredential(c.id));
    bool done = false;
    [](QWidget* page, AppState& state, SavedCredential c, bool& done) -> QCoro::Task<void> {
        co_await deleteCredentialAsked(page, state, c);
        done = true;
    }(m_page, *m_fixture.state, c, done);
    QAbstractButton* confirm = nullptr;
    test::spinUntil([&] {
        confirm = m_window.findChild<QAbstractButton*>("alert.confirm");
        return confirm && confirm->isVisible();
    });
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    ASSERT_TRUE(test::spinUntil([&] { return done; }));
    EXPECT_TRUE(test::spinUntil([&] { return showsText("Something went wrong: "); }, 2000));
}

} // namespace

namespace {

TEST_F(CredentialsPageTest, TheMissingCredentialQuestionWithAnEmptyStore)
{
    Server s;
    s.name = "db";
    std::optional<std::optional<int64_t>> answer;
    [](QWidget* w, Server s, AppState& state,
        std::optional<std::optional<int64_t>>& out) -> QCoro::Task<void> {
        out = co_await showMissingCredentialDialog(w, s, state);
    }(&m_window, s, *m_fixture.state, answer);
    EXPECT_TRUE(showsText("There are no credentials on this device yet. Create one to connect."));
    EXPECT_TRUE(showsText("\"db\" signs in with a credential"));
    auto* connect = m_window.findChild<QAbstractButton*>("credential.missing.connect");
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect->isEnabled());
    // A credential arriving meanwhile (saved elsewhere, or by sync) is offered at once.
    const auto c = add("arrived", CredentialKind::key, CredentialPlace::local);
    EXPECT_TRUE(showsText("Choose a credential on this device to connect with:"));
    auto* picker = m_window.findChild<CredentialPicker*>("credential.missing.picker");
    picker->onSelected(c.id);
    EXPECT_TRUE(connect->isEnabled());
    // Closing answers nothing, even with a choice made.
    m_window.findChild<QAbstractButton*>("credential.missing.cancel")->click();
    ASSERT_TRUE(test::spinUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
}

} // namespace

namespace {

TEST_F(CredentialsPageTest, ARecentServersMenuOpensTheEditor)
{
    const auto server = m_fixture.addServer("web-01", "127.0.113.10");
    m_fixture.state->markRecent(server.id);
    QWidget window;
    window.resize(1100, 760);
    auto* shell = new AppShell(*m_fixture.state, *m_fixture.themes, &m_fixture.window, &window);
    shell->resize(window.size());
    window.show();
    QWidget* row = nullptr;
    test::spinUntil([&] {
        row = window.findChild<QWidget*>(QStringLiteral("recent-") + QString::number(server.id));
        return row && row->isVisible();
    });
    ASSERT_NE(row, nullptr);
    emit row->customContextMenuRequested({});
    AppMenuPopup* menu = nullptr;
    test::spinUntil(
        [&] {
            for (QWidget* w : QApplication::allWidgets())
                if (auto* popup = qobject_cast<AppMenuPopup*>(w))
                    menu = popup;
            return menu != nullptr;
        },
        3000);
    ASSERT_NE(menu, nullptr);
    menu->choose(0);
    QLineEdit* host = nullptr;
    test::spinUntil([&] {
        host = window.findChild<QLineEdit*>("server.host");
        return host && host->isVisible();
    });
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->text(), "127.0.113.10");
    window.findChild<QAbstractButton*>("server.cancel")->click();
    test::settle();
}

} // namespace

// What the sync service holds back for the plan shows where the item is: the server's row in the
// sidebar and the credential's place. The held list is given as the account's state (the sync
// engine that reports it is not part of this backend yet).
TEST_F(CredentialsPageTest, ItemsHeldForThePlanShowWhereTheyAreListed)
{
    const SavedCredential held = add("Held", CredentialKind::password, CredentialPlace::cloud);
    const SavedCredential synced = add("Synced", CredentialKind::password, CredentialPlace::cloud);
    const Server web = m_fixture.addServer("web", "10.0.0.5");
    const Server db = m_fixture.addServer("db", "10.0.0.6");
    SidebarActions actions;
    Sidebar sidebar(*m_fixture.state, actions, false);
    sidebar.resize(240, 600);
    sidebar.show();

    SyncPreview account;
    account.state = SyncState::ready;
    account.email = "ada@example.com";
    account.held
        = {SyncHeld {"credential." + std::to_string(held.id), true, SyncHeldReason::planLimit, 10},
            SyncHeld {"server." + std::to_string(web.id), true, SyncHeldReason::planLimit, 10},
            SyncHeld {"server." + std::to_string(db.id), true, SyncHeldReason::tooLarge, 0}};
    m_fixture.state->sync().showPreview(account);
    test::settle();

    // The rows on view (the ones replaced go at the next turn of the event loop).
    const auto place = [&](const SavedCredential& c) -> AppTag* {
        for (auto* tag :
            m_window.findChildren<AppTag*>(QStringLiteral("credential-%1.place").arg(c.id)))
            if (tag->isVisible())
                return tag;
        return nullptr;
    };
    ASSERT_NE(place(held), nullptr);
    EXPECT_EQ(place(held)->label(), "Cloud · not synced");
    EXPECT_EQ(place(held)->toolTip(),
        "Over the number of credentials your plan can sync; kept on this device only");
    EXPECT_EQ(place(synced)->label(), "Cloud");
    const auto mark = [&](const Server& s) {
        return sidebar.findChild<QWidget*>(QStringLiteral("server-%1.localOnly").arg(s.id));
    };
    ASSERT_NE(mark(web), nullptr);
    EXPECT_TRUE(mark(web)->isVisible());
    // Held for its size, not for the plan: no over-plan mark.
    ASSERT_NE(mark(db), nullptr);
    EXPECT_FALSE(mark(db)->isVisible());
}

namespace {

// Where `w` stands on `page`.
QRect boxOn(QWidget* page, QWidget* w)
{
    return QRect(w->mapTo(page, QPoint()), w->size());
}

// What `widget` paints as text, its runs joined (a run ends where the font does: a Chinese text's
// digits are drawn apart from its characters), icon glyphs left out.
QString paintedText(QWidget* widget)
{
    QString text;
    for (const test::PaintedText& run : test::paintedTexts(widget)) {
        const bool glyph = run.text.size() == 1 && run.text[0].unicode() >= 0xE000
            && run.text[0].unicode() <= 0xF8FF;
        if (!glyph)
            text += run.text;
    }
    return text;
}

} // namespace

// From 760 pixels the tools stand on one line. Narrower, the button and the two filters wrap as
// the width needs, 12 pixels apart and 12 between lines, each at its full width, and the count and
// the search field share the line under them; in either language.
TEST_F(CredentialsPageTest, TheToolsStandOnOneLineFrom760AndWrapBelowIt)
{
    struct Case {
        AppLocalizations l10n;
        int width;
        bool oneLine;
    };
    const Case cases[] = {
        {AppLocalizationsEn(), 1000, true},
        {AppLocalizationsEn(), 760, true},
        {AppLocalizationsEn(), 759, false},
        {AppLocalizationsEn(), 600, false},
        {AppLocalizationsEn(), 480, false},
        {AppLocalizationsEn(), 420, false},
        {AppLocalizationsZh(), 1000, true},
        {AppLocalizationsZh(), 600, false},
        {AppLocalizationsZh(), 480, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.l10n.localeName().toStdString());
        useLocalizations(c.l10n);
        delete m_page;
        m_page = new CredentialsPage(*m_fixture.state, &m_window);
        m_page->resize(c.width, 700);
        m_page->show();
        test::settle();
        m_page->layout()->activate();
        QWidget* add = m_page->findChild<QWidget*>("credentials.add");
        QWidget* place = m_page->findChild<QWidget*>("credentials.place");
        QWidget* kind = m_page->findChild<QWidget*>("credentials.kind");
        QWidget* count = m_page->findChild<QWidget*>("credentials.count");
        QWidget* search = m_page->findChild<QWidget*>("credentials.search");
        ASSERT_TRUE(add && place && kind && count && search);
        const QRect addBox = boxOn(m_page, add);
        const QRect placeBox = boxOn(m_page, place);
        const QRect kindBox = boxOn(m_page, kind);
        const QRect countBox = boxOn(m_page, count);
        const QRect searchBox = boxOn(m_page, search);
        for (QWidget* w : {add, place, kind}) {
            EXPECT_EQ(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
            EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
        }
        // Tab goes through them in their order, whichever line they stand on.
        QWidget* edit = qobject_cast<QLineEdit*>(search) ? search : search->findChild<QLineEdit*>();
        QList<QWidget*> tabbed;
        for (QWidget* w = add->nextInFocusChain(); w != add && tabbed.size() < 3;
             w = w->nextInFocusChain())
            if (w == place || w == kind || w == edit)
                tabbed << w;
        EXPECT_EQ(tabbed, (QList<QWidget*> {place, kind, edit}));
        EXPECT_EQ(searchBox.right(), c.width - 32 - 1);
        EXPECT_EQ(countBox.right() + 1 + 12, searchBox.left());
        EXPECT_LE(searchBox.width(), 220);
        if (c.oneLine) {
            for (const QRect& box : {addBox, placeBox, kindBox, countBox})
                EXPECT_EQ(box.center().y(), searchBox.center().y());
            EXPECT_EQ(placeBox.left(), addBox.right() + 1 + 12);
            EXPECT_EQ(kindBox.left(), placeBox.right() + 1 + 12);
            EXPECT_EQ(countBox.left(), kindBox.right() + 1 + 12);
            continue;
        }
        // The wrapping line: each tool follows the one before it 12 pixels on, or starts the
        // next line 12 pixels under it at the left margin; none goes past the right margin.
        const QRect wrapped[] = {addBox, placeBox, kindBox};
        EXPECT_EQ(addBox.left(), 32);
        for (int i = 1; i < 3; ++i) {
            const QRect& before = wrapped[i - 1];
            const QRect& box = wrapped[i];
            if (box.top() <= before.bottom()) {
                EXPECT_EQ(box.left(), before.right() + 1 + 12) << i;
            } else {
                EXPECT_EQ(box.left(), 32) << i;
            }
        }
        int bottom = 0;
        for (const QRect& box : wrapped) {
            EXPECT_LE(box.right(), c.width - 32 - 1);
            bottom = std::max(bottom, box.bottom());
        }
        // Below 760 the three stand on one line only where they fit with room to spare.
        const bool fitsOnOne
            = addBox.width() + placeBox.width() + kindBox.width() + 24 <= c.width - 64;
        EXPECT_EQ(kindBox.top() == addBox.top(), fitsOnOne);
        // The count and the search field share the line under them.
        EXPECT_EQ(countBox.center().y(), searchBox.center().y());
        EXPECT_EQ(std::min(countBox.top(), searchBox.top()), bottom + 1 + 12);
    }
    useLocalizations(AppLocalizationsEn());
}

// In the smallest window that shows the side list, the page is narrower than 760 pixels: "New
// credential", the location switch's segments and the count are painted whole, in either
// language.
TEST_F(CredentialsPageTest, AtTheSmallestWindowTheToolsReadWhole)
{
    // The program's style and fonts, which the window is laid out with.
    applyThemeData(buildThemeData(builtInLight()));
    m_fixture.addServer("web-01", "127.0.113.10");
    for (const bool zh : {false, true}) {
        SCOPED_TRACE(zh ? "zh" : "en");
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        test::run(m_fixture.state->setSidebarOpen(true));
        test::run(m_fixture.state->setSidebarView(SidebarView::servers));
        QWidget window;
        window.resize(762, 600);
        auto* shell = new AppShell(*m_fixture.state, *m_fixture.themes, &m_fixture.window, &window);
        shell->resize(window.size());
        window.show();
        shell->openPage(ShellPage::credentials);
        QWidget* page = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            page = window.findChild<QWidget*>("credentials.page");
            return page && page->isVisible();
        }));
        // The page as it stands once laid out: the shell makes its pages again in the new
        // language, and the count is painted once the page has its width.
        ASSERT_TRUE(test::spinUntil([&] {
            page = nullptr;
            for (QWidget* w : window.findChildren<QWidget*>("credentials.page"))
                if (w->isVisible())
                    page = w;
            auto* count = page ? page->findChild<QLabel*>("credentials.count") : nullptr;
            return count && !paintedText(count).isEmpty();
        }));
        auto* sidebar = window.findChild<QWidget*>("sidebar.servers");
        ASSERT_TRUE(sidebar && sidebar->isVisible());
        EXPECT_LT(page->width(), 760);

        auto* add = page->findChild<QWidget*>("credentials.add");
        auto* place = page->findChild<AppSegmented*>("credentials.place");
        auto* count = page->findChild<QLabel*>("credentials.count");
        ASSERT_TRUE(add && place && count);
        EXPECT_EQ(paintedText(add).toStdString(), tx(u"New credential", u"新建凭据").toStdString());
        const QStringList segments {
            tx(u"All", u"全部"), tx(u"This device", u"本机"), tx(u"Cloud", u"云端")};
        QStringList painted;
        for (const test::PaintedText& run : test::paintedTexts(place))
            painted << run.text;
        EXPECT_EQ(painted, segments);
        // Each segment keeps its padding: the switch has the width it asks for.
        EXPECT_EQ(place->width(), place->sizeHint().width());
        for (int i = 0; i < segments.size(); ++i) {
            const QRect box = place->segmentRect(i);
            EXPECT_TRUE(place->rect().contains(box)) << i;
            EXPECT_GE(box.width(), QFontMetrics(place->font()).horizontalAdvance(segments[i])) << i;
        }
        EXPECT_EQ(paintedText(count).toStdString(), count->text().toStdString());
    }
    useLocalizations(AppLocalizationsEn());
}

// The list paints each text in the style of its column: the name in the 12 px body text, the
// user name and the creation time in the 12 px monospace style, the type small; the column
// titles 12 px semi-bold; the count small. A name longer than its column is cut at its real
// width.
TEST_F(CredentialsPageTest, TheListPaintsEachTextInTheStyleOfItsColumn)
{
    const std::string longName = "deploy-key-for-the-production-database-cluster-in-eu-west-01-and-"
                                 "its-replicas";
    add(longName.c_str(), CredentialKind::password, CredentialPlace::local, "root");
    m_page->resize(1000, 700);
    test::settle();
    ASSERT_TRUE(m_page->columns().created);
    struct Run {
        QString text;
        QFont font;
        QColor colour;
        QWidget* widget;
    };
    std::vector<Run> runs;
    for (QWidget* w : m_page->findChildren<QWidget*>())
        if (w->isVisible())
            for (const test::PaintedText& t : test::paintedTexts(w))
                runs.push_back({t.text, t.font, t.colour, w});
    const auto find = [&](const QString& text) -> const Run* {
        for (const Run& r : runs)
            if (r.text == text
                || (r.text.endsWith(u'…') && text.startsWith(r.text.chopped(1)) && text != r.text))
                return &r;
        return nullptr;
    };
    const auto& palette = kitPalette();
    struct Case {
        QString text;
        int pixels;
        int weight;
        bool mono;
    };
    const Case cases[] = {
        {QString::fromStdString(longName), 12, QFont::Normal, false},
        {"root", 12, QFont::Normal, true},
        {"Password", 12, QFont::Normal, false},
        {"Name", 12, QFont::DemiBold, false},
        {"Username", 12, QFont::DemiBold, false},
        {"1 in total", 12, QFont::Normal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const Run* r = find(c.text);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->font.pixelSize(), c.pixels);
        EXPECT_EQ(r->font.weight(), c.weight);
        EXPECT_EQ(r->font.families().value(0) == u"JetBrains Mono", c.mono);
    }
    EXPECT_EQ(find("Password")->colour, palette.textSecondary());
    // The name is cut where its column ends, in the font it is painted in.
    const Run* name = find(QString::fromStdString(longName));
    ASSERT_TRUE(name->text.endsWith(u'…')) << name->text.toStdString();
    const QFontMetrics metrics(name->font);
    EXPECT_LE(metrics.horizontalAdvance(name->text), name->widget->width() + 1);
    EXPECT_GT(
        metrics.horizontalAdvance(QString::fromStdString(longName).left(name->text.size()) + u'…'),
        name->widget->width() + 1);
}
