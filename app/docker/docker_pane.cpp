/*
 * Turns the state of a DockerSession into one body widget. The session's changed signal leads to
 * rebuild(), which picks the body by the session's status: a failure with a retry button, a
 * waiting ring, the log of one container, or the lists of buildLists(). Clicks go the other way,
 * into the session or the Actions callbacks, and what they alter in the session comes back through
 * changed. The chosen tab and the id being analysed have to outlast a body, so the pane keeps
 * them. The coroutines hold guarded pointers, because the pane or the session can be gone when a
 * wait ends.
 */
#include "docker/docker_pane.h"

#include "bindings/errors.h"
#include "docker/container_log_view.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "monitor/metric_format.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/dialogs.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/empty_state.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/progress_ring.h"
#include "widgets/short_message.h"
#include "widgets/status_dot.h"
#include "widgets/toast_host.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

constexpr AppIcon kRefresh {0xE145};
constexpr AppIcon kClose {0xE1B2};
// The characters of an image id that a short id shows: "sha256:" and twelve digits.
constexpr qsizetype kShortImageId = 19;
// The room between the parts of an image row.
constexpr int kImageGap = 12;

// Text from the backend passes through here, so it is fixed to plain text; by default QLabel
// guesses the format and could render markup. The minimum width of 1 lets a layout squeeze the
// label instead of widening the pane.
QLabel* plain(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setMinimumWidth(1);
    followInk(label, role);
    return label;
}

// A content block: the panel colour in a bordered rounded box.
class Block final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The outline is one pixel wide and centred on its path, so the path runs half a pixel
        // inside the widget: a 100 by 40 block gets a path from 0.5 to 99.5 and from 0.5 to 39.5.
        // Without the inset half of the line would be clipped at the edges.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, kitPalette().panel());
        p.setPen(kitPalette().border());
        p.drawPath(path);
    }
};

} // namespace

// The state word decides first, and the status text is read only when none of the five words
// match. A container with state "exited" and status "Exited (0) 5 minutes ago" is a neutral
// "Stopped", while "Exited (137) 5 minutes ago" falls through to the danger tone.
std::pair<QString, AppTone> dockerStateTag(const protocol::DockerContainer& c)
{
    if (c.state == "running")
        return {tx(u"Running", u"运行中"), AppTone::success};
    if (c.state == "paused")
        return {tx(u"Paused", u"已暂停"), AppTone::warning};
    if (c.state == "restarting")
        return {tx(u"Restarting", u"重启中"), AppTone::warning};
    if (c.state == "created")
        return {tx(u"Not started", u"未启动"), AppTone::neutral};
    if (c.state == "dead")
        return {tx(u"Dead", u"已损坏"), AppTone::danger};
    // rfind with position 0 can match at the start of the text only, which makes it a prefix test.
    if (c.status.rfind("Exited (0)", 0) == 0)
        return {tx(u"Stopped", u"已停止"), AppTone::neutral};
    return {tx(u"Exited with error", u"异常退出"), AppTone::danger};
}

DockerPane::DockerPane(DockerSession* session, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_actions(std::move(actions))
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (m_session)
        connect(m_session, &DockerSession::changed, this, &DockerPane::rebuild);
    // Shows the session's present status at once instead of waiting for its next change. Without a
    // session rebuild() returns early and the pane stays empty.
    rebuild();
}

// The session outlives the pane, so it is told to stop its periodic refresh; otherwise it would go
// on polling for a view that no longer exists.
DockerPane::~DockerPane()
{
    if (m_session)
        m_session->setActive(false);
}

void DockerPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_session) {
        // On the first show the session is normally still connecting when setActive() runs, so
        // nothing is refreshed yet and start() arms the timer once the list is in. On a later show
        // of a ready session, ensureStarted() does nothing and setActive() refreshes at once.
        m_session->ensureStarted();
        m_session->setActive(true);
    }
}

void DockerPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_session)
        m_session->setActive(false);
}

// Finds the newest record with the same id, because a record captured by a log or a callback keeps
// the state it had then. A container that has left the list is returned as it was passed. The
// result is a copy, since a refresh replaces the session's list.
protocol::DockerContainer DockerPane::current(const protocol::DockerContainer& c) const
{
    if (m_session)
        for (const auto& known : m_session->containers())
            if (known.id == c.id)
                return known;
    return c;
}

