// The overview offscreen: which view it shows, the banners of offline agents, the table's cells
// and meters, and rows kept by agent id across refreshes.
#include "beacon/beacon_overview.h"
#include "beacon_views/beacon_fixtures.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// Holds the view under test and records what its callbacks are called with. The recording fields
// stand before view, so they are built before it and destroyed after it, and a callback never
// meets a dead field. The callbacks capture this, so an Overview must stay where it was built and
// not be copied or moved.
struct Overview {
    QString added;
    QStringList opened;
    int retried = 0;
    BeaconOverview view {BeaconOverview::Actions {
        [this] { added = QStringLiteral("add"); },
        [this](const QString& id) { opened << id; },
        [] {},
        [this] { ++retried; },
    }};

    Overview()
    {
        useLocalizations(AppLocalizationsEn());
        // At 1500 pixels the table fits without a sideways scroll bar, which the narrow-window
        // test takes as its starting point.
        view.resize(1500, 900);
        view.show();
    }
    // Gives the view a new list object on each call, as a refresh would, with "now" held at
    // beaconNow() so that ages come out exact. Leaving out error means the refresh succeeded.
    void show(std::vector<BeaconProbe> probes, std::optional<QString> error = {})
    {
        auto list = std::make_shared<BeaconList>();
        list->probes = std::move(probes);
        view.setInputs({list, std::move(error), beaconNow()});
    }
};

} // namespace

// The view is chosen from two inputs, the list and the error. No list and no error is loading, no
// list with an error is the failure, and a list that is present but has no agents is the empty
// view. The steps share one view, so each also checks that the previous state's widgets are gone.
TEST(BeaconOverview, ShowsLoadingFailureEmptyAndList)
{
    Overview o;
    o.view.setInputs({nullptr, std::nullopt, beaconNow()});
    EXPECT_NE(findKey(o.view, "beacon.loading"), nullptr);

    o.view.setInputs({nullptr, QStringLiteral("service unreachable"), beaconNow()});
    auto* banner = findKey<AppBanner>(o.view, "beacon.error");
    ASSERT_NE(banner, nullptr);
    // findKey runs deferred deletes before it looks, so a widget the view has replaced is not
    // found by mistake.
    EXPECT_EQ(findKey(o.view, "beacon.loading"), nullptr);
    auto* retry = findKey<AppButton>(o.view, "beacon.retry");
    ASSERT_NE(retry, nullptr);
    retry->click();
    EXPECT_EQ(o.retried, 1);

    o.show({});
    ASSERT_NE(findKey(o.view, "beacon.empty"), nullptr);
    findKey<AppButton>(o.view, "beacon.empty.add")->click();
    EXPECT_EQ(o.added, QStringLiteral("add"));

    o.show({onlineProbe("a")});
    EXPECT_EQ(findKey(o.view, "beacon.empty"), nullptr);
    ASSERT_NE(findKey(o.view, "beacon.overview"), nullptr);
    EXPECT_EQ(
        findKey<QLabel>(o.view, "beacon.summary")->text(), QStringLiteral("1 agent · all online"));
    EXPECT_EQ(findKey(o.view, "beacon.warning"), nullptr);

    // A failed refresh with a list shown: the list stays under a warning, without Retry.
    o.show({onlineProbe("a")}, QStringLiteral("timed out"));
    ASSERT_NE(findKey(o.view, "beacon.warning"), nullptr);
    EXPECT_NE(findKey(o.view, "beacon.row.a"), nullptr);
    EXPECT_EQ(findKey(o.view, "beacon.retry"), nullptr);
}

TEST(BeaconOverview, BannersForTheFirstThreeOfflineAgents)
{
    Overview o;
    std::vector<BeaconProbe> probes {onlineProbe("up")};
    for (int i = 1; i <= 5; ++i)
        probes.push_back(offlineProbe(QStringLiteral("off%1").arg(i), 10 * i));
    // Last seen 59 min 59 s ago.
    probes[1].lastSeenAt = beaconNow().addSecs(-(59 * 60 + 59));
    o.show(probes);
    EXPECT_EQ(findKey<QLabel>(o.view, "beacon.summary")->text(),
        QStringLiteral("6 agents · 1 online · 5 offline"));
    // Compares presence with the expected presence, so off4 and off5 must be absent, just as off1
    // to off3 must be there.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(findKey(o.view, QStringLiteral("beacon.offline.off%1").arg(i)) != nullptr, i <= 3)
            << i;
    EXPECT_EQ(beaconOfflineText(probes[1], beaconNow()),
        QStringLiteral("off1 has not reported for 59 minutes."));
    BeaconProbe lately = probes[1];
    // 90 seconds are cut down to one minute, which also takes the singular form.
    lately.lastSeenAt = beaconNow().addSecs(-90);
    EXPECT_EQ(beaconOfflineText(lately, beaconNow()),
        QStringLiteral("off1 has not reported for 1 minute."));
    // The last-report cell uses the short form of the same age that the banner spells out.
    EXPECT_EQ(o.view.table()->row("off1")->cellTexts()[8], QStringLiteral("59 min ago"));

    findKey<AppButton>(o.view, "beacon.offline.off2.open")->click();
    EXPECT_EQ(o.opened, QStringList {QStringLiteral("off2")});

    // Once an agent reports again its banner goes; the fourth offline one takes the place.
    probes[1] = onlineProbe("off1");
    o.show(probes);
    EXPECT_EQ(findKey(o.view, "beacon.offline.off1"), nullptr);
    EXPECT_NE(findKey(o.view, "beacon.offline.off4"), nullptr);
}

