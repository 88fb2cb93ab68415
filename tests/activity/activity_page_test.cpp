// The activity page over a scripted log (paging, reloads after changes, filters, headings,
// the output flips, failures) and over the backend's own log and change stream.
#include "activity/activity_page.h"
#include "activity/filter_button.h"
#include "activity/server_filter.h"
#include "ai/ai_controller.h"
#include "app_api.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/shell_fixture.h"
#include "widgets/app_button.h"
#include "widgets/app_menu_popup.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_accessibility.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::ActivityChange;
using protocol::ActivityItem;
using protocol::ActivityStatus;
using protocol::ActivityType;
using protocol::AiAuditDecision;

namespace {

// Noon of a fixed local day, so that "today" and "yesterday" do not move under the test.
const int64_t kNow = QDateTime(QDate(2026, 3, 9), QTime(12, 0)).toMSecsSinceEpoch();
// A day in milliseconds. As kNow is at noon, going back by whole days lands on the intended date
// even where a clock change in between shifts the time by an hour.
constexpr int64_t kDay = 24 * 3600 * 1000;

// The items are taken by value because a coroutine keeps its value parameters in its own frame;
// the task then does not depend on a vector of the caller.
QCoro::Task<std::vector<ActivityItem>> answer(std::vector<ActivityItem> items)
{
    co_return items;
}

QCoro::Task<std::vector<ActivityItem>> failure(std::string text)
{
    throw std::runtime_error(text);
    // Never reached, but it makes the function a coroutine: the exception is kept in the task and
    // comes out where the page awaits it, as a failing backend call would, and not at the call
    // itself.
    co_return {};
}

QCoro::Task<uint32_t> days(uint32_t n)
{
    co_return n;
}

// A log the page reads as it would the backend's: newest first, paged by before-id.
struct ScriptedLog {
    // The arguments of one list call, recorded in order. A load from the top has no beforeId and a
    // further page has one, so tests can tell them apart and check the limit asked for.
    struct Call {
        std::optional<int64_t> serverId;
        std::optional<int64_t> chatId;
        std::optional<int64_t> beforeId;
        uint32_t limit;
    };
    std::vector<ActivityItem> items;
    std::vector<Call> calls;
    // While set, list calls fail with this text. The call is recorded all the same.
    std::optional<std::string> failWith;
    std::shared_ptr<bindings::StreamState<ActivityChange>> changes
        = std::make_shared<bindings::StreamState<ActivityChange>>();

    // The list function holds `this`, so the log must outlive the page and a test can change
    // `items` between loads. The stream function holds the change state as it is now, so replacing
    // `changes` later does not reach a feed already made.
    ActivityFeed feed()
    {
        ActivityFeed f;
        f.list = [this](std::optional<int64_t> server, std::optional<int64_t> chat,
                     std::optional<int64_t> before, uint32_t limit) {
            calls.push_back({server, chat, before, limit});
            if (failWith)
                return failure(*failWith);
            std::vector<ActivityItem> page;
            // With a before-id, entries are skipped up to and including that one: 201 in a log of
            // 400 to 1 gives 200 and down. An id that is not in the log gives an empty page.
            bool past = !before;
            for (const ActivityItem& item : items) {
                if (!past) {
                    past = item.id == *before;
                    continue;
                }
                // Entries of other servers and chats are left out before the limit is counted, so
                // a page can hold `limit` matching ones. An entry without a chat never matches a
                // chat filter.
                if ((server && item.serverId != *server) || (chat && item.conversationId != *chat))
                    continue;
                if (page.size() == limit)
                    break;
                page.push_back(item);
            }
            return answer(std::move(page));
        };
        auto state = changes;
        f.changes = [state] { return bindings::Stream<ActivityChange>(state); };
        f.retentionDays = [] { return days(30); };
        return f;
    }

