// Server import and export through the dialogs, against the real exchange operations on a
// temporary profile.
#include "store/store_fixture.h"

#include "backend/core_backend.h"
#include "l10n/localization.h"
#include "settings/import_row.h"
#include "settings/server_exchange_actions.h"
#include "platform/next_signal.h"
#include "settings/server_exchange_dialogs.h"
#include "settings/settings_state.h"
#include "theme/theme_data.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_switch.h"
#include "widgets/widget_fixture.h"
#include "support/scoped_environment.h"

#include <algorithm>
#include <QCoroSignal>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tarnwick {
namespace {

using namespace tarnwick::bindings;
using test::run;
using test::spinUntil;

// The application state's import and export, straight over the backend.
class BackendState final : public SettingsState {
public:
    // Single shot, so one release.start(0) gives exactly one timeout; a repeating timer would go
    // on firing after the held import had moved on.
    BackendState() { release.setSingleShot(true); }

    bool autoProbe() const override { return false; }
    QCoro::Task<void> setAutoProbe(bool) override { co_return; }
    int sshServerCount() const override { return servers; }
    // Notes its arguments, waits on release if holdImport is set, then hands the text and indexes
    // to the backend and returns how many servers were created. Nothing is caught here, so a
    // backend failure such as a wrong file password reaches whoever awaits the task.
    QCoro::Task<int> applyImport(
        QString text, std::vector<int> indexes, std::optional<QString> password) override
    {
        // Recorded before the first co_await: AnImportAtWorkCannotBeClosed takes a non-empty
        // importedIndexes as the sign that the import has begun, while it is still held.
        importedIndexes = indexes;
        importPassword = password;
        if (holdImport)
            co_await NextSignal(&release, &QTimer::timeout);
        std::optional<std::string> secret;
        if (password)
            secret = password->toStdString();
        const auto created
            = co_await CoreBackend::instance().applyImport(text.toStdString(), indexes, secret);
        co_return int(created.size());
    }
    QCoro::Task<QString> exportServers(std::optional<QString> password) override
    {
        exportPasswords.push_back(password);
        std::optional<std::string> secret;
        if (password)
            secret = password->toStdString();
        const std::string text = co_await api::exchange::exportServers(secret);
        co_return QString::fromStdString(text);
    }
    QCoro::Task<bool> canConfirmUser() override
    {
        ++confirmChecks;
        co_return confirmable;
    }
    QString appVersion() const override { return {}; }
    QString systemLabel() const override { return {}; }
    UpdateSource* updates() const override { return nullptr; }

