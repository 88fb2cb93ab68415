// The Docker session against a real sshd whose PATH holds the stand-in docker that prints
// recorded output and notes the actions it is asked for.
#include "backend/connection_pool.h"
#include "docker/docker_pane.h"
#include "docker/docker_session.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/painted_text.h"
#include "support/sshd_saved_server.h"
#include "widgets/app_button.h"
#include "widgets/app_tag.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "widgets/progress_ring.h"

#include <QApplication>
#include <QPointer>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// The widget of that name in the view built last: a rebuilt view hides its old widgets, which
// go later. (New widgets are shown a turn of the event loop after they are built.)
template <class T = QWidget> T* shown(QWidget& window, const QString& key)
{
    for (T* w : window.findChildren<T*>(key)) {
        bool hidden = false;
        for (QWidget* p = w; p && p != &window; p = p->parentWidget())
            hidden = hidden || (p->isHidden() && p->testAttribute(Qt::WA_WState_ExplicitShowHide));
        if (!hidden)
            return w;
    }
    return nullptr;
}

QCoro::Task<bool> decline(protocol::Server, protocol::HostKeyInfo, bool)
{
    co_return false;
}

class DockerSessionSshd : public SshdSavedServerTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const char* source = std::getenv("TARNWICK_SOURCE_DIR");
        const std::string bin = std::string(source ? source : ".") + "/tests/docker/fake_bin";
        // What a test adds to the recorded lists, empty unless it writes them.
        for (const QString& path : {morePath(), moreImagesPath()}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir().mkpath(holdPath()));
        if (!startServer("SetEnv PATH=" + bin + ":/usr/bin:/bin FAKE_DOCKER_ACTIONS="
                + actionsPath().toStdString() + " FAKE_DOCKER_MORE=" + morePath().toStdString()
                + " FAKE_DOCKER_MORE_IMAGES=" + moreImagesPath().toStdString()
                + " FAKE_DOCKER_HOLD=" + holdPath().toStdString()))
            GTEST_SKIP() << skipReason();
        session = std::make_unique<DockerSession>(
            &decline, [](const protocol::Server& s) { return QString::fromStdString(s.username); },
            m_pool, server);
    }
    void TearDown() override
    {
        if (session)
            session->dispose();
        session.reset();
    }

    void ready()
    {
        session->ensureStarted();
        ASSERT_TRUE(
            spinUntil([&] { return session->status() != DockerStatus::connecting; }, 30000));
        ASSERT_EQ(session->status(), DockerStatus::ready)
            << session->failure().value_or("").toStdString();
    }
    // The session's pane filling `window`, shown at 860 by 600.
    DockerPane* showPane(QWidget& window)
    {
        window.resize(860, 600);
        auto* pane = new DockerPane(session.get(), {}, &window);
        pane->resize(window.size());
        window.show();
        return pane;
    }
    [[nodiscard]] QString actionsPath() const { return m_dir.path() + "/actions"; }
    [[nodiscard]] QString morePath() const { return m_dir.path() + "/more.jsonl"; }
    [[nodiscard]] QString moreImagesPath() const { return m_dir.path() + "/more-images.jsonl"; }
    [[nodiscard]] QString holdPath() const { return m_dir.path() + "/hold"; }
    // The stand-in docker waits in `command` (ps, images, restart …) from hold() until release().
    void hold(const QString& command) const { write(holdPath() + "/" + command, {}); }
    void release(const QString& command) const { QFile::remove(holdPath() + "/" + command); }
    static void write(const QString& path, const QByteArray& line)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(line + '\n');
    }
    [[nodiscard]] QString actions() const
    {
        QFile f(actionsPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    [[nodiscard]] protocol::DockerContainer container(const std::string& name) const
    {
        for (const auto& c : session->containers())
            if (c.name == name)
                return c;
        ADD_FAILURE() << "no container " << name;
        return {};
    }

    std::unique_ptr<DockerSession> session;
    QTemporaryDir m_dir;

private:
    std::shared_ptr<ConnectionPool> m_pool = ConnectionPool::create();
};

} // namespace