    // `count` commands, newest first, ids from `count` down to 1, a minute apart.
    void fill(int count, int64_t serverId = 1)
    {
        // The newest entry is at kNow. Even 600 entries reach back only to 02:01 of the same day,
        // so a filled log brings no day heading unless a test moves the times.
        items.clear();
        for (int i = count; i >= 1; --i)
            items.push_back(command(i, serverId, kNow - (count - i) * 60'000));
    }

    // A finished command without a source, which the page counts as the assistant's. Tests change
    // just the fields they are about.
    static ActivityItem command(int64_t id, int64_t serverId, int64_t startedAt)
    {
        ActivityItem item;
        item.id = id;
        item.serverId = serverId;
        item.startedAt = startedAt;
        item.type = ActivityType::command;
        item.text = "uptime";
        item.status = ActivityStatus::done;
        item.exitCode = 0;
        item.decision = AiAuditDecision::auto_;
        item.output = "up 3 days";
        return item;
    }
};

class ActivityPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qputenv("TARNWICK_NO_ANIMATIONS", "1"); }
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        web = f.addServer("web", "127.10.9.1");
    }

    // Opens a page in a new window and returns once its first load has ended. Replacing the window
    // destroys the page before it, so a test may call this several times but must not keep widgets
    // from an earlier page. The recorded scopes and connects carry over from page to page.
    ActivityPage& open(ActivityScope scope = {})
    {
        ActivityPageActions actions;
        actions.onScope = [this](ActivityScope s) { scopes.push_back(s); };
        actions.onConnect = [this](protocol::Server s) { connects.push_back(s.id); };
        actions.onOpenSettings = [this] { ++settingsOpened; };
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        // Each page gets its own change stream. It has to be in place before log.feed(), which
        // takes hold of the current one.
        log.changes = std::make_shared<bindings::StreamState<ActivityChange>>();
        page = new ActivityPage(*f.state, scope, actions, log.feed(), window.get());
        // The fixed clock is set before the window shows, so that headings and running times are
        // reckoned from kNow.
        page->nowMs = [] { return kNow; };
        page->resize(window->size());
        window->show();
        waitForLoads(1);
        return *page;
    }

    // `n` counts all loads since the page was made, not further ones, and a failed load counts
    // too. The assertion only leaves this helper; the calling test goes on after a failure.
    void waitForLoads(int n)
    {
        ASSERT_TRUE(test::spinUntil([&] { return page->loads() >= n; })) << page->loads();
    }

    // Announces a change of one server's entries, where 0 stands for this computer. The page
    // learns of it when the event loop delivers it, so a test has to wait before it looks.
    void change(int64_t serverId) { log.changes->push(ActivityChange {1, serverId}); }

    // The page's visible widget with `key`.
    template <typename T = QWidget> T* shown(const QString& key) const
    {
        // isVisibleTo asks whether anything between the widget and the window is hidden, so hidden
        // widgets of the same name are passed over and the answer does not depend on the window
        // being on the screen.
        for (T* w : page->findChildren<T*>(key))
            if (w->isVisibleTo(window.get()))
                return w;
        return nullptr;
    }

    // Members are destroyed in reverse order. The window stands after the fixture and the log so
    // that the page in it goes before the state and the feed it uses.
    test::ShellFixture f;
    protocol::Server web;
    ScriptedLog log;
    std::unique_ptr<QWidget> window;
    ActivityPage* page = nullptr;
    std::vector<ActivityScope> scopes;
    std::vector<int64_t> connects;
    int settingsOpened = 0;
};

} // namespace

TEST_F(ActivityPageTest, AnEmptyLogAndFiltersThatHideEverythingSayNothingIsRecorded)
{
    open();
    EXPECT_TRUE(shown("activity.empty"));
    EXPECT_EQ(log.calls[0].limit, 200u);
    EXPECT_FALSE(log.calls[0].serverId || log.calls[0].chatId || log.calls[0].beforeId);

    // Exactly one full page. The page cannot know that the log ends there, so it goes on offering
    // more.
    log.fill(200);
    change(1);
    waitForLoads(2);
    EXPECT_FALSE(shown("activity.empty"));
    EXPECT_TRUE(page->hasMore());
    EXPECT_TRUE(page->list()->lineKeys().endsWith("more"));
    // None of the 200 entries is refused, so the filter leaves nothing to list. The empty text
    // then takes the place of the whole list, with its "more" line.
    page->setType(ActivityPage::TypeFilter::refused);
    EXPECT_TRUE(shown("activity.empty"));
    EXPECT_FALSE(page->list()->isVisible());
    EXPECT_FALSE(page->list()->lineKeys().contains("more")); // though older entries may exist
}