    // What sshServerCount() reports. It isn't read from the store, so a test that saves a server
    // must set this too, or the export button finds nothing to export.
    int servers = 0;
    bool confirmable = true;
    int confirmChecks = 0;
    bool holdImport = false;
    std::vector<int> importedIndexes;
    std::optional<QString> importPassword;
    // One entry per exportServers() call, in call order, with std::nullopt for an export without
    // secrets. Empty means the dialog has not asked for an export yet.
    std::vector<std::optional<QString>> exportPasswords;
    // Started by a test to let a held import go on.
    QTimer release;
};

// Four hosts whose positions are the indexes the tests use: alpha 0, beta 1, gamma 2, delta 3.
// Those without a Port line count as port 22; gamma carries a jump through alpha, and delta its
// own port 2200.
const std::string kConfig = "Host alpha\n  HostName 127.11.0.1\n  User ops\n"
                            "Host beta\n  HostName 127.11.0.2\n  User ops\n"
                            "Host gamma\n  HostName 127.11.0.3\n  User ops\n  ProxyJump alpha\n"
                            "Host delta\n  HostName 127.11.0.4\n  User ops\n  Port 2200\n";

// Each test gets a profile from StoreTest and a shown window that parents the buttons and the
// dialogs. Widgets are looked up by object name under that window, and what the dialogs ask of the
// application or of the file panels lands in state and in the members below, where the test reads
// it back.
class ServerExchangeTest : public test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        useLocalizations(AppLocalizationsEn());
        applyThemeData(buildThemeData(builtInLight()));
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        QApplication::setActiveWindow(window.get());
        // isVisible() is true only when all parents are shown too, so the visibility checks in the
        // tests depend on this window being up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // Deletes the buttons and any dialog left open, which are children of the window. The
        // buttons were given a pointer to state, and state, declared after window, would be
        // destroyed before it if this were left to the member destructors.
        window.reset();
        QApplication::processEvents();
        StoreTest::TearDown();
    }

    // The buttons over files that answer from memory.
    ServerExchangeActions* actions()
    {
        // The callbacks capture the fixture, not values, so a test may change fileText or savePath
        // after the buttons are made and the next click uses the new value.
        ExchangeFiles files;
        files.readTextFile
            = [this](std::optional<QString> startIn) -> QCoro::Task<std::optional<QString>> {
            startFolder = startIn;
            co_return fileText;
        };
        files.writeTextFile
            = [this](QString name, QString text) -> QCoro::Task<std::optional<QString>> {
            // The name is noted before savePath is looked at, so a cancelled save still shows that
            // the panel was asked; savedText changes only when there is a path.
            savedName = name;
            if (!savePath)
                co_return std::nullopt;
            savedText = text;
            co_return savePath;
        };
        files.sshFolder = ExchangeFiles::system().sshFolder;
        auto* buttons = new ServerExchangeActions(&state, files, window.get());
        buttons->show();
        return buttons;
    }

    // Returns null when no dialog turns up in time, so callers assert on the result. It takes
    // whichever dialog is found first: a test that opens several must wait for the old one to go
    // before it calls this again.
    AppDialog* waitForDialog()
    {
        AppDialog* dialog = nullptr;
        spinUntil([&] { return (dialog = window->findChild<AppDialog*>()) != nullptr; });
        return dialog;
    }

    // For widgets that have to exist: a missing one fails the test and yields null. Where a widget
    // is expected to be absent, the tests call findChild directly, since this would count the
    // absence as a failure.
    template <class T> T* find(const QString& key)
    {
        auto* found = window->findChild<T*>(key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }

    void click(const QString& key) { QTest::mouseClick(find<QWidget>(key), Qt::LeftButton); }

    // A hidden line reads as no notice. isHidden() asks about the label's own flag, so the answer
    // doesn't depend on whether its parents are on screen.
    QString notice()
    {
        auto* line = window->findChild<QLabel*>(QStringLiteral("exchange.notice"));
        return line && !line->isHidden() ? line->text() : QString();
    }

    void typeInto(const QString& key, const QString& text)
    {
        // The field's key names its line edit.
        find<QLineEdit>(key)->setText(text);
    }

    std::unique_ptr<QWidget> window;
    BackendState state;
    // What the open panel yields; std::nullopt stands for a cancelled panel.
    std::optional<QString> fileText;
    std::optional<QString> startFolder;
    std::optional<QString> savePath;
    QString savedName;
    QString savedText;
};

