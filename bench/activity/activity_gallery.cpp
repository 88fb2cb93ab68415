// Renders the activity log offscreen: the page of all servers with mixed entries (a running
// command with its output, refusals, failures, transfers, connects of a tool and of a chat),
// a server's page, the activity settings and a sidebar row with its in-use and alerts marks, each
// in light and dark, English and Chinese.
#include "../looks.h"
#include "activity/activity_page.h"
#include "activity/activity_settings.h"
#include "sample_activity.h"
#include "mcp/mcp_in_use_mark.h"
#include "servers/sidebar_row.h"
#include "support/shell_fixture.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QTextStream>

using namespace tarnwick;

namespace {

void save(QWidget* widget, const QString& path)
{
    if (!widget) {
        QTextStream(stderr) << "missing widget for " << path << "\n";
        return;
    }
    widget->grab().save(path);
    QTextStream(stdout) << path << "\n";
}

void settle()
{
    test::spinUntil([] { return false; }, 150);
}

// A plain backdrop in the window colour, as the shell's page area is.
class Backdrop final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), currentPalette().background());
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("activity-gallery");
    QDir().mkpath(dir);
    test::ShellFixture fixture;
    const auto web = fixture.addServer("web-01", "127.0.113.10");
    const auto db = fixture.addServer("db-primary", "127.51.100.7", 2222);

    const int64_t now = QDateTime(QDate::currentDate(), QTime(15, 42, 7)).toMSecsSinceEpoch();
    auto log = std::make_shared<std::vector<protocol::ActivityItem>>(
        bench::sampleLog(36, now, {web.id, db.id, 0}, 29));
    // The newest runs still, with its output so far.
    protocol::ActivityItem& running = log->front();
    running.status = protocol::ActivityStatus::running;
    running.type = protocol::ActivityType::command;
    running.text = "tail -n 3 -f /var/log/nginx/access.log";
    running.output = "10.0.0.4 - - \"GET /health HTTP/1.1\" 200 2\n"
                     "10.0.0.9 - - \"POST /api/login HTTP/1.1\" 302 0\n"
                     "10.0.0.4 - - \"GET /health HTTP/1.1\" 200 2";
    running.exitCode.reset();
    running.durationMs.reset();
    running.decision = protocol::AiAuditDecision::approved;
    running.startedAt = now - 83'000;

    bench::forEachLook([&](const QString& tag, bool /*dark*/, bool /*zh*/) {
        for (const ActivityScope scope : {ActivityScope {}, ActivityScope {web.id, {}}}) {
            Backdrop window;
            window.resize(1000, 860);
            ActivityPageActions actions;
            actions.onOpenChat = [](int64_t) {};
            auto* page
                = new ActivityPage(*fixture.state, scope, actions, bench::memoryFeed(log), &window);
            page->nowMs = [now] { return now; };
            page->resize(window.size());
            window.show();
            test::spinUntil([&] { return page->loaded(); });
            // The oldest command whose output holds redacted secrets, shown (at the list's end).
            for (auto it = log->rbegin(); it != log->rend(); ++it)
                if (it->redactions > 0 && (!scope.serverId || it->serverId == *scope.serverId)) {
                    page->list()->onToggle(it->id);
                    break;
                }
            settle();
            const QString name = scope.serverId ? "server" : "all";
            save(&window, dir + "/activity-" + name + "-" + tag + ".png");
            // Further down: yesterday's heading, the shown output with its redaction marks and
            // "Load earlier".
            QScrollBar* bar = page->list()->verticalScrollBar();
            for (int i = 0; i < 4; ++i) {
                bar->setValue(bar->maximum());
                settle();
            }
            save(&window, dir + "/activity-" + name + "-end-" + tag + ".png");
        }
        {
            Backdrop window;
            window.resize(720, 330);
            auto* settings = new ActivitySettings(&window);
            settings->setGeometry(20, 20, 680, 290);
            window.show();
            test::spinUntil(
                [&] { return settings->findChild<QWidget*>("activity.retention") != nullptr; });
            settle();
            save(&window, dir + "/activity-settings-" + tag + ".png");
        }
        {
            Backdrop window;
            window.resize(240, 80);
            auto* row = new ServerRow(&window);
            row->setFocusPolicy(Qt::NoFocus);
            ServerRowInputs in;
            in.server = web;
            in.hostLabel = QString::fromStdString(web.host);
            in.dotActive = true;
            in.mcpInUse = true;
            row->makeMcpMark = [&](const protocol::Server& s) -> QWidget* {
                return new McpInUseMark(s, fixture.state->mcp(), [] {});
            };
            in.alerts
                = {QStringLiteral("CPU 96% for over a minute"), QStringLiteral("Disk / 93% full")};
            row->setInputs(in);
            row->setGeometry(8, 8, 224, row->sizeHint().height());
            window.show();
            settle();
            // At the height it wants now: the offscreen pointer rests on it, so it shows expanded.
            window.resize(240, row->sizeHint().height() + 16);
            row->setGeometry(8, 8, 224, row->sizeHint().height());
            settle();
            save(&window, dir + "/sidebar-row-marks-" + tag + ".png");
        }
    });
    return 0;
}