TEST_F(ActivityPageTest, LoadEarlierPagesUntilAnEmptyPageAndAReloadAsksForAllLoaded)
{
    // Two full pages: ids 400 to 201 come first, then 200 to 1.
    log.fill(400);
    open();
    EXPECT_EQ(page->loadedCount(), 200u);
    // At the end of the list, by keyboard.
    page->list()->verticalScrollBar()->setValue(page->list()->verticalScrollBar()->maximum());
    auto* more = shown<AppButton>("activity.more");
    ASSERT_TRUE(more) << page->list()->lineKeys().join(' ').toStdString();
    more->setFocus();
    QTest::keyClick(more, Qt::Key_Return);
    waitForLoads(2);
    // The id of the last entry loaded, which the next page must not repeat.
    EXPECT_EQ(log.calls[1].beforeId, 201);
    EXPECT_EQ(log.calls[1].limit, 200u);
    EXPECT_EQ(page->loadedCount(), 400u);
    EXPECT_TRUE(page->hasMore()); // a full page: there may be more
    // The third call asks for entries before id 1 and gets none. Only this empty page tells that
    // the log has ended.
    page->list()->onMore();
    waitForLoads(3);
    EXPECT_FALSE(page->hasMore());
    EXPECT_FALSE(page->list()->lineKeys().contains("more"));

    // 450 in the log, 400 loaded and 50 new: a burst of changes reloads once, asking for all
    // that is loaded in one call.
    log.fill(450);
    const size_t before = log.calls.size();
    change(1);
    change(0);
    change(1);
    // The pending reload shows that the changes have arrived while the load is still held back,
    // which is what lets three changes end in one call.
    ASSERT_TRUE(test::spinUntil([&] { return page->reloadPending(); }));
    waitForLoads(4);
    ASSERT_EQ(log.calls.size(), before + 1);
    EXPECT_EQ(log.calls.back().limit, 400u);
    EXPECT_FALSE(log.calls.back().beforeId);
    // The reload brought ids 450 to 51, so the further page starts before 51 and adds the last 50
    // entries.
    page->list()->onMore();
    waitForLoads(5);
    EXPECT_EQ(page->loadedCount(), 450u);
    change(1);
    waitForLoads(6);
    // The limit follows the number of entries loaded and is not rounded to whole pages of 200.
    EXPECT_EQ(log.calls.back().limit, 450u);
    EXPECT_EQ(page->loadedCount(), 450u);
    EXPECT_EQ(page->retentionDays(), 30);
    EXPECT_EQ(page->findChild<QLabel*>("activity.kept")->text(),
        "Kept for 30 days, on this computer only");
}

// A further page only adds its own lines, and they are the lines a whole rebuild makes: the
// filter applies to the new entries, a day heading stands where a page starts on another day
// and none where it goes on with the same day.
TEST_F(ActivityPageTest, AFurtherPageListsAsAWholeRebuildWould)
{
    log.fill(600);
    // The entries are a second apart, so the 400 older ones all stay within yesterday. The day
    // changes exactly where the second page starts, and the third page goes on with the same day.
    for (ActivityItem& item : log.items) {
        // Ids 600…401 today, 400…201 yesterday, 200…1 yesterday too; every third an upload.
        item.startedAt = kNow - (item.id > 400 ? 0 : kDay) - (600 - item.id) * 1000;
        if (item.id % 3 == 0)
            item.type = ActivityType::upload;
    }
    open();
    page->setType(ActivityPage::TypeFilter::commands);
    page->list()->onMore();
    waitForLoads(2);
    page->list()->onMore();
    waitForLoads(3);
    const QStringList appended = page->list()->lineKeys();
    // Today has no heading and the third page repeats none, so the second page's is the only one.
    // Id 400 is the first command after it, as 400 is not divisible by 3 and 399 is.
    EXPECT_EQ(appended.filter("day:").size(), 1) << appended.join(' ').toStdString();
    EXPECT_TRUE(appended.contains("entry:400"));
    EXPECT_FALSE(appended.contains("entry:399")); // An upload.
    EXPECT_EQ(appended.indexOf("day:Yesterday"), appended.indexOf("entry:400") - 1);
    EXPECT_TRUE(appended.endsWith("more"));
    // 600 entries less the 200 uploads.
    EXPECT_EQ(page->shownIds().size(), 400u);

    page->setType(ActivityPage::TypeFilter::commands); // Built again from all that is loaded.
    EXPECT_EQ(page->list()->lineKeys(), appended);
}