// Column numbers in this test: 2 is CPU, 3 memory, 4 the fullest disk, 5 the current network
// rates, 6 the traffic totals and 8 the last report.
TEST(BeaconOverview, CellsOfOnlineAndOfflineAgents)
{
    Overview o;
    BeaconProbe busy = onlineProbe("busy");
    busy.snapshot->memoryUsed = 9;
    busy.snapshot->memoryTotal = 10; // exactly 90 %
    busy.snapshot->cpuUsage = 89.9;
    // Two disks equally full: the first one listed; a disk with nothing used or free is 0 %.
    busy.snapshot->disks = {disk("/", 0, 0), disk("/a", 50, 50), disk("/b", 5, 5)};
    BeaconProbe blank = onlineProbe("blank");
    // Zero totals would mean dividing by zero. Memory then shows a dash, while a disk with nothing
    // on it shows 0.0%.
    blank.snapshot->memoryTotal = 0;
    blank.snapshot->disks = {disk("/", 0, 0)};
    blank.snapshot->netRxBps.reset();
    const BeaconProbe gone = offlineProbe("gone", 30);
    o.show({busy, blank, gone});

    BeaconTableRow* b = o.view.table()->row("busy");
    ASSERT_NE(b, nullptr);
    // The limit of 90 % itself warns: 9 of 10 does, 89.9 does not.
    EXPECT_FALSE(b->meterWarns(2)); // CPU 89.9 %
    EXPECT_TRUE(b->meterWarns(3)); // memory 90 %
    EXPECT_EQ(b->cellTexts()[4], QStringLiteral("50% /a"));
    // Rates are divided by 1024 and shown with three significant digits: 12000 / 1024 is 11.7 and
    // 3400 / 1024 is 3.32.
    EXPECT_EQ(b->cellTexts()[5], QStringLiteral("11.7 KB/s / 3.32 KB/s"));

    const QStringList bl = o.view.table()->row("blank")->cellTexts();
    EXPECT_EQ(bl[3], QStringLiteral("—")); // memory total 0
    EXPECT_EQ(bl[4], QStringLiteral("0.0% /"));
    EXPECT_EQ(bl[5], QStringLiteral("—"));

    BeaconTableRow* g = o.view.table()->row("gone");
    const QStringList gl = g->cellTexts();
    // The offline record still has its snapshot, so these dashes show that the row hides old live
    // figures. The traffic totals in column 6 stay, as they are sums and not momentary values.
    for (int c : {2, 3, 4, 5, 7})
        EXPECT_EQ(gl[c], QStringLiteral("—")) << c;
    EXPECT_EQ(gl[6], QStringLiteral("5.00 GB / 1.00 GB"));
    EXPECT_EQ(gl[8], QStringLiteral("30 min ago"));
    EXPECT_TRUE(g->lastReportDanger());
    EXPECT_FALSE(b->lastReportDanger());
}

TEST(BeaconOverview, RowsAreKeptByIdAndOpenTheAgent)
{
    Overview o;
    o.show({onlineProbe("a"), onlineProbe("b")});
    // The addresses are kept to tell a reused row from a new one with the same id.
    BeaconTableRow* a = o.view.table()->row("a");
    BeaconTableRow* b = o.view.table()->row("b");
    ASSERT_TRUE(a && b);
    EXPECT_LT(a->y(), b->y());
    // The service's order is kept; a refresh reuses the rows, and a vanished agent's row goes.
    o.show({onlineProbe("b"), onlineProbe("a"), onlineProbe("c")});
    EXPECT_EQ(o.view.table()->row("a"), a);
    EXPECT_EQ(o.view.table()->row("b"), b);
    EXPECT_LT(b->y(), a->y());
    // The rows of a and b go here, so the two pointers must not be used after this call.
    o.show({onlineProbe("c")});
    EXPECT_EQ(o.view.table()->row("a"), nullptr);

    BeaconTableRow* c = o.view.table()->row("c");
    QTest::mouseClick(c, Qt::LeftButton);
    c->setFocus();
    QTest::keyClick(c, Qt::Key_Return);
    // The click and the Return key each open the agent once, hence the id twice.
    EXPECT_EQ(o.opened, (QStringList {QStringLiteral("c"), QStringLiteral("c")}));
}

TEST(BeaconOverview, TableScrollsSidewaysWhenNarrow)
{
    Overview o;
    o.show({onlineProbe("a")});
    auto* sideways = findKey<QScrollArea>(o.view, "beacon.table");
    ASSERT_NE(sideways, nullptr);
    EXPECT_EQ(sideways->horizontalScrollBar()->maximum(), 0);
    o.view.resize(700, 900);
    // Called only to run the pending events, so that the layout has taken the new width before the
    // scroll range is read.
    findKey(o.view, "beacon.table");
    EXPECT_GT(sideways->horizontalScrollBar()->maximum(), 0);
    // The Add button stays within the page's width, below the title.
    auto* add = findKey<QWidget>(o.view, "beacon.overview.add");
    // Maps the button's right edge into the view's coordinates, since the button's own x counts
    // from its direct parent.
    EXPECT_LE(add->mapTo(&o.view, QPoint(add->width(), 0)).x(), 700);
}

} // namespace tarnwick::test