TEST_F(DockerSessionSshd, ListsContainersImagesAndUsage)
{
    ready();
    ASSERT_EQ(session->containers().size(), 4u);
    EXPECT_EQ(session->containers()[0].name, "web");
    EXPECT_FALSE(session->images());
    // Usage figures follow without being asked for.
    const auto web = container("web");
    ASSERT_TRUE(spinUntil([&] { return session->statsOf(web).has_value(); }, 30000));
    run(session->loadImages(), 30000);
    ASSERT_TRUE(session->images());
    EXPECT_FALSE(session->images()->empty());

    // The refresh runs only while the pane is on screen.
    EXPECT_FALSE(session->refreshScheduled());
    session->setActive(true);
    EXPECT_TRUE(session->refreshScheduled());
    session->setActive(false);
    EXPECT_FALSE(session->refreshScheduled());
}

TEST_F(DockerSessionSshd, ActionsRunOneAtATimePerContainer)
{
    ready();
    const auto web = container("web");
    const auto worker = container("worker");
    bool first = false;
    bool done = false;
    // Named, so the coroutine's captures outlive the statement that starts it.
    auto restartWeb = [&]() -> QCoro::Task<void> {
        first = co_await session->act(protocol::DockerAction::restart, web);
        done = true;
    };
    auto restarting = restartWeb();
    EXPECT_TRUE(session->isBusy(web));
    // A second action on a busy container is refused without asking the backend.
    EXPECT_FALSE(run(session->act(protocol::DockerAction::stop, web)));
    EXPECT_TRUE(run(session->act(protocol::DockerAction::start, worker), 30000));
    ASSERT_TRUE(spinUntil([&] { return done; }, 30000));
    EXPECT_TRUE(first);
    EXPECT_FALSE(session->isBusy(web));
    EXPECT_TRUE(run(session->act(protocol::DockerAction::stop, web), 30000));
    const QString noted = actions();
    EXPECT_TRUE(noted.contains(QStringLiteral("restart ") + QString::fromStdString(web.id)));
    EXPECT_TRUE(noted.contains(QStringLiteral("start ") + QString::fromStdString(worker.id)));
    EXPECT_TRUE(noted.contains(QStringLiteral("stop ") + QString::fromStdString(web.id)));

    // A container the engine does not know: the error is kept while the connection answers.
    protocol::DockerContainer ghost = web;
    ghost.id = "0000000000000000";
    EXPECT_FALSE(run(session->act(protocol::DockerAction::start, ghost), 30000));
    ASSERT_TRUE(session->error());
    EXPECT_EQ(session->status(), DockerStatus::ready);
    session->dismissError();
    EXPECT_FALSE(session->error());
}

