// The add, token and update dialogs offscreen over a scripted backend: a create that ends after
// the dialog closed, the first view's switches, the copy box, and the install dialog's texts.
#include "scripted_beacon.h"

#include "beacon/beacon_add_dialog.h"
#include "beacon/beacon_code_box.h"
#include "beacon/beacon_install_dialog.h"
#include "beacon/beacon_install_session.h"
#include "beacon/beacon_target_picker.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "sync/sync_controller.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_accessibility.h"
#include "widgets/copy_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

namespace tarnwick::test {

namespace {

// What the service gives as its script address unless a test sets another. The port is written
// out, so the dialogs' texts can be checked against it.
const QString kScript = "http://127.0.0.1:8780/agent/" + QString(64, u'b') + "/install.sh";

// Sets only the id and the name, which is what the tests tell servers apart by; the other fields
// keep their defaults.
protocol::Server server(int64_t id, const char* name)
{
    protocol::Server s;
    s.id = id;
    s.name = name;
    return s;
}

// Options under which the install dialog's sessions reach the server through `connection`.
BeaconInstallDialogOptions installingOver(std::shared_ptr<ScriptedInstallConnection> connection)
{
    BeaconInstallDialogOptions options;
    // The connection is captured by value, so it lives as long as the options do. Each session
    // made here gets the same one, and a test can read its counters and tokens after the dialog is
    // done.
    options.makeSession = [connection](BeaconSession& a, protocol::Server s, bool update) {
        return new BeaconInstallSession(
            a,
            [connection](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
                // The copy has the task's own result type, a pointer to the base class, so
                // co_return hands it on without a conversion.
                std::shared_ptr<RemoteConnection> opened = connection;
                co_return opened;
            },
            std::move(s), update);
    };
    return options;
}

// Gives each test a shown window, a backend whose requests wait until the test answers them, and a
// session whose calls are plain lambdas. The usual flow is to open a dialog, click, wait for the
// request, answer it, and wait for the view that follows.
class BeaconDialogs : public testing::Test {
protected:
    BeaconDialogs()
    {
        useLocalizations(AppLocalizationsEn());
        SyncPreview preview;
        preview.state = protocol::SyncState::ready;
        // Puts the sync state at ready by hand, so no test here has to sign in or connect first.
        sync.showPreview(preview);
        BeaconSession::Calls calls;
        calls.installScriptUrl = [this]() -> QCoro::Task<QString> {
            // Read when the call runs, not when the fixture is built, so a test can change the
            // address between two dialogs.
            const QString address = scriptAddress;
            co_return address;
        };
        calls.deleteAgent = [this](QString id) -> QCoro::Task<void> {
            // Only notes the id; the tests tell from this list whether an agent was given up.
            deleted.push_back(id);
            co_return;
        };
        calls.rename = [](QString, QString) -> QCoro::Task<void> { co_return; };
        agents = std::make_unique<BeaconSession>(sync, backend, std::move(calls),
            std::make_shared<ManualBeaconClock>(QDateTime::currentDateTime()));
        window.resize(900, 700);
        window.show();
    }
    // The language is not tied to the fixture's widgets and outlives them. Setting it in the
    // destructor also covers a test that an ASSERT ended early.
    ~BeaconDialogs() override { useLocalizations(AppLocalizationsZh()); }

    // Finds the first widget of this type and object name that is not hidden inside the window,
    // and null when there is none. A key on a widget of another type also gives null. The tests
    // rely on the null to see that a view or a dialog has gone.
    template <class W = QWidget> W* find(const QString& key)
    {
        for (W* w : window.findChildren<W*>(key))
            if (w->isVisibleTo(&window))
                return w;
        return nullptr;
    }