void DockerPane::setTab(Tab tab)
{
    m_tab = tab;
    // Images are fetched each time their tab is opened. Until the answer arrives, the list shows
    // the images of the last load, or a ring if there was none.
    if (tab == Tab::images && m_session)
        m_session->loadImages();
    rebuild();
}

void DockerPane::rebuild()
{
    if (!m_session)
        return;
    // A log counts only while the session is ready; in the other states the status decides what is
    // shown, even if the session still holds a log.
    ContainerLogs* logs = m_session->status() == DockerStatus::ready ? m_session->logs() : nullptr;
    // The log view stays while it shows the same log, so its scroll position and text survive.
    if (logs && m_logView && m_logView->logs() == logs) {
        // The log keeps the container record it was opened with, so the current one is looked up
        // to give the kept view the present state.
        const auto c = current(logs->container());
        m_logView->setCurrent(c, m_analysing == c.id);
        return;
    }
    // The old body is deleted later, not here: a click on one of its own buttons can lead straight
    // through the session's changed signal to this line, while that button is still emitting.
    // Hiding it keeps it from showing beside its successor until then.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = nullptr;
    // The log view is the body or nothing, so both pointers are cleared together; a stale one
    // would be read by the check at the top on the next change.
    m_logView = nullptr;
    QPointer<DockerPane> self(this);
    // Each case must set m_body, as the lines after the switch use it unchecked.
    switch (m_session->status()) {
    case DockerStatus::failed: {
        auto* retry = new AppButton(AppButton::Kind::filled, tx(u"Retry", u"重试"));
        retry->setObjectName(QStringLiteral("docker.retry"));
        // Calls start() and not ensureStarted(), which does nothing once a first attempt has been
        // made.
        connect(retry, &QAbstractButton::clicked, this, [this] {
            if (m_session)
                m_session->start();
        });
        m_body = new EmptyState(AppIcons::docker, tx(u"Docker is unavailable", u"无法使用 Docker"),
            m_session->failure().value_or(QString()), retry);
        break;
    }
    case DockerStatus::connecting: {
        m_body = centredProgressRing(
            QStringLiteral("docker.waiting"), QString(), tx(u"Connecting…", u"正在连接…"));
        break;
    }
    case DockerStatus::ready:
        if (logs) {
            const auto c = current(logs->container());
            ContainerLogView::Actions a;
            a.back = [self] {
                if (self && self->m_session)
                    self->m_session->closeLogs();
            };
            // The captured record is good enough here, since a download uses just the id and the
            // name, and the fixed id still finds the container.
            a.download = [self, c] {
                if (self)
                    self->download(c);
            };
            // The record is looked up again at the click, because the question put to the
            // assistant depends on whether the container is running by then.
            a.askAi = [self, c] {
                if (self)
                    self->analyze(self->current(c));
            };
            m_logView = new ContainerLogView(logs, c, m_analysing == c.id, a);
            m_body = m_logView;
        } else {
            m_body = buildLists();
        }
        break;
    }
    // A body that already has an object name keeps it; the others share "docker.body".
    m_body->setObjectName(
        m_body->objectName().isEmpty() ? QStringLiteral("docker.body") : m_body->objectName());
    m_layout->addWidget(m_body, 1);
}

