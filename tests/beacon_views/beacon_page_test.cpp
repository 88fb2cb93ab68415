// The agents page, the side list and an agent's menu over the agent session with a scripted
// backend and a hand-driven clock: what each shows by sign-in and section, what the list's rows
// do, and a new token shown from the page although the view it was asked from is gone.
#include "agents/scripted_beacon.h"
#include "beacon/beacon_code_box.h"
#include "beacon/beacon_detail.h"
#include "beacon/beacon_overview.h"
#include "beacon/beacon_page.h"
#include "beacon/beacon_probe_menu.h"
#include "beacon/beacon_sidebar.h"
#include "beacon_views/beacon_fixtures.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/laid_out_lines.h"
#include "sync/sync_controller.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu_popup.h"
#include "widgets/modal_route.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

namespace tarnwick::test {

namespace {

const QString kScript = "http://127.0.0.1:8780/agent/" + QString(64, u'a') + "/install.sh";

// Runs a real session over a scripted backend and a clock that moves only when a test advances it.
// Nothing happens by itself: signIn() sets the sign-in state, answerList() plays the service, and
// the clock brings the next refresh. The three calls given to the session stand in for the remote
// actions and record what they were asked to do.
class BeaconScreens : public testing::Test {
protected:
    BeaconScreens()
        : sync(QStringLiteral("0.1.0"), QStringLiteral("pc"), nullptr)
    {
        useLocalizations(AppLocalizationsEn());
        BeaconSession::Calls calls;
        // With holdScript set, the call stays suspended until a test emits scriptGate.opened, so
        // other events can be placed in between. The flag is read when the call starts and must be
        // set before it. A coroutine lambda reaches its captures through the closure object, which
        // therefore has to outlive the wait.
        calls.installScriptUrl = [this]() -> QCoro::Task<QString> {
            if (holdScript)
                co_await NextSignal(&scriptGate, &Gate::opened);
            co_return kScript;
        };
        calls.deleteAgent = [this](QString id) -> QCoro::Task<void> {
            deleted.push_back(id);
            co_return;
        };
        calls.rename = [this](QString id, QString name) -> QCoro::Task<void> {
            // Id and new name are joined as "a=web-2", so one comparison checks both.
            renamed.push_back(id + u'=' + name);
            co_return;
        };
        session = std::make_unique<BeaconSession>(sync, backend, std::move(calls), clock);
    }
    // Widgets local to the test body are already destroyed at this point. Dialogs still open
    // elsewhere are closed while the session is alive, and only then is it disposed.
    ~BeaconScreens() override
    {
        closeDialogs();
        session->dispose();
    }

    // Puts the sync controller straight into the signed-in or signed-out state, without a real
    // sign-in, then lets the session and the screens react.
    void signIn(bool in = true)
    {
        SyncPreview preview;
        preview.state = in ? protocol::SyncState::ready : protocol::SyncState::signedOut;
        sync.showPreview(preview);
        settle();
    }
    // Answers the oldest waiting list request.
    void answerList(BeaconList list)
    {
        // Answered requests stay in the list, so they are skipped. The loop has to stop after the
        // first answer because list has been moved from. If no request is waiting, nothing is
        // answered, so a test must first cause one by attaching or advancing the clock.
        for (auto& pending : backend.lists) {
            if (!pending->answered) {
                pending->answer(std::move(list));
                break;
            }
        }
        settle();
    }
    // Rejects rather than accepts, so closing a leftover confirmation does not carry out its
    // action.
    void closeDialogs()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* route : top->findChildren<ModalRoute*>())
                if (route->isVisible())
                    route->reject();
        settle();
    }
    // Returns the first visible dialog under window, or null. Events are settled first, so a
    // dialog opened by the last action is already up, and hidden ones are skipped because a closed
    // dialog may still be a child of the window.
    ModalRoute* openDialog(QWidget& window)
    {
        settle();
        for (auto* route : window.findChildren<ModalRoute*>())
            if (route->isVisible())
                return route;
        return nullptr;
    }