// The pane turns a ring while it connects, while the images load for the first time, and at
// the end of a container's first row while an action on it runs (its Start, Stop and Restart
// then disabled, Logs not).
TEST_F(DockerSessionSshd, ThePaneTurnsARingWhileItWaits)
{
    useLocalizations(AppLocalizationsEn());
    // Each wait is held in the stand-in docker until the ring has been seen.
    hold(QStringLiteral("ps"));
    QWidget window;
    DockerPane* pane = showPane(window);
    QApplication::processEvents();
    ASSERT_EQ(session->status(), DockerStatus::connecting);
    // A ring laid into a pane already on screen is shown on a later turn of the event loop.
    QPointer<ProgressRing> connecting;
    ASSERT_TRUE(spinUntil(
        [&] {
            connecting = shown<ProgressRing>(window, QStringLiteral("docker.waiting.ring"));
            return connecting && connecting->isTurning();
        },
        30000));
    EXPECT_EQ(session->status(), DockerStatus::connecting);
    EXPECT_EQ(connecting->accessibleName(), "Connecting…");
    release(QStringLiteral("ps"));
    ready();
    QApplication::processEvents();
    EXPECT_EQ(shown(window, QStringLiteral("docker.waiting")), nullptr);

    ASSERT_FALSE(session->images());
    hold(QStringLiteral("images"));
    pane->setTab(DockerPane::Tab::images);
    QPointer<ProgressRing> loading;
    ASSERT_TRUE(spinUntil(
        [&] {
            loading = shown<ProgressRing>(window, QStringLiteral("docker.images-loading.ring"));
            return loading && loading->isTurning();
        },
        30000));
    EXPECT_FALSE(session->images());
    release(QStringLiteral("images"));
    ASSERT_TRUE(spinUntil([&] { return session->images().has_value(); }, 30000));
    QApplication::processEvents();
    EXPECT_EQ(shown(window, QStringLiteral("docker.images-loading")), nullptr);
    pane->setTab(DockerPane::Tab::containers);

    const auto web = container("web");
    ASSERT_TRUE(web.running);
    hold(QStringLiteral("restart"));
    auto acting = session->act(protocol::DockerAction::restart, web);
    // The rebuilt card is shown and laid out on a later turn of the event loop.
    QPointer<ProgressRing> busy;
    ASSERT_TRUE(spinUntil(
        [&] {
            busy = shown<ProgressRing>(window, QStringLiteral("busy-web"));
            return busy && busy->isVisible();
        },
        30000));
    EXPECT_TRUE(session->isBusy(web));
    EXPECT_EQ(busy->size(), QSize(14, 14));
    // At the end of the first row: right of the name, above the image line.
    QWidget* card = shown(window, QStringLiteral("container-web"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isAncestorOf(busy));
    EXPECT_GT(busy->mapTo(card, QPoint(0, 0)).x(), card->width() / 2);
    EXPECT_LT(busy->mapTo(card, QPoint(0, busy->height())).y(), card->height() / 2);
    for (QLabel* label : card->findChildren<QLabel*>())
        EXPECT_NE(label->text(), "Working…");
    EXPECT_FALSE(shown(window, QStringLiteral("stop-web"))->isEnabled());
    EXPECT_FALSE(shown(window, QStringLiteral("restart-web"))->isEnabled());
    EXPECT_TRUE(shown(window, QStringLiteral("logs-web"))->isEnabled());
    EXPECT_FALSE(actions().contains(QStringLiteral("restart")));
    release(QStringLiteral("restart"));
    EXPECT_TRUE(run(std::move(acting), 30000));
    QApplication::processEvents();
    EXPECT_EQ(shown(window, QStringLiteral("busy-web")), nullptr);
    EXPECT_TRUE(shown(window, QStringLiteral("restart-web"))->isEnabled());
}

// "Ask AI" carries the assistant's icon in the accent colour on a container's card and in its
// log view. A card's buttons keep their widths and wrap onto further rows in a narrow pane.
TEST_F(DockerSessionSshd, AskAiCarriesTheAssistantIconAndCardButtonsWrap)
{
    useLocalizations(AppLocalizationsEn());
    QWidget window;
    DockerPane* pane = showPane(window);
    ready();
    const auto web = container("web");
    ASSERT_TRUE(web.running);
    AppButton* ask = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (ask = shown<AppButton>(window, "ask-web")) != nullptr; }));
    const auto check = [](AppButton* button) {
        EXPECT_EQ(button->leadingIcon(), kDockerAskAiIcon);
        EXPECT_EQ(kDockerAskAiIcon, AppIcon {0xE412});
        EXPECT_EQ(button->iconInk(), AppButton::Ink::accent);
        EXPECT_EQ(button->ink(), AppButton::Ink::standard);
        EXPECT_EQ(button->look().icon, kitPalette().accentText());
    };
    {
        SCOPED_TRACE("card");
        check(ask);
    }

    for (const int width : {860, 300}) {
        SCOPED_TRACE(width);
        window.resize(width, 600);
        pane->resize(width, 600);
        const QStringList keys = {"stop-web", "restart-web", "logs-web", "shell-web", "ask-web"};
        // Until the card has been laid out at this width: its buttons at their widths inside
        // it, on one row when wide and on more when narrow.
        spinUntil(
            [&] {
                QWidget* card = shown(window, QStringLiteral("container-web"));
                if (!card)
                    return false;
                int rows = 0;
                int lastTop = -1;
                for (const QString& key : keys) {
                    auto* b = shown<AppButton>(window, key);
                    if (!b || b->size() != b->sizeHint())
                        return false;
                    const QPoint at = b->mapTo(card, QPoint(0, 0));
                    if (at.x() + b->width() > card->width())
                        return false;
                    rows += at.y() != lastTop;
                    lastTop = at.y();
                }
                return (rows > 1) == (width < 500);
            },
            5000);
        QWidget* card = shown(window, QStringLiteral("container-web"));
        ASSERT_NE(card, nullptr);
        int rows = 0;
        int lastTop = -1;
        for (const QString& key : keys) {
            auto* b = shown<AppButton>(window, key);
            ASSERT_NE(b, nullptr) << key.toStdString();
            EXPECT_EQ(b->size(), b->sizeHint()) << key.toStdString();
            const QPoint at = b->mapTo(card, QPoint(0, 0));
            EXPECT_LE(at.x() + b->width(), card->width()) << key.toStdString();
            rows += at.y() != lastTop;
            lastTop = at.y();
        }
        EXPECT_EQ(rows > 1, width < 500);
    }

    session->openLogs(web);
    AppButton* inLog = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (inLog = shown<AppButton>(window, "logs.ask")) != nullptr; }));
    SCOPED_TRACE("log view");
    check(inLog);
    session->closeLogs();
}