// Called for a ready session only, as m_session is used unchecked. The header is built in every
// case and an error banner may follow it; below them goes exactly one of an empty state, a loading
// ring or the scrolled list, which is why the special cases return early.
QWidget* DockerPane::buildLists()
{
    auto* lists = new QWidget;
    auto* column = new QVBoxLayout(lists);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(lists);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(12);
    // The control is new on each rebuild, so it is given the tab kept in m_tab as its starting
    // value.
    auto* tabs = new AppSegmented(int(m_tab),
        {{int(Tab::containers), tx(u"Containers", u"容器")},
            {int(Tab::images), tx(u"Images", u"镜像")}},
        false, 30, {}, header);
    tabs->setObjectName(QStringLiteral("docker.tabs"));
    // setTab() replaces the body that holds this control. Queuing the call lets the control finish
    // handling the click before that happens.
    connect(tabs, &AppSegmented::changed, this, [this](const QVariant& v) {
        QMetaObject::invokeMethod(
            this, [this, t = Tab(v.toInt())] { setTab(t); }, Qt::QueuedConnection);
    });
    row->addWidget(tabs);
    QString count;
    const auto& containers = m_session->containers();
    if (m_tab == Tab::containers) {
        // With five containers of which two run, the label reads "5 total, 2 running".
        const auto running = std::count_if(containers.begin(), containers.end(),
            [](const protocol::DockerContainer& c) { return c.running; });
        count = tx(u"%1 total, %2 running", u"共 %1 个,%2 个在运行")
                    .arg(containers.size())
                    .arg(running);
    } else {
        // Images that have not been loaded yet count as 0 here; the ring further down tells that
        // apart from a server without images.
        const size_t n = m_session->images() ? m_session->images()->size() : 0;
        count = tx(u"", u"共 ") + QString::number(n) + txPlural(n, u" image", u" images", u" 个");
    }
    auto* countLabel = plain(count, kitSmallBodyFont(), InkRole::textSecondary, header);
    countLabel->setObjectName(QStringLiteral("docker.count"));
    row->addWidget(countLabel, 1);
    auto* refresh = new AppIconButton(kRefresh, 16, tx(u"Refresh", u"刷新"), header);
    refresh->setObjectName(QStringLiteral("docker.refresh"));
    // Reloads what the open tab shows. The session's timer refreshes containers but not images, so
    // this button is the way to renew the image list without leaving its tab.
    connect(refresh, &QAbstractButton::clicked, this, [this] {
        if (!m_session)
            return;
        if (m_tab == Tab::containers)
            m_session->refresh();
        else
            m_session->loadImages();
    });
    row->addWidget(refresh);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, lists));

    // This error comes from a single request that failed while the connection still answered, so
    // the status stays ready and the lists remain usable below the banner. A lost connection takes
    // the failed branch of rebuild() instead.
    if (m_session->error()) {
        auto* dismiss = new AppIconButton(kClose, 14, tx(u"Dismiss", u"关闭提示"));
        dismiss->setObjectName(QStringLiteral("docker.dismiss"));
        connect(dismiss, &QAbstractButton::clicked, this, [this] {
            if (m_session)
                m_session->dismissError();
        });
        auto* banner
            = new AppBanner(*m_session->error(), AppTone::danger, std::nullopt, dismiss, lists);
        banner->setObjectName(QStringLiteral("docker.error"));
        column->addWidget(banner);
    }

    if (m_tab == Tab::containers && containers.empty()) {
        column->addWidget(new EmptyState(AppIcons::docker, QString(),
                              tx(u"This server has no containers yet", u"这台服务器上还没有容器")),
            1);
        return lists;
    }
    // No value means the images were never loaded, which is different from the loaded but empty
    // list handled next. This test must come first, as the next one dereferences the value.
    if (m_tab == Tab::images && !m_session->images()) {
        column->addWidget(centredProgressRing(QStringLiteral("docker.images-loading"), QString(),
                              tx(u"Loading…", u"正在读取…"), lists),
            1);
        return lists;
    }
    if (m_tab == Tab::images && m_session->images()->empty()) {
        column->addWidget(
            new EmptyState(AppIcons::dockerImages, QString(), tx(u"No images yet", u"还没有镜像")),
            1);
        return lists;
    }
    auto* scroll = new QScrollArea(lists);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    makeTransparent(scroll);
    auto* holder = new QWidget;
    auto* list = new QVBoxLayout(holder);
    list->setContentsMargins(16, 12, 16, 16);
    list->setSpacing(8);
    if (m_tab == Tab::containers) {
        for (const auto& c : containers)
            list->addWidget(buildCard(c));
    } else {
        for (const auto& image : *m_session->images())
            list->addWidget(buildImageRow(image, holder));
    }
    // The stretch takes the spare height, so a few cards stay at the top at their own height.
    list->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    return lists;
}