TEST_F(ActivityPageTest, AServerPageIgnoresOtherServersButNotThisComputer)
{
    log.fill(3, web.id);
    open(ActivityScope {web.id, {}});
    EXPECT_EQ(log.calls[0].serverId, web.id);
    // An empty queue means that the page has taken the change. Without this wait, a reload that is
    // not pending could just mean that the change had not arrived yet.
    const auto delivered = [&] { return log.changes->items.empty(); };
    change(web.id + 100);
    ASSERT_TRUE(test::spinUntil(delivered));
    EXPECT_FALSE(page->reloadPending());
    change(0);
    ASSERT_TRUE(test::spinUntil(delivered));
    EXPECT_TRUE(page->reloadPending());
    // Lets the reload for this computer finish, so that the next pending one can only come from
    // the server's own change.
    waitForLoads(2);
    change(web.id);
    ASSERT_TRUE(test::spinUntil(delivered));
    EXPECT_TRUE(page->reloadPending());
}

TEST_F(ActivityPageTest, DayHeadingsStandBetweenDaysButNotAboveToday)
{
    // Two entries of today, one of yesterday and one of three days ago, so that both kinds of
    // heading come up: the word and the plain date.
    log.items = {ScriptedLog::command(5, 1, kNow), ScriptedLog::command(4, 1, kNow - 60'000),
        ScriptedLog::command(3, 1, kNow - kDay), ScriptedLog::command(2, 1, kNow - 3 * kDay)};
    open();
    const QString past = QDateTime::fromMSecsSinceEpoch(kNow - 3 * kDay)
                             .date()
                             .toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(page->list()->lineKeys(),
        QStringList({"entry:5", "entry:4", "day:Yesterday", "entry:3", "day:" + past, "entry:2"}));

    // Without today's two entries the list begins on another day, and then a heading stands at the
    // very top.
    log.items.erase(log.items.begin(), log.items.begin() + 2);
    change(1);
    waitForLoads(2);
    EXPECT_EQ(page->list()->lineKeys().first(), "day:Yesterday");
}

TEST_F(ActivityPageTest, TypeAndSourceFilters)
{
    // Five entries that differ in type, decision and source, so that each filter picks its own
    // set. The ids fall in list order and serve as names in the expectations below.
    ActivityItem refusedCommand = ScriptedLog::command(6, 1, kNow);
    refusedCommand.decision = AiAuditDecision::rejected;
    refusedCommand.source = "ci-bot";
    ActivityItem refusedUpload = ScriptedLog::command(5, 1, kNow);
    refusedUpload.type = ActivityType::upload;
    refusedUpload.decision = AiAuditDecision::rejected;
    refusedUpload.source = "laptop";
    ActivityItem download = ScriptedLog::command(4, 1, kNow);
    download.type = ActivityType::download;
    download.decision.reset();
    download.source = "ci-bot";
    ActivityItem assistant = ScriptedLog::command(3, 1, kNow);
    ActivityItem connect = ScriptedLog::command(2, 1, kNow);
    connect.type = ActivityType::connect;
    connect.decision.reset();
    log.items = {refusedCommand, refusedUpload, download, assistant, connect};
    open();
    using Ids = std::vector<int64_t>;
    using T = ActivityPage::TypeFilter;
    // A refused command is listed under refused and not under commands, so 6 is missing there,
    // while the refused upload 5 counts as a file as well. The connect entry 2 shows only without
    // a type filter.
    const struct {
        T type;
        Ids ids;
    } types[] {
        {T::all, {6, 5, 4, 3, 2}},
        {T::commands, {3}},
        {T::files, {5, 4}},
        {T::refused, {6, 5}},
    };
    for (const auto& c : types) {
        page->setType(c.type);
        EXPECT_EQ(page->shownIds(), c.ids) << int(c.type);
    }
    // Type and source filters apply together, so the type goes back to all before the sources are
    // checked.
    page->setType(T::all);
    // Sources: all, the assistant, then the token names in order of first appearance.
    EXPECT_EQ(page->sourceChoices(),
        (std::vector<std::optional<QString>> {std::nullopt, QString(), "ci-bot", "laptop"}));
    // The empty name means the assistant and picks entries without a source; no value at all means
    // every source. The two must not be mixed up.
    page->setSource(QString());
    EXPECT_EQ(page->shownIds(), (Ids {3, 2}));
    EXPECT_EQ(page->findChild<FilterButton*>("activity.source")->choice(), "AI assistant");
    page->setSource(QStringLiteral("ci-bot"));
    EXPECT_EQ(page->shownIds(), (Ids {6, 4}));

    // The menu by keyboard: Enter opens it, the first entry sets all sources again.
    auto* button = page->findChild<FilterButton*>("activity.source");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    AppMenuPopup* popup = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        // The popup opens through the event loop, so it is looked for until one shows. A closed
        // popup may still be a child of the window and does not count.
        for (auto* p : window->findChildren<AppMenuPopup*>())
            if (p->isVisible())
                popup = p;
        return popup != nullptr;
    }));
    EXPECT_EQ(popup->entryWidgets().size(), 4);
    popup->choose(0);
    // Waits for no value, not for the empty name, which would be the assistant's filter.
    ASSERT_TRUE(test::spinUntil([&] { return !page->source(); }));
    EXPECT_EQ(page->shownIds().size(), 5u);
}