// In a narrow pane long names end in an ellipsis inside the card or row instead of running out
// of it; the state tag stays whole beside the name, and the image and status wrap onto two
// lines at most.
TEST_F(DockerSessionSshd, LongNamesAreCutWithAnEllipsis)
{
    const QString name
        = QStringLiteral("nightly-report-generator-for-the-eu-west-analytics-replica");
    const QString image = QStringLiteral("registry.example.com/analytics/nightly-report-generator");
    write(morePath(),
        R"({"ID":"9a11ce9a11ce9a11ce9a11ce9a11ce9a11ce9a11ce9a11ce9a11ce9a11ce9a11",)"
        R"("Image":")"
            + image.toUtf8() + R"(:2024.05.02-build.1187","Names":")" + name.toUtf8()
            + R"(","State":"exited","Status":"Exited (0) 2 hours ago for a reason told at )"
              R"(length by the daemon"})");
    write(moreImagesPath(),
        R"({"ID":"sha256:9a11ce","Repository":")" + image.toUtf8()
            + R"(","Tag":"2024.05.02-build.1187","Size":"1.2GB",)"
              R"("CreatedSince":"About an hour and a half ago"})");
    useLocalizations(AppLocalizationsEn());
    QWidget window;
    DockerPane* pane = showPane(window);
    window.resize(480, 600);
    pane->resize(480, 600);
    ready();
    ElidedLabel* title = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        title = dynamic_cast<ElidedLabel*>(shown<QLabel>(window, "name-" + name));
        return title && title->isVisible() && title->width() > 0;
    }));
    QWidget* card = shown(window, "container-" + name);
    ASSERT_TRUE(card);
    // Until the card is laid out at the pane's width.
    spinUntil([&] { return card->width() < 480; }, 5000);
    EXPECT_EQ(title->text(), name);
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();
    auto* tag = card->findChild<AppTag*>();
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->width(), tag->sizeHint().width());
    EXPECT_LE(tag->mapTo(card, QPoint(tag->width(), 0)).x(), card->width());
    auto* detail = dynamic_cast<ElidedLabel*>(shown<QLabel>(window, "detail-" + name));
    ASSERT_TRUE(detail);
    const QStringList lines = detail->shownText().split(u'\n');
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.join('|').toStdString();
    EXPECT_LE(detail->mapTo(card, QPoint(detail->width(), 0)).x(), card->width());
    EXPECT_EQ(detail->toolTip(), detail->text()) << "the whole line in the tooltip";
    EXPECT_EQ(title->toolTip(), name);

    pane->setTab(DockerPane::Tab::images);
    QWidget* row = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] { return (row = shown(window, QStringLiteral("image-sha256:9a11ce"))) != nullptr; },
        30000));
    spinUntil([&] { return row->width() > 0 && row->width() < 480; }, 5000);
    QStringList cut;
    for (auto* child : row->findChildren<QLabel*>()) {
        auto* label = dynamic_cast<ElidedLabel*>(child);
        if (!label)
            continue;
        EXPECT_LE(label->mapTo(row, QPoint(label->width(), 0)).x(), row->width());
        if (label->shownText().endsWith(QChar(0x2026)))
            cut << label->text();
    }
    EXPECT_EQ(cut,
        QStringList({image + QStringLiteral(":2024.05.02-build.1187"),
            QStringLiteral("About an hour and a half ago")}));
}

