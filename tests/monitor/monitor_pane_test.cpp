// The monitor pane offscreen over a session fed with samples: which view it shows, its
// reconnect tag and banners, alerts, cards and the narrow layouts. Control keys are English.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "monitor/line_chart.h"
#include "monitor/monitor_pane.h"
#include "monitor/scripted_monitor.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/form_row.h"
#include "widgets/progress_ring.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tarnwick::test {

namespace {

protocol::MetricsSample sample()
{
    protocol::MetricsSample s;
    s.cpuPercent = 12;
    s.cores = 2;
    s.memTotal = 1000;
    s.memUsed = 500;
    s.disks = {{"", "/", 1000, 900}, {"", "/boot", 10000, 8990}};
    s.processes = {{7, "root", std::nullopt, 1.0, 2048, "sshd"}};
    return s;
}

template <class T = QWidget> T* find(QWidget& pane, const QString& key)
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    return pane.findChild<T*>(key);
}

TEST(MonitorPane, ViewsFollowTheSession)
{
    useLocalizations(AppLocalizationsEn());
    FedMonitor m;
    m.script->samples.clear();
    MonitorPane pane(m.session.get());
    pane.resize(900, 800);
    pane.show();
    // Built once: the session has started; its first connect is under way (nothing scripted
    // answers the sample, so it fails with the server still answering).
    EXPECT_TRUE(m.session->started());
    ASSERT_NE(find(pane, "monitor.failed"), nullptr);

    m.script->samples.push_back({sample()});
    m.clock->time = MonitorTime(100000s);
    find<QAbstractButton>(pane, "monitor.retry")->click(); // A fresh start.
    ASSERT_NE(find(pane, "monitor.content"), nullptr);
    EXPECT_EQ(find(pane, "monitor.waiting"), nullptr);
    EXPECT_NE(find(pane, "disk-/"), nullptr);
    EXPECT_EQ(find<QWidget>(pane, "disk-/")->findChildren<AppTag*>().size(), 1); // 90%
    EXPECT_EQ(find<QWidget>(pane, "disk-/boot")->findChildren<AppTag*>().size(), 0); // 89.9%
    EXPECT_NE(find(pane, "process-7"), nullptr);
    EXPECT_NE(find(pane, "monitor.CPU"), nullptr);
    EXPECT_NE(find(pane, "monitor.spec.Hostname"), nullptr);
    EXPECT_EQ(pane.findChildren<LineChart*>().size(), 4);

    // Chinese texts, the same keys.
    useLocalizations(AppLocalizationsZh());
    m.feed(MonitorTime(100003s), sample());
    EXPECT_NE(find(pane, "monitor.Memory"), nullptr);
    EXPECT_NE(find(pane, "monitor.spec.Kernel"), nullptr);
    useLocalizations(AppLocalizationsEn());

    // Reconnecting with data: content stays, with the tag and the countdown.
    m.loseConnection();
    ASSERT_NE(find(pane, "monitor.content"), nullptr);
    bool tag = false;
    for (AppTag* t : pane.findChildren<AppTag*>())
        tag = tag || t->label() == "Reconnecting";
    EXPECT_TRUE(tag);

    // The window selector changes the charts' span.
    auto* range = find<AppSegmented>(pane, "monitor.range");
    ASSERT_NE(range, nullptr);
    range->pressAccessiblePart(2);
    EXPECT_EQ(pane.range(), MonitorRange::oneHour);
}