TEST_F(ServerExchangeTest, ChosenEntriesReachTheBackendInAscendingOrder)
{
    // beta is saved already.
    run(api::exchange::applyServerImport(kConfig, {1}, std::nullopt));
    ASSERT_EQ(run(api::servers::listServers()).size(), 1u);

    fileText = QString::fromStdString(kConfig);
    ServerExchangeActions* buttons = actions();
    click(QStringLiteral("exchange.importSsh"));
    AppDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(startFolder, QDir::homePath() + QStringLiteral("/.ssh"));

    auto* confirm = find<AppButton>(QStringLiteral("import.confirm"));
    auto* leading = find<AppButton>(QStringLiteral("import.selectAll"));
    auto* beta = find<ImportRow>(QStringLiteral("import-1"));
    EXPECT_FALSE(beta->isChecked());
    // The row is one check box for a screen reader; its "Already added" tag is read with it.
    EXPECT_EQ(beta->accessibleDescription(), "ops@127.11.0.2:22 · Already added");
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(beta);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::CheckBox);
    EXPECT_EQ(row->childCount(), 0);
    EXPECT_EQ(find<ImportRow>(QStringLiteral("import-2"))->accessibleDescription(),
        "ops@127.11.0.3:22 · via alpha");
    // Four entries less the saved beta makes 3. As one row is still unticked, the other button
    // offers to select all.
    EXPECT_EQ(confirm->text(), "Import 3");
    EXPECT_EQ(leading->text(), "Select all");

    // Emptied, then ticked from the bottom up.
    QTest::mouseClick(leading, Qt::LeftButton);
    // Selecting all takes in beta as well, so the count goes from 3 to 4; the next click clears
    // every row, and with 0 chosen the confirm button is off.
    EXPECT_EQ(leading->text(), "Select none");
    EXPECT_EQ(confirm->text(), "Import 4");
    QTest::mouseClick(leading, Qt::LeftButton);
    EXPECT_EQ(leading->text(), "Select all");
    EXPECT_FALSE(confirm->isEnabled());
    click(QStringLiteral("import-3"));
    // Row 3 was ticked with the mouse and row 0 after it with the space bar, so the order of
    // ticking is 3, 0 while the backend must be given 0, 3.
    QTest::keyClick(find<ImportRow>(QStringLiteral("import-0")), Qt::Key_Space);
    EXPECT_EQ(confirm->text(), "Import 2");
    ASSERT_TRUE(confirm->isEnabled());
    // No file password row for a file without secrets.
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("import.password")), nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);

    ASSERT_TRUE(spinUntil([&] { return notice() == "Imported 2 servers."; }));
    EXPECT_EQ(state.importedIndexes, (std::vector<int> {0, 3}));
    EXPECT_FALSE(state.importPassword.has_value());
    const auto saved = run(api::servers::listServers());
    ASSERT_EQ(saved.size(), 3u);
    ASSERT_TRUE(spinUntil([&] { return window->findChild<AppDialog*>() == nullptr; }));
    Q_UNUSED(buttons);
}

// Two ways to have nothing new: a plan of 4 entries that are all saved, and a plan of 0 entries.
// Both start at "Import 0" with confirm off. With 4 rows unticked the other button offers "Select
// all"; with no rows there is nothing left to tick and it reads "Select none".
TEST_F(ServerExchangeTest, PlansWithNothingNewStartWithNothingSelected)
{
    struct Case {
        std::string text;
        int count;
        QString leading;
    };
    run(api::exchange::applyServerImport(kConfig, {0, 1, 2, 3}, std::nullopt));
    const Case cases[] = {
        {kConfig, 4, QStringLiteral("Select all")},
        {"# nothing here\n", 0, QStringLiteral("Select none")},
    };
    for (const Case& c : cases) {
        const auto plan = run(api::exchange::planServerImport(c.text));
        ASSERT_EQ(int(plan.entries.size()), c.count);
        // Started rather than run to its end: the task finishes only once the dialog closes, and
        // the test has to click in between. The text and the plan made from it are passed
        // together, so they must belong to the same file.
        auto result = test::start(
            showImportDialog(window.get(), &state, QString::fromStdString(c.text), plan));
        ASSERT_NE(waitForDialog(), nullptr);
        auto* confirm = find<AppButton>(QStringLiteral("import.confirm"));
        EXPECT_FALSE(confirm->isEnabled());
        EXPECT_EQ(confirm->text(), "Import 0");
        EXPECT_EQ(find<AppButton>(QStringLiteral("import.selectAll"))->text(), c.leading);
        for (int i = 0; i < c.count; ++i)
            EXPECT_FALSE(
                find<ImportRow>(QStringLiteral("import-") + QString::number(i))->isChecked());
        click(QStringLiteral("import.cancel"));
        ASSERT_TRUE(spinUntil([&] { return result->done; }));
        // The outer optional holds the finished task's result; the inner one is empty because the
        // dialog was cancelled. An import that went through gives the count instead.
        EXPECT_FALSE(result->value->has_value());
        ASSERT_TRUE(spinUntil([&] { return window->findChild<AppDialog*>() == nullptr; }));
    }
}

