/*
 * Draws one server's metrics as a scrolling column of cards, or a retry page or waiting ring when
 * the session's state calls for it. Change signals, range choices and crossed width thresholds
 * lead to rebuild, which picks the view from the session's status and newest sample. The free
 * functions and small painted widgets are handed one sample, in places with the usable width, and
 * return parentless widgets that layouts then adopt. No metric is stored here: a redraw reads the
 * session's history again, so old widgets can be thrown away.
 */
#include "monitor/monitor_pane.h"

#include "files/remote_path.h"
#include "l10n/localization.h"
#include "monitor/line_chart.h"
#include "monitor/metric_format.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/empty_state.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"
#include "widgets/progress_ring.h"
#include "widgets/divider.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

using protocol::MetricsSample;

// One line of text cut with an ellipsis, the whole of it in the tooltip while it is cut; the
// text is plain, never markup.
class LineText final : public QWidget {
public:
    // The accessible name carries the whole text even when the painted line is cut. The horizontal
    // policy is Expanding, so callers that want a label no wider than its words, such as titles,
    // set Maximum afterwards.
    LineText(QString text, QFont font, InkRole role, Qt::Alignment align = Qt::AlignLeft,
        QWidget* parent = nullptr)
        : QWidget(parent)
        , m_text(std::move(text))
        , m_role(role)
        , m_align(align)
    {
        setFont(font);
        setAccessibleName(m_text);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(10);
    }
    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // Two pixels over the measured advance, so that a line given its hinted width does not
        // count as cut in tellWhole.
        return {fm.horizontalAdvance(m_text) + 2, fm.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppPalette& pal = kitPalette();
        p.setPen(m_role == InkRole::text       ? pal.text()
                : m_role == InkRole::textMuted ? pal.textMuted()
                                               : pal.textSecondary());
        p.setFont(font());
        paintElidedText(p, rect(), m_text, m_align | Qt::AlignVCenter);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        tellWhole();
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            tellWhole();
    }

private:
    void tellWhole()
    {
        // Measured against the present width: a 120-pixel text in a 100-pixel line gets the
        // tooltip, and once the line grows to 120 the tooltip is cleared again.
        const bool cut = QFontMetrics(font()).horizontalAdvance(m_text) > width();
        setToolTip(cut ? m_text : QString());
    }

    QString m_text;
    InkRole m_role;
    Qt::Alignment m_align;
};

// The framed block cards and sections sit in.
class Card final : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* l = new QVBoxLayout(this);
        // The 14 pixels on the left and right add up to the 28 that buildContent takes off before
        // it passes a width to specs and processes; the two have to change together.
        l->setContentsMargins(14, 12, 14, 12);
        l->setSpacing(8);
    }
    [[nodiscard]] QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so that a one-pixel outline falls on pixel centres and is not cut
        // off at the widget's edge.
        kitPalette().block().paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

QString coreCount(uint32_t cores)
{
    if (cores == 1)
        return tx(u"1 core", u"1 核");
    return QString::number(cores) + tx(u" cores", u" 核");
}

QString dash()
{
    return QStringLiteral("—");
}

// The title takes only the width of its words and the note gets the rest; without a note a stretch
// holds the title at the left. The card comes back without a parent, and the layout it is added to
// takes ownership.
QWidget* section(const QString& title, const std::optional<QString>& note, QWidget* content)
{
    auto* card = new Card;
    auto* head = new QHBoxLayout;
    auto* titleText = new LineText(title, kitSmallTitleFont(), InkRole::text);
    titleText->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    head->addWidget(titleText);
    if (note)
        head->addWidget(
            new LineText(*note, kitSmallBodyFont(), InkRole::textMuted, Qt::AlignRight), 1);
    else
        head->addStretch(1);
    card->column()->addLayout(head);
    card->column()->addWidget(content);
    return card;
}