    // The order matters: members are destroyed from last to first, so session goes before the
    // backend and the sync controller it was built with.
    SyncController sync;
    ScriptedBeaconBackend backend;
    // Starts at the real time, not at beaconNow(), so ages in these tests have no fixed text and
    // are not compared.
    std::shared_ptr<ManualBeaconClock> clock
        = std::make_shared<ManualBeaconClock>(QDateTime::currentDateTime());
    std::unique_ptr<BeaconSession> session;
    Gate scriptGate;
    bool holdScript = false;
    std::vector<QString> deleted;
    std::vector<QString> renamed;
};

// Three agents for three cases: a runs an older version, written with a leading "v", b is on the
// latest and has a disk alert, and c is offline with no known version. Tests pick them by index 0,
// 1 and 2, so the order must stay. With maxProbes at 5 the quota reads "3 of 5 used".
BeaconList fleet()
{
    BeaconList list;
    list.maxProbes = 5;
    list.latestVersion = QStringLiteral("1.4.0");
    BeaconProbe old = onlineProbe("a", "web-1");
    old.version = QStringLiteral("v1.2.3");
    BeaconProbe alerting = onlineProbe("b", "db-1");
    alerting.alerts = {{QStringLiteral("disk")}};
    alerting.version = QStringLiteral("1.4.0");
    BeaconProbe gone = offlineProbe("c");
    gone.version.reset();
    list.probes = {old, alerting, gone};
    return list;
}

} // namespace

TEST_F(BeaconScreens, PageFollowsSignInAndSection)
{
    int signIns = 0;
    BeaconPage page(
        *session, [] {}, [&] { ++signIns; });
    page.resize(1400, 900);
    page.show();
    ASSERT_NE(findKey(page, "beacon.page.signedOut"), nullptr);
    findKey<AppButton>(page, "beacon.page.signIn")->click();
    EXPECT_EQ(signIns, 1);
    // Signed out, whatever the section.
    session->showAlerts();
    EXPECT_NE(findKey(page, "beacon.page.signedOut"), nullptr);

    signIn();
    // The alerts section asked for while signed out is not carried over: signing in shows the
    // overview.
    ASSERT_NE(page.overview(), nullptr);
    EXPECT_NE(findKey(page, "beacon.loading"), nullptr);
    // The page alone does not poll: it is the side list that keeps the session attached.
    EXPECT_TRUE(backend.lists.empty());
    // Attaching makes the session ask for the list; without it answerList() would find no request
    // to answer.
    session->attach();
    answerList(fleet());
    ASSERT_NE(findKey(page, "beacon.row.a"), nullptr);

    session->showProbe(QStringLiteral("a"));
    ASSERT_NE(page.detail(), nullptr);
    EXPECT_NE(findKey(page, "beacon.detail.a"), nullptr);
    // The whole vector is compared, so opening the detail must ask for the metrics of a once and
    // of no other agent.
    EXPECT_EQ(backend.metricsIds, std::vector<QString> {QStringLiteral("a")});

    // Signing out takes the detail down, and signing in again leads to the overview, not back to
    // agent a.
    signIn(false);
    EXPECT_NE(findKey(page, "beacon.page.signedOut"), nullptr);
    EXPECT_EQ(page.detail(), nullptr);
    signIn();
    EXPECT_NE(page.overview(), nullptr);
    session->detach();
}