TEST_F(ActivityPageTest, ARunningCommandShowsItsOutputUntilItFinishesAndReloads)
{
    // A running command shows its output without being asked to and has no link to hide it. The
    // page ticks as long as such an entry is listed, since its time goes on.
    ActivityItem running = ScriptedLog::command(8, 1, kNow - 5000);
    running.status = ActivityStatus::running;
    running.exitCode.reset();
    running.output = "building…";
    log.items = {running};
    open();
    EXPECT_TRUE(page->ticking());
    EXPECT_TRUE(shown("activity-8.text"));
    EXPECT_FALSE(shown("activity-8.output"));

    // The same entry, by its id, now finished. The box that stood open by itself closes with the
    // reload, and from here on the link decides.
    ActivityItem done = running;
    done.status = ActivityStatus::done;
    done.exitCode = 0;
    done.durationMs = 7000;
    log.items = {done};
    change(1);
    waitForLoads(2);
    EXPECT_FALSE(page->ticking());
    EXPECT_FALSE(shown("activity-8.text"));
    auto* link = shown<HoverTap>("activity-8.output");
    ASSERT_TRUE(link);
    link->setFocus();
    QTest::keyClick(link, Qt::Key_Space);
    EXPECT_TRUE(shown("activity-8.text"));
    // The link is looked up again and not reached through `link`, because the flip may have built
    // the row's widgets anew.
    ASSERT_TRUE(shown<HoverTap>("activity-8.output"));
    EXPECT_EQ(shown<HoverTap>("activity-8.output")->accessibleLabel(), "Hide output");
}

TEST_F(ActivityPageTest, AFailedLoadShowsItsOwnTextUntilALoadSucceeds)
{
    // Set before the page opens, so that its very first load fails. open() still returns, as the
    // failed load is counted.
    log.failWith = "database is locked";
    open();
    auto* error = shown<QScrollArea>("activity.error");
    ASSERT_TRUE(error);
    bool found = false;
    for (QLabel* l : error->findChildren<QLabel*>())
        found = found || l->text() == "Could not load: database is locked";
    EXPECT_TRUE(found);
    log.failWith.reset();
    log.fill(2);
    // The page is told of a change to make it load again; the error has to give way to the entries
    // as soon as that load succeeds.
    change(0);
    waitForLoads(2);
    EXPECT_FALSE(shown("activity.error"));
    EXPECT_EQ(page->shownIds().size(), 2u);
}