TEST_F(ServerExchangeTest, AFileThatCannotBePlannedIsReportedWithoutADialog)
{
    fileText = QStringLiteral("{\"format\": \"tarnwick-servers\"}");
    actions();
    click(QStringLiteral("exchange.importFile"));
    ASSERT_TRUE(spinUntil([&] { return !notice().isEmpty(); }));
    EXPECT_TRUE(notice().startsWith("Could not read the file: ")) << notice().toStdString();
    EXPECT_GT(notice().size(), QStringLiteral("Could not read the file: ").size());
    EXPECT_EQ(window->findChild<AppDialog*>(), nullptr);

    // A cancelled open panel shows nothing new.
    fileText.reset();
    // The failure from above is still on show. Comparing with that text, not with an empty one,
    // checks that cancelling neither adds a notice nor clears the old one.
    const QString before = notice();
    click(QStringLiteral("exchange.importSsh"));
    QApplication::processEvents();
    EXPECT_EQ(notice(), before);
    EXPECT_EQ(window->findChild<AppDialog*>(), nullptr);
}

TEST_F(ServerExchangeTest, ExportingWithoutServersOpensNoDialog)
{
    actions();
    click(QStringLiteral("exchange.export"));
    // Read without waiting: the refusal has to be there as soon as the click returns. The events
    // run afterwards give a dialog the chance to appear if one had been started.
    EXPECT_EQ(notice(), "There are no servers to export yet.");
    QApplication::processEvents();
    EXPECT_EQ(window->findChild<AppDialog*>(), nullptr);
}

TEST_F(ServerExchangeTest, PasswordRulesThenASealedFileComesBackWithItsSecrets)
{
    save(newServer("web", "127.0.113.5"), {"web-secret", std::nullopt, std::nullopt});
    state.servers = 1;
    actions();
    click(QStringLiteral("exchange.export"));
    ASSERT_NE(waitForDialog(), nullptr);
    auto* error = find<QLabel>(QStringLiteral("export.error"));
    QTest::mouseClick(find<AppSwitch>(QStringLiteral("export.withCredentials")), Qt::LeftButton);
    ASSERT_TRUE(find<QLineEdit>(QStringLiteral("export.password"))->isVisible());

    struct Case {
        QString password;
        QString again;
        QString error;
    };
    // The first pair breaks both rules, 7 characters and no match, and the length is what gets
    // reported. In the second both have 8 characters and differ in the last. In the third the
    // trailing space makes 9 characters against 8, which shows that passwords are compared
    // untrimmed.
    const Case refused[] = {
        {QStringLiteral("1234567"), QStringLiteral("7654321"),
            QStringLiteral("At least 8 characters")},
        {QStringLiteral("12345678"), QStringLiteral("12345679"),
            QStringLiteral("The two entries do not match")},
        {QStringLiteral("12345678 "), QStringLiteral("12345678"),
            QStringLiteral("The two entries do not match")},
    };
    for (const Case& c : refused) {
        typeInto(QStringLiteral("export.password"), c.password);
        typeInto(QStringLiteral("export.passwordAgain"), c.again);
        click(QStringLiteral("export.confirm"));
        EXPECT_EQ(error->text(), c.error) << c.password.toStdString();
        EXPECT_TRUE(error->isVisible());
    }
    EXPECT_TRUE(state.exportPasswords.empty());

    // Cancelling the save panel leaves the dialog open and enabled, without a message.
    typeInto(QStringLiteral("export.password"), QStringLiteral("12345678"));
    typeInto(QStringLiteral("export.passwordAgain"), QStringLiteral("12345678"));
    click(QStringLiteral("export.confirm"));
    ASSERT_TRUE(spinUntil([&] { return !savedName.isEmpty(); }));
    EXPECT_EQ(savedName, "Tarnwick servers.json");
    ASSERT_TRUE(
        spinUntil([&] { return find<AppButton>(QStringLiteral("export.confirm"))->isEnabled(); }));
    EXPECT_TRUE(error->text().isEmpty());
    EXPECT_NE(window->findChild<AppDialog*>(), nullptr);

    savePath = QStringLiteral("/chosen/servers.json");
    QTest::keyClick(find<QLineEdit>(QStringLiteral("export.passwordAgain")), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return notice() == "Exported to /chosen/servers.json"; }));
    // The text is made before the panel opens, so the cancelled save and the finished one each
    // count: 2.
    ASSERT_EQ(state.exportPasswords.size(), 2u);
    EXPECT_EQ(state.exportPasswords.back(), QStringLiteral("12345678"));
    EXPECT_EQ(savedText.indexOf(QStringLiteral("web-secret")), -1);

    // Into a second profile: a wrong file password keeps the dialog open with the backend's
    // message; the right one brings the secret along.
    openProfile("target");
    fileText = savedText;
    click(QStringLiteral("exchange.importFile"));
    ASSERT_TRUE(spinUntil([&] {
        return window->findChild<QLineEdit*>(QStringLiteral("import.password")) != nullptr;
    }));
    EXPECT_FALSE(startFolder.has_value());
    // One server is counted in the singular, in the dialog and in the notice after it.
    const auto labels = window->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text() == "The file contains 1 server. Choose which to import:";
    }));
    typeInto(QStringLiteral("import.password"), QStringLiteral("wrong password"));
    click(QStringLiteral("import.confirm"));
    auto* importError = find<QLabel>(QStringLiteral("import.error"));
    ASSERT_TRUE(spinUntil([&] { return !importError->text().isEmpty(); }));
    EXPECT_TRUE(find<AppButton>(QStringLiteral("import.confirm"))->isEnabled());
    EXPECT_TRUE(run(api::servers::listServers()).empty());

    typeInto(QStringLiteral("import.password"), QStringLiteral("12345678"));
    click(QStringLiteral("import.confirm"));
    ASSERT_TRUE(spinUntil([&] { return notice() == "Imported 1 server."; }));
    EXPECT_EQ(state.importPassword, QStringLiteral("12345678"));
    const auto imported = run(api::servers::listServers());
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(secret(imported[0].id), "web-secret");
}