// The width is the room inside the card, not the pane's: from 640 pixels the pairs fill two
// columns row by row, so index 3 lands in row 1, column 1. Facts missing from the sample become a
// dash, or are dropped where a value is joined from several parts.
QWidget* specs(const MetricsSample& s, int width)
{
    const auto& h = s.specs;
    auto opt = [](const std::optional<std::string>& v) {
        return v ? QString::fromStdString(*v) : dash();
    };
    QStringList kernel;
    if (h.kernel)
        kernel << QString::fromStdString(*h.kernel);
    if (h.arch)
        kernel << QString::fromStdString(*h.arch);
    QStringList cpu;
    if (h.cpuModel)
        cpu << QString::fromStdString(*h.cpuModel);
    cpu << coreCount(s.cores);
    QString memory = formatBytes(s.memTotal);
    if (s.swapTotal > 0)
        memory += QStringLiteral(" · ") + tx(u"Swap ", u"交换区 ") + formatBytes(s.swapTotal);
    int64_t diskTotal = 0;
    // Negative totals count as zero so that they cannot shrink the sum: 100, -1 and 50 give 150.
    for (const auto& d : s.disks)
        diskTotal += std::max<int64_t>(0, d.total);
    QStringList disks;
    if (diskTotal > 0)
        disks << formatBytes(diskTotal);
    QStringList models;
    for (const auto& m : h.diskModels)
        models << QString::fromStdString(m);
    if (!models.isEmpty())
        disks << models.join(QStringLiteral(" + "));
    struct Pair {
        const char16_t* en;
        const char16_t* zh;
        QString value;
    };
    const Pair pairs[] = {
        {u"Hostname", u"主机名", opt(h.hostname)},
        {u"OS", u"系统", opt(h.os)},
        {u"Kernel", u"内核", kernel.isEmpty() ? dash() : kernel.join(QStringLiteral(" · "))},
        {u"CPU", u"CPU", cpu.join(QStringLiteral(" · "))},
        {u"Memory", u"内存", memory},
        {u"Disks", u"磁盘", disks.isEmpty() ? dash() : disks.join(QStringLiteral(" · "))},
    };
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    const int columns = width >= 640 ? 2 : 1;
    for (int i = 0; i < 6; ++i) {
        auto* value = new LineText(pairs[i].value, kitMonoFont(12), InkRole::text);
        value->setObjectName(QStringLiteral("monitor.spec.") + QString::fromUtf16(pairs[i].en));
        // As tall as the row's label, so that the value is centred on the label's line.
        value->setFixedHeight(30);
        grid->addWidget(new FormRow(tx(pairs[i].en, pairs[i].zh), value), i / columns, i % columns);
    }
    return box;
}

// Stacks a title with its legend, a large figure beside its smaller detail, and the chart. The key
// is a fixed word used for the object name, such as monitor.CPU, while the title may be
// translated. The chart must be new and unparented, as the card takes it over.
QWidget* metricCard(const QString& key, const QString& title, const QString& value,
    const QString& detail, const QStringList& legend, LineChart* chart)
{
    auto* card = new Card;
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* titleText = new LineText(title, kitSmallTitleFont(), InkRole::text);
    titleText->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    head->addWidget(titleText);
    for (int i = 0; i < legend.size(); ++i) {
        head->addSpacing(8);
        // The first entry passes false and the second true, like the flag that buildContent sets
        // on the Up series, so the legend must follow the order of the chart's series.
        head->addWidget(new ChartLegendMark(i > 0, false));
        auto* l = new LineText(legend[i], kitSmallBodyFont(), InkRole::textSecondary);
        l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        head->addWidget(l);
    }
    head->addStretch(1);
    card->column()->addLayout(head);
    auto* figures = new QHBoxLayout;
    auto* valueText = new LineText(value, kitMonoFont(22), InkRole::text);
    valueText->setObjectName(QStringLiteral("monitor.") + key);
    valueText->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    figures->addWidget(valueText, 0, Qt::AlignBottom);
    figures->addSpacing(10);
    figures->addWidget(
        new LineText(detail, kitSmallBodyFont(), InkRole::textSecondary), 1, Qt::AlignBottom);
    card->column()->addLayout(figures);
    card->column()->addWidget(chart);
    return card;
}