// A card draws the name at 12 px semibold and the usage on one line, its percentages written as
// the monitor writes them (one decimal below 10, whole from 10 on); cut to a narrow card, the
// usage ends in an ellipsis at the label's width and keeps the whole line in its tooltip.
TEST_F(DockerSessionSshd, TheCardDrawsItsNameSemiboldAndItsUsageAsPercentages)
{
    useLocalizations(AppLocalizationsEn());
    QWidget window;
    DockerPane* pane = showPane(window);
    ready();
    const auto painted = [&](const QString& key) {
        QLabel* label = shown<QLabel>(window, key);
        return label && label->width() > 0 ? paintedTexts(label) : std::vector<PaintedText>();
    };
    struct Case {
        const char* name;
        QString usage;
    } cases[] = {
        {"web", QStringLiteral("CPU 0.0% · Memory 8.012MiB (0.4%)")},
        {"db", QStringLiteral("CPU 112% · Memory 237.5MiB (12%)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        ASSERT_TRUE(spinUntil([&] { return !painted("stats-" + name).empty(); }, 30000));
        const std::vector<PaintedText> usage = painted("stats-" + name);
        EXPECT_EQ(joinedText(usage), c.usage);
        EXPECT_EQ(usage.front().font.pixelSize(), 12);
        const std::vector<PaintedText> title = painted("name-" + name);
        ASSERT_FALSE(title.empty());
        EXPECT_EQ(joinedText(title), name);
        EXPECT_EQ(title.front().font.pixelSize(), 12);
        EXPECT_EQ(title.front().font.weight(), QFont::DemiBold);
    }

    window.resize(260, 600);
    pane->resize(260, 600);
    auto* usage = dynamic_cast<ElidedLabel*>(shown<QLabel>(window, "stats-db"));
    ASSERT_NE(usage, nullptr) << "the usage line is cut, not clipped";
    QWidget* card = shown(window, "container-db");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(spinUntil([&] { return card->width() < 260 && usage->width() < 200; }, 5000));
    const QString cut = joinedText(paintedTexts(usage));
    EXPECT_TRUE(cutToWidth(cut, cases[1].usage, usage->font(), usage->contentsRect().width()))
        << cut.toStdString() << " at " << usage->contentsRect().width();
    EXPECT_EQ(usage->toolTip(), cases[1].usage);
    EXPECT_LE(usage->mapTo(card, QPoint(usage->width(), 0)).x(), card->width());
}

TEST_F(DockerSessionSshd, FollowsALogAndSavesTheWholeLog)
{
    ready();
    const auto web = container("web");
    session->openLogs(web);
    ContainerLogs* logs = session->logs();
    ASSERT_NE(logs, nullptr);
    // The recorded lines, then new ones as the container writes them.
    ASSERT_TRUE(spinUntil([&] { return logs->lines().join('\n').contains("tick 3"); }, 30000));
    EXPECT_TRUE(logs->lines().first().contains("GET /health 200"));
    EXPECT_FALSE(logs->finished());

    const QString path = m_dir.path() + "/web.log";
    const int64_t size = run(session->saveLogs(web, path), 30000);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_EQ(size, bytes.size());
    EXPECT_TRUE(bytes.startsWith("2024-05-05T10:00:00Z GET /health 200\n"));
    EXPECT_TRUE(bytes.contains("warning: slow request"));

    // A save into a folder that does not exist fails and leaves nothing behind.
    EXPECT_ANY_THROW(run(session->saveLogs(web, m_dir.path() + "/none/web.log"), 30000));
    EXPECT_FALSE(QDir(m_dir.path() + "/none").exists());

    session->closeLogs();
    EXPECT_EQ(session->logs(), nullptr);
}

TEST_F(DockerSessionSshd, AnalysisContextDescribesAStoppedContainer)
{
    ready();
    const auto worker = container("worker");
    const QString report = run(session->analysisContext(worker), 60000);
    const QStringList lines = report.split('\n');
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0],
        QStringLiteral("Container worker (image %1)").arg(QString::fromStdString(worker.image)));
    EXPECT_EQ(lines[1], "Status: " + QString::fromStdString(worker.status));
    EXPECT_EQ(lines[2], "Exit code: 137");
    EXPECT_EQ(lines[3], "Killed by the system for exceeding its memory limit (OOMKilled)");
    EXPECT_TRUE(report.contains("\nStopped at: 2024-05-05T04:12:44.9Z\n\nLast "));
    EXPECT_TRUE(report.contains("log lines:\n2024-05-05T10:00:00Z GET /health 200"));
}

} // namespace tarnwick::test