TEST_F(BeaconScreens, SideListRowsQuotaAndSelection)
{
    int opened = 0, added = 0, signIns = 0;
    QWidget window;
    // Owned by window but deleted by hand at the end of the test, to see the session released. A
    // deleted child leaves its parent's list, so window does not delete it again.
    auto* sidebar = new BeaconSidebar(
        *session, false, {[&] { ++opened; }, [&] { ++added; }, [&] { ++signIns; }}, &window);
    window.resize(240, 700);
    window.show();
    EXPECT_EQ(session->attachCount(), 1);
    ASSERT_NE(findKey(*sidebar, "beacon.sidebar.signIn"), nullptr);
    findKey<AppButton>(*sidebar, "beacon.sidebar.signIn")->click();
    EXPECT_EQ(signIns, 1);
    // The button exists while signed out and is only hidden, so the check is on visibility and not
    // on null.
    EXPECT_FALSE(findKey(*sidebar, "beacon.sidebar.add")->isVisible());

    signIn();
    EXPECT_TRUE(findKey(*sidebar, "beacon.sidebar.loading")->isVisible());
    EXPECT_TRUE(findKey(*sidebar, "beacon.sidebar.add")->isVisible());
    answerList(fleet());
    EXPECT_FALSE(findKey(*sidebar, "beacon.sidebar.loading")->isVisible());
    EXPECT_EQ(sidebar->quotaText(), QStringLiteral("3 of 5 used"));
    struct Row {
        const char* id;
        const char* title;
        // The trailing text is the agent's status label. Agent a has none, as an outdated version
        // is not a status here.
        const char* trailing;
    } rows[] = {{"a", "web-1", ""}, {"b", "db-1", "Disk space (any mount)"}, {"c", "c", "Offline"}};
    for (const Row& r : rows) {
        BeaconSidebarRow* row = sidebar->probeRow(QString::fromUtf8(r.id));
        ASSERT_NE(row, nullptr) << r.id;
        EXPECT_EQ(row->title(), QString::fromUtf8(r.title));
        EXPECT_EQ(row->trailing(), QString::fromUtf8(r.trailing));
        EXPECT_FALSE(row->isSelected());
    }
    auto* overviewRow = findKey<BeaconSidebarRow>(*sidebar, "beacon.sidebar.overview");
    EXPECT_TRUE(overviewRow->isSelected());

    // A row opens its agent; Enter does the same.
    BeaconSidebarRow* b = sidebar->probeRow("b");
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(session->section(), BeaconSection::probe);
    EXPECT_EQ(session->selectedId(), QStringLiteral("b"));
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(b->isSelected());
    EXPECT_FALSE(overviewRow->isSelected());
    BeaconSidebarRow* c = sidebar->probeRow("c");
    c->setFocus();
    QTest::keyClick(c, Qt::Key_Return);
    EXPECT_EQ(session->selectedId(), QStringLiteral("c"));
    EXPECT_FALSE(b->isSelected());

    // The header's Alerts opens the alerts section and the page.
    findKey<AppIconButton>(*sidebar, "beacon.sidebar.alerts")->click();
    EXPECT_EQ(session->section(), BeaconSection::alerts);
    // Three so far: the click on b, Return on c and now the Alerts button.
    EXPECT_EQ(opened, 3);
    EXPECT_TRUE(findKey<BeaconSidebarRow>(*sidebar, "beacon.sidebar.alertsRow")->isSelected());
    findKey<AppIconButton>(*sidebar, "beacon.sidebar.add")->click();
    EXPECT_EQ(added, 1);

    // A refresh keeps the rows; a vanished agent's row goes.
    BeaconList two = fleet();
    two.probes.pop_back();
    // Five seconds on the hand-driven clock make the next refresh due, and answerList() then
    // answers that request.
    clock->advance(std::chrono::seconds(5));
    answerList(two);
    // The same pointer as before the refresh shows that the row was updated in place, not rebuilt.
    EXPECT_EQ(sidebar->probeRow("b"), b);
    EXPECT_EQ(sidebar->probeRow("c"), nullptr);

    // Destroying the side list must undo the attach it made when it was built, taking the count
    // from 1 back to 0.
    delete sidebar;
    EXPECT_EQ(session->attachCount(), 0);
}