// Through the system's save dialog: it opens in the home folder (not the folder the program
// was started in), and a file that cannot be written there says so, "Export failed: " and the
// reason, leaving the dialog open to try again.
TEST_F(ServerExchangeTest, TheSaveDialogOpensAtHomeAndAFailedWriteSaysExportFailed)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Declared after home and so destroyed before it: HOME is let go before the folder is removed.
    const test::ScopedEnvironment homeHere("HOME", home.path().toLocal8Bit());

    save(newServer("web", "127.0.113.5"), {"web-secret", std::nullopt, std::nullopt});
    state.servers = 1;
    auto* buttons = new ServerExchangeActions(&state, ExchangeFiles::system(), window.get());
    buttons->show();
    click(QStringLiteral("exchange.export"));
    ASSERT_NE(waitForDialog(), nullptr);
    click(QStringLiteral("export.confirm"));
    QFileDialog* saveDialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        // The file dialog is a window of its own, so it's looked for among the top-level widgets;
        // the visibility check passes over one that is not on screen.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                saveDialog = d;
        return saveDialog != nullptr;
    }));
    EXPECT_EQ(saveDialog->directory().absolutePath(), QDir(home.path()).absolutePath());
    EXPECT_EQ(saveDialog->selectedFiles().value(0).section(u'/', -1), "Tarnwick servers.json");
    // The suggested file points into a folder that is not there: the write fails with the file
    // system's reason.
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/gone/servers.json"),
        home.path() + QStringLiteral("/Tarnwick servers.json")));
    // QFileDialog::accept() is protected, while QDialog::accept() is public and virtual: the cast
    // gets past the access check and still runs the file dialog's own version.
    static_cast<QDialog*>(saveDialog)->accept();
    auto* error = find<QLabel>(QStringLiteral("export.error"));
    ASSERT_TRUE(spinUntil([&] { return !error->text().isEmpty(); })) << notice().toStdString();
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Export failed: ")))
        << error->text().toStdString();
    EXPECT_GT(error->text().size(), QStringLiteral("Export failed: ").size());
    EXPECT_TRUE(find<AppButton>(QStringLiteral("export.confirm"))->isEnabled());
    EXPECT_NE(window->findChild<AppDialog*>(), nullptr);
    EXPECT_TRUE(notice().isEmpty());
}

