// Renders the agent screens offscreen with sample agents (no backend, no service): the overview
// with online, offline and silent agents and firing alerts, one agent's detail with its charts,
// the alert rules with the firing alerts and the history, and the side list over an agent session
// whose backend answers with the same sample agents, for the light and dark themes and both
// interface languages.
//   QT_QPA_PLATFORM=offscreen build/bench/beacon_views/beacon_gallery <folder>
#include "beacon/beacon_alerts_view.h"
#include "beacon/beacon_detail.h"
#include "beacon/beacon_overview.h"
#include "beacon/beacon_session.h"
#include "beacon/beacon_sidebar.h"
#include "beacon_samples.h"
#include "backend/core_backend.h"
#include "l10n/localization.h"
#include "sync/sync_controller.h"
#include "monitor/line_chart.h"
#include "shell/shell_widths.h"
#include "theme/appearance_binding.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"

#include "../gallery.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>

#include "support/memory_settings_store.h"

using namespace tarnwick;

using tarnwick::bench::Backdrop;

namespace {

void settle()
{
    bench::settle(200);
}

// Answers the agent list with the sample fleet at once, and an empty history.
class SampleBackend final : public CoreBackend {
public:
    QCoro::Task<BeaconList> beaconList(QString) const override
    {
        co_return bench::sampleFleet(12, QDateTime::currentDateTime());
    }
    QCoro::Task<BeaconMetrics> beaconMetrics(QString, QDateTime, QDateTime) const override
    {
        co_return BeaconMetrics {};
    }
};

void save(QWidget& widget, const QString& path)
{
    settle();
    const bool ok = widget.grab().save(path);
    QTextStream(stdout) << (ok ? "wrote " : "failed ") << path << '\n';
}

void render(const QString& dir, const QString& tag)
{
    const QDateTime now = QDateTime::currentDateTime();
    {
        auto* overview = new BeaconOverview({});
        Backdrop page(overview);
        page.resize(1420, 760);
        page.show();
        auto list = std::make_shared<BeaconList>(bench::sampleFleet(12, now));
        overview->setInputs({list, std::nullopt, now});
        save(page, dir + "/overview-" + tag + ".png");
    }
    {
        auto* detail = new BeaconDetail({});
        Backdrop page(detail);
        page.resize(1180, 1640);
        page.show();
        const BeaconList fleet = bench::sampleFleet(1, now);
        BeaconDetailInputs in;
        in.probe = fleet.probes.front();
        in.range = BeaconRange::week;
        in.metrics = std::make_shared<BeaconMetrics>(bench::sampleHistory(now, 24 * 7));
        in.metricsAt = now;
        in.metricsStart = now.addDays(-7);
        in.now = now;
        detail->setInputs(std::move(in));
        settle();
        if (auto charts = detail->findChildren<LineChart*>(); !charts.isEmpty())
            charts.front()->setHoverX(charts.front()->width() * 0.62);
        save(page, dir + "/detail-" + tag + ".png");
    }
    {
        auto* alerts = new BeaconAlertsView({});
        Backdrop page(alerts);
        page.resize(980, 1040);
        page.show();
        BeaconAlertsInputs in;
        in.rules = bench::sampleRules();
        in.events = bench::sampleEvents(now);
        alerts->setInputs(std::move(in));
        save(page, dir + "/alerts-" + tag + ".png");
    }
    // Two cards to a line at the narrowest width that has them (a content width of 760) and a
    // wide one, with large figures; the alert rules at the narrowest page, one rule switched off.
    for (const int width : {800, 1180}) {
        auto* detail = new BeaconDetail({});
        Backdrop page(detail);
        page.resize(width, 1200);
        page.show();
        BeaconProbe probe = bench::sampleFleet(1, now).probes.front();
        BeaconSnapshot& s = *probe.snapshot;
        s.memoryTotal = 256LL << 30;
        s.memoryUsed = 201LL << 30;
        s.memoryCached = (405LL << 30) / 10;
        s.swapUsed = (163LL << 30) / 10;
        s.procs = 12345;
        s.load1 = 123.45;
        s.load5 = 99.87;
        s.load15 = 101.25;
        BeaconDetailInputs in;
        in.probe = probe;
        in.range = BeaconRange::day;
        in.metrics = std::make_shared<BeaconMetrics>(bench::sampleHistory(now, 24));
        in.metricsAt = now;
        in.metricsStart = now.addDays(-1);
        in.now = now;
        detail->setInputs(std::move(in));
        save(page, dir + "/detail-two-" + (width < 1000 ? "narrow-" : "wide-") + tag + ".png");
    }
    {
        auto* alerts = new BeaconAlertsView({});
        Backdrop page(alerts);
        page.resize(ShellSizes::kWorkspaceMin, 1100);
        page.show();
        BeaconAlertsInputs in;
        std::vector<BeaconRule> rules = bench::sampleRules();
        for (BeaconRule& r : rules)
            if (r.kind == BeaconAlertKind::memory)
                r.enabled = false;
        in.rules = rules;
        in.events = bench::sampleEvents(now);
        alerts->setInputs(std::move(in));
        save(page, dir + "/alerts-narrowest-" + tag + ".png");
    }
    {
        SyncController sync(QStringLiteral("0.1.0"), QStringLiteral("gallery"), nullptr);
        SyncPreview signedIn;
        signedIn.state = protocol::SyncState::ready;
        sync.showPreview(signedIn);
        SampleBackend backend;
        BeaconSession session(sync, backend, {}, BeaconClock::system());
        auto* sidebar = new BeaconSidebar(session, false, {});
        Backdrop frame(sidebar);
        frame.resize(240, 620);
        frame.show();
        settle();
        session.showProbe(QStringLiteral("p0002"));
        save(frame, dir + "/sidebar-" + tag + ".png");
        delete sidebar;
        session.dispose();
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(dir);
    SystemAppearance system;
    ThemeController themes(std::make_shared<test::MemorySettingsStore>());
    AppearanceBinding binding(themes, system);
    for (const bool dark : {false, true}) {
        themes.setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        for (const bool zh : {false, true}) {
            themes.setLanguage(zh ? AppLanguage::zh : AppLanguage::en);
            settle();
            render(dir,
                QString::fromLatin1(dark ? "dark" : "light") + u'-'
                    + QString::fromLatin1(zh ? "zh" : "en"));
        }
    }
    return 0;
}