TEST_F(BeaconScreens, SideListBeforeAnyListOnFailure)
{
    QWidget window;
    auto* sidebar = new BeaconSidebar(*session, false, {}, &window);
    window.show();
    signIn();
    // Every request made so far fails, so the session has an error and has never had a list.
    for (auto& pending : backend.lists)
        pending->fail("service unreachable");
    settle();
    // A failure ends the loading state. The quota stays empty instead of claiming that no agents
    // are in use.
    EXPECT_FALSE(findKey(*sidebar, "beacon.sidebar.loading")->isVisible());
    EXPECT_EQ(sidebar->probeRow("a"), nullptr);
    EXPECT_EQ(sidebar->quotaText(), QString());
}

TEST_F(BeaconScreens, MenuEntriesFollowTheVersionAndTheUpdateAction)
{
    signIn();
    session->attach();
    answerList(fleet());
    QWidget host;
    // std::get throws if an entry holds another kind of menu item, so this also requires that each
    // entry is a plain action.
    auto keys = [&](const BeaconProbe& p) {
        QStringList out;
        for (const auto& e : beaconProbeMenuItems(&host, *session, p))
            out << std::get<AppMenuItem<BeaconMenuAction>>(e).key;
        return out;
    };
    // These refer into the session's current list and hold only while it is kept. No refresh
    // happens in this test, so they stay valid.
    const BeaconProbe& old = session->list()->probes[0];
    const BeaconProbe& current = session->list()->probes[1];
    const BeaconProbe& unknown = session->list()->probes[2];
    const QStringList plain {QStringLiteral("beacon.menu.rename"),
        QStringLiteral("beacon.menu.token"), QStringLiteral("beacon.menu.delete")};
    EXPECT_EQ(keys(old), plain); // no update action set
    std::vector<QString> updated;
    session->onUpdateAgent = [&](const BeaconProbe& p) { updated.push_back(p.id); };
    // Update comes first and needs both an action to run and a version behind the latest: "v1.2.3"
    // against "1.4.0" qualifies in spite of the "v".
    EXPECT_EQ(keys(old), QStringList {QStringLiteral("beacon.menu.update")} + plain);
    EXPECT_EQ(keys(current), plain); // on the latest version
    EXPECT_EQ(keys(unknown), plain); // no version
    auto entries = beaconProbeMenuItems(&host, *session, old);
    // With the update action set, index 0 is Update. In the tests that leave it unset, index 0 is
    // Rename.
    std::get<AppMenuItem<BeaconMenuAction>>(entries[0]).value();
    EXPECT_EQ(updated, std::vector<QString> {QStringLiteral("a")});
    session->detach();
}

TEST_F(BeaconScreens, RenameIgnoresTheSameNameAndBlanks)
{
    signIn();
    session->attach();
    answerList(fleet());
    QWidget host;
    host.resize(900, 700);
    host.show();
    // A copy, so each round starts from the name "web-1" whatever the session does with its list.
    const BeaconProbe probe = session->list()->probes[0];
    struct Case {
        const char* typed;
        // The one case that renames comes last, because renamed is never cleared: its size must be
        // 0, 0 and then 1. "web-1 " is the old name once trimmed, and the blank one is empty once
        // trimmed.
        bool renames;
    } cases[] = {{"web-1 ", false}, {"   ", false}, {"web-2", true}};
    for (const Case& c : cases) {
        auto entries = beaconProbeMenuItems(&host, *session, probe);
        std::get<AppMenuItem<BeaconMenuAction>>(entries[0]).value();
        ModalRoute* dialog = openDialog(host);
        ASSERT_NE(dialog, nullptr) << c.typed;
        auto* field = dialog->findChild<QLineEdit*>("beacon.rename.name");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->maxLength(), 64);
        field->setText(QString::fromUtf8(c.typed));
        dialog->findChild<AppButton*>("beacon.rename.save")->click();
        settle();
        EXPECT_EQ(renamed.size(), c.renames ? 1u : 0u) << c.typed;
    }
    EXPECT_EQ(renamed, std::vector<QString> {QStringLiteral("a=web-2")});
    session->detach();
}

