/*
 * Makes the cards of an agent's page in two steps: plain texts and series first, widgets after.
 * beaconChartCardTexts() turns the latest snapshot and the history into one record per chart,
 * which beaconChartCard() builds into a card and beaconUpdateChartCard() writes into a card
 * already shown. The system and disks cards come in the same pairs of build and update. Updates
 * find their labels by object names made from a chart key, a row key or a mount, so both halves of
 * a pair must form the names alike. An update returns false when the card does not fit the new
 * data, and the caller then has to build another.
 */
#include "beacon/beacon_detail_cards.h"

#include "beacon/beacon_format.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "monitor/metric_format.h"
#include "widgets/adaptive_row.h"
#include "widgets/form_row.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

// Marks a figure that was not reported, so that it is not read as zero.
const QString kDash = QStringLiteral("—");

QFont monoFont(int size, int weight = 400)
{
    QFont f = kitPalette().mono().font;
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    return f;
}

ChartTime chartTime(const QDateTime& t)
{
    // Milliseconds since the epoch carry no time zone; the label function further down turns them
    // back into a date the same way.
    return ChartTime(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

QString oneDecimal(double v)
{
    return QString::number(v, 'f', 1);
}

QString celsius(double v)
{
    return oneDecimal(v) + QStringLiteral(" °C");
}

template <typename T> QString orDash(const std::optional<T>& v, QString (*f)(T))
{
    return v ? f(*v) : kDash;
}

// A thin bar filled to a share given in percent, from 0 to 100, that changes colour when the share
// is high.
class ShareBar final : public QWidget {
public:
    explicit ShareBar(double share)
        : m_share(share)
    {
        setFixedHeight(4);
        setAccessibleName(formatPercent(share));
    }
    // The limit counts as high itself: 90 warns, 89.9 does not. beaconDisksCard() sets its
    // property by the same limit, so change both together.
    [[nodiscard]] bool warns() const { return m_share >= 90; }
    void setShare(double share)
    {
        // An unchanged share costs no repaint. Otherwise the spoken name and the "warns" property
        // have to follow the figure, as nothing else refreshes them.
        if (share == m_share)
            return;
        m_share = share;
        setAccessibleName(formatPercent(share));
        setProperty("warns", warns());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& pal = kitPalette();
        p.setPen(Qt::NoPen);
        p.setBrush(pal.field());
        p.drawRoundedRect(QRectF(rect()), 2, 2);
        // A share of 45 in a bar 200 wide fills 90 pixels. The clamp keeps a share above 100
        // inside the bar.
        const double fill = std::clamp(m_share / 100, 0.0, 1.0);
        // At zero only the empty track is drawn.
        if (fill > 0) {
            p.setBrush(warns() ? pal.warning() : pal.accent());
            p.drawRoundedRect(QRectF(0, 0, width() * fill, height()), 2, 2);
        }
    }

private:
    double m_share;
};

// A chart card's value line: "Now", the value and the detail on one baseline and one line
// height while they fit side by side; in a narrower card the detail goes under them, taking as
// many lines as its " · " parts need, so that no figure is cut.
class ValueLine final : public QWidget {
public:
    ValueLine(BeaconText* now, BeaconText* value, BeaconText* detail)
        : m_now(now)
        , m_value(value)
        , m_detail(detail)
    {
        // The three texts become children of this widget and are deleted with it. There is no
        // layout inside; place() sets their positions.
        for (BeaconText* t : {now, value, detail})
            t->setParent(this);
        detail->setBreakAt(QStringLiteral(" · "));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells layouts that the height depends on the width, as the detail may take lines of its
        // own.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The hint asks for everything on one line, so a layout with the room to spare gives it that.
    [[nodiscard]] QSize sizeHint() const override { return {oneLineWidth(), lineHeight()}; }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        // May shrink to the wider of the two lines. The height stays that of one line here;
        // heightForWidth() adds what wrapping needs.
        return {std::max(headWidth(), m_detail->minimumSizeHint().width()), lineHeight()};
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        if (fitsOneLine(width))
            return lineHeight();
        // With a first line of 26 and a detail that needs 32 at this width, the result is 26 + 2 +
        // 32 = 60.
        return lineHeight() + kLineGap + m_detail->heightForWidth(width);
    }
    // Whether the detail stands under "Now" and the value.
    [[nodiscard]] bool wrapped() const { return !fitsOneLine(width()); }

protected:
    bool event(QEvent* event) override
    {
        // Arrives when a child's size hint changes, for instance through a new text. The parent
        // must learn of the new hint, and the children are placed at once because this widget may
        // keep its size and then get no resize event.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    static constexpr int kGap = 8;
    static constexpr int kLineGap = 2;

    [[nodiscard]] int lineHeight() const
    {
        // The tallest of the three sets the height, so the line does not depend on which text is
        // longest.
        return std::max({textHeight(m_now), textHeight(m_value), textHeight(m_detail)});
    }
    [[nodiscard]] int baseline() const
    {
        // The greatest ascent is the line on which all three texts stand.
        return std::max({ascent(m_now), ascent(m_value), ascent(m_detail)});
    }
    static int textHeight(const BeaconText* t) { return QFontMetrics(t->font()).height(); }
    static int ascent(const BeaconText* t) { return QFontMetrics(t->font()).ascent(); }
    [[nodiscard]] int headWidth() const
    {
        return m_now->sizeHint().width() + kGap + m_value->sizeHint().width();
    }
    [[nodiscard]] int oneLineWidth() const
    {
        // An empty detail brings no gap either, so it cannot cause a wrap.
        const int detail = m_detail->text().isEmpty() ? 0 : kGap + m_detail->sizeHint().width();
        return headWidth() + detail;
    }
    // Shared by the height, the placing and wrapped(), which must agree: a height for one line
    // with the detail placed below would cut it off.
    [[nodiscard]] bool fitsOneLine(int width) const { return oneLineWidth() <= width; }

    void place()
    {
        const int w = width();
        const int base = baseline();
        int x = 0;
        for (BeaconText* t : {m_now, m_value}) {
            // A text gets its full width or what is left. In 90 pixels, a "Now" of 30 and its gap
            // leave 52 for a value that wants 70; the inner max keeps the width from going
            // negative.
            const int tw = std::min(t->sizeHint().width(), std::max(0, w - x));
            // Each text is lowered by the difference in ascent: with a baseline of 19, an ascent
            // of 12 puts it at y = 7 and one of 19 at y = 0.
            t->setGeometry(x, base - ascent(t), tw, textHeight(t));
            x += tw + kGap;
        }
        if (fitsOneLine(w)) {
            // The loop has already added the gap after the value, so the detail begins at x and
            // takes the rest of the line.
            m_detail->setGeometry(
                x, base - ascent(m_detail), std::max(0, w - x), textHeight(m_detail));
        } else {
            // Must match heightForWidth(): the same first line, the same gap and the detail's
            // height at the full width.
            m_detail->setGeometry(0, lineHeight() + kLineGap, w, m_detail->heightForWidth(w));
        }
    }

    BeaconText* m_now;
    BeaconText* m_value;
    BeaconText* m_detail;
};

// A legend entry: the mark, then the label.
QWidget* legendEntry(const QString& label, bool first)
{
    // The peak entry is known by its translated label alone, so this text must be the same as the
    // one beaconChartCardTexts() puts in the legend. The first entry is not tested.
    const bool peak = !first && label == tx(u"Peak", u"峰值");
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // "Average, Peak" gives no flag and then the second one; "Down, Up" gives no flag and then the
    // first. This goes with the series, where the peak is a band and the second rate is dashed.
    row->addWidget(new ChartLegendMark(!first && !peak, peak));
    auto* text = new BeaconText(label, kitSmallBodyFont(), InkRole::textSecondary);
    text->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(text);
    if (peak) {
        box->setToolTip(tx(u"The highest sample in each interval", u"每段时间里最高的一次采样"));
        box->setAccessibleName(label);
    }
    return box;
}

// The traffic line at the right of the network card's value line.
QWidget* trafficLine(const BeaconChartCardText& shown)
{
    auto* traffic = new QWidget;
    // These names hold no chart key: only the network record sets traffic, and updates look for
    // them inside that one card.
    traffic->setObjectName(QStringLiteral("beacon.traffic"));
    auto* tl = new QHBoxLayout(traffic);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(8);
    auto* label = new BeaconText(shown.trafficLabel, kitSmallBodyFont(), InkRole::textMuted);
    label->setObjectName(QStringLiteral("beacon.traffic.label"));
    label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    tl->addWidget(label, 0, Qt::AlignBaseline);
    auto* amounts = new BeaconText(shown.trafficAmounts, monoFont(12), InkRole::text);
    amounts->setObjectName(QStringLiteral("beacon.traffic.amounts"));
    amounts->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    tl->addWidget(amounts, 0, Qt::AlignBaseline);
    return traffic;
}

// The direct child text of `parent` named `name`.
BeaconText* childText(QWidget* parent, const QString& name)
{
    // Searches all levels below the parent, so texts inside a value line, a row or a grid are
    // found as well. The result is null when there is none of that name.
    return parent->findChild<BeaconText*>(name);
}

} // namespace

QWidget* beaconChartCard(BeaconChartCardText shown)
{
    auto* card = new BeaconCard;
    // The key is the card's identity: beaconUpdateChartCard() compares it, and the names of the
    // parts begin with it.
    card->setObjectName(shown.key);
    card->setAccessibleName(shown.title);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(new BeaconText(shown.title, kitSmallTitleFont(), InkRole::text), 1);
    // The first entry belongs to the main series, and legendEntry() picks its mark by that
    // position.
    for (int i = 0; i < shown.legend.size(); ++i)
        head->addWidget(legendEntry(shown.legend[i], i == 0));
    card->column()->addLayout(head);

    auto* nowLabel = new BeaconText(tx(u"Now", u"当前"), kitSmallBodyFont(), InkRole::textMuted);
    auto* value = new BeaconText(shown.now, monoFont(20, 600), InkRole::text);
    value->setObjectName(shown.key + QStringLiteral(".now"));
    auto* detail = new BeaconText(shown.detail, monoFont(12), InkRole::textSecondary);
    detail->setObjectName(shown.key + QStringLiteral(".detail"));
    // The value line takes over the three texts as its children, so they are not added to a layout
    // here.
    auto* values = new ValueLine(nowLabel, value, detail);
    values->setObjectName(shown.key + QStringLiteral(".valueLine"));
    if (shown.traffic) {
        // The month's traffic stands at the right of the figures while the card has room for
        // both whole; narrower, it goes under them.
        QWidget* traffic = trafficLine(shown);
        auto* line = new AdaptiveRow(
            [values, traffic] {
                // Both hints are read at each call, so figures that grow with a refresh can still
                // move the traffic below.
                return values->sizeHint().width() + 8 + traffic->sizeHint().width();
            },
            8);
        line->setObjectName(shown.key + QStringLiteral(".values"));
        line->addPart(values, 1);
        line->addPart(traffic, 0, Qt::AlignBottom);
        card->column()->addWidget(line);
    } else {
        card->column()->addWidget(values);
    }
    // The header keeps to the top and the chart to the bottom, so side-by-side charts line up.
    card->column()->addStretch(1);
    // The series are moved out of the record, which is not needed after this.
    auto* chart = new LineChart(std::move(shown.chart));
    chart->setFixedHeight(LineChart::kHeight);
    card->column()->addWidget(chart);
    return card;
}

// Writes new figures into a card made by beaconChartCard(). The parts are all looked up before the
// first is changed, so a false result leaves the card as it was. Title and legend are not touched;
// they do not depend on the figures.
bool beaconUpdateChartCard(QWidget* card, BeaconChartCardText shown, bool withSeries)
{
    // Cards are handed over by position, so the key guards against writing one chart's figures
    // into another's card.
    if (!card || card->objectName() != shown.key)
        return false;
    auto* now = childText(card, shown.key + QStringLiteral(".now"));
    auto* detail = childText(card, shown.key + QStringLiteral(".detail"));
    auto* chart = card->findChild<LineChart*>();
    BeaconText* amounts = nullptr;
    BeaconText* label = nullptr;
    // Only a record with traffic has these two labels; for the others their absence is no failure.
    if (shown.traffic) {
        amounts = childText(card, QStringLiteral("beacon.traffic.amounts"));
        label = childText(card, QStringLiteral("beacon.traffic.label"));
        if (!amounts || !label)
            return false;
    }
    if (!now || !detail || !chart)
        return false;
    now->setText(shown.now);
    detail->setText(shown.detail);
    if (amounts) {
        label->setText(shown.trafficLabel);
        amounts->setText(shown.trafficAmounts);
    }
    // Without series the record holds an empty chart, and setting it would wipe the lines on
    // screen.
    if (withSeries)
        chart->setData(std::move(shown.chart));
    return true;
}

// --- Chart cards -------------------------------------------------------------------------------

bool beaconHasTemperature(const BeaconProbe& probe, const BeaconMetrics& metrics)
{
    // One reading is enough, now or at any point of the history, so the chart stays for an agent
    // whose latest snapshot has no temperature. The page uses this test to foretell the sixth
    // card.
    if (probe.snapshot && probe.snapshot->temperature)
        return true;
    return std::any_of(metrics.points.begin(), metrics.points.end(),
        [](const BeaconPoint& p) { return p.temperature.has_value(); });
}

// Builds the records in the order in which the cards appear. The figures come from the latest
// snapshot and the lines from the history, so either can be empty without the other. With
// withSeries false only the texts are of use.
std::vector<BeaconChartCardText> beaconChartCardTexts(const BeaconProbe& probe,
    const BeaconMetrics& metrics, const BeaconChartFrame& frame, bool withSeries)
{
    const std::optional<BeaconSnapshot>& s = probe.snapshot;
    std::vector<ChartTime> times;
    if (withSeries) {
        times.reserve(metrics.points.size());
        for (const BeaconPoint& p : metrics.points)
            times.push_back(chartTime(p.time));
    }
    using Stat = std::optional<BeaconStat> BeaconPoint::*;
    // Reads one field of every point through a member pointer, taking its average or its maximum.
    // A point without the field gives an empty value instead of being skipped, so that each value
    // keeps the index of its time.
    auto values = [&](Stat field, bool peak) {
        std::vector<std::optional<double>> out;
        if (!withSeries)
            return out;
        out.reserve(metrics.points.size());
        for (const BeaconPoint& p : metrics.points) {
            const auto& stat = p.*field;
            out.push_back(stat ? std::optional(peak ? stat->max : stat->avg) : std::nullopt);
        }
        return out;
    };
    const ChartTime start = chartTime(frame.start);
    const ChartTime end = chartTime(frame.end);
    // Stays empty unless the frame asks for dates.
    std::function<QString(ChartTime)> timeLabel;
    if (frame.dateLabels)
        timeLabel = [](ChartTime t) {
            return beaconDateTime(QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch())
                    .count()));
        };
    auto chart
        = [&](std::vector<ChartSeries> series, LineChart::Format format, LineChart::Format axis,
              std::optional<double> maxValue, std::function<double(double)> maxOf) {
              LineChart::Data d;
              // Each chart gets its own copy of the times, because the records outlive this call.
              d.times = times;
              d.series = std::move(series);
              d.start = start;
              d.end = end;
              d.format = std::move(format);
              d.axisFormat = std::move(axis);
              d.maxValue = maxValue;
              d.maxOf = std::move(maxOf);
              d.timeLabel = timeLabel;
              return d;
          };
    // The same text serves as legend entry and as ending of the series label; legendEntry()
    // recognises the peak by it.
    const QString peak = tx(u"Peak", u"峰值");
    const QStringList avgPeak {tx(u"Average", u"平均"), peak};
    // Two series for one field: the average, and the highest samples marked as a band. The label
    // "CPU" gives "CPU" and "CPU Peak".
    auto banded = [&](const QString& label, Stat field) {
        ChartSeries avg {label, values(field, false)};
        avg.averaged = true;
        ChartSeries max {label + u' ' + peak, values(field, true)};
        max.band = true;
        return std::vector<ChartSeries> {std::move(avg), std::move(max)};
    };
    // Two directions share one chart, each by its averages; the second is dashed to tell them
    // apart.
    auto rateSeries = [&](const QString& first, Stat a, const QString& second, Stat b) {
        ChartSeries one {first, values(a, false)};
        ChartSeries two {second, values(b, false)};
        two.dashed = true;
        return std::vector<ChartSeries> {std::move(one), std::move(two)};
    };
    const auto percentOf = [](double v) { return formatPercent(v); };
    const auto loadOf = [](double v) { return formatLoad(v); };

    std::vector<BeaconChartCardText> cards;
    cards.reserve(6);

    // CPU.
    {
        BeaconChartCardText c;
        c.key = QStringLiteral("beacon.chart.cpu");
        c.title = QStringLiteral("CPU");
        // A missing reading gives a dash, while a measured zero is shown as a figure.
        c.now = s && s->cpuUsage ? formatPercent(*s->cpuUsage) : kDash;
        c.detail = QStringLiteral("iowait ")
            + (s && s->cpuIowait ? formatPercent(*s->cpuIowait) : kDash)
            + QStringLiteral(" · steal ")
            + (s && s->cpuSteal ? formatPercent(*s->cpuSteal) : kDash);
        c.legend = avgPeak;
        // Percentages get a fixed top of 100, so that charts of different agents can be compared
        // at a glance.
        c.chart = chart(banded(QStringLiteral("CPU"), &BeaconPoint::cpu), percentOf,
            formatAxisPercent, 100, {});
        cards.push_back(std::move(c));
    }
    // Memory.
    {
        BeaconChartCardText c;
        c.key = QStringLiteral("beacon.chart.memory");
        c.title = tx(u"Memory", u"内存");
        // A total of zero would mean a division by zero, so it counts as unknown. The cast comes
        // before the division, since whole numbers would give 0: 2 of 8 is 0.25, times 100 is 25.
        c.now = s && s->memoryTotal && *s->memoryTotal != 0 && s->memoryUsed
            ? formatPercent(double(*s->memoryUsed) / double(*s->memoryTotal) * 100)
            : kDash;
        // The line needs the total; once that is known, the other amounts count as 0 when missing.
        // Without a total the detail stays empty.
        if (s && s->memoryTotal)
            c.detail = formatBytes(s->memoryUsed.value_or(0)) + QStringLiteral(" / ")
                + formatBytes(*s->memoryTotal) + tx(u" · cache ", u" · 缓存 ")
                + formatBytes(s->memoryCached.value_or(0)) + tx(u" · swap ", u" · 交换区 ")
                + formatBytes(s->swapUsed.value_or(0));
        c.legend = avgPeak;
        c.chart = chart(banded(tx(u"Memory", u"内存"), &BeaconPoint::memory), percentOf,
            formatAxisPercent, 100, {});
        cards.push_back(std::move(c));
    }
    // Load.
    {
        BeaconChartCardText c;
        c.key = QStringLiteral("beacon.chart.load");
        c.title = tx(u"Load", u"负载");
        c.now = s && s->load1 ? formatLoad(*s->load1) : kDash;
        const QString procs = s && s->procs ? QString::number(*s->procs) : kDash;
        // The word for processes follows the number in English and precedes it in Chinese, so it
        // is split over the texts on either side of the number.
        c.detail = tx(u"5 min ", u"5 分钟 ") + (s && s->load5 ? formatLoad(*s->load5) : kDash)
            + tx(u" · 15 min ", u" · 15 分钟 ") + (s && s->load15 ? formatLoad(*s->load15) : kDash)
            + tx(u" · ", u" · 进程 ") + procs + tx(u" processes", u"");
        c.legend = avgPeak;
        // Load has no upper bound, so no maximum is given.
        c.chart = chart(banded(tx(u"Load", u"负载"), &BeaconPoint::load), loadOf, formatAxisNumber,
            std::nullopt, {});
        cards.push_back(std::move(c));
    }
    // Network, with the month's traffic.
    {
        BeaconChartCardText c;
        c.key = QStringLiteral("beacon.chart.network");
        c.title = tx(u"Network", u"网络");
        c.now = s && s->netRxBps ? QStringLiteral("↓ ") + formatRate(*s->netRxBps) : kDash;
        // Empty and not a dash: the value line then drops the detail together with its gap.
        c.detail = s && s->netTxBps ? QStringLiteral("↑ ") + formatRate(*s->netTxBps) : QString();
        const QString down = tx(u"Down", u"下行");
        const QString up = tx(u"Up", u"上行");
        c.legend = {down, up};
        // Rates have no natural top either; beaconRateScale is handed over as the function for the
        // maximum.
        c.chart = chart(
            rateSeries(down, &BeaconPoint::netRx, up, &BeaconPoint::netTx),
            [](double v) { return formatRate(v); }, formatAxisRate, std::nullopt, beaconRateScale);
        QString since;
        if (probe.trafficSince) {
            // The day is that of the viewer's time zone. For March 1st the English text becomes "
            // · Since 03-01"; the two halves put the word before the date in English and after it
            // in Chinese.
            const QString day = probe.trafficSince->toLocalTime().toString(QStringLiteral("MM-dd"));
            since = QStringLiteral(" · ") + tx(u"Since ", u"") + day + tx(u"", u" 起");
        }
        c.traffic = true;
        c.trafficLabel = tx(u"Traffic this month", u"本月流量") + since;
        // The totals belong to the agent itself and not to its snapshot, so they are shown even
        // when there is no snapshot.
        c.trafficAmounts = QStringLiteral("↓ ") + formatBytes(probe.rxBytes)
            + QStringLiteral("  ↑ ") + formatBytes(probe.txBytes);
        cards.push_back(std::move(c));
    }
    // Disk I/O.
    {
        BeaconChartCardText c;
        c.key = QStringLiteral("beacon.chart.diskIo");
        c.title = tx(u"Disk I/O", u"磁盘读写");
        const QString write = tx(u"Write", u"写");
        const QString read = tx(u"Read", u"读");
        // Writing comes first here, in the figures, the legend and the series alike; the order
        // must agree, as the marks go by position.
        c.now = s && s->diskWriteBps ? write + u' ' + formatRate(*s->diskWriteBps) : kDash;
        c.detail = s && s->diskReadBps ? read + u' ' + formatRate(*s->diskReadBps) : QString();
        c.legend = {write, read};
        c.chart = chart(
            rateSeries(write, &BeaconPoint::diskWrite, read, &BeaconPoint::diskRead),
            [](double v) { return formatRate(v); }, formatAxisRate, std::nullopt, beaconRateScale);
        cards.push_back(std::move(c));
    }
    // Temperature, where the agent reports one.
    if (beaconHasTemperature(probe, metrics)) {
        BeaconChartCardText c;
        c.key = QStringLiteral("beacon.chart.temperature");
        c.title = tx(u"Temperature", u"温度");
        // A dash appears here when only the history has temperatures.
        c.now = s && s->temperature ? celsius(*s->temperature) : kDash;
        c.legend = avgPeak;
        c.chart = chart(
            banded(tx(u"Temperature", u"温度"), &BeaconPoint::temperature),
            [](double v) { return celsius(v); },
            [](double v) { return formatAxisNumber(v) + QStringLiteral("°"); }, std::nullopt, {});
        cards.push_back(std::move(c));
    }
    return cards;
}