TEST_F(ActivityPageTest, ScopeTitlesAndTheirActions)
{
    // All servers: choosing a server asks for its scope; "All servers" changes nothing.
    open();
    auto* filter = page->findChild<ServerFilter*>();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->button()->objectName(), "ai.serverFilter");
    EXPECT_FALSE(shown("activity.openTerminal"));
    // Entry 0 is "All servers" and entry 1 is web. The popup must be gone before the next round,
    // or the search there would find the old one.
    for (const int entry : {0, 1}) {
        filter->button()->accessiblePress();
        AppMenuPopup* popup = nullptr;
        ASSERT_TRUE(test::spinUntil([&] {
            for (auto* p : window->findChildren<AppMenuPopup*>())
                if (p->isVisible())
                    popup = p;
            return popup != nullptr;
        }));
        popup->choose(entry);
        ASSERT_TRUE(test::spinUntil([&] { return !popup || !popup->isVisible(); }));
        test::settle();
    }
    // Choosing the scope the page already has reports nothing, so of the two choices only web's
    // was recorded.
    ASSERT_EQ(scopes.size(), 1u);
    EXPECT_EQ(scopes[0], (ActivityScope {web.id, {}}));

    // A server page: its name and Open terminal.
    open(ActivityScope {web.id, {}});
    auto* title = page->findChild<QLabel*>("activity.title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "web");
    auto* terminal = shown<AppButton>("activity.openTerminal");
    ASSERT_TRUE(terminal);
    terminal->click();
    EXPECT_EQ(connects, std::vector<int64_t> {web.id});

    // A deleted server's page has no terminal to open.
    open(ActivityScope {web.id + 1000, {}});
    EXPECT_EQ(page->findChild<QLabel*>("activity.title")->text(), "Deleted server");
    EXPECT_FALSE(shown("activity.openTerminal"));

    // A chat's page: the chip removes the filter.
    open(ActivityScope {web.id, 12});
    EXPECT_EQ(log.calls.back().chatId, 12);
    auto* chip = shown<HoverTap>("activity.chatFilter");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->toolTip(), "Remove filter");
    chip->accessiblePress();
    // The chip asks for the empty scope, so the server goes along with the chat and the page of
    // all entries comes next.
    EXPECT_EQ(scopes.back(), ActivityScope {});

    auto* settings = shown<HoverTap>("activity.settings");
    ASSERT_TRUE(settings);
    settings->accessiblePress();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(ActivityPageTest, OnlyTheRowsInViewHaveWidgets)
{
    log.fill(200);
    open();
    EXPECT_EQ(page->shownIds().size(), 200u);
    EXPECT_GT(page->list()->rowWidgetCount(), 0);
    // The bound leaves ample room for what fits into a window 700 pixels high, and is still far
    // from the 200 rows that a list without reuse would build.
    EXPECT_LT(page->list()->rowWidgetCount(), 40);
    // Id 200 is the newest and stands at the top, 1 is at the far end. An entry out of view has no
    // row, so callers of rowOf must expect null.
    EXPECT_TRUE(page->list()->rowOf(200));
    EXPECT_FALSE(page->list()->rowOf(1));
}

// Over the backend's own log: entries recorded through the bridge show, and each change of
// the log reloads the page.
TEST_F(ActivityPageTest, TheBackendsLogAndItsChanges)
{
    // Built by hand because open() would connect the page to the scripted log and its fixed clock.
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    page = new ActivityPage(*f.state, ActivityScope {}, {}, ActivityFeed::backend(), window.get());
    page->resize(window->size());
    window->show();
    waitForLoads(1);
    const int before = page->loads();
    // One entry of the token "ci-bot" on web, then one of chat 9 on this computer. The second is
    // the newer and has to come first.
    test::run(bindings::api::activity::recordActivityConnect(
        web.id, std::string("ci-bot"), int64_t(4), std::nullopt, "ask", ""));
    test::run(bindings::api::activity::recordActivityConnect(
        0, std::nullopt, std::nullopt, int64_t(9), "", ""));
    // Checked in the backend first, so that a failure further down is the page's and not the
    // recording's.
    ASSERT_EQ(test::run(bindings::api::activity::listActivity({}, {}, {}, 10)).size(), 2u);
    ASSERT_TRUE(test::spinUntil([&] { return page->shownIds().size() >= 2; }))
        << page->shownIds().size() << " loads " << page->loads();
    // Not an exact number: two changes close together may end in one reload.
    EXPECT_GT(page->loads(), before);
    const std::vector<int64_t> ids = page->shownIds();
    ActivityEntryRow* newest = page->list()->rowOf(ids[0]);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->inputs().item.serverId, 0);
    EXPECT_EQ(newest->inputs().serverName, "This computer");
    // No chat 9 was saved, so the entry falls back to the number.
    EXPECT_EQ(newest->inputs().chatTitle, "Chat #9");
    ActivityEntryRow* older = page->list()->rowOf(ids[1]);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->inputs().serverName, "web");
    EXPECT_EQ(older->inputs().item.source, "ci-bot");
}

