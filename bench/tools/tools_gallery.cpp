// Renders the forwards page (running, failed and stopped rules, one opened up on another device
// only), a server's forwards pane without rules and the Docker pane (the container list and a
// followed log) against a local sshd whose PATH holds the stand-in docker; light and dark, English
// and Chinese.
#include "../gallery.h"
#include "../looks.h"
#include "docker/docker_pane.h"
#include "forward/forward_session.h"
#include "forward/forwards_page.h"
#include "forward/forwards_pane.h"
#include "l10n/localization.h"
#include "state/session_registry.h"
#include "support/child_process.h"
#include "support/shell_fixture.h"
#include "support/sshd_server.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

using namespace tarnwick;

namespace {

void save(QWidget* widget, const QString& path)
{
    widget->grab().save(path);
    QTextStream(stdout) << path << "\n";
}

void settle(int ms = 200)
{
    test::spinUntil([] { return false; }, ms);
}

ForwardRule rule(const char* id, ForwardKind kind, int port, const char* host = "", int target = 0)
{
    ForwardRule r;
    r.id = QString::fromLatin1(id);
    r.kind = kind;
    r.localPort = port;
    r.targetHost = QString::fromLatin1(host);
    r.targetPort = target;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    bench::prepareGallery(TARNWICK_GALLERY_CORE_DIR);
    QApplication app(argc, argv);
    const QString dir = bench::galleryDir(argc, argv, "tools-gallery");
    std::string why;
    if (!test::SshdServer::available(&why)) {
        QTextStream(stderr) << "sshd is not available: " << QString::fromStdString(why) << "\n";
        return 1;
    }
    test::ShellFixture fixture;
    test::SshdServer sshd;
    sshd.start(std::string("SetEnv PATH=") + TARNWICK_GALLERY_SOURCE_DIR
        + "/tests/docker/fake_bin:/usr/bin:/bin FAKE_DOCKER_ACTIONS=/dev/null");
    protocol::Server s;
    s.name = "web-01";
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = test::SshdServer::currentUser();
    s.auth = protocol::AuthMethod::key;
    protocol::Credentials c;
    c.privateKey = sshd.userKey().privateKey;
    const auto web = test::run(bindings::api::servers::saveServer(s, c));
    test::run(bindings::api::ssh::trustHostKey("127.0.0.1", sshd.port(),
        protocol::HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));
    const auto db = fixture.addServer("db-primary", "127.51.100.7", 2222);
    const auto cache = fixture.addServer("cache-01", "127.51.100.9", 22);
    test::run(fixture.state->load());

    // Rules: one running, one that failed, one stopped, one opened up elsewhere only.
    SessionRegistry& sessions = fixture.state->sessions();
    ForwardSession& onWeb = sessions.forwardsFor(web);
    ForwardSession& onDb = sessions.forwardsFor(db);
    ForwardRule admin = rule("admin", ForwardKind::local, int(test::freePort()), "127.0.0.1", 8080);
    admin.name = QStringLiteral("Admin page");
    admin.autoStart = true;
    ForwardRule proxy = rule("proxy", ForwardKind::dynamic, int(test::freePort()));
    test::run(onWeb.save(admin));
    test::run(onWeb.save(proxy));
    test::run(onWeb.save(rule("back", ForwardKind::remote, 9000, "127.0.0.1", 3000)));
    test::run(onDb.save(rule("pg", ForwardKind::local, 15432, "127.0.0.1", 5432)));
    fixture.settings->values[QStringLiteral("forwards.%1").arg(db.id)] = QStringLiteral(
        R"([{"id":"pg","kind":"local","localPort":15432,"targetHost":"127.0.0.1","targetPort":5432},)"
        R"({"id":"lan","kind":"dynamic","localPort":1080,"bindAll":true,"name":"Office proxy"}])");
    test::run(onDb.reload());
    ForwardSession& onCache = sessions.forwardsFor(cache);
    test::run(onCache.reload());
    test::run(onWeb.start(admin), 30000);
    test::run(onDb.start(onDb.rules()[0]), 30000); // fails: the host is not there

    {
        // A server that does not answer yet: the pane while it connects.
        DockerSession& waiting = sessions.dockerFor(cache, {});
        DockerPane pane(&waiting, {});
        pane.resize(860, 420);
        pane.show();
        QCoreApplication::processEvents();
        save(&pane, dir + "/docker-connecting.png");
    }

    DockerSession& docker = sessions.dockerFor(web, {});
    docker.ensureStarted();
    test::spinUntil([&] { return docker.status() != DockerStatus::connecting; }, 30000);

    bench::forEachLook([&](const QString& tag, bool /*dark*/, bool /*zh*/) {
        {
            ForwardsPage page(*fixture.state);
            page.resize(1100, 640);
            page.show();
            settle();
            save(&page, dir + "/forwards-" + tag + ".png");
            fixture.state->select(web.id);
            page.edit(&onWeb, admin);
            settle();
            save(&page, dir + "/forwards-panel-" + tag + ".png");
            // Narrower than 800: the open panel lies over the list, raised.
            page.resize(760, 640);
            settle(400);
            save(&page, dir + "/forwards-panel-narrow-" + tag + ".png");
        }
        for (const int width : {420, 760}) {
            // A server without rules: the empty state, wrapped in a narrow pane.
            ForwardsPane pane(&onCache);
            pane.resize(width, 360);
            pane.show();
            settle();
            save(&pane, dir + "/forwards-empty-" + QString::number(width) + "-" + tag + ".png");
        }
        {
            DockerPane pane(&docker, {});
            pane.resize(860, 600);
            pane.show();
            test::spinUntil([&] { return !docker.containers().empty(); }, 30000);
            settle(600);
            save(&pane, dir + "/docker-" + tag + ".png");
            // An action under way on the first stopped container, then the images tab as it
            // first loads.
            const auto stopped = std::find_if(docker.containers().begin(),
                docker.containers().end(), [](const auto& c) { return !c.running; });
            if (stopped != docker.containers().end()) {
                auto acting = docker.act(protocol::DockerAction::start, *stopped);
                QCoreApplication::processEvents(); // The rebuilt list is shown a turn later.
                save(&pane, dir + "/docker-busy-" + tag + ".png");
                test::run(std::move(acting), 30000);
            }
            pane.setTab(DockerPane::Tab::images);
            QCoreApplication::processEvents();
            save(&pane, dir + "/docker-images-" + tag + ".png");
            test::spinUntil([&] { return docker.images().has_value(); }, 30000);
            pane.setTab(DockerPane::Tab::containers);
            settle();
            docker.openLogs(docker.containers().front());
            test::spinUntil(
                [&] { return docker.logs() && docker.logs()->lines().size() > 12; }, 30000);
            settle();
            save(&pane, dir + "/docker-logs-" + tag + ".png");
            docker.closeLogs();
        }
    });
    docker.dispose();
    onWeb.dispose();
    return 0;
}
