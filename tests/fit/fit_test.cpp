// Every screen and dialog laid out at the smallest window (720×600) and at 1280×800, in English
// and in Chinese, read for what a user would find cut or covered (support/fit_check.h): a text cut
// without an ellipsis, a hint cut, a control outside its parent with no scroll area holding it,
// two controls over each other. One table over the screens; the faults of all of them are listed
// together when the check fails.
#include "backend/core_backend.h"
#include "beacon/beacon_add_dialog.h"
#include "beacon/beacon_probe_menu.h"
#include "beacon/beacon_session.h"
#include "cloud/station_table.h"
#include "cloud/sync_footer.h"
#include "credentials/credential_dialog.h"
#include "files/file_session.h"
#include "files/files_pane.h"
#include "files/scripted_remote.h"
#include "l10n/localization.h"
#include "mcp/mcp_lan_dialogs.h"
#include "notes/note_store.h"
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
#include "widgets/modal_route.h"
#include "widgets/name_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <iostream>
#include <set>

using namespace tarnwick;
using protocol::SyncState;

namespace {

// Faults the fit check finds today that other changes under way mend: kept here, by screen and
// control, so that the check stays whole meanwhile. Remove a line once its fault is gone; a line
// that matches nothing fails the check.
struct Known {
    const char* screen;
    const char* control;
    const char* why;
};
const Known kKnown[] = {
    // The sign-in rows stand in a group indented under the field column of a 460-wide dialog,
    // with a label column of their own: the password field is left too narrow for its editing
    // hint.
    {"server editor, saved", "server.password", "the editing hint is cut"},
};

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
};

struct Screen {
    // The main window with the frame around its page; a part of a page placed at the width it
    // has in the window; a dialog (or popup) opened over a plain window.
    enum class Kind { shell, part, dialog };
    const char* name;
    Kind kind;
    std::function<void(Stage&)> show;
};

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
    const protocol::Server server = s.f.state->servers().front();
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

// The screens, in the order of the rail, then the dialogs.
const std::vector<Screen>& screens()
{
    static const std::vector<Screen> table = {
        {"start", Screen::Kind::shell, [](Stage&) {}},
        {"start, cloud list", Screen::Kind::shell, [](Stage& s) { s.shell->showCloud(); }},
        {"start, agent list", Screen::Kind::shell,
            [](Stage& s) { s.shell->toggleSidebarView(int(SidebarView::beacon)); }},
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
            }},
        {"assistant, agent list", Screen::Kind::shell,
            [](Stage& s) {
                s.shell->toggleSidebarView(int(SidebarView::beacon));
                s.shell->setAiOpen(true);
            }},
        {"note dock", Screen::Kind::shell, [](Stage& s) { s.shell->openRight(RightPanel::note); }},
        {"forwards", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::forwards); }},
        {"credentials", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::credentials); }},
        {"station", Screen::Kind::shell, [](Stage& s) { page(s, ShellPage::station); }},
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
                const int width = s.size.width() - ShellSizes::kRail - ShellSizes::kSideList - 2;
                files->pane = new FilesPane(&files->session, FilePickers {}, nullptr, {}, s.window);
                files->pane->setGeometry(0, 0, width, s.size.height() - 80);
                files->pane->show();
                test::run(files->session.whenReady());
                files->session.upload(
                    {"/home/ada/exports/customer-database-export-2026-12-16.sql"});
                files->connection->files->started.at(0)->end(protocol::TransferEventKind::failed,
                    "scp: /var/backups/customer-database-export.sql: No space left on device");
                settle();
                files->pane->refreshNow();
            }},
        {"station rows", Screen::Kind::part,
            [](Stage& s) {
                const int width = std::max(kStationLocationFrom,
                    s.size.width() - ShellSizes::kRail - ShellSizes::kSideList - 2);
                StationList* list = test::sampleStationRows(width);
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
            }},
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
    };
    return table;
}

// One fault as the report lists it.
struct Found {
    QString screen;
    QString where; // size and language
    test::FitFault fault;
};

bool isKnown(const Found& found, std::set<int>* used)
{
    for (int i = 0; i < int(std::size(kKnown)); ++i) {
        const Known& k = kKnown[i];
        if (found.screen == QLatin1String(k.screen)
            && found.fault.control == QLatin1String(k.control)) {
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

} // namespace

TEST(FitCheck, EveryScreenFitsItsWindow)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    // The application's style and fonts, as the program lays its screens out with them.
    applyThemeData(buildThemeData(builtInLight()));
    test::ShellFixture f;
    f.addServer("web-01", "127.0.113.10");
    f.addServer("production-database-primary-01", "db-primary-01.internal.example.com", 2222);
    f.addServer("staging", "staging.example.net");

    // TARNWICK_TEST_SHOTS names a folder for a picture of every screen as it was read.
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    std::vector<Found> found;
    for (const bool zh : {false, true}) {
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        for (const QSize size : {QSize(720, 600), QSize(1280, 800)}) {
            const QString where = QStringLiteral("%1×%2 %3")
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(zh ? QStringLiteral("zh") : QStringLiteral("en"));
            for (const Screen& screen : screens()) {
                f.state->clearSelection();
                f.state->sync().showPreview(account(SyncState::signedOut));
                test::run(f.state->setSidebarOpen(true));
                test::run(f.state->setSidebarView(SidebarView::servers));
                auto owned = std::make_unique<QWidget>();
                QWidget& window = *owned;
                window.resize(size);
                Stage stage(f);
                stage.window = &window;
                stage.size = size;
                stage.zh = zh;
                if (screen.kind == Screen::Kind::shell) {
                    stage.shell = new AppShell(*f.state, *f.themes, &f.window, &window);
                    stage.shell->resize(size);
                }
                window.show();
                settle();
                screen.show(stage);
                settle();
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
                    name.replace(
                        QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
                    (stage.checked ? stage.checked : &window)
                        ->grab()
                        .save(shots + u'/' + name + QStringLiteral(".png"));
                }
                for (const test::FitFault& fault :
                    test::findFitFaults(stage.checked ? stage.checked : &window))
                    found.push_back({QString::fromLatin1(screen.name), where, fault});
                closeEverything(&window);
                const std::vector<TerminalSession*> tabs = f.state->sessions().sessionOrder();
                for (TerminalSession* tab : tabs)
                    f.state->sessions().closeSession(tab);
                settle();
                // The window and the views in it go before what they show.
                owned.reset();
                settle();
                stage.pending.clear();
            }
        }
    }
    useLocalizations(AppLocalizationsEn());

    std::set<int> used;
    QStringList unexpected;
    QStringList known;
    for (const Found& item : found) {
        const QString line = item.screen + QStringLiteral(" [") + item.where + QStringLiteral("] ")
            + item.fault.describe();
        (isKnown(item, &used) ? known : unexpected) << line;
    }
    QStringList stale;
    for (int i = 0; i < int(std::size(kKnown)); ++i)
        if (!used.count(i))
            stale << QString::fromLatin1(kKnown[i].screen) + QStringLiteral(": ")
                    + QString::fromLatin1(kKnown[i].control);
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'\n').toStdString();
    EXPECT_TRUE(stale.isEmpty()) << "known faults no longer found, remove their marks:\n"
                                 << stale.join(u'\n').toStdString();
    if (!known.isEmpty())
        std::cout << "known faults, mended elsewhere:\n"
                  << known.join(u'\n').toStdString() << std::endl;
}
