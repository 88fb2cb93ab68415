// The Docker pane's pieces that need no server: the state tag of a container and the log view.
#include "docker/container_log_view.h"
#include "docker/docker_pane.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "support/painted_text.h"
#include "support/run_task.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_banner.h"
#include "widgets/app_tone.h"
#include "widgets/app_button.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "widgets/scrolling_row.h"

#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <algorithm>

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

// The log view's header is one row from 560 wide on: the title taking the free width, the actions
// at the end. Narrower, the title keeps a row of its own above the actions, which keep their
// widths and scroll sideways when the view is narrower than they are.
TEST(DockerViews, LogHeaderIsOneRowWhenWideElseTheTitleAboveScrollingActions)
{
    useLocalizations(AppLocalizationsEn());
    const auto web = container("running", "Up");
    ContainerLogs logs(web);
    ContainerLogView view(&logs, web, false, {});
    view.setFollow(false); // All three actions shown.
    auto* title = view.findChild<ElidedLabel*>("logs.title");
    auto* titleRow = view.findChild<QWidget*>("logs.title-row");
    auto* actions = view.findChild<ScrollingRow*>("logs.actions");
    ASSERT_TRUE(title && titleRow && actions);
    const QStringList keys = {"logs.jump", "logs.download", "logs.ask"};
    struct Case {
        int width;
        bool oneRow;
        bool scrolls;
    } cases[] = {{900, true, false}, {560, true, false}, {559, false, false}, {240, false, true}};
    view.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        view.resize(c.width, 400);
        // Until the header has been laid out at this width: one row or two, the title whole,
        // the actions scrolling or not at the end, the buttons at their widths.
        spinUntil(
            [&] {
                const QRect titleBox(titleRow->mapTo(&view, QPoint(0, 0)), titleRow->size());
                const QRect actionsBox(actions->mapTo(&view, QPoint(0, 0)), actions->size());
                const bool buttonsWhole = std::all_of(keys.begin(), keys.end(), [&](auto& key) {
                    auto* b = view.findChild<AppButton*>(key);
                    return b->isVisible() && b->size() == b->sizeHint();
                });
                const bool placed = c.oneRow
                    ? titleBox.right() < actionsBox.left() && actionsBox.right() == c.width - 13
                        && actionsBox.center().y() / 4 == titleBox.center().y() / 4
                    : titleBox.bottom() < actionsBox.top() && titleBox.right() == c.width - 13;
                return view.header()->stacked() == !c.oneRow && title->shownText() == "Logs of web"
                    && actions->scrolls() == c.scrolls
                    && actions->horizontalScrollBar()->isVisible() == c.scrolls && buttonsWhole
                    && actions->viewport()->height()
                    >= view.findChild<AppButton*>("logs.ask")->height()
                    && actionsBox.right() <= c.width - 12 && placed;
            },
            5000);
        EXPECT_LE(view.minimumSizeHint().width(), c.width);
        EXPECT_EQ(view.header()->stacked(), !c.oneRow);
        EXPECT_EQ(title->shownText(), "Logs of web") << "the title is squeezed";
        EXPECT_EQ(actions->scrolls(), c.scrolls);
        EXPECT_EQ(actions->horizontalScrollBar()->isVisible(), c.scrolls);
        for (const QString& key : keys) {
            auto* b = view.findChild<AppButton*>(key);
            EXPECT_TRUE(b->isVisible()) << key.toStdString();
            EXPECT_EQ(b->size(), b->sizeHint()) << key.toStdString();
        }
        const QRect titleBox(titleRow->mapTo(&view, QPoint(0, 0)), titleRow->size());
        const QRect actionsBox(actions->mapTo(&view, QPoint(0, 0)), actions->size());
        EXPECT_LE(actionsBox.right(), c.width - 12);
        EXPECT_GE(actions->viewport()->height(), view.findChild<AppButton*>("logs.ask")->height());
        if (c.oneRow) {
            // Side by side, the actions at the end.
            EXPECT_LT(titleBox.right(), actionsBox.left());
            EXPECT_EQ(actionsBox.right(), c.width - 13);
            EXPECT_EQ(actionsBox.center().y() / 4, titleBox.center().y() / 4);
        } else {
            EXPECT_LT(titleBox.bottom(), actionsBox.top());
            EXPECT_EQ(titleBox.right(), c.width - 13) << "the title row takes the whole width";
        }
    }
    // A name too long for the narrow row is cut with an ellipsis, the tag kept beside it, the whole
    // title in the tooltip.
    auto longer = web;
    longer.name = std::string(80, 'n');
    view.setCurrent(longer, false);
    spinUntil(
        [&] { return title->shownText().endsWith(QChar(0x2026)) && title->width() > 0; }, 5000);
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026)));
    EXPECT_GT(title->width(), 0);
    EXPECT_EQ(title->toolTip(), QStringLiteral("Logs of ") + QString(80, u'n'));
}