class ShareBar final : public QWidget {
public:
    // The share is clamped so that the fill stays within the track even if more is used than the
    // total. The caller decides full, which keeps the colour in step with its tag.
    ShareBar(double share, bool full)
        : m_share(std::clamp(share, 0.0, 100.0))
        , m_full(full)
    {
        setFixedHeight(6);
        setAccessibleName(formatPercent(share));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = kitPalette();
        p.setPen(Qt::NoPen);
        p.setBrush(pal.border());
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        p.setBrush(m_full ? pal.warning() : pal.accent());
        p.drawRoundedRect(QRectF(0, 0, width() * m_share / 100, height()), 3, 3);
    }

private:
    double m_share;
    bool m_full;
};

QWidget* disks(const MetricsSample& s)
{
    if (s.disks.empty())
        return new LineText(
            tx(u"No disks found", u"没有找到磁盘"), kitSmallBodyFont(), InkRole::textMuted);
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    for (const auto& d : s.disks) {
        const double share = d.total > 0 ? double(d.used) * 100 / double(d.total) : 0;
        // The same limit, on the same unrounded share, as the disk alert in monitorAlertWords, so
        // a tagged disk also has its banner: 45 of 50 is exactly 90 and counts as full.
        const bool full = share >= 90;
        auto* block = new QWidget;
        block->setObjectName(QStringLiteral("disk-") + QString::fromStdString(d.mount));
        auto* bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(4);
        auto* line = new QHBoxLayout;
        auto* mount = new LineText(QString::fromStdString(d.mount), kitMonoFont(12), InkRole::text);
        line->addWidget(mount, 1);
        if (full)
            line->addWidget(new AppTag(tx(u"Almost full", u"快满了"), AppTone::warning));
        line->addWidget(new LineText(formatBytes(d.used) + QStringLiteral(" / ")
                + formatBytes(d.total) + QStringLiteral(" · ") + formatPercent(share),
            kitSmallBodyFont(), InkRole::textSecondary, Qt::AlignRight));
        bl->addLayout(line);
        bl->addWidget(new ShareBar(share, full));
        col->addWidget(block);
    }
    return box;
}

// Lays the processes out as a table: headers in row 0, a divider in row 1, data from row 2. Below
// 520 pixels of inner width the User and Memory columns are left out, while the others keep their
// column numbers. Rows follow the order of the sample; nothing is sorted here.
QWidget* processes(const MetricsSample& s, int width)
{
    if (s.processes.empty())
        return new LineText(
            tx(u"This server's ps cannot list processes", u"这台服务器的 ps 无法列出进程"),
            kitSmallBodyFont(), InkRole::textMuted);
    const bool wide = width >= 520;
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    struct Column {
        QString header;
        int width; // 0: the rest.
        bool end;
        bool shown;
    };
    const Column columns[] = {
        {QStringLiteral("PID"), 72, false, true},
        {tx(u"User", u"用户"), 96, false, wide},
        {tx(u"Command", u"命令"), 0, false, true},
        {QStringLiteral("CPU"), 72, true, true},
        {tx(u"Memory", u"内存"), 72, true, wide},
        {tx(u"RSS", u"内存"), 72, true, true},
    };
    auto place = [&](int row, int c, QWidget* w) {
        // A width of 0 marks the Command column, which is left unfixed and takes the spare room
        // through the stretch set on column 2.
        if (columns[c].width)
            w->setFixedWidth(columns[c].width);
        grid->addWidget(w, row, c);
    };
    for (int c = 0; c < 6; ++c) {
        if (columns[c].shown)
            place(0, c,
                new LineText(columns[c].header, kitSmallBodyFont(), InkRole::textMuted,
                    columns[c].end ? Qt::AlignRight : Qt::AlignLeft));
    }
    grid->setColumnStretch(2, 1);
    grid->addWidget(new Divider, 1, 0, 1, 6);
    auto share = [](const std::optional<double>& v) { return v ? formatPercent(*v) : dash(); };
    int row = 2;
    for (const auto& p : s.processes) {
        // Cells are matched to columns by position alone, so this list and the columns array must
        // keep the same order and length.
        const QString cells[] = {QString::number(p.pid), QString::fromStdString(p.user),
            QString::fromStdString(p.command), share(p.cpuPercent), share(p.memPercent),
            formatBytes(p.rss)};
        for (int c = 0; c < 6; ++c) {
            if (!columns[c].shown)
                continue;
            auto* cell = new LineText(cells[c], kitMonoFont(12),
                c == 2 ? InkRole::text : InkRole::textSecondary,
                columns[c].end ? Qt::AlignRight : Qt::AlignLeft);
            if (c == 0)
                cell->setObjectName(QStringLiteral("process-") + QString::number(p.pid));
            place(row, c, cell);
        }
        ++row;
    }
    return box;
}

} // namespace