TEST_F(ServerExchangeTest, WithoutSystemAuthenticationTheSwitchSaysSoAndGoesBackOff)
{
    save(newServer("web", "127.0.113.5"), {"web-secret", std::nullopt, std::nullopt});
    state.servers = 1;
    state.confirmable = false;
    const std::pair<bool, QString> languages[] = {
        {false,
            QStringLiteral("System authentication is not available on this device, so passwords "
                           "and keys cannot be exported. You can export without them.")},
        {true,
            QStringLiteral(
                "这台设备没有可用的系统验证,无法导出密码和密钥。可以选择不包含它们导出。")},
    };
    for (const auto& [chinese, sentence] : languages) {
        if (chinese)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        auto* buttons = actions();
        click(QStringLiteral("exchange.export"));
        AppDialog* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        auto* toggle = find<AppSwitch>(QStringLiteral("export.withCredentials"));
        auto* error = find<QLabel>(QStringLiteral("export.error"));
        // confirmChecks keeps counting over both rounds (0 to 1, then 1 to 2), so the test
        // compares with the value from before the click.
        const int checks = state.confirmChecks;
        QTest::mouseClick(toggle, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return !error->text().isEmpty(); }));
        EXPECT_EQ(state.confirmChecks, checks + 1);
        EXPECT_EQ(error->text(), sentence);
        EXPECT_TRUE(error->isVisible());
        EXPECT_FALSE(toggle->value()) << "the switch is back off";
        EXPECT_FALSE(find<QLineEdit>(QStringLiteral("export.password"))->isVisible());
        // Exporting without the secrets still works.
        savePath = QStringLiteral("/chosen/plain.json");
        click(QStringLiteral("export.confirm"));
        // The address in the saved text shows that the server was exported, while the two checks
        // after it show that no password was given and the secret stayed out.
        ASSERT_TRUE(spinUntil([&] { return savedText.contains(QStringLiteral("127.0.113.5")); }));
        EXPECT_EQ(state.exportPasswords.back(), std::nullopt);
        EXPECT_EQ(savedText.indexOf(QStringLiteral("web-secret")), -1);
        ASSERT_TRUE(spinUntil([&] { return window->findChild<AppDialog*>() == nullptr; }));
        // The second round makes buttons with the same object names; with these still in the
        // window, a lookup could return the old ones.
        delete buttons;
        // Otherwise the wait for the address in the next round would pass at once on this round's
        // text.
        savedText.clear();
    }
    useLocalizations(AppLocalizationsEn());
}

TEST_F(ServerExchangeTest, WithSystemAuthenticationTheSwitchStaysOn)
{
    save(newServer("web", "127.0.113.5"), {"web-secret", std::nullopt, std::nullopt});
    state.servers = 1;
    actions();
    click(QStringLiteral("exchange.export"));
    ASSERT_NE(waitForDialog(), nullptr);
    auto* toggle = find<AppSwitch>(QStringLiteral("export.withCredentials"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Waiting for the count alone shows only that the question was put. The events run after it
    // let the answer arrive, so that a switch turned back off would be seen.
    ASSERT_TRUE(spinUntil([&] { return state.confirmChecks == 1; }));
    QApplication::processEvents();
    EXPECT_TRUE(toggle->value());
    EXPECT_TRUE(find<QLabel>(QStringLiteral("export.error"))->text().isEmpty());
    EXPECT_TRUE(find<QLineEdit>(QStringLiteral("export.password"))->isVisible());
}

TEST_F(ServerExchangeTest, AnImportAtWorkCannotBeClosed)
{
    state.holdImport = true;
    const auto plan = run(api::exchange::planServerImport(kConfig));
    auto result = test::start(
        showImportDialog(window.get(), &state, QString::fromStdString(kConfig), plan));
    AppDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    click(QStringLiteral("import.confirm"));
    // Set before applyImport waits on release, so from here on the import is under way and held.
    ASSERT_TRUE(spinUntil([&] { return !state.importedIndexes.empty(); }));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    QApplication::processEvents();
    EXPECT_FALSE(result->done);
    EXPECT_FALSE(find<AppButton>(QStringLiteral("import.cancel"))->isEnabled());
    EXPECT_FALSE(find<AppButton>(QStringLiteral("import.confirm"))->isEnabled());
    // Fires on the next turn of the event loop and lets applyImport go on to the backend.
    state.release.start(0);
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    EXPECT_EQ(*result->value, 4);
}

} // namespace
} // namespace tarnwick