QWidget* DockerPane::buildImageRow(const protocol::DockerImage& image, QWidget* parent)
{
    // The id and the two texts of the backend stand beside the name while it keeps at least a
    // short id's room, and under it in a narrower pane, where the id gives up its room first.
    auto* facts = new QWidget;
    auto* r = new QHBoxLayout(facts);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(kImageGap);
    // A full id ("sha256:" and 64 digits) is wider than most rows: it shows as the short id a
    // user knows, cut at its end, whole in the tooltip, and the repository takes the free width.
    const QString id = QString::fromStdString(image.id);
    auto* idText = kitElidedLabel(id, kitMonoFont(12), InkRole::textSecondary, facts);
    // A full id is cut after 19 characters plus the ellipsis: at 7 pixels for each of these 20
    // characters the limit is 20 × 7 + 1 = 141. An id of twelve digits has nothing to cut, and the
    // minimum picks its own natural width, which is smaller than the same text with an ellipsis.
    const int shortId = std::min(idText->sizeHint().width(),
        idText->fontMetrics().horizontalAdvance(id.left(kShortImageId) + u'…') + 1);
    idText->setMaximumWidth(shortId);
    r->addWidget(idText, 1);
    auto* narrow = plain(QString::fromStdString(image.narrowText), kitSmallBodyFont(),
        InkRole::textSecondary, facts);
    // Each image row has a layout of its own, so fixed widths are what lines these two texts up in
    // columns from row to row.
    narrow->setFixedWidth(80);
    narrow->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    r->addWidget(narrow);
    auto* wide = kitElidedLabel(
        QString::fromStdString(image.wideText), kitSmallBodyFont(), InkRole::textSecondary, facts);
    wide->setFixedWidth(110);
    wide->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    r->addWidget(wide);

    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("image-") + id);
    auto* column = new QVBoxLayout(line);
    column->setContentsMargins(0, 2, 0, 2);
    // Gives the width that the side-by-side form needs. With a short id of 141 pixels the facts
    // want 141 + 12 + 80 + 12 + 110 = 355, and the name must keep 141 and a gap of 12, so the
    // parts stack below 508 pixels. The function reads facts later, so that widget must live as
    // long as the row.
    auto* parts = new AdaptiveRow(
        [facts, shortId] { return shortId + kImageGap + facts->sizeHint().width(); }, kImageGap,
        line);
    parts->setStackedSpacing(2);
    parts->addPart(kitElidedLabel(QString::fromStdString(image.repository + ":" + image.tag),
                       kitMonoFont(12), InkRole::text, parts),
        1);
    parts->addPart(facts);
    column->addWidget(parts);
    return line;
}

