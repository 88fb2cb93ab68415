/*
 * Shows a ContainerLogs as a read-only text view under a header of actions. The constructor builds
 * the widgets, subscribes to the log's changes, then runs setCurrent and update so that lines
 * already collected appear at once. update appends only what arrived since the last call, tracked
 * by m_shown, and refreshes the notice, status and error banner. The scroll bar decides whether
 * the view follows the end, while m_scrolling marks movements made by the code itself so they are
 * not taken for the user's.
 */
#include "docker/container_log_view.h"

#include "docker/docker_pane.h"
#include "l10n/localization.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_tag.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/scrolling_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kBack {0xE048};
// How far from the end, in pixels, the view may be and still count as at the end.
constexpr int kFollowSlack = 24;
// The header's side margins. The row inside gets only the width between them, so they are taken
// off its threshold: 560 - 8 - 12 = 540.
constexpr int kHeaderLeft = 8;
constexpr int kHeaderRight = 12;

QLabel* muted(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Plain text, so characters that look like markup are shown as they are.
    label->setTextFormat(Qt::PlainText);
    label->setFont(kitMonoFont(12));
    followPalette(label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, theme.textMuted());
    });
    return label;
}

} // namespace

ContainerLogView::ContainerLogView(ContainerLogs* logs, const protocol::DockerContainer& current,
    bool analysing, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_logs(logs)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("logs-") + QString::fromStdString(current.id));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(kHeaderLeft, 8, kHeaderRight, 8);
    // One row on a wide view; on a narrow one the title keeps a row of its own and the actions
    // scroll sideways below it.
    m_header = new AdaptiveRow([] { return kOneRowFrom - kHeaderLeft - kHeaderRight; }, 8, header);
    m_header->setObjectName(QStringLiteral("logs.header"));
    headerLayout->addWidget(m_header);

    auto* titleRow = new QWidget(m_header);
    titleRow->setObjectName(QStringLiteral("logs.title-row"));
    auto* title = new QHBoxLayout(titleRow);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(8);
    auto* back = new AppIconButton(kBack, 16, tx(u"Back to containers", u"返回容器列表"), titleRow);
    back->setObjectName(QStringLiteral("logs.back"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        // An action may be left unset, and calling an empty std::function throws; the other two
        // buttons test theirs likewise.
        if (m_actions.back)
            m_actions.back();
    });
    title->addWidget(back);
    m_title = new ElidedLabel(titleRow);
    m_title->setObjectName(QStringLiteral("logs.title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(kitSmallTitleFont());
    title->addWidget(m_title);
    // Keeps the state tag's place after the title, since setCurrent deletes the tag and makes a
    // new one each time.
    m_tagHolder = new QWidget(titleRow);
    new QHBoxLayout(m_tagHolder);
    m_tagHolder->layout()->setContentsMargins(0, 0, 0, 0);
    title->addWidget(m_tagHolder);
    title->addStretch(1);
    m_header->addPart(titleRow, 1);

    m_actionRow = new ScrollingRow(8, m_header);
    m_actionRow->setObjectName(QStringLiteral("logs.actions"));
    QWidget* actionsHolder = m_actionRow->content();
    m_jump
        = new AppButton(AppButton::Kind::text, tx(u"Jump to latest", u"回到最新"), actionsHolder);
    m_jump->setObjectName(QStringLiteral("logs.jump"));
    connect(m_jump, &QAbstractButton::clicked, this, [this] { setFollow(true); });
    m_actionRow->addWidget(m_jump);
    auto* download
        = new AppButton(AppButton::Kind::text, tx(u"Download…", u"下载…"), actionsHolder);
    download->setObjectName(QStringLiteral("logs.download"));
    connect(download, &QAbstractButton::clicked, this, [this] {
        if (m_actions.download)
            m_actions.download();
    });
    m_actionRow->addWidget(download);
    // The text is empty here because setCurrent sets it, depending on whether an analysis is being
    // prepared.
    m_ask = new AppButton(AppButton::Kind::text, kDockerAskAiIcon, QString(), actionsHolder);
    m_ask->setIconInk(AppButton::Ink::accent);
    m_ask->setObjectName(QStringLiteral("logs.ask"));
    connect(m_ask, &QAbstractButton::clicked, this, [this] {
        if (m_actions.askAi)
            m_actions.askAi();
    });
    m_actionRow->addWidget(m_ask);
    m_header->addPart(m_actionRow, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(header);
    auto* rule = new Divider(Qt::Horizontal, this);
    rule->setObjectName(QStringLiteral("logs.divider"));
    layout->addWidget(rule);

    // Holds the read error's notice while the log has one.
    m_errorHolder = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(m_errorHolder);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(0);
    m_errorHolder->hide();
    layout->addWidget(m_errorHolder);

    auto* body = new QWidget(this);
    body->setAutoFillBackground(true);
    followPalette(body, [=](QPalette& fill, const AppPalette& theme) {
        fill.setColor(QPalette::Window, theme.terminal());
    });
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 8, 4, 8);
    bodyLayout->setSpacing(2);
    m_notice = muted(body);
    bodyLayout->addWidget(m_notice);
    m_text = new QPlainTextEdit(body);
    m_text->setObjectName(QStringLiteral("logs.text"));
    m_text->setAccessibleName(tx(u"Logs", u"日志"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setFont(kitMonoFont(12));
    // The same cap as the log's own list, so both drop their oldest lines at the same point. This
    // holds because a log line contains no line break and so takes one block.
    m_text->setMaximumBlockCount(ContainerLogs::kMaxLines);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    followPalette(m_text, [=](QPalette& textPalette, const AppPalette& theme) {
        textPalette.setColor(QPalette::Base, theme.terminal());
        textPalette.setColor(QPalette::Text, theme.text());
    });
    bodyLayout->addWidget(m_text, 1);
    m_status = muted(body);
    m_status->setObjectName(QStringLiteral("logs.status"));
    bodyLayout->addWidget(m_status);
    layout->addWidget(body, 1);

    QScrollBar* bar = m_text->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // Appending text and scrolling to the end also move the bar. Without this test, the code's
        // own movements could switch following off.
        if (m_scrolling)
            return;
        // The bar counts lines here; the slack is in pixels.
        const int slack = qMax(1, kFollowSlack / qMax(1, m_text->fontMetrics().lineSpacing()));
        // With 16 px lines the slack is 24 / 16 = 1 line, so at a maximum of 200 the value 199
        // still follows and 198 stops. The outer qMax keeps one line of slack for fonts taller
        // than 24 px, and the inner one prevents division by zero.
        const bool atEnd = bar->maximum() - value <= slack;
        if (atEnd != m_follow) {
            m_follow = atEnd;
            m_jump->setVisible(!m_follow);
        }
    });
    // The log may be null; the view then keeps its header and stays without lines.
    if (m_logs)
        connect(m_logs, &ContainerLogs::changed, this, &ContainerLogView::update);
    // These come last because they write to the widgets made above. With a log present, update
    // also hides the jump button, as following starts on.
    setCurrent(current, analysing);
    update();
}

void ContainerLogView::setCurrent(const protocol::DockerContainer& current, bool analysing)
{
    const QString title = tx(u"Logs of %1", u"%1 的日志").arg(QString::fromStdString(current.name));
    m_title->setText(title);
    m_title->setToolTip(title);
    QLayout* tags = m_tagHolder->layout();
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted here.
    while (QLayoutItem* item = tags->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto [label, tone] = dockerStateTag(current);
    tags->addWidget(new AppTag(label, tone, m_tagHolder));
    m_ask->setText(analysing ? tx(u"Preparing…", u"正在准备…") : tx(u"Ask AI", u"让 AI 分析"));
    // Disabled while a request is being prepared, so it cannot be started twice from here.
    m_ask->setEnabled(!analysing);
}

// Turning following on also scrolls to the end at once; turning it off leaves the position alone
// and only offers the jump button.
void ContainerLogView::setFollow(bool follow)
{
    m_follow = follow;
    m_jump->setVisible(!follow);
    if (follow) {
        // Keeps the valueChanged handler from judging the position again during this jump.
        m_scrolling = true;
        m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
        m_scrolling = false;
    }
}

// Hides QWidget::update(): within this class an unqualified update() refreshes the content from
// the log and does not request a repaint.
void ContainerLogView::update()
{
    if (!m_logs)
        return;
    const QStringList& lines = m_logs->lines();
    // Compares running totals, not list sizes, because a full list stays at 5000 while lines pass
    // through it. With 5200 in total and 5190 shown, the last 10 are appended.
    const int64_t fresh = m_logs->totalLines() - m_shown;
    if (fresh > 0) {
        // More lines may have passed than are still held. A view opened on a log with 7000 in
        // total and 5000 held appends those 5000.
        const qsizetype count = qsizetype(std::min<int64_t>(fresh, lines.size()));
        m_scrolling = true;
        const QStringList added = lines.mid(lines.size() - count);
        // appendPlainText starts a new paragraph itself, so the joined text carries no line break
        // at its end.
        m_text->appendPlainText(added.join(QLatin1Char('\n')));
        m_shown = m_logs->totalLines();
        if (m_follow)
            m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
        m_scrolling = false;
    }
    QString notice;
    // The order matters: truncation is reported first, then loading while nothing has arrived,
    // then an empty log that has ended. A failed log without lines gets no notice here, since the
    // banner explains it.
    if (m_logs->truncated())
        notice = tx(u"Earlier lines are not shown. Download the logs to see everything",
            u"更早的日志没有显示,要看全部请下载");
    else if (lines.isEmpty() && !m_logs->finished())
        notice = tx(u"Loading…", u"正在读取…");
    else if (lines.isEmpty() && !m_logs->error())
        notice = tx(u"This container has not written any logs", u"这个容器还没有输出过日志");
    m_notice->setText(notice);
    m_notice->setVisible(!notice.isEmpty());
    // A failed log is also finished, so the end message appears below the error banner too.
    m_status->setText(m_logs->finished() ? tx(u"— End of logs —", u"— 日志到此结束 —")
                                         : tx(u"— Waiting for new lines —", u"— 等待新的日志 —"));
    const QString error = m_logs->error()
        ? tx(u"Could not read the logs: ", u"读取日志失败:") + *m_logs->error()
        : QString();
    // Changes arrive with each batch of lines; the banner is rebuilt only when its text differs.
    if (error != m_errorText) {
        m_errorText = error;
        // Deletes the previous banner if there is one; deleting a null pointer does nothing.
        delete m_errorHolder->findChild<AppBanner*>(QString(), Qt::FindDirectChildrenOnly);
        if (!error.isEmpty()) {
            auto* banner
                = new AppBanner(error, AppTone::danger, std::nullopt, nullptr, m_errorHolder);
            banner->setObjectName(QStringLiteral("logs.error"));
            m_errorHolder->layout()->addWidget(banner);
        }
        m_errorHolder->setVisible(!error.isEmpty());
    }
    m_jump->setVisible(!m_follow);
}

} // namespace tarnwick