    // The order of the members matters. They are destroyed from the last to the first, so the
    // window and the dialogs in it go before the session they use, and the session goes before the
    // backend and the sync controller it was given.
    SyncController sync {QStringLiteral("0.1.0"), QStringLiteral("pc"), nullptr};
    ScriptedBeaconBackend backend;
    std::unique_ptr<BeaconSession> agents;
    std::vector<QString> deleted;
    QString scriptAddress = kScript;
    QWidget window;
};

} // namespace

TEST_F(BeaconDialogs, ACreateThatEndsAfterTheAddDialogClosedDeletesTheAgent)
{
    std::optional<protocol::Server> chosen;
    auto dialog
        = showBeaconAddDialog(&window, *agents, [&](protocol::Server s) { chosen = s; }, {});
    settle();
    EXPECT_EQ(find("beacon.add.target"), nullptr); // No saved servers: no choice.
    auto* name = find<QLineEdit>("beacon.add.name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->maxLength(), 64);
    // A name of spaces alone must not reach the service, so the click leaves the backend without a
    // request.
    name->setText("   ");
    find<QAbstractButton>("beacon.add.create")->click();
    settle();
    EXPECT_TRUE(backend.createdNames.empty()); // Only spaces: nothing.

    // The spaces around the name are trimmed: the backend is asked for edge-1. Here Enter is only
    // the field's signal; the keyboard test below presses the real key.
    name->setText(" edge-1 ");
    emit name->returnPressed();
    // The request is now recorded but unanswered, which holds the dialog in its busy state until
    // the test answers it.
    ASSERT_TRUE(settleUntil([&] { return backend.creates.size() == 1; }));
    EXPECT_EQ(backend.createdNames.back(), "edge-1");
    settle();
    ASSERT_NE(find("beacon.add.create"), nullptr);
    EXPECT_FALSE(find<QAbstractButton>("beacon.add.create")->isEnabled()); // Busy.
    // Closing does not take the request back. The service may still create the agent, which is the
    // case this test is about.
    find<QAbstractButton>("beacon.add.cancel")->click();
    ASSERT_TRUE(settleUntil([&] { return find("beacon.add") == nullptr; }));

    BeaconCreated created;
    created.probe = probeNamed("p1");
    created.token = "twa_secret";
    // The answer arrives with no dialog left to show the token, so the new agent is of no use to
    // anyone and has to be deleted again.
    backend.creates[0]->answer(created);
    // A create is followed by a new reading of the list. It is answered here before the test waits
    // for the deletion.
    ASSERT_TRUE(settleUntil([&] { return !backend.lists.empty(); }));
    backend.lists[0]->answer(listOf({"p1"}));
    ASSERT_TRUE(settleUntil([&] { return !deleted.empty(); }));
    EXPECT_EQ(deleted, std::vector<QString> {"p1"});
    EXPECT_FALSE(chosen);
}

// The agents report to the service at its install script's address, so the requirement names
// that port; only a service on 443 (or one whose address cannot be had) reads the usual text.
TEST_F(BeaconDialogs, TheRequirementNamesTheServicesOwnPort)
{
    // A port in the address is taken as it is. Without one the scheme decides, 443 for https and
    // 80 for http, and an empty address reads as 443.
    struct Case {
        const char* address;
        const char* en;
        const char* zh;
    } cases[] = {
        {"http://127.0.0.1:8780/agent/x/install.sh", "port 8780.", "的 8780 端口"},
        {"https://service.example/agent/x/install.sh", "port 443.", "的 443 端口"},
        {"https://service.example:8443/agent/x/install.sh", "port 8443.", "的 8443 端口"},
        {"http://service.example/agent/x/install.sh", "port 80.", "的 80 端口"},
        {"", "port 443.", "的 443 端口"},
    };
    for (const bool zh : {false, true}) {
        // The fixture starts in English, so only the second round has to switch. It does so before
        // the dialogs are built.
        if (zh)
            useLocalizations(AppLocalizationsZh());
        for (const Case& c : cases) {
            // Set before the dialog opens, since the dialog asks for the address itself.
            scriptAddress = QString::fromLatin1(c.address);
            auto dialog = showBeaconAddDialog(&window, *agents, [](protocol::Server) {}, {});
            // The expected text goes past the number, to the full stop or the Chinese word for
            // port. A bare "port 80" would also be found in "port 8000".
            const QString expected = QString::fromUtf8(zh ? c.zh : c.en);
            QLabel* requirement = nullptr;
            // The address comes from a coroutine, so the text may change after the dialog is up.
            // The label is looked up again on every try, and the last one found is printed when
            // the wait fails.
            EXPECT_TRUE(settleUntil([&] {
                requirement = find<QLabel>("beacon.add.requirements");
                return requirement && requirement->text().contains(expected);
            })) << c.address
                << (requirement ? " reads " + requirement->text().toStdString() : "");
            find<QAbstractButton>("beacon.add.cancel")->click();
            // The old dialog must be gone before the next round, or find could return its label
            // under the same key.
            ASSERT_TRUE(settleUntil([&] { return find("beacon.add") == nullptr; }));
        }
    }
    useLocalizations(AppLocalizationsEn());
}

// The agent dialogs draw their secondary button as any dialog's footer draws its Cancel: the
// same fill, size and padding; the primary one stays filled.
TEST_F(BeaconDialogs, SecondaryButtonsLookAsInEveryOtherDialog)
{
    // The reference is a live dialog, not fixed colours, so the test still holds after a change of
    // theme. It has the same Cancel text because a size hint depends on the label.
    auto* standard = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* ok = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    AppDialog::Options frame;
    frame.actions = {standard, ok};
    // The pointer turns null if the dialog deletes itself on closing; the delete below then does
    // nothing, and otherwise it frees the dialog.
    QPointer<AppDialog> other = new AppDialog(&window, QStringLiteral("Other"), new QWidget, frame);
    other->open();
    settle();
    // Copied by value while the dialog is open, because its buttons may not outlive it.
    const AppButton::Look expected = standard->look();
    const QSize expectedSize = standard->sizeHint();
    const QColor primaryFill = ok->look().fill;
    other->reject();
    settle();
    delete other;

    auto dialog = showBeaconAddDialog(&window, *agents, [](protocol::Server) {}, {});
    settle();
    auto* cancel = find<AppButton>("beacon.add.cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->look().fill, expected.fill);
    EXPECT_EQ(cancel->look().border, expected.border);
    EXPECT_EQ(cancel->look().label, expected.label);
    EXPECT_EQ(cancel->sizeHint(), expectedSize);
    EXPECT_EQ(find<AppButton>("beacon.add.create")->look().fill, primaryFill);
    cancel->click();
    ASSERT_TRUE(settleUntil([&] { return find("beacon.add") == nullptr; }));
}

TEST_F(BeaconDialogs, TheAddDialogShowsTheTokenOnceCreatedAndFollowsTheFirstReport)
{
    auto dialog = showBeaconAddDialog(&window, *agents, [](protocol::Server) {}, {});
    settle();
    find<QLineEdit>("beacon.add.name")->setText("edge-2");
    find<QAbstractButton>("beacon.add.create")->click();
    ASSERT_TRUE(settleUntil([&] { return backend.creates.size() == 1; }));
    BeaconCreated created;
    created.probe = probeNamed("p2");
    created.token = "twa_shown_once";
    backend.creates[0]->answer(created);
    // The token view comes after both the create and the list that follows it are answered, so the
    // test has to serve both.
    ASSERT_TRUE(settleUntil([&] { return !backend.lists.empty(); }));
    backend.lists[0]->answer(listOf({"p2"}));
    ASSERT_TRUE(settleUntil([&] { return find("beacon.add.done") != nullptr; }));
    EXPECT_EQ(find<BeaconCodeBox>("beacon.token")->text(), "twa_shown_once");
    // The command shown is built from the script address the session gives, the same one the test
    // passes in here.
    EXPECT_EQ(find<BeaconCodeBox>("beacon.install")->text(), *beaconInstallCommand(kScript));
    auto* status = find("beacon.add.status");
    EXPECT_EQ(status->accessibleName(), "Waiting for the first report…");

    // The same agent in a second list, now with a report, is what moves the status on; the dialog
    // itself is not touched.
    BeaconList reported;
    reported.probes.push_back(probeNamed("p2", true));
    (void)agents->refresh();
    // The index is used right after refresh, with no wait between, so refresh has to reach the
    // backend before it first suspends.
    backend.lists[1]->answer(reported);
    ASSERT_TRUE(settleUntil([&] {
        // Looked up again on each try, because the view may be rebuilt when the list changes.
        auto* s = find("beacon.add.status");
        return s && s->accessibleName() == "The first report has arrived.";
    }));
    find<QAbstractButton>("beacon.add.done")->click();
    ASSERT_TRUE(settleUntil([&] { return find("beacon.add") == nullptr; }));
    // The first test closes the dialog before the token is shown and loses the agent; here the
    // token was shown and the agent is kept.
    EXPECT_TRUE(deleted.empty()); // Seen: it stays.
}

TEST_F(BeaconDialogs, ChoosingAServerHandsItOnAndTheNameComesBackWithItsText)
{
    std::optional<protocol::Server> chosen;
    const std::vector<protocol::Server> servers = {server(7, "db"), server(9, "web")};
    auto dialog = showBeaconAddDialog(
        &window, *agents, [&](protocol::Server s) { chosen = s; }, servers);
    settle();
    find<QLineEdit>("beacon.add.name")->setText("kept");
    auto* picker = find<BeaconTargetPicker>("beacon.add.target");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentLabel(), "Copy the install command");
    // Choosing a server turns the view into a mere choice: the name field goes and the main button
    // reads Next.
    picker->choose(servers[1]);
    settle();
    EXPECT_EQ(find("beacon.add.name"), nullptr);
    EXPECT_EQ(find<AppButton>("beacon.add.create")->text(), "Next");
    // Looked up again, since the choice may have rebuilt the view and with it the picker.
    picker = find<BeaconTargetPicker>("beacon.add.target");
    EXPECT_EQ(picker->currentLabel(), AppLocalizationsEn().beaconAddWhereServer("web"));
    // No server means the way by command. The name field returns with the text typed before, so
    // the dialog has to keep that text while the field is away.
    picker->choose(std::nullopt);
    settle();
    ASSERT_NE(find<QLineEdit>("beacon.add.name"), nullptr);
    EXPECT_EQ(find<QLineEdit>("beacon.add.name")->text(), "kept");
    find<BeaconTargetPicker>("beacon.add.target")->choose(servers[0]);
    settle();
    find<QAbstractButton>("beacon.add.create")->click();
    ASSERT_TRUE(settleUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(chosen->id, 7);
    // The dialog only hands on the server with id 7; asking the service for an agent is left to
    // whoever receives it.
    EXPECT_TRUE(backend.createdNames.empty()); // Nothing is created here.
}

// A screen reader hears the way chosen to install or update ("Install on web for me"), with
// the caption beside it ("How to install") as its description, also after another choice.
TEST_F(BeaconDialogs, ScreenReadersHearTheWayChosenNotItsCaption)
{
    const std::vector<protocol::Server> servers = {server(7, "db"), server(9, "web")};
    const AppLocalizationsEn en;
    struct Case {
        const char* key;
        // A function, not a task, so that each dialog opens in its own round and not while the
        // table is being built.
        std::function<QCoro::Task<void>()> open;
        QString first;
        QString caption;
        QString afterChoosingDb;
        const char* close;
    };
    // The update case captures this by reference, so it has to outlive the loop below. Its name
    // matches a saved server, which is why that dialog starts on web while the add dialog starts
    // on the command.
    BeaconProbe probe = probeNamed("web");
    const Case cases[] = {
        {"beacon.add.target",
            [&]() -> QCoro::Task<void> {
                return showBeaconAddDialog(
                    &window, *agents, [](protocol::Server) {}, servers);
            },
            "Copy the install command", "How to install", en.beaconAddWhereServer("db"),
            "beacon.add.cancel"},
        {"beacon.update.target",
            [&]() -> QCoro::Task<void> {
                return showBeaconUpdateDialog(
                    &window, *agents, probe, [](protocol::Server) {}, servers);
            },
            en.beaconUpdateWhereServer("web"), "How to update", en.beaconUpdateWhereServer("db"),
            "beacon.update.cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto dialog = c.open();
        settle();
        // Asks for the interface anew each time, as a choice may replace the picker. A missing
        // interface gives a text that fails the comparison and does not crash the test.
        const auto heard = [&](QAccessible::Text text) {
            QAccessibleInterface* iface
                = QAccessible::queryAccessibleInterface(find(QString::fromLatin1(c.key)));
            return iface ? iface->text(text) : QStringLiteral("(none)");
        };
        ASSERT_NE(find(QString::fromLatin1(c.key)), nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(find(QString::fromLatin1(c.key)))->role(),
            QAccessible::ButtonMenu);
        EXPECT_EQ(heard(QAccessible::Name), c.first);
        EXPECT_EQ(heard(QAccessible::Description), c.caption);
        // A choice changes the name that is read out, while the caption has to stay as the
        // description.
        find<BeaconTargetPicker>(QString::fromLatin1(c.key))->choose(servers[0]);
        settle();
        EXPECT_EQ(heard(QAccessible::Name), c.afterChoosingDb);
        EXPECT_EQ(heard(QAccessible::Description), c.caption);
        find<QAbstractButton>(QString::fromLatin1(c.close))->click();
        ASSERT_TRUE(settleUntil([&] { return find(QString::fromLatin1(c.key)) == nullptr; }));
    }
}

TEST_F(BeaconDialogs, TheUpdateDialogPicksTheOneServerNamedLikeTheAgent)
{
    BeaconProbe probe = probeNamed("web");
    probe.version = "1.0.0";
    struct Case {
        std::vector<protocol::Server> servers;
        bool target;
    };
    // One server named web is a match. With two of them the dialog must not guess, and with none
    // there is nothing to pick; both cases show the command.
    for (const Case& c : {Case {{server(1, "web"), server(2, "db")}, true},
             Case {{server(1, "web"), server(2, "web")}, false}, Case {{}, false}}) {
        SCOPED_TRACE(c.servers.size());
        std::optional<protocol::Server> next;
        auto dialog = showBeaconUpdateDialog(
            &window, *agents, probe, [&](protocol::Server s) { next = s; }, c.servers);
        settle();
        EXPECT_EQ(find<QLabel>("beacon.update.current")->text(), "1.0.0");
        // No list has been answered in this test, so no latest version is known and a dash takes
        // its place.
        EXPECT_EQ(find<QLabel>("beacon.update.latest")->text(), "—");
        // The picker depends on whether there are servers at all, not on a match: with two named
        // web it is still there to choose by hand.
        EXPECT_EQ(find("beacon.update.target") != nullptr, !c.servers.empty());
        if (c.target) {
            EXPECT_EQ(find("beacon.update.command"), nullptr);
            find<QAbstractButton>("beacon.update.next")->click();
            ASSERT_TRUE(settleUntil([&] { return next.has_value(); }));
            // Both saved servers are in the picker, but id 1 is the one called web.
            EXPECT_EQ(next->id, 1);
        } else {
            // The command needs the script address from the session, so it can come later than the
            // dialog.
            ASSERT_TRUE(settleUntil([&] { return find("beacon.update.command") != nullptr; }));
            EXPECT_EQ(find<BeaconCodeBox>("beacon.update.command")->text(),
                *beaconInstallCommand(kScript));
            find<QAbstractButton>("beacon.update.done")->click();
            ASSERT_TRUE(settleUntil([&] { return find("beacon.updateDialog") == nullptr; }));
            // Done closes without handing on a server, so the caller does not go on to an install.
            EXPECT_FALSE(next);
        }
    }
}

// The add and update dialogs open with the keyboard in the form, never on the frame's Close
// button, and keep it there as their views change; Enter, pressed as a hand would, does what the
// focused field or the main button does.
TEST_F(BeaconDialogs, TheKeyboardStaysInTheFormAndEnterGoesOn)
{
    // QApplication reports a focus widget only for an active window, which showing the window
    // alone may not make it.
    QApplication::setActiveWindow(&window);
    const auto focused = [&]() -> QWidget* {
        QWidget* w = QApplication::focusWidget();
        // The window keeps its own focus widget while it is not active, so the checks still have
        // something to read.
        return w ? w : window.focusWidget();
    };
    // Compares object names, not pointers, so a failure prints where the keyboard really is.
    const auto focusedKey
        = [&] { return focused() ? focused()->objectName().toStdString() : std::string("(none)"); };
    const auto closeButton = [&](const char* key) {
        auto* dialog = find<AppDialog>(QString::fromLatin1(key));
        return dialog ? dialog->closeButton() : nullptr;
    };
    // Sends the key to whatever has the focus, not to a named widget, so a lost focus fails the
    // test. The ASSERT leaves only this lambda; the test itself goes on.
    const auto press = [&](Qt::Key key) {
        ASSERT_NE(focused(), nullptr);
        QTest::keyClick(focused(), key);
        settle();
    };
    const std::vector<protocol::Server> servers = {server(7, "db"), server(9, "web")};

    // Add: the name, then the way chosen, the name again when it comes back, the command to copy
    // once created.
    {
        auto dialog = showBeaconAddDialog(
            &window, *agents, [](protocol::Server) {}, servers);
        settle();
        ASSERT_NE(closeButton("beacon.add"), nullptr);
        EXPECT_EQ(focusedKey(), "beacon.add.name");
        QTest::keyClicks(focused(), "edge-3");
        // One step back from the name is the picker, so the picker comes before the field in the
        // tab order.
        press(Qt::Key_Backtab);
        ASSERT_EQ(focusedKey(), "beacon.add.target");
        // The name field goes away here, but the focus is on the picker, and it has to stay there
        // through the change of view.
        find<BeaconTargetPicker>("beacon.add.target")->choose(servers[1]);
        settle();
        EXPECT_EQ(focusedKey(), "beacon.add.target");
        find<BeaconTargetPicker>("beacon.add.target")->choose(std::nullopt);
        settle();
        EXPECT_EQ(focusedKey(), "beacon.add.name");
        // A create the service refuses: its message, and once that is closed, the name again.
        press(Qt::Key_Return);
        ASSERT_TRUE(settleUntil([&] { return backend.creates.size() == 1; }));
        // The typed text went through two changes of view, so this also shows that it was kept.
        EXPECT_EQ(backend.createdNames.back(), "edge-3");
        // The create is still waiting for its answer, and being busy must not push the focus out
        // of the field.
        EXPECT_EQ(focusedKey(), "beacon.add.name");
        backend.creates[0]->fail("The account's agent limit is reached");
        ASSERT_TRUE(settleUntil([&] { return find("alert.ok") != nullptr; }));
        settle();
        EXPECT_EQ(focusedKey(), "alert.ok");
        press(Qt::Key_Return);
        ASSERT_TRUE(settleUntil([&] { return find("alert.ok") == nullptr; }));
        settle();
        EXPECT_EQ(focusedKey(), "beacon.add.name");

        press(Qt::Key_Return);
        ASSERT_TRUE(settleUntil([&] { return backend.creates.size() == 2; }));
        BeaconCreated created;
        created.probe = probeNamed("p3");
        created.token = "twa_once";
        backend.creates[1]->answer(created);
        // Only the second create succeeds, so this is the first list asked for; the refused one
        // did not lead to any.
        ASSERT_TRUE(settleUntil([&] { return !backend.lists.empty(); }));
        backend.lists[0]->answer(listOf({"p3"}));
        ASSERT_TRUE(settleUntil([&] { return find("beacon.add.done") != nullptr; }));
        settle();
        auto* copy = find<CopyButton>("beacon.install.copy");
        ASSERT_NE(copy, nullptr);
        // The key belongs to the whole CopyButton, while the focus is on the button inside it,
        // hence the comparison by pointer.
        EXPECT_EQ(focused(), static_cast<QWidget*>(copy->button())) << focusedKey();
        find<QAbstractButton>("beacon.add.done")->click();
        ASSERT_TRUE(settleUntil([&] { return find("beacon.add") == nullptr; }));
    }

    // Update: on the main button, whether the agent's server was found or the command is shown.
    BeaconProbe probe = probeNamed("web");
    // With servers, web is found by its name and the main button is Next. Without them it is Done,
    // once the command is there.
    for (const bool withServers : {true, false}) {
        SCOPED_TRACE(withServers);
        std::optional<protocol::Server> next;
        auto dialog = showBeaconUpdateDialog(
            &window, *agents, probe, [&](protocol::Server s) { next = s; },
            withServers ? servers : std::vector<protocol::Server> {});
        settle();
        if (!withServers) {
            ASSERT_TRUE(settleUntil([&] { return find("beacon.update.command") != nullptr; }));
        }
        settle();
        EXPECT_EQ(focusedKey(), withServers ? "beacon.update.next" : "beacon.update.done");
        press(Qt::Key_Return);
        // The dialog's frame goes first; what it closed with is handed on after that.
        ASSERT_TRUE(settleUntil([&] { return dialog.isReady(); }));
        EXPECT_EQ(find("beacon.updateDialog"), nullptr);
        // Enter on Next hands on a server; Enter on Done hands on none.
        EXPECT_EQ(next.has_value(), withServers);
    }
}

// The update over SSH of an agent whose server needs no sudo password, while the service signs
// with a changed key: the form has no field, and its main button is off until the key is trusted.
// The keyboard is never on the frame's Close button: on Cancel while the key is not trusted (a
// changed key is not trusted by a reflex Enter, as with a server's host key), also while it is
// being trusted, and on Update once it is, where Enter updates; then on Done, which Enter presses.
TEST_F(BeaconDialogs, AChangedKeyKeepsTheKeyboardOffCloseAndEnterUpdatesOnceTrusted)
{
    QApplication::setActiveWindow(&window);
    // Stays unanswered until the test says so, which holds the form in the state where the key is
    // being trusted.
    auto trust = std::make_shared<Pending<Unit>>();
    bool trusted = false;
    BeaconSession::Calls calls;
    calls.installScriptUrl = [this]() -> QCoro::Task<QString> {
        const QString address = scriptAddress;
        co_return address;
    };
    // An offered key beside the known one is what makes the key a changed one. Once trusted is
    // set, the same call gives the new fingerprint and offers nothing, so the warning goes.
    calls.signingKey = [&trusted]() -> QCoro::Task<protocol::BeaconSigningKey> {
        protocol::BeaconSigningKey key;
        key.fingerprint = trusted ? "SHA256:new" : "SHA256:old";
        if (!trusted)
            key.offered = "SHA256:new";
        co_return key;
    };
    calls.trustSigningKey = [trust, &trusted](QString) -> QCoro::Task<void> {
        // The flag changes only after the answer, so a key read in the meantime still counts as
        // changed.
        co_await awaitAnswer(trust);
        trusted = true;
    };
    // A session of its own, because the fixture's calls have none for the signing key. It is
    // declared after the flag its calls refer to, so it is destroyed first.
    BeaconSession updating(sync, backend, std::move(calls),
        std::make_shared<ManualBeaconClock>(QDateTime::currentDateTime()));
    auto connection = std::make_shared<ScriptedInstallConnection>();
    // With root on the server there is no sudo password to ask for, so the form has no field that
    // could take the focus.
    connection->check.user = "root";
    connection->check.privilege = protocol::BeaconPrivilege::root;
    connection->check.installed = "v1.2.0";
    connection->outcome.tokenStatus = protocol::BeaconTokenStatus::accepted;
    connection->outcome.version = "v1.3.0";
    const BeaconInstallDialogOptions options = installingOver(connection);
    auto dialog = showBeaconInstallDialog(&window, updating, options, server(7, "web"), true);

    // Settles first, so a focus change still waiting in the event loop has happened. The frame's
    // Close button gets a text of its own, so a failure names it plainly.
    const auto focusedKey = [&] {
        settle();
        QWidget* w = QApplication::focusWidget();
        if (!w)
            w = window.focusWidget();
        auto* frame = find<AppDialog>("beacon.installDialog");
        if (w && frame && w == frame->closeButton())
            return std::string("(the frame's Close button)");
        return w ? w->objectName().toStdString() : std::string("(none)");
    };
    // Unlike press in the test above, this does not settle, so the caller decides which state to
    // wait for.
    const auto hit = [&](Qt::Key key) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        QTest::keyClick(w, key);
    };

    ASSERT_TRUE(settleUntil([&] { return find("beacon.install.keyChanged") != nullptr; }));
    EXPECT_FALSE(find<QAbstractButton>("beacon.install.go")->isEnabled());
    EXPECT_EQ(focusedKey(), "beacon.install.dismiss");

    // Pressed with the keyboard, as a hand would reach it.
    find<QWidget>("beacon.install.trustKey")->setFocus(Qt::TabFocusReason);
    hit(Qt::Key_Space);
    // The button is off while the trust call runs. Qt moves the focus away from a widget that is
    // disabled, and this is where it could end up on Close.
    ASSERT_TRUE(settleUntil([&] {
        auto* b = find<QAbstractButton>("beacon.install.trustKey");
        return b && !b->isEnabled();
    }));
    EXPECT_EQ(focusedKey(), "beacon.install.dismiss") << "while the key is being trusted";

    // Lets the trust call finish; the key is then read without an offer, and the warning leaves
    // the form.
    trust->answer({});
    ASSERT_TRUE(settleUntil([&] { return find("beacon.install.keyChanged") == nullptr; }));
    ASSERT_TRUE(find<QAbstractButton>("beacon.install.go")->isEnabled());
    EXPECT_EQ(focusedKey(), "beacon.install.go");
    hit(Qt::Key_Return);
    ASSERT_TRUE(settleUntil([&] { return find("beacon.install.done") != nullptr; }));
    // Exactly one install: the Enter that started it must not start a second.
    EXPECT_EQ(connection->installs, 1);
    EXPECT_EQ(focusedKey(), "beacon.install.done");
    hit(Qt::Key_Return);
    EXPECT_TRUE(settleUntil([&] { return dialog.isReady(); }));
    EXPECT_EQ(find("beacon.installDialog"), nullptr);
}

// An agent already on the server is updated in place only while the account still has it.
// Told by the agent itself that the service refuses its token (its agent was deleted in the
// app, or is another account's), the form offers a new agent, named like the server, and the
// install creates one and hands the server its token. Where the agent could not be asked, the
// update runs as before, and its result tells whether the token works.
TEST_F(BeaconDialogs, AnAgentTheAccountNoLongerHasIsInstalledAgainAsANewOne)
{
    const QString updateNote = QStringLiteral(
        "Updates to the latest version. The agent and its history stay as they are.");
    const QString newNote
        = QStringLiteral("The name defaults to the server's name and is stored by "
                         "Tarnwick. The server's address and account are not "
                         "uploaded.");
    struct Case {
        const char* printed;
        bool creates;
    };
    // Only a plain "rejected" leads to a new agent. An answer of "unknown" or none at all means
    // the agent could not be asked, and then the update goes on as usual.
    for (const Case c : {Case {"accepted\n", false}, Case {"rejected\n", true},
             Case {"unknown\n", false}, Case {"", false}}) {
        SCOPED_TRACE(c.printed);
        auto connection = std::make_shared<ScriptedInstallConnection>();
        connection->check.user = "root";
        connection->check.privilege = protocol::BeaconPrivilege::root;
        connection->check.installed = "1.0.0";
        connection->printed = c.printed;
        connection->outcome.tokenStatus = protocol::BeaconTokenStatus::accepted;
        const BeaconInstallDialogOptions options = installingOver(connection);
        auto dialog = showBeaconInstallDialog(&window, *agents, options, server(7, "web"), false);
        ASSERT_TRUE(settleUntil([&] { return find("beacon.install.go") != nullptr; }));
        // One command ran before the form came up: the one that asks the agent about its token.
        EXPECT_EQ(connection->commands, 1);
        EXPECT_EQ(accessibleNameOf(find("beacon.install.tag")), "Installed 1.0.0");
        auto* name = find<QLineEdit>("beacon.install.name");
        // An update keeps the agent's name, so the field is there only when a new agent will be
        // made.
        EXPECT_EQ(name != nullptr, c.creates);
        EXPECT_EQ(find<AppButton>("beacon.install.go")->text(), c.creates ? "Install" : "Update");
        // Collects both notes by their exact visible text. The comparison fails when the wrong one
        // is shown, when both are, or when one appears twice.
        QStringList notes;
        for (const QString& note : {updateNote, newNote})
            for (auto* label : window.findChildren<QLabel*>())
                if (label->isVisibleTo(&window) && label->text() == note)
                    notes << note;
        EXPECT_EQ(notes, QStringList {c.creates ? newNote : updateNote});

        // The backend is shared by all four cases and its lists keep growing, so the checks count
        // from here.
        const size_t creates = backend.createdNames.size();
        find<QAbstractButton>("beacon.install.go")->click();
        if (c.creates) {
            ASSERT_TRUE(settleUntil([&] { return backend.createdNames.size() == creates + 1; }));
            // The name was left untouched, so the new agent is called like the server.
            EXPECT_EQ(backend.createdNames.back(), "web");
            BeaconCreated created;
            created.probe = probeNamed("p-new");
            created.token = "twa_new";
            backend.creates.back()->answer(created);
            ASSERT_TRUE(settleUntil([&] { return connection->installs == 1; }));
            // The new agent's token has to reach the server with the install; an update below
            // passes none.
            EXPECT_EQ(connection->tokens, std::vector<std::optional<std::string>> {"twa_new"});
            // Lists from earlier rounds may already be answered, so this waits until the newest
            // one is still open.
            ASSERT_TRUE(settleUntil(
                [&] { return !backend.lists.empty() && !backend.lists.back()->answered; }));
            BeaconList reported;
            reported.probes.push_back(probeNamed("p-new", true));
            // The new agent counts as arrived when a list shows it with a report; then the form
            // offers to open it.
            backend.lists.back()->answer(reported);
            ASSERT_TRUE(settleUntil([&] { return find("beacon.install.open") != nullptr; }));
            find<QAbstractButton>("beacon.install.dismiss")->click();
        } else {
            ASSERT_TRUE(settleUntil([&] { return find("beacon.install.done") != nullptr; }));
            EXPECT_EQ(backend.createdNames.size(), creates);
            // One install without a token, so nothing replaces the one already on the server.
            EXPECT_EQ(connection->tokens, std::vector<std::optional<std::string>> {std::nullopt});
            find<QAbstractButton>("beacon.install.done")->click();
        }
        EXPECT_TRUE(settleUntil([&] { return dialog.isReady(); }));
    }
}

TEST_F(BeaconDialogs, ACodeBoxShowsNoTrailingLineButCopiesIt)
{
    BeaconCodeBox box("k", "sudo sh install.sh\n");
    EXPECT_EQ(box.shownText(), "sudo sh install.sh");
    box.findChild<QAbstractButton*>()->click();
    // The line end stays in the copied text though it is not shown, so a shell can run the command
    // as soon as it is pasted.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "sudo sh install.sh\n");
}

// The hint names the way the files travel in this build: this computer fetches them from the
// service and copies them over SSH; the server itself downloads nothing.
TEST(BeaconInstallTexts, TheSlowDownloadHintNamesThisComputersLink)
{
    useLocalizations(AppLocalizationsEn());
    const QString en = beaconSlowDownloadText();
    EXPECT_TRUE(en.contains("this computer fetches the files from the service"))
        << en.toStdString();
    EXPECT_TRUE(en.contains("over SSH")) << en.toStdString();
    // These two texts would send the user to look at the wrong link, as the server fetches nothing
    // itself.
    EXPECT_FALSE(en.contains("server has trouble reaching")) << en.toStdString();
    EXPECT_FALSE(en.contains("GitHub")) << en.toStdString();
    useLocalizations(AppLocalizationsZh());
    const QString zh = beaconSlowDownloadText();
    EXPECT_TRUE(zh.contains(QStringLiteral("SSH"))) << zh.toStdString();
    EXPECT_FALSE(zh.contains(QStringLiteral("服务器访问"))) << zh.toStdString();
}

// Each install step tells a screen reader how far it is, as its mark shows it: the line is read
// as the step, described by its state, and the mark as that state (busy while it runs).
TEST(BeaconInstallTexts, EachStepIsReadWithHowFarItIs)
{
    struct Case {
        BeaconStepState state;
        const char* en;
        const char* zh;
    };
    const Case cases[] = {{BeaconStepState::pending, "Waiting", "等待中"},
        {BeaconStepState::running, "In progress", "进行中"},
        {BeaconStepState::done, "Done", "已完成"}, {BeaconStepState::failed, "Failed", "失败"}};
    for (const Case& c : cases) {
        // Each state is read in both languages, and the language is set before the row is built
        // because the row takes its texts then.
        for (const bool english : {true, false}) {
            SCOPED_TRACE(c.en);
            SCOPED_TRACE(english);
            if (english)
                useLocalizations(AppLocalizationsEn());
            else
                useLocalizations(AppLocalizationsZh());
            const QString state = english ? QString::fromUtf8(c.en) : QString::fromUtf8(c.zh);
            // The row has no parent widget, so the unique_ptr is what frees it in each round.
            std::unique_ptr<QWidget> row(
                beaconStepRow(BeaconInstallStep::download, c.state, QStringLiteral("40%")));
            QAccessibleInterface* line = QAccessible::queryAccessibleInterface(row.get());
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->text(QAccessible::Name),
                english ? QStringLiteral("Download and verify") : QStringLiteral("下载并校验"));
            // The match is exact, so the 40% passed as the detail must appear in neither the name
            // nor the description.
            EXPECT_EQ(line->text(QAccessible::Description), state);
            QAccessibleInterface* mark = nullptr;
            // The mark is found by its role, not its position, so other children of the line may
            // come in whatever order.
            for (int i = 0; i < line->childCount(); ++i)
                if (line->child(i)->role() == QAccessible::Graphic)
                    mark = line->child(i);
            ASSERT_NE(mark, nullptr);
            EXPECT_EQ(mark->text(QAccessible::Name), state);
            // The flag is a bit-field, which cannot bind to the reference EXPECT_EQ takes, hence
            // the bool.
            EXPECT_EQ(bool(mark->state().busy), c.state == BeaconStepState::running);
            EXPECT_EQ(mark->childCount(), 0); // The spinner inside is only its picture.
        }
    }
    useLocalizations(AppLocalizationsEn());
}

TEST(BeaconInstallTexts, ElapsedTimes)
{
    struct Case {
        qint64 seconds;
        const char* en;
        const char* zh;
    };
    // From 60 seconds on, the minutes are shown with the seconds left over, also when those are 0.
    // Minutes do not turn into hours: 3725 is 62 times 60 plus 5.
    for (const Case c : {Case {0, "0 s", "0 秒"}, {59, "59 s", "59 秒"}, {60, "1m 0s", "1 分 0 秒"},
             {65, "1m 5s", "1 分 5 秒"}, {3725, "62m 5s", "62 分 5 秒"}}) {
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(beaconElapsedText(c.seconds), c.en);
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(beaconElapsedText(c.seconds), QString::fromUtf8(c.zh));
    }
}

} // namespace tarnwick::test