// The layout has to exist first, because rebuild adds its view to it. The signal is connected
// before ensureStarted, since start emits changed before its first await. The closing call to
// rebuild is still needed: a session started earlier emits nothing here, and a null session has no
// signal at all.
MonitorPane::MonitorPane(MonitorSession* session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("monitor.pane"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    if (m_session) {
        connect(m_session, &MonitorSession::changed, this, &MonitorPane::rebuild);
        m_session->ensureStarted();
    }
    rebuild();
}

// Changes only the window the charts show; the session and its history are left alone, so a longer
// range shows the older samples at once. Choosing the current range again does nothing.
void MonitorPane::setRange(MonitorRange range)
{
    if (range == m_range)
        return;
    m_range = range;
    rebuild();
}

// Folds three width tests into one number: 600 pixels give 1, 680 give 1 + 2 = 3 and 800 give 7.
// Equal numbers mean that no threshold was crossed, and resizeEvent then leaves the stretching to
// the layouts.
int MonitorPane::layoutClass(int width) const
{
    return (width >= 520 ? 1 : 0) + (width >= 640 ? 2 : 0) + (width >= 720 ? 4 : 0);
}

void MonitorPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (layoutClass(event->size().width()) != m_layoutClass)
        rebuild();
}

// The order of the tests matters: failed comes before latest, so an error page replaces figures
// that are still held, while a reconnecting session with a sample goes on showing its cards. The
// current view is recognised by its object name; the content and waiting views are updated in
// place, and other cases build a new view that replaces m_body at the end.
void MonitorPane::rebuild()
{
    const int w = width();
    // Stored before the early returns below, as resizeEvent compares against it whichever way this
    // call ends.
    m_layoutClass = layoutClass(w);
    QWidget* next = nullptr;
    if (!m_session) {
        next = new QWidget;
    } else if (m_session->status() == MonitorStatus::failed) {
        auto* retry = new AppButton(AppButton::Kind::filled, tx(u"Retry", u"重试"));
        retry->setObjectName(QStringLiteral("monitor.retry"));
        QPointer<MonitorSession> session = m_session;
        connect(retry, &AppButton::clicked, this, [session] {
            if (session)
                session->start();
        });
        next = new EmptyState(AppIcons::alert,
            tx(u"Monitoring data is unavailable", u"无法采集监控数据"),
            m_session->message().value_or(QString()), retry);
        next->setObjectName(QStringLiteral("monitor.failed"));
    } else if (m_session->latest()) {
        auto* scroll = qobject_cast<QScrollArea*>(m_body);
        if (scroll && scroll->objectName() == QLatin1String("monitor.content")) {
            // A new sample or span: the cards are drawn again inside the same scroll area, so
            // the place read and a wheel turned over a chart are not lost every few seconds.
            const int top = scroll->verticalScrollBar()->value();
            // Takes the old cards out before setWidget, which would delete a widget it still holds
            // on the spot, and with it the selector whose click may be running.
            QWidget* old = scroll->takeWidget();
            scroll->setWidget(buildContent(w));
            scroll->verticalScrollBar()->setValue(top);
            if (old) {
                // Later: the range selector, inside the old cards, is still delivering its click.
                old->hide();
                old->deleteLater();
            }
            return;
        }
        auto* content = new QScrollArea;
        content->setObjectName(QStringLiteral("monitor.content"));
        content->setWidgetResizable(true);
        content->setFrameShape(QFrame::NoFrame);
        makeTransparent(content);
        content->setWidget(buildContent(w));
        next = content;
    } else {
        const bool reconnecting = m_session->status() == MonitorStatus::reconnecting;
        const QString text = reconnecting
            ? m_session->message().value_or(tx(u"Reconnecting…", u"正在重连…"))
            : tx(u"Connecting…", u"正在连接…");
        if (m_body && m_body->objectName() == QLatin1String("monitor.waiting")) {
            // A countdown that moves on: the same view with its new text, the ring turning on.
            if (auto* label = m_body->findChild<QLabel*>(QStringLiteral("monitor.waiting.text")))
                label->setText(text);
            if (auto* ring = m_body->findChild<QWidget*>(QStringLiteral("monitor.waiting.ring")))
                ring->setAccessibleName(text);
            return;
        }
        next = centredProgressRing(QStringLiteral("monitor.waiting"), text, text);
    }
    if (m_body) {
        // Later: Retry, inside the old view, is still delivering its click.
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = next;
    layout()->addWidget(next);
}

// Must be called only with a live session that has a newest sample, since both are dereferenced
// unchecked; rebuild tests them first. Returns the whole column without a parent, and the scroll
// area takes ownership through setWidget.
QWidget* MonitorPane::buildContent(int width)
{
    const MonitorSession& session = *m_session;
    const MetricsPoint& newest = *session.latest();
    const MetricsSample& s = newest.sample;
    const bool reconnecting = session.status() == MonitorStatus::reconnecting;
    // The column's margins take 20 on each side. A pane of 720 pixels leaves 680 here, and 652
    // inside a card once its 28 are gone, which is enough for two columns of specs.
    const int inner = std::max(0, width - 40);

    auto* column = new QWidget;
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 16, 20, 20);
    col->setSpacing(12);

    col->addWidget(section(tx(u"Specs", u"机器配置"), std::nullopt, specs(s, inner - 28)));

    // Status line with the window selector.
    auto* status = new QWidget;
    auto* statusGrid = new QGridLayout(status);
    statusGrid->setContentsMargins(0, 0, 0, 0);
    auto* summary = new LineText(tx(u"Up ", u"已运行 ") + formatUptime(s.uptime)
            + QStringLiteral(" · ") + tx(u"Sampled every 3 s", u"每 3 秒采样一次"),
        kitSmallBodyFont(), InkRole::textSecondary);
    summary->setObjectName(QStringLiteral("monitor.summary"));
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(summary, 1);
    if (reconnecting)
        textRow->addWidget(new AppTag(tx(u"Reconnecting", u"重连中"), AppTone::warning));
    QList<AppSegmented::Segment> segments;
    for (MonitorRange r : kMonitorRanges)
        segments.append({QVariant(int(r)), monitorRangeLabel(r)});
    auto* selector = new AppSegmented(QVariant(int(m_range)), segments);
    selector->setObjectName(QStringLiteral("monitor.range"));
    connect(selector, &AppSegmented::changed, this,
        [this](const QVariant& v) { setRange(MonitorRange(v.toInt())); });
    // From 560 pixels of pane width the selector shares the line with the summary; below that it
    // moves to a row of its own.
    if (inner >= 520) {
        statusGrid->addLayout(textRow, 0, 0);
        statusGrid->addWidget(selector, 0, 1);
    } else {
        statusGrid->addLayout(textRow, 0, 0);
        statusGrid->addWidget(selector, 1, 0, Qt::AlignLeft);
    }
    col->addWidget(status);

    if (reconnecting)
        col->addWidget(new AppBanner(session.message().value_or(tx(
                                         u"Connection lost, reconnecting", u"连接已断开,正在重连")),
            AppTone::warning));
    for (const QString& alert : session.alerts())
        col->addWidget(new AppBanner(alert, AppTone::warning));

    // The four metric cards.
    std::vector<ChartTime> times;
    std::vector<std::optional<double>> cpu, memory, load, down, up;
    // The lists grow together, one entry per point, so that an index means the same moment in each
    // of them. A missing value is kept as an empty entry; skipping it would shift the later values
    // to wrong times.
    for (const MetricsPoint& p : session.history()) {
        times.push_back(p.time);
        cpu.push_back(p.sample.cpuPercent);
        memory.push_back(p.memoryPercent());
        load.push_back(p.sample.load1);
        down.push_back(p.sample.netDown);
        up.push_back(p.sample.netUp);
    }
    const ChartTime end = newest.time;
    // The window ends at the newest sample, not at the present time, so it holds still while the
    // connection is down. With a newest sample at 12:00 and the five-minute range it starts at
    // 11:55.
    const ChartTime start = end - monitorRangeDuration(m_range);
    auto chart
        = [&](std::vector<ChartSeries> series, LineChart::Format format, LineChart::Format axis,
              std::optional<double> maxValue, std::function<double(double)> maxOf) {
              LineChart::Data d;
              d.times = times;
              d.series = std::move(series);
              d.start = start;
              d.end = end;
              d.format = std::move(format);
              d.axisFormat = std::move(axis);
              d.maxValue = maxValue;
              d.maxOf = std::move(maxOf);
              return new LineChart(std::move(d));
          };
    const auto cpuValue = s.cpuPercent ? formatPercent(*s.cpuPercent) : dash();
    QString memDetail = formatBytes(s.memUsed) + QStringLiteral(" / ") + formatBytes(s.memTotal);
    if (s.swapTotal > 0)
        memDetail
            += QStringLiteral(" · ") + tx(u"Swap used ", u"交换区已用 ") + formatBytes(s.swapUsed);
    // CPU and memory pass a fixed maximum of 100 to their charts; load and network pass none, and
    // network supplies its own niceCeiling call. A missing download rate shows a dash, a missing
    // upload rate leaves the detail empty.
    QWidget* cards[] = {
        metricCard(QStringLiteral("CPU"), QStringLiteral("CPU"), cpuValue, coreCount(s.cores), {},
            chart({{QStringLiteral("CPU"), cpu}}, formatPercent, formatAxisPercent, 100, {})),
        metricCard(QStringLiteral("Memory"), tx(u"Memory", u"内存"),
            formatPercent(newest.memoryPercent()), memDetail, {},
            chart({{tx(u"Memory", u"内存"), memory}}, formatPercent, formatAxisPercent, 100, {})),
        metricCard(QStringLiteral("Load"), tx(u"Load", u"负载"), formatLoad(s.load1),
            tx(u"5 min ", u"5 分钟 ") + formatLoad(s.load5) + tx(u" · 15 min ", u" · 15 分钟 ")
                + formatLoad(s.load15),
            {},
            chart({{tx(u"1-minute load", u"1 分钟负载"), load}}, formatLoad, formatAxisNumber,
                std::nullopt, {})),
        metricCard(QStringLiteral("Network"), tx(u"Network", u"网络"),
            s.netDown ? QStringLiteral("↓ ") + formatRate(*s.netDown) : dash(),
            s.netUp ? QStringLiteral("↑ ") + formatRate(*s.netUp) : QString(),
            {tx(u"Down", u"下行"), tx(u"Up", u"上行")},
            chart({{tx(u"Down", u"下行"), down}, {tx(u"Up", u"上行"), up, true}}, formatRate,
                formatAxisRate, std::nullopt, [](double v) { return niceCeiling(v, 1024, 1024); })),
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    const int perRow = inner >= 720 ? 2 : 1;
    for (int i = 0; i < 4; ++i)
        grid->addWidget(cards[i], i / perRow, i % perRow);
    col->addLayout(grid);

    col->addWidget(section(tx(u"Disks", u"磁盘"), std::nullopt, disks(s)));
    // One process with a CPU figure is enough for the first note; the second appears only when
    // none has one. The table keeps the sample's order in both cases.
    bool anyCpu = false;
    for (const auto& p : s.processes)
        anyCpu = anyCpu || p.cpuPercent.has_value();
    const QString note = anyCpu
        ? tx(u"CPU is the average since the process started; 100% is one full core",
            u"CPU 是进程启动以来的平均值,100% 表示占满一个核")
        : tx(u"This server's ps cannot report CPU usage, so processes are sorted by memory",
            u"这台服务器的 ps 不支持显示 CPU 占用,已改为按内存排序");
    col->addWidget(section(tx(u"Processes", u"进程"), note, processes(s, inner - 28)));
    col->addStretch(1);
    return column;
}

} // namespace tarnwick