std::vector<QWidget*> beaconChartCards(
    const BeaconProbe& probe, const BeaconMetrics& metrics, const BeaconChartFrame& frame)
{
    std::vector<QWidget*> cards;
    // The list lives until the loop ends, so its records can be moved from. The cards have no
    // parent yet, and the caller has to place them.
    for (BeaconChartCardText& text : beaconChartCardTexts(probe, metrics, frame))
        cards.push_back(beaconChartCard(std::move(text)));
    return cards;
}

// --- System and disks --------------------------------------------------------------------------

namespace {

// One line of the system card: the key names the widget and stays the same in every language, the
// other two are what is shown.
struct SystemRow {
    QString key;
    QString label;
    QString value;
};

// Both the building and the updating of the system card take their rows from here, so keys, order
// and wording cannot drift apart.
std::vector<SystemRow> systemRows(const BeaconProbe& probe)
{
    const std::optional<BeaconSystem>& sys = probe.system;
    const std::optional<BeaconSnapshot>& s = probe.snapshot;
    // An empty text counts as missing.
    auto text = [](const std::optional<QString>& v) { return v && !v->isEmpty() ? *v : kDash; };
    QStringList cpu;
    if (sys && sys->cpuModel && !sys->cpuModel->isEmpty())
        cpu << *sys->cpuModel;
    if (sys && sys->cpuCores)
        cpu << QString::number(*sys->cpuCores)
                + txPlural(*sys->cpuCores, u" core", u" cores", u" 核");
    QString virt = kDash;
    // A kind of "none" decides before any name is looked at. Otherwise the name is preferred and
    // the kind is used only where the name is missing or empty. An absent kind does not equal
    // "none".
    if (sys && sys->virtualizationKind == QStringLiteral("none"))
        virt = tx(u"Bare metal", u"物理机");
    else if (sys && sys->virtualization && !sys->virtualization->isEmpty())
        virt = *sys->virtualization;
    else if (sys && sys->virtualizationKind && !sys->virtualizationKind->isEmpty())
        virt = *sys->virtualizationKind;
    // The boot time comes from the agent and the uptime from its snapshot; either is shown alone
    // when the other is missing.
    QStringList restart;
    if (probe.bootTime)
        restart << beaconDateTime(*probe.bootTime);
    if (s && s->uptime)
        restart << formatUptime(*s->uptime);
    std::vector<SystemRow> rows {
        {QStringLiteral("distribution"), tx(u"Distribution", u"发行版"),
            sys ? text(sys->osName) : kDash},
        {QStringLiteral("kernel"), tx(u"Kernel", u"内核"), sys ? text(sys->kernel) : kDash},
        {QStringLiteral("cpu"), QStringLiteral("CPU"),
            cpu.isEmpty() ? kDash : cpu.join(QStringLiteral(" · "))},
        {QStringLiteral("virtualization"), tx(u"Virtualization", u"虚拟化"), virt},
        {QStringLiteral("restart"), tx(u"Last restart", u"上次重启"),
            restart.isEmpty() ? kDash : restart.join(QStringLiteral(" · "))},
    };
    // This row needs a current reading, unlike the chart, for which an older point will do. It can
    // therefore come and go between two refreshes.
    if (s && s->temperature)
        rows.push_back(
            {QStringLiteral("temperature"), tx(u"Temperature", u"温度"), celsius(*s->temperature)});
    rows.push_back({QStringLiteral("agent"), tx(u"Agent", u"探针"), text(probe.version)});
    return rows;
}

} // namespace