// Builds the card from one record and copies that record into each callback: the session's list
// can be replaced before a click comes, and a reference into it would dangle. Object names carry
// the container's name, so each widget can be found by it.
QWidget* DockerPane::buildCard(const protocol::DockerContainer& c)
{
    const QString name = QString::fromStdString(c.name);
    auto* card = new Block;
    card->setObjectName(QStringLiteral("container-") + name);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new StatusDot(c.running, kitPalette().success(), card));
    auto* title = kitElidedLabel(name, kitFont(12, 600), InkRole::text, card);
    title->setObjectName(QStringLiteral("name-") + name);
    top->addWidget(title, 1);
    const auto [label, tone] = dockerStateTag(c);
    top->addWidget(new AppTag(label, tone, card));
    // While an action on this container is under way, Stop, Restart and Start are disabled. Logs,
    // the terminal and the assistant stay available, as they do not change its state.
    const bool busy = m_session->isBusy(c);
    if (busy) {
        auto* ring = new ProgressRing(14, 2, card);
        ring->setObjectName(QStringLiteral("busy-") + name);
        ring->setAccessibleName(tx(u"Working…", u"处理中…"));
        top->addWidget(ring);
    }
    column->addLayout(top);
    // Reads like "nginx:latest · Up 2 hours"; the extra text adds a third part only when there is
    // one, so no separator is left hanging.
    QString detail = QString::fromStdString(c.image + " · " + c.status);
    if (!c.extraText.empty())
        detail += QStringLiteral(" · ") + QString::fromStdString(c.extraText);
    auto* second = new ElidedLabel(detail, card);
    second->setObjectName(QStringLiteral("detail-") + name);
    second->setTextFormat(Qt::PlainText);
    second->setFont(kitMonoFont(12));
    second->setMaxLines(2);
    second->setToolTip(detail);
    followInk(second, InkRole::textSecondary);
    column->addWidget(second);
    // There is no usage line until figures for this id have arrived. If a later request for them
    // fails, the session keeps the previous ones and they stay on the card.
    if (const auto stats = m_session->statsOf(c)) {
        // The three values go in with a single arg() call, so text in one of them that looks like
        // a place marker is not replaced by the next.
        auto* usage = kitElidedLabel(
            tx(u"CPU %1 · Memory %2 (%3)", u"CPU %1 · 内存 %2(%3)")
                .arg(formatPercent(stats->cpuPercent), QString::fromStdString(stats->memoryUsage),
                    formatPercent(stats->memoryPercent)),
            kitSmallBodyFont(), InkRole::textSecondary, card);
        usage->setObjectName(QStringLiteral("stats-") + name);
        column->addWidget(usage);
    }
    // The buttons wrap onto further rows in a narrow pane instead of squeezing.
    auto* buttonsHolder = new QWidget(card);
    buttonsHolder->setObjectName(QStringLiteral("buttons-") + name);
    auto* buttons = new FlowLayout(buttonsHolder, 6, 6);
    buttons->setContentsMargins(0, 0, 0, 0);
    // Captures by reference, so it must not outlive this function; the click handler itself is
    // copied into the connection. The button is returned so that the caller can set its enabled
    // state.
    auto button = [&](const QString& text, const QString& key, auto onClick) {
        auto* b = new AppButton(AppButton::Kind::outlined, text, buttonsHolder);
        b->setObjectName(key);
        connect(b, &QAbstractButton::clicked, this, onClick);
        buttons->addWidget(b);
        return b;
    };
    QPointer<DockerPane> self(this);
    // Stop and Restart interrupt the service and therefore ask first. Start interrupts nothing and
    // goes straight to the session.
    if (c.running) {
        button(tx(u"Stop", u"停止"), QStringLiteral("stop-") + name, [self, c] {
            if (self)
                self->confirmAndAct(protocol::DockerAction::stop, c);
        })->setEnabled(!busy);
        button(tx(u"Restart", u"重启"), QStringLiteral("restart-") + name, [self, c] {
            if (self)
                self->confirmAndAct(protocol::DockerAction::restart, c);
        })->setEnabled(!busy);
    } else {
        button(tx(u"Start", u"启动"), QStringLiteral("start-") + name, [self, c] {
            if (self && self->m_session)
                self->m_session->act(protocol::DockerAction::start, c);
        })->setEnabled(!busy);
    }
    button(tx(u"Logs", u"日志"), QStringLiteral("logs-") + name, [self, c] {
        if (self && self->m_session)
            self->m_session->openLogs(c);
    });
    // Docker can run a command only in a running container, so a stopped one gets no terminal
    // button.
    if (c.running)
        button(tx(u"Open terminal", u"进入终端"), QStringLiteral("shell-") + name, [self, c] {
            if (self && self->m_actions.openShell)
                self->m_actions.openShell(c);
        });
    const bool analysing = m_analysing == c.id;
    AppButton* ask
        = button(analysing ? tx(u"Preparing…", u"正在准备…") : tx(u"Ask AI", u"让 AI 分析"),
            QStringLiteral("ask-") + name, [self, c] {
                if (self)
                    self->analyze(c);
            });
    ask->setLeadingIcon(kDockerAskAiIcon);
    ask->setIconInk(AppButton::Ink::accent);
    ask->setEnabled(!analysing);
    column->addWidget(buttonsHolder);
    return card;
}

