// The Docker pane's pieces that need no server: the state tag of a container and the log view.
#include "docker/container_log_view.h"
#include "docker/docker_pane.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

protocol::DockerContainer container(std::string state, std::string status)
{
    protocol::DockerContainer c;
    c.id = "c1";
    c.name = "web";
    c.state = std::move(state);
    c.status = std::move(status);
    return c;
}

} // namespace

TEST(DockerViews, StateTags)
{
    useLocalizations(AppLocalizationsEn());
    struct Case {
        const char* state;
        const char* status;
        const char* label;
        AppTone tone;
    } cases[] = {
        {"running", "Up 2 hours", "Running", AppTone::success},
        {"paused", "Up 2 hours (Paused)", "Paused", AppTone::warning},
        {"restarting", "Restarting (1) 3 seconds ago", "Restarting", AppTone::warning},
        {"created", "Created", "Not started", AppTone::neutral},
        {"dead", "Dead", "Dead", AppTone::danger},
        {"exited", "Exited (0) 5 minutes ago", "Stopped", AppTone::neutral},
        {"removing", "Exited (0) 5 minutes ago", "Stopped", AppTone::neutral},
        {"exited", "Exited (137) 2 days ago", "Exited with error", AppTone::danger},
    };
    for (const auto& c : cases) {
        const auto [label, tone] = dockerStateTag(container(c.state, c.status));
        EXPECT_EQ(label, c.label) << c.state << " " << c.status;
        EXPECT_EQ(tone, c.tone) << c.state << " " << c.status;
    }
}

TEST(DockerViews, LogViewAppendsNewLinesKeepsTheBlockLimitAndFollows)
{
    useLocalizations(AppLocalizationsEn());
    const auto web = container("running", "Up");
    ContainerLogs logs(web);
    ContainerLogView view(&logs, web, false, {});
    view.resize(500, 300);
    view.show();
    EXPECT_EQ(view.findChild<QLabel*>("logs.status")->text(), "— Waiting for new lines —");

    QString text;
    for (int i = 1; i <= 60; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    logs.append(text);
    EXPECT_EQ(view.text()->document()->blockCount(), 60);
    QScrollBar* bar = view.text()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolling up stops following; new lines then leave the position alone.
    bar->setValue(0);
    EXPECT_FALSE(view.following());
    EXPECT_FALSE(view.findChild<AppButton*>("logs.jump")->isHidden());
    logs.append(QStringLiteral("line 61\n"));
    EXPECT_EQ(bar->value(), 0);
    view.findChild<AppButton*>("logs.jump")->click();
    EXPECT_TRUE(view.following());
    EXPECT_EQ(bar->value(), bar->maximum());

    // Past the cap the view keeps as many blocks as the log keeps lines.
    QString many;
    for (int i = 0; i < ContainerLogs::kMaxLines; ++i)
        many += QStringLiteral("more %1\n").arg(i);
    logs.append(many);
    EXPECT_EQ(view.text()->document()->blockCount(), ContainerLogs::kMaxLines);
    EXPECT_EQ(view.text()->document()->lastBlock().text(),
        QStringLiteral("more %1").arg(ContainerLogs::kMaxLines - 1));
    logs.finish();
    EXPECT_EQ(view.findChild<QLabel*>("logs.status")->text(), "— End of logs —");
}

} // namespace tarnwick::test