// A reload after a change of the log leaves the keyboard where it was in the header.
TEST_F(ActivityPageTest, TheHeaderKeepsTheFocusAcrossReloads)
{
    log.fill(3);
    open();
    // A widget gets the focus only in the active window, and without this call hasFocus() could
    // stay false.
    QApplication::setActiveWindow(window.get());
    auto* filter = page->findChild<ServerFilter*>();
    ASSERT_TRUE(filter);
    filter->button()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::spinUntil([&] { return filter->button()->hasFocus(); }));
    change(0);
    waitForLoads(2);
    // The very same widget, not an equal one: a header built anew by the reload would lose the
    // focus.
    EXPECT_EQ(page->findChild<ServerFilter*>(), filter);
    EXPECT_TRUE(filter->button()->hasFocus());
    // Tab goes on to the source filter and the type control.
    QTest::keyClick(filter->button(), Qt::Key_Tab);
    EXPECT_TRUE(page->findChild<FilterButton*>("activity.source")->hasFocus());
}

// A chat's entries carry the title of the assistant's saved chat, and follow a rename without
// a reload of the log.
TEST_F(ActivityPageTest, ChatEntriesCarryTheSavedChatsTitle)
{
    AiController& ai = f.state->ai();
    // Without an endpoint the assistant answers with a simulated reply; the chat is saved.
    test::run(ai.send(QStringLiteral("Disk check")), 30000);
    ASSERT_TRUE(test::spinUntil([&] { return !ai.busy(); }, 30000));
    const std::optional<int64_t> chat = ai.currentId();
    ASSERT_TRUE(chat);
    // The reply ending and the chat appearing in the list are waited for separately, since the
    // title is looked up among the saved chats.
    ASSERT_TRUE(test::spinUntil([&] {
        for (const auto& c : ai.conversations())
            if (c.id == *chat)
                return true;
        return false;
    }));
    // One entry on this computer that belongs to the chat just saved. Its title is the text sent
    // above.
    log.fill(1);
    log.items[0].conversationId = *chat;
    log.items[0].serverId = 0;
    open();
    ActivityEntryRow* row = page->list()->rowOf(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->inputs().chatTitle, "Disk check");
    const int loads = page->loads();

    // The row is read through the pointer taken before the rename, so the title must change in
    // place. The unchanged count of loads then shows that the log was not read again.
    test::run(ai.rename(*chat, QStringLiteral("Disks on web")));
    ASSERT_TRUE(test::spinUntil([&] { return row->inputs().chatTitle == "Disks on web"; }))
        << row->inputs().chatTitle.value_or("(none)").toStdString();
    EXPECT_EQ(page->loads(), loads);

    // A chat the assistant does not know is named by its number.
    log.items[0].conversationId = *chat + 1000;
    change(0);
    ASSERT_TRUE(test::spinUntil([&] { return page->loads() > loads; }));
    EXPECT_EQ(page->list()->rowOf(1)->inputs().chatTitle, "Chat #" + QString::number(*chat + 1000));
}

// Every control Tab reaches on a server's page (header, rows with their flips and links,
// footer) carries a name.
TEST_F(ActivityPageTest, EveryControlHasAName)
{
    // A plain command, a refused one, a connect entry with a link to its chat and an upload, so
    // that the different kinds of row are all in view.
    log.fill(4, web.id);
    log.items[1].decision = AiAuditDecision::rejected;
    log.items[2].type = ActivityType::connect;
    log.items[2].conversationId = 3;
    log.items[3].type = ActivityType::upload;
    log.items[3].text = "/etc/hosts";
    open(ActivityScope {web.id, {}});
    QStringList unnamed;
    int controls = 0;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // Only what Tab can reach counts. A widget with a focus proxy hands the focus on, and the
        // proxy is checked on its own.
        if (!w->isVisible() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            continue; // A scroll area's viewport.
        ++controls;
        if (accessibleNameOf(w).trimmed().isEmpty())
            unnamed << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
    }
    // Compared as text so that a failure names the widgets without a name.
    EXPECT_EQ(unnamed.join(", ").toStdString(), "");
    // Guards the loop itself: if it found no controls, the check above would pass without having
    // tested a thing.
    EXPECT_GE(controls, 6); // The header's, the rows' and the footer's.
}