// "Ask AI" carries the assistant's icon in the accent colour, its label in the button's own; it
// keeps them while the report is prepared.
TEST(DockerViews, AskAiInTheLogViewCarriesTheAssistantIconInTheAccentColour)
{
    useLocalizations(AppLocalizationsEn());
    const auto web = container("running", "Up");
    ContainerLogs logs(web);
    ContainerLogView view(&logs, web, false, {});
    auto* ask = view.findChild<AppButton*>("logs.ask");
    ASSERT_NE(ask, nullptr);
    for (const bool analysing : {false, true}) {
        view.setCurrent(web, analysing);
        EXPECT_EQ(ask->text(), analysing ? "Preparing…" : "Ask AI");
        EXPECT_EQ(ask->isEnabled(), !analysing);
        EXPECT_EQ(ask->leadingIcon(), AppIcon {0xE412});
        EXPECT_EQ(ask->iconInk(), AppButton::Ink::accent);
        EXPECT_EQ(ask->ink(), AppButton::Ink::standard);
    }
    view.setCurrent(web, false);
    EXPECT_EQ(ask->look().icon, kitPalette().accentText());
}

} // namespace tarnwick::test

namespace tarnwick::test {

// Under the header a divider runs across the whole view in the border colour. A read error shows
// as a danger notice under it, the message drawn at 12 px in the text colour on the danger tone's
// surface.
TEST(DockerViews, LogViewDrawsADividerUnderItsHeaderAndAReadErrorAsADangerNotice)
{
    useLocalizations(AppLocalizationsEn());
    const auto web = container("running", "Up");
    ContainerLogs logs(web);
    ContainerLogView view(&logs, web, false, {});
    view.resize(700, 400);
    view.show();
    QWidget* header = view.findChild<AdaptiveRow*>("logs.header")->parentWidget();
    ASSERT_TRUE(spinUntil([&] { return header->height() > 0; }));
    QImage picture(view.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    view.render(&picture);
    const int below = header->geometry().bottom() + 1;
    const QColor border = kitPalette().border();
    for (const int x : {0, view.width() / 2, view.width() - 1})
        EXPECT_EQ(picture.pixelColor(x, below).rgb(), border.rgb()) << "x " << x;

    EXPECT_EQ(view.findChild<AppBanner*>("logs.error"), nullptr);
    logs.fail(WordedText::same(QStringLiteral("permission denied")));
    auto* banner = view.findChild<AppBanner*>("logs.error");
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(spinUntil([&] { return banner->isVisible() && banner->height() > 0; }));
    EXPECT_EQ(banner->mapTo(&view, QPoint(0, 0)).y(), below + 1);
    EXPECT_EQ(banner->width(), view.width());
    QImage notice(banner->size(), QImage::Format_ARGB32);
    banner->render(&notice, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(
        notice.pixelColor(2, 2).rgb(), AppToneColors::surface(AppTone::danger, kitPalette()).rgb());
    auto* label = banner->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    const std::vector<PaintedText> runs = paintedTexts(label);
    EXPECT_EQ(joinedText(runs), QStringLiteral("Could not read the logs: permission denied"));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().font.pixelSize(), 12);
    EXPECT_EQ(runs.front().colour.rgb(), kitPalette().text().rgb());
}

} // namespace tarnwick::test