TEST_F(BeaconScreens, ANewTokenIsShownFromThePageAfterTheMenuWent)
{
    signIn();
    session->attach();
    answerList(fleet());
    session->showProbe(QStringLiteral("a"));
    BeaconPage page(
        *session, [] {}, [] {});
    page.resize(1200, 900);
    page.show();
    // The result is not needed; the call runs the pending events so that the detail and its menu
    // button are in place.
    findKey(page, "beacon.detail.a");
    auto* menu = page.findChild<BeaconProbeMenu*>();
    ASSERT_NE(menu, nullptr);
    // Becomes null when the button is destroyed, which later proves that the view the request came
    // from is really gone.
    QPointer<BeaconProbeMenu> button(menu);

    // "New token" from the detail's More menu.
    holdScript = true;
    menu->button()->click();
    settle();
    AppMenuPopup* popup = nullptr;
    // The popup is searched for from the window, since it need not be a child of the page itself,
    // and hidden popups are passed over.
    for (auto* p : page.window()->findChildren<AppMenuPopup*>())
        if (p->isVisible())
            popup = p;
    ASSERT_NE(popup, nullptr);
    popup->choose(1); // Rename, New token, Delete agent
    ModalRoute* confirm = openDialog(page);
    ASSERT_NE(confirm, nullptr);
    confirm->accept();
    settle();
    // While the new token is being issued, a refresh comes and the user opens another agent:
    // the detail with its menu button is built anew.
    clock->advance(std::chrono::seconds(5));
    answerList(fleet());
    session->showProbe(QStringLiteral("b"));
    EXPECT_NE(findKey(page, "beacon.detail.b"), nullptr);
    EXPECT_TRUE(button.isNull());
    // Only now does the held call go on and the token dialog appear. The button that started it no
    // longer exists, so the dialog has to come from the page.
    emit scriptGate.opened();
    settle();
    ModalRoute* shown = openDialog(page);
    ASSERT_NE(shown, nullptr);
    bool hasToken = false;
    // The token may stand in a label, a line edit or a code box. The test asks only that it is
    // shown somewhere in the dialog, not in which widget.
    for (auto* label : shown->findChildren<QLabel*>())
        hasToken = hasToken || label->text().contains(QStringLiteral("twa_rotated"));
    for (auto* edit : shown->findChildren<QLineEdit*>())
        hasToken = hasToken || edit->text().contains(QStringLiteral("twa_rotated"));
    for (auto* widget : shown->findChildren<QWidget*>())
        if (auto* box = dynamic_cast<BeaconCodeBox*>(widget))
            hasToken = hasToken || box->text().contains(QStringLiteral("twa_rotated"));
    EXPECT_TRUE(hasToken);
    session->detach();
}

