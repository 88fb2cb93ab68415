// The server sidebar over a real profile: the tap rule on an injected clock, rows kept per
// server id across rebuilds, and picking several servers to delete.
#include "l10n/localization.h"
#include "shell/sidebar.h"
#include "shell/sidebar_row.h"
#include "state/session_registry.h"
#include "support/shell_fixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::Server;

namespace {

class SidebarTest : public testing::Test {
protected:
    void SetUp() override
    {
        useLocalizations(AppLocalizationsEn());
        web = f.addServer("web", "10.0.0.1");
        db = f.addServer("db", "10.0.0.2");
    }

    std::unique_ptr<Sidebar> make()
    {
        SidebarActions actions;
        actions.connect = [this](Server s) { connected.push_back(s.id); };
        actions.deleteServers = [this](std::vector<Server> servers) -> QCoro::Task<bool> {
            asked.push_back(servers);
            co_return answer;
        };
        auto sidebar = std::make_unique<Sidebar>(*f.state, actions, false);
        sidebar->clock = [this] { return now; };
        sidebar->resize(240, 600);
        sidebar->show();
        return sidebar;
    }

    test::ShellFixture f;
    Server web;
    Server db;
    qint64 now = 1'000'000;
    std::vector<int64_t> connected;
    std::vector<std::vector<Server>> asked;
    bool answer = true;
};

} // namespace

TEST_F(SidebarTest, ASecondTapWithin400msConnectsAndAThirdStartsOver)
{
    auto sidebar = make();
    struct Tap {
        qint64 advanceUs;
        const Server* server;
        size_t connectsAfter;
    };
    const Tap taps[] {
        {0, &web, 0},
        {400'000, &web, 1}, // inclusive bound: a double tap
        {100, &web, 1}, // the third quick tap is a first tap again
        {400'001, &web, 1}, // too late: another first tap
        {10, &db, 1}, // a different server is a first tap
        {10, &web, 1}, // and breaks the pair
        {10, &web, 2},
    };
    for (const Tap& tap : taps) {
        now += tap.advanceUs;
        sidebar->tapRow(*tap.server);
        EXPECT_EQ(connected.size(), tap.connectsAfter) << "after +" << tap.advanceUs;
    }
    // A single tap on a server without terminals selects nothing.
    EXPECT_FALSE(f.state->selected().has_value());
}

TEST_F(SidebarTest, RowsAreKeptPerServerAcrossChanges)
{
    auto sidebar = make();
    QPointer<ServerRow> webRow = sidebar->rowOf(web.id);
    ASSERT_TRUE(webRow);
    EXPECT_EQ(webRow->objectName(), QStringLiteral("server-%1").arg(web.id));
    EXPECT_FALSE(webRow->findChild<QWidget*>(QStringLiteral("server-%1.localOnly").arg(web.id))
                     ->isVisible()); // signed out: never over the plan

    const Server extra = f.addServer("extra", "10.0.0.3"); // reload notifies, the list rebuilds
    EXPECT_EQ(sidebar->rowOf(web.id), webRow.data());
    EXPECT_TRUE(sidebar->rowOf(extra.id));

    sidebar->setSearch(QStringLiteral("extra"));
    EXPECT_EQ(sidebar->rowOf(web.id), webRow.data()); // hidden, not remade
    EXPECT_FALSE(webRow->isVisible());
    sidebar->setSearch(QString());
    EXPECT_TRUE(webRow->isVisible());

    test::run(f.state->deleteServer(web.id));
    EXPECT_FALSE(webRow); // its server is gone
}

TEST_F(SidebarTest, EmptyAndUnmatchedLists)
{
    auto sidebar = make();
    auto* empty = [&] {
        for (QLabel* l : sidebar->findChildren<QLabel*>())
            if (l->text() == u"No matching servers" || l->text() == u"No servers yet")
                return l;
        return static_cast<QLabel*>(nullptr);
    }();
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->isVisible());
    sidebar->setSearch(QStringLiteral("zzz"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No matching servers"));
    auto* select = sidebar->findChild<QAbstractButton*>(QStringLiteral("sidebar.select"));
    EXPECT_TRUE(select->isEnabled());
    test::run(f.state->deleteServers({web.id, db.id}));
    EXPECT_EQ(empty->text(), QStringLiteral("No servers yet"));
    EXPECT_FALSE(select->isEnabled());
}

TEST_F(SidebarTest, PickedServersHiddenBySearchAreDeletedTooAndDecliningKeepsThePicks)
{
    const Server extra = f.addServer("extra", "10.0.0.3");
    auto sidebar = make();
    sidebar->toggleSelecting();
    sidebar->tapRow(db);
    sidebar->tapRow(web);
    EXPECT_TRUE(connected.empty()); // taps pick while selecting
    sidebar->setSearch(QStringLiteral("extra"));
    sidebar->selectAllOrNone(); // picks the listed one; the hidden picks stay
    EXPECT_EQ(sidebar->picked(), (std::set<int64_t> {web.id, db.id, extra.id}));
    auto* count = sidebar->findChild<QLabel*>(QStringLiteral("sidebar.selected"));
    EXPECT_EQ(count->text(), QStringLiteral("3 selected"));

    answer = false;
    test::run(sidebar->deletePicked());
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].size(), 3u);
    EXPECT_EQ(asked[0][0].id, web.id); // in the order of the saved servers
    EXPECT_EQ(asked[0][2].id, extra.id);
    EXPECT_TRUE(sidebar->selecting());
    EXPECT_EQ(sidebar->picked().size(), 3u);

    answer = true;
    test::run(sidebar->deletePicked());
    EXPECT_FALSE(sidebar->selecting());
    EXPECT_TRUE(sidebar->picked().empty());
}