QWidget* beaconSystemCard(const BeaconProbe& probe)
{
    auto* card = new BeaconCard;
    card->setObjectName(QStringLiteral("beacon.system"));
    card->column()->addWidget(
        new BeaconText(tx(u"System", u"系统"), kitSmallTitleFont(), InkRole::text));
    QStringList keys;
    for (const SystemRow& r : systemRows(probe)) {
        // The keys are kept on the card as a property, which the update later compares with the
        // rows it would write.
        keys << r.key;
        auto* value = new BeaconText(r.value, monoFont(12), InkRole::text);
        value->setObjectName(QStringLiteral("beacon.system.") + r.key);
        card->column()->addWidget(new FormRow(r.label, value, true));
    }
    card->setProperty("rows", keys);
    card->column()->addStretch(1);
    return card;
}

bool beaconUpdateSystemCard(QWidget* card, const BeaconProbe& probe)
{
    if (!card)
        return false;
    const std::vector<SystemRow> rows = systemRows(probe);
    // A row more or less (the temperature) is another card.
    QStringList keys;
    for (const SystemRow& r : rows)
        keys << r.key;
    // Compares order as well as content. A temperature that appears or disappears changes the
    // list, and the caller must build a new card.
    if (card->property("rows").toStringList() != keys)
        return false;
    // All values are found before one is written, so the card never ends up with half of the new
    // figures.
    std::vector<BeaconText*> values;
    for (const SystemRow& r : rows) {
        BeaconText* value = childText(card, QStringLiteral("beacon.system.") + r.key);
        if (!value)
            return false;
        values.push_back(value);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        values[i]->setText(rows[i].value);
    return true;
}

QString beaconDiskUsageText(const BeaconDisk& disk)
{
    const double share = disk.usedShare();
    QString text = formatBytes(disk.used) + QStringLiteral(" / ") + formatBytes(disk.total)
        + QStringLiteral(" · ") + formatPercent(share);
    // The inode share is added only when both counts are there and the total is not zero: 250 of
    // 1000 adds 25 percent.
    if (disk.inodesTotal && *disk.inodesTotal != 0 && disk.inodesUsed)
        text += QStringLiteral(" · inode ")
            + formatPercent(double(*disk.inodesUsed) / double(*disk.inodesTotal) * 100);
    return text;
}

QWidget* beaconDisksCard(const std::vector<BeaconDisk>& disks, int columns)
{
    auto* card = new BeaconCard;
    card->setObjectName(QStringLiteral("beacon.disks"));
    // The column count and the mounts below are noted for beaconUpdateDisksCard(), which can only
    // reuse a grid made for the same ones.
    card->setProperty("columns", columns);
    QStringList mounts;
    for (const BeaconDisk& d : disks)
        mounts << d.mount;
    card->setProperty("mounts", mounts);
    card->column()->addWidget(
        new BeaconText(tx(u"Disk space", u"磁盘空间"), kitSmallTitleFont(), InkRole::text));
    // Without disks the card shows a dash and has no blocks, and nothing is divided by the column
    // count.
    if (disks.empty()) {
        card->column()->addWidget(new BeaconText(kDash, kitSmallBodyFont(), InkRole::textMuted));
        card->column()->addStretch(1);
        return card;
    }
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(10);
    // Equal stretch gives the columns the same width, whatever the length of the mounts.
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    for (std::size_t i = 0; i < disks.size(); ++i) {
        const BeaconDisk& d = disks[i];
        const double share = d.usedShare();
        auto* block = new QWidget;
        // The mount is the key of a block: its name, usage and bar are found again by it.
        block->setObjectName(QStringLiteral("beacon.disk.") + d.mount);
        auto* bl = new QVBoxLayout(block);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* name
            = new BeaconText(d.mount + QStringLiteral("  ") + d.fs, monoFont(12), InkRole::text);
        name->setObjectName(QStringLiteral("beacon.disk.") + d.mount + QStringLiteral(".name"));
        line->addWidget(name, 1);
        auto* usage = new BeaconText(beaconDiskUsageText(d), monoFont(12), InkRole::textSecondary);
        usage->setObjectName(QStringLiteral("beacon.disk.") + d.mount + QStringLiteral(".usage"));
        // The figures keep their full width and the mount's text gives way when the block is
        // narrow.
        usage->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        line->addWidget(usage);
        bl->addLayout(line);
        auto* bar = new ShareBar(share);
        bar->setObjectName(QStringLiteral("beacon.disk.") + d.mount + QStringLiteral(".bar"));
        // The bar's constructor does not set this property, so its first value is set here; later
        // setShare() keeps it up to date.
        bar->setProperty("warns", share >= 90);
        bl->addWidget(bar);
        // Fills line by line: with two columns the fifth disk, index 4, goes to row 2, column 0.
        // The column count must be at least 1 here.
        grid->addWidget(block, int(i) / columns, int(i) % columns, Qt::AlignTop);
    }
    card->column()->addLayout(grid);
    card->column()->addStretch(1);
    return card;
}

bool beaconUpdateDisksCard(QWidget* card, const std::vector<BeaconDisk>& disks, int columns)
{
    if (!card)
        return false;
    // The same mounts in the same order, on as many columns: only the figures change.
    QStringList mounts;
    for (const BeaconDisk& d : disks)
        mounts << d.mount;
    // An empty list is refused as well, since a card built without disks holds no texts or bars to
    // fill.
    if (disks.empty() || card->property("mounts").toStringList() != mounts
        || card->property("columns").toInt() != columns)
        return false;
    std::vector<std::pair<BeaconText*, BeaconText*>> texts;
    std::vector<ShareBar*> ordered;
    for (const BeaconDisk& d : disks) {
        const QString key = QStringLiteral("beacon.disk.") + d.mount;
        // ShareBar declares no Q_OBJECT, so Qt's own casts cannot tell it apart; it is looked up
        // as a plain widget and then cast by its C++ type.
        auto* bar
            = dynamic_cast<ShareBar*>(card->findChild<QWidget*>(key + QStringLiteral(".bar")));
        auto* name = childText(card, key + QStringLiteral(".name"));
        auto* usage = childText(card, key + QStringLiteral(".usage"));
        // One part missing refuses the whole update while nothing has been written yet.
        if (!bar || !name || !usage)
            return false;
        ordered.push_back(bar);
        texts.emplace_back(name, usage);
    }
    for (std::size_t i = 0; i < disks.size(); ++i) {
        const BeaconDisk& d = disks[i];
        // The file system is written again too, because the check above compares only the mounts.
        texts[i].first->setText(d.mount + QStringLiteral("  ") + d.fs);
        texts[i].second->setText(beaconDiskUsageText(d));
        ordered[i]->setShare(d.usedShare());
    }
    return true;
}

} // namespace tarnwick