// Meant for stop and restart: any action other than stop gets the restart wording. The container
// is taken by value because the coroutine goes on after the caller's record may be gone.
QCoro::Task<void> DockerPane::confirmAndAct(
    protocol::DockerAction action, protocol::DockerContainer container)
{
    QPointer<DockerPane> self(this);
    const QString name = QString::fromStdString(container.name);
    ConfirmDialogOptions options;
    if (action == protocol::DockerAction::stop) {
        options.title = tx(u"Stop %1?", u"停止 %1?").arg(name);
        options.message = tx(u"The service in this container will be down until it is started "
                             u"again.",
            u"容器里的服务会中断,直到再次启动。");
        options.confirmLabel = tx(u"Stop", u"停止");
        options.destructive = true;
    } else {
        options.title = tx(u"Restart %1?", u"重启 %1?").arg(name);
        options.message = tx(u"The service in this container will be down for a few seconds.",
            u"容器里的服务会中断几秒钟。");
        options.confirmLabel = tx(u"Restart", u"重启");
    }
    // The pane can be deleted while the dialog is open, so self is tested before any member is
    // touched. The session checks again whether the container is busy, since that can change
    // during the wait.
    const bool confirmed = co_await showConfirmDialog(this, options);
    if (confirmed && self && self->m_session)
        co_await self->m_session->act(action, container);
}

void DockerPane::showMessage(const QString& text)
{
    ToastHost::of(this)->showNow(new ShortMessage(text));
}

QCoro::Task<void> DockerPane::analyze(protocol::DockerContainer container)
{
    // One analysis runs at a time for the whole pane; a request during another one is ignored.
    if (!m_session || m_session->status() != DockerStatus::ready || m_analysing)
        co_return;
    QPointer<DockerPane> self(this);
    QPointer<DockerSession> session(m_session);
    m_analysing = container.id;
    // Shows the "Preparing…" label at once, as collecting the report can take many seconds.
    rebuild();
    try {
        const QString context = co_await session->analysisContext(container);
        if (!self || !session)
            co_return;
        const QString name = QString::fromStdString(container.name);
        // A running container gets a question about its logs, a stopped one a question about the
        // cause. The record passed in decides this, not the state read for the report.
        const QString prompt = container.running
            ? tx(u"Look through the logs of container %1 and tell me if anything is wrong",
                u"分析一下容器 %1 的日志,看看有没有问题")
                  .arg(name)
            : tx(u"Container %1 has stopped. Help me find out why and what to do",
                u"容器 %1 停了,帮我看看是什么原因、该怎么处理")
                  .arg(name);
        if (m_actions.askAi)
            m_actions.askAi(session->connection(), prompt, context);
    } catch (...) {
        const QString why
            = QString::fromStdString(bindings::describeError(std::current_exception()));
        if (self)
            self->showMessage(
                tx(u"Could not read the container's state and logs: ", u"无法读取容器的状态和日志:")
                + why);
    }
    // Reached after success and after a reported failure alike. The id is cleared before
    // rebuild(), which reads it to decide whether the button is enabled again.
    if (self) {
        self->m_analysing.reset();
        self->rebuild();
    }
}

QCoro::Task<void> DockerPane::download(protocol::DockerContainer container)
{
    QPointer<DockerPane> self(this);
    QPointer<DockerSession> session(m_session);
    std::optional<QString> path;
    try {
        // The picker is copied into the coroutine, so it stays alive even if the pane is deleted
        // while the save dialog is open.
        auto pick = m_actions.pickers.saveFile;
        const QString suggested = QString::fromStdString(container.name) + QStringLiteral(".log");
        path = co_await pick(suggested);
    } catch (...) {
        const QString why
            = QString::fromStdString(bindings::describeError(std::current_exception()));
        if (self)
            self->showMessage(tx(u"Could not open the save dialog: ", u"无法打开保存窗口:") + why);
        co_return;
    }
    // No path means the dialog was cancelled, which ends quietly.
    if (!path || !self || !session)
        co_return;
    try {
        // Writes the container's log afresh from the server, not the lines held by the log view.
        // The result is the number of bytes written, shown in the message.
        const int64_t size = co_await session->saveLogs(container, *path);
        if (self)
            self->showMessage(
                tx(u"Logs saved (%1): %2", u"日志已保存(%1):%2").arg(formatBytes(size), *path));
    } catch (...) {
        const QString why
            = QString::fromStdString(bindings::describeError(std::current_exception()));
        if (self)
            self->showMessage(tx(u"Could not save the logs: ", u"保存日志失败:") + why);
    }
}

} // namespace tarnwick