TEST(MonitorPane, SpecValuesLineUpWithTheirLabels)
{
    useLocalizations(AppLocalizationsEn());
    FedMonitor m;
    m.script->samples = {{sample()}};
    MonitorPane pane(m.session.get());
    pane.resize(900, 420);
    pane.show();
    ASSERT_NE(find(pane, "monitor.content"), nullptr);

    // Each value in the Specs card is centred on the line of its label.
    auto* value = find(pane, "monitor.spec.Hostname");
    ASSERT_NE(value, nullptr);
    auto* row = qobject_cast<FormRow*>(value->parentWidget());
    ASSERT_NE(row, nullptr);
    const QWidget* label = row->labelView();
    const int labelMiddle = label->mapTo(row, label->rect().center()).y();
    const int valueMiddle = value->mapTo(row, value->rect().center()).y();
    EXPECT_LE(std::abs(labelMiddle - valueMiddle), 1) << labelMiddle << " " << valueMiddle;
}

TEST(MonitorPane, WaitingViewBeforeTheFirstSample)
{
    useLocalizations(AppLocalizationsEn());
    Gate gate;
    auto* clock = new FakeClock;
    MonitorSession session(
        [&](protocol::Server) -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
            co_await gate.wait();
            co_return {};
        },
        std::unique_ptr<MonitorClock>(clock), [] {}, protocol::Server {});
    MonitorPane pane(&session);
    pane.resize(400, 600);
    pane.show();
    // A turning ring above the text, centred.
    auto* waiting = find(pane, "monitor.waiting");
    ASSERT_NE(waiting, nullptr);
    auto* ring = find<ProgressRing>(pane, "monitor.waiting.ring");
    auto* text = find<QLabel>(pane, "monitor.waiting.text");
    ASSERT_TRUE(ring && text);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_TRUE(ring->isTurning());
    EXPECT_EQ(text->text(), "Connecting…");
    EXPECT_LE(ring->geometry().bottom(), text->geometry().top());
    EXPECT_NEAR(ring->geometry().center().x(), waiting->width() / 2, 1);
    gate.release(); // Declined: the failure view with its Retry button.
    auto* retry = find<QAbstractButton>(pane, "monitor.retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(session.message(), "The host key was not trusted, so the connection was cancelled");
}

// The charts leave the wheel to the page: turning it over a chart scrolls the content, and the
// place read stays when the next sample redraws the cards.
TEST(MonitorPane, WheelOverAChartScrollsThePageAndTheNextSampleKeepsThePlace)
{
    useLocalizations(AppLocalizationsEn());
    FedMonitor m;
    m.script->samples = {{sample()}};
    MonitorPane pane(m.session.get());
    pane.resize(900, 420);
    pane.show();
    auto* content = find<QScrollArea>(pane, "monitor.content");
    ASSERT_NE(content, nullptr);
    QScrollBar* bar = content->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the content should be taller than the pane";

    // A wheel turned over `widget` the way the window system reports it: Qt finds the widget
    // under the pointer and passes the event on to its parents while they leave it.
    const auto wheelOver = [&](QWidget* widget) {
        const QPoint at = widget->mapTo(&pane, widget->rect().center());
        ASSERT_TRUE(pane.rect().contains(at));
        ASSERT_EQ(pane.childAt(at), widget);
        QWindowSystemInterface::handleWheelEvent(
            pane.windowHandle(), at, pane.mapToGlobal(at), QPoint(), QPoint(0, -120));
        QWindowSystemInterface::flushWindowSystemEvents();
        QCoreApplication::processEvents();
    };
    const auto charts = pane.findChildren<LineChart*>();
    ASSERT_FALSE(charts.isEmpty());
    wheelOver(charts.front());
    const int scrolled = bar->value();
    EXPECT_GT(scrolled, 0);

    m.feed(MonitorTime(100003s), sample());
    content = find<QScrollArea>(pane, "monitor.content");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->verticalScrollBar()->value(), scrolled);
    const auto redrawn = pane.findChildren<LineChart*>();
    ASSERT_FALSE(redrawn.isEmpty());
    ASSERT_FALSE(charts.contains(redrawn.front()));
    wheelOver(redrawn.front());
    EXPECT_GT(content->verticalScrollBar()->value(), scrolled);
}

} // namespace

} // namespace tarnwick::test