TEST_F(BeaconScreens, DeletingTheShownAgentShowsTheCheckedUninstallAndReturnsToTheOverview)
{
    signIn();
    session->attach();
    answerList(fleet());
    session->showProbe(QStringLiteral("a"));
    BeaconPage page(
        *session, [] {}, [] {});
    page.resize(1200, 900);
    page.show();
    ASSERT_NE(page.detail(), nullptr);
    auto entries = beaconProbeMenuItems(&page, *session, session->list()->probes[0]);
    // Without an update action the entries are Rename, New token and Delete, so index 2 opens the
    // delete confirmation.
    std::get<AppMenuItem<BeaconMenuAction>>(entries[2]).value();
    ModalRoute* confirm = openDialog(page);
    ASSERT_NE(confirm, nullptr);
    auto* box = confirm->findChild<BeaconCodeBox*>("beacon.uninstall");
    ASSERT_NE(box, nullptr);
    // The box is as high as its text, laid out at the width it is shown at: no line cut, no
    // empty room under the last one.
    auto* text = box->findChild<QTextEdit*>("beacon.uninstall.text");
    ASSERT_NE(text, nullptr);
    // The document's height is a fraction while widgets have whole pixels, so it is rounded up.
    // Rounding down could cut off the last line.
    const int textHeight = int(std::ceil(text->document()->size().height()));
    EXPECT_GE(text->height(), textHeight);
    EXPECT_LE(text->height(), textHeight + 1);
    auto* copy = box->findChild<QWidget*>("beacon.uninstall.copy");
    ASSERT_NE(copy, nullptr);
    // geometry() is given in the parent's coordinates, so this comparison holds only while text
    // and copy are direct children of the box.
    EXPECT_TRUE(box->rect().contains(text->geometry()));
    EXPECT_TRUE(box->rect().contains(copy->geometry()));
    // The box may exceed the taller of the text and the copy button by 17 pixels at most, so it
    // cannot grow with empty room.
    EXPECT_LE(box->height(), std::max(text->height(), copy->height()) + 2 * 8 + 1);
    // Never a download piped into a root shell: a file of its own, checked, then run.
    EXPECT_TRUE(box->text().contains(QStringLiteral("mktemp"))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QStringLiteral("sha256sum -c")));
    EXPECT_FALSE(box->text().contains(QStringLiteral("| sudo sh")));
    // The command runs sudo; as in the install dialog, a root shell is told to leave it out.
    auto* asRoot = confirm->findChild<QLabel*>("beacon.uninstall.root");
    ASSERT_NE(asRoot, nullptr);
    EXPECT_EQ(
        asRoot->text(), tx(u"Drop sudo if you are already root.", u"已经是 root 可省略 sudo。"));
    // Accepting runs the scripted delete call. As the deleted agent is the one on show, the
    // session must leave its section, or the page would keep a detail without an agent.
    confirm->accept();
    settle();
    EXPECT_EQ(deleted, std::vector<QString> {QStringLiteral("a")});
    EXPECT_EQ(session->section(), BeaconSection::overview);
    EXPECT_NE(page.overview(), nullptr);
    session->detach();
}

// The uninstall command, shown to be copied, breaks only at spaces, in either language and in the
// smallest window: "sha256sum -c --quiet" never loses its "-c" to the next line.
TEST_F(BeaconScreens, TheUninstallCommandBreaksOnlyAtSpaces)
{
    signIn();
    session->attach();
    answerList(fleet());
    BeaconPage page(
        *session, [] {}, [] {});
    page.resize(720, 600);
    page.show();
    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese);
        // The language is switched before the dialog is built, so that its texts are made in
        // Chinese from the start.
        if (chinese)
            useLocalizations(AppLocalizationsZh());
        auto entries = beaconProbeMenuItems(&page, *session, session->list()->probes[0]);
        std::get<AppMenuItem<BeaconMenuAction>>(entries[2]).value();
        ModalRoute* confirm = openDialog(page);
        ASSERT_NE(confirm, nullptr);
        auto* text = confirm->findChild<QTextEdit*>("beacon.uninstall.text");
        ASSERT_NE(text, nullptr);
        // The helper returns the offending line, so an empty string means that no line broke
        // inside a word, and a failure prints the line itself.
        EXPECT_EQ(lineBrokenInsideAWord(*text), QString());
        // Guards the check above: a command that fitted on one line would have no breaks and pass
        // without testing anything.
        EXPECT_GT(laidOutParagraphs(*text).front().size(), 2) << "it takes several lines";
        // Rejected so that the agent stays in the list for the second round; the empty deleted
        // list at the end confirms it.
        confirm->reject();
        settle();
    }
    useLocalizations(AppLocalizationsEn());
    EXPECT_TRUE(deleted.empty());
    session->detach();
}

} // namespace tarnwick::test
