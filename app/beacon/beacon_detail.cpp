/*
 * Keeps a page of widgets in step with the inputs it is given and decides, for each new set,
 * whether the widgets on screen can stay. setInputs() stores the inputs, derives the chart texts
 * and compares a shape string with the one noted at the last build. On a match updateInPlace()
 * writes through the guarded pointers; otherwise, or when that gives up, rebuild() replaces the
 * whole body by way of buildHeader() and buildContent(). resizeEvent() also rebuilds, but only
 * when the width asks for another grid. User actions leave through the callbacks in m_actions and
 * change nothing here by themselves.
 */
#include "beacon/beacon_detail.h"

#include "beacon/beacon_detail_cards.h"
#include "beacon/beacon_format.h"
#include "beacon/beacon_overview.h"
#include "beacon/beacon_parts.h"
#include "beacon/beacon_probe_menu.h"
#include "beacon/beacon_view_parts.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "monitor/metric_format.h"
#include "theme/app_icons.h"
#include "widgets/adaptive_row.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_segmented.h"
#include "widgets/app_tag.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

const QString kDash = QStringLiteral("—");

// The header bar: one line with a bottom border.
class HeaderBar final : public QWidget {
public:
    HeaderBar() { setFixedHeight(48); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The border is the bar's own last pixel row: at the fixed height of 48 it fills y = 47.
        p.fillRect(QRect(0, height() - 1, width(), 1), kitPalette().border());
    }
};

QFont monoFont(int size)
{
    QFont f = kitPalette().mono().font;
    // The font is a copy, so the size set here does not reach the palette's shared one.
    f.setPixelSize(size);
    return f;
}

// The selector's segments are appended in this order, and each value needs its case in
// rangeLabel().
constexpr BeaconRange kRanges[]
    = {BeaconRange::hour, BeaconRange::day, BeaconRange::week, BeaconRange::month};

// An agent added within the range has no history before it was added: its charts begin then
// (or at its first point, should the two clocks differ), at least ten minutes before the end,
// instead of squeezing what there is into the last pixels of an empty day.
QDateTime youngStart(const BeaconProbe& probe, const BeaconMetrics& metrics,
    const QDateTime& rangeStart, const QDateTime& end)
{
    // With no creation time known, or one at or before the start of the range, the whole range is
    // drawn.
    if (!probe.createdAt || *probe.createdAt <= rangeStart)
        return rangeStart;
    // For an end at 12:00 and an agent added at 11:57 this gives 11:50; a first point at 11:45
    // then moves it back to 11:45.
    QDateTime start = std::min(*probe.createdAt, end.addSecs(-10 * 60));
    if (!metrics.points.empty())
        start = std::min(start, metrics.points.front().time);
    // A point older than the range, or a range shorter than ten minutes, must not pull the axis
    // out to the left of the range.
    return std::max(start, rangeStart);
}

} // namespace

QString BeaconDetail::rangeLabel(BeaconRange range)
{
    switch (range) {
    case BeaconRange::hour:
        return tx(u"1 hour", u"1 小时");
    case BeaconRange::day:
        return tx(u"24 hours", u"24 小时");
    case BeaconRange::week:
        return tx(u"7 days", u"7 天");
    case BeaconRange::month:
        return tx(u"30 days", u"30 天");
    }
    // Reached only by a number cast to BeaconRange that matches no enumerator; the label is then
    // empty.
    return {};
}

BeaconDetail::BeaconDetail(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    // Only an empty layout is made here. The body comes with the first setInputs(), and until then
    // resizeEvent() returns early because there is no agent.
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
}

void BeaconDetail::setInputs(BeaconDetailInputs inputs)
{
    m_inputs = std::move(inputs);
    // The age of the last report is counted from this time, so a caller that gives none gets the
    // current clock.
    if (!m_inputs.now.isValid())
        m_inputs.now = QDateTime::currentDateTime();
    // The history shown stays until another is loaded or asked for: the charts keep their
    // series and are not repainted for a new snapshot.
    const SeriesOf series {
        m_inputs.metrics, m_inputs.metricsStart, m_inputs.metricsAt, m_inputs.range};
    // The histories are compared by pointer, not by content: new points reach the charts only in
    // another BeaconMetrics object, or with a changed start, end or range.
    const bool newSeries = !(series == m_series);
    std::vector<BeaconChartCardText> charts = chartTexts(newSeries);
    // The same agent with the same parts: new texts (and series) in the widgets shown, so focus,
    // hover and scroll stay where they are.
    if (m_inputs.probe && m_scroll && shapeOf(charts) == m_shape
        && updateInPlace(charts, newSeries)) {
        // Noted only once the charts really hold this series; a failed update falls through to the
        // rebuild below.
        m_series = series;
        return;
    }
    // The texts made above carry no points when the series is unchanged. That is enough for charts
    // that stay, but a rebuild makes new, empty ones, so the texts are made again in full.
    if (!newSeries)
        charts = chartTexts(true);
    rebuild(std::move(charts));
    m_series = series;
}

int BeaconDetail::contentWidth() const
{
    // The 40 is the left and right margin of 20 each that buildContent() sets, so a page 1000 wide
    // leaves 960. Change both together.
    return std::max(0, width() - 40);
}

void BeaconDetail::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Without an agent only the spinner is shown, and it has no grid to rearrange.
    if (!m_inputs.probe)
        return;
    // Foretells how many records chartTexts() would return without making them on every step of a
    // resize: none without a history, else five, or six with a temperature. A chart added to
    // beaconChartCardTexts() must be counted here too.
    const int chartCards = !m_inputs.metrics                       ? 0
        : beaconHasTemperature(*m_inputs.probe, *m_inputs.metrics) ? 6
                                                                   : 5;
    const BeaconDetailLayout layout = beaconDetailLayout(contentWidth(), chartCards);
    // The class packs both layout choices into one number: wide with two disk columns is 4, narrow
    // with one is 1. Widths that keep the number only stretch the widgets; another number needs
    // new ones, with their series, hence the full chartTexts().
    if (int(layout.wide) * 2 + layout.diskColumns != m_layoutClass)
        rebuild(chartTexts());
}

std::vector<BeaconChartCardText> BeaconDetail::chartTexts(bool withSeries) const
{
    // An empty list means no chart cards at all, which is also how the page looks while the
    // history loads or has failed.
    if (!m_inputs.probe || !m_inputs.metrics)
        return {};
    BeaconChartFrame frame;
    frame.start
        = youngStart(*m_inputs.probe, *m_inputs.metrics, m_inputs.metricsStart, m_inputs.metricsAt);
    frame.end = m_inputs.metricsAt;
    // Beyond an hour a bare time of day would be ambiguous, so the labels carry the date as well.
    frame.dateLabels = m_inputs.range != BeaconRange::hour;
    return beaconChartCardTexts(*m_inputs.probe, *m_inputs.metrics, frame, withSeries);
}

QString BeaconDetail::shapeOf(const std::vector<BeaconChartCardText>& charts) const
{
    if (!m_inputs.probe)
        return {};
    const BeaconProbe& probe = *m_inputs.probe;
    const BeaconDetailLayout layout = beaconDetailLayout(contentWidth(), int(charts.size()));
    // For an agent "a" in a wide layout with one disk column, outside a container and with points
    // that are not hourly, the parts are "a", "3", an empty one, "points:0:0" and then the chart
    // keys. Anything that buildContent() decides once and updateInPlace() cannot change belongs in
    // here; the range does not, since the selector can be set.
    QStringList parts {probe.id, QString::number(int(layout.wide) * 2 + layout.diskColumns),
        probe.system && probe.system->inContainer() ? QStringLiteral("container") : QString()};
    // The error's text is part of the shape because its banner is written only when built, so
    // another message needs another banner.
    if (!m_inputs.metrics)
        parts << (m_inputs.metricsError ? QStringLiteral("error:") + *m_inputs.metricsError
                                        : QStringLiteral("loading"));
    else
        parts << QStringLiteral("points:%1:%2")
                     .arg(int(m_inputs.metrics->points.empty()))
                     .arg(int(m_inputs.metrics->hourly));
    for (const BeaconChartCardText& chart : charts)
        parts << chart.key;
    return parts.join(QChar(u'\n'));
}

QString BeaconDetail::statusText(const BeaconProbe& probe) const
{
    const std::optional<BeaconSnapshot>& snap = probe.snapshot;
    const QString uptime = snap && snap->uptime ? formatUptime(*snap->uptime) : kDash;
    // The pieces are joined by the same " · " that buildContent() names as the place to break the
    // line. The age moves on only when setInputs() brings a new time.
    return tx(u"Up ", u"已运行 ") + uptime + tx(u" · last report ", u" · 最后上报 ")
        + beaconAgo(probe.lastSeenAt, m_inputs.now) + tx(u" · agent ", u" · 探针 ")
        + probe.version.value_or(kDash);
}

// Needs an agent in m_inputs. It may return false after some widgets have been changed; that does
// no harm, because the caller then replaces them all.
bool BeaconDetail::updateInPlace(const std::vector<BeaconChartCardText>& charts, bool newSeries)
{
    const BeaconProbe& probe = *m_inputs.probe;
    // The guarded pointers turn null when their widgets are destroyed. m_menu is not tested, as a
    // header may have none.
    if (!m_name || !m_facts || !m_tag || !m_status || !m_selector || !m_systemCard || !m_disksCard
        || m_chartCards.size() != charts.size())
        return false;
    // Its row puts the selector beside the status line while both fit, else below it.
    m_status->setText(statusText(probe));
    // Cards and texts are paired by index, which works because buildContent() stored the cards in
    // the order of the texts; the card checks its key as well.
    for (std::size_t i = 0; i < charts.size(); ++i)
        if (!beaconUpdateChartCard(m_chartCards[i], charts[i], newSeries))
            return false;
    const std::optional<BeaconSnapshot>& snap = probe.snapshot;
    const BeaconDetailLayout layout = beaconDetailLayout(contentWidth(), int(charts.size()));
    // The system card refuses when its rows change and the disks card when its mounts do. Neither
    // is part of the shape, so these refusals are what leads to the rebuild.
    if (!beaconUpdateSystemCard(m_systemCard, probe)
        || !beaconUpdateDisksCard(
            m_disksCard, snap ? snap->disks : std::vector<BeaconDisk> {}, layout.diskColumns))
        return false;
    if (m_selector->value().toInt() != int(m_inputs.range))
        m_selector->setValue(QVariant(int(m_inputs.range)));

    // The header.
    m_name->setText(probe.name);
    m_facts->setText(factsText(probe));
    // A tag gets its text and tone when it is made, so another state means another tag; in the
    // same state the old one stays.
    if (stateOf(probe) != m_tagState) {
        AppTag* tag = stateTag(probe);
        // replaceWidget() hands back the layout item of the old tag, which the caller must delete;
        // the tag itself is a separate object and goes below.
        if (QLayout* row = m_tag->parentWidget() ? m_tag->parentWidget()->layout() : nullptr)
            delete row->replaceWidget(m_tag, tag);
        m_tag->deleteLater();
        m_tag = tag;
        m_tagState = stateOf(probe);
    }
    // The menu is whatever widget the callback returned. Only a BeaconProbeMenu can be given the
    // new agent; any other kind, or none, is left alone.
    if (auto* menu = qobject_cast<BeaconProbeMenu*>(m_menu.data()))
        menu->setProbe(probe);
    return true;
}

int BeaconDetail::stateOf(const BeaconProbe& probe)
{
    // Must test in the same order as stateTag(): an agent that has never reported is 0 even if
    // marked online. m_tagState starts at -1, which equals none of these.
    return !probe.lastSeenAt ? 0 : probe.online ? 1 : 2;
}

AppTag* BeaconDetail::stateTag(const BeaconProbe& probe)
{
    // The tag has no parent yet; the caller owns it until a layout takes it in.
    AppTag* tag = nullptr;
    if (!probe.lastSeenAt)
        tag = new AppTag(tx(u"No report yet", u"还没上报"), AppTone::neutral);
    else if (probe.online)
        tag = new AppTag(tx(u"Online", u"在线"), AppTone::success);
    else
        tag = new AppTag(tx(u"Offline", u"离线"), AppTone::danger);
    tag->setObjectName(QStringLiteral("beacon.detail.state"));
    return tag;
}

QString BeaconDetail::factsText(const BeaconProbe& probe)
{
    // Missing facts are left out instead of shown as a dash, so no separator stands beside a gap.
    QStringList facts;
    if (const QString line = beaconSystemLine(probe.system); !line.isEmpty())
        facts << line;
    if (probe.system) {
        const BeaconSystem& s = *probe.system;
        if (s.cpuCores)
            facts << QString::number(*s.cpuCores)
                    + txPlural(*s.cpuCores, u" core", u" cores", u" 核");
        if (s.memoryTotal)
            facts << formatBytes(*s.memoryTotal);
        if (s.virtualization && !s.virtualization->isEmpty())
            facts << *s.virtualization;
    }
    return facts.join(QStringLiteral(" · "));
}

void BeaconDetail::rebuild(std::vector<BeaconChartCardText> charts)
{
    const std::optional<BeaconProbe>& probe = m_inputs.probe;
    int top = 0;
    // The scroll position is kept only for the agent already shown; another agent, or the same one
    // after the spinner cleared m_shownId, starts at the top.
    const bool same = probe && m_scroll && m_shownId == probe->id;
    if (same)
        top = m_scroll->verticalScrollBar()->value();
    // The control that has the focus (the range selector, the menu) keeps it across a rebuild.
    QString focused;
    // Remembered by object name, since the widget itself is about to go. A focused widget without
    // a name is not found again.
    if (QWidget* f = QApplication::focusWidget(); f && m_body && m_body->isAncestorOf(f))
        focused = f->objectName();
    // Taken before the texts are moved into buildContent(), which would leave nothing to read.
    m_shape = shapeOf(charts);
    // buildContent() appends to this list, so the old cards must be out of it first.
    m_chartCards.clear();
    QWidget* next = nullptr;
    if (!probe) {
        next = beaconCentredSpinner(QStringLiteral("beacon.detail.loading"));
        // No layout has this number, and the empty shape set above likewise matches no agent, so
        // the next agent is built in full.
        m_layoutClass = -1;
        m_shownId.clear();
    } else {
        next = new QWidget;
        next->setObjectName(QStringLiteral("beacon.detail.") + probe->id);
        auto* col = new QVBoxLayout(next);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(buildHeader(*probe));
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("beacon.detail.scroll"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        makeTransparent(scroll);
        scroll->setWidget(buildContent(*probe, std::move(charts)));
        col->addWidget(scroll, 1);
        m_scroll = scroll;
        m_shownId = probe->id;
    }
    if (m_body) {
        // Later: the range selector or a menu inside the old view may still be delivering input.
        m_body->hide();
        // Leaving the parent also takes the old body out of the layout, so it holds no space
        // beside the new one until it is deleted.
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = next;
    layout()->addWidget(next);
    if (same && m_scroll) {
        // The new content has its height once laid out.
        m_scroll->widget()->adjustSize();
        // The bar limits the value to its range: a position beyond the end of a shorter page lands
        // at its bottom.
        m_scroll->verticalScrollBar()->setValue(top);
    }
    if (!focused.isEmpty()) {
        if (QWidget* again = next->findChild<QWidget*>(focused))
            again->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* BeaconDetail::buildHeader(const BeaconProbe& probe)
{
    auto* bar = new HeaderBar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 12, 0);
    row->setSpacing(10);
    auto* name = new BeaconText(probe.name, kitMediumTitleFont(), InkRole::text);
    name->setObjectName(QStringLiteral("beacon.detail.name"));
    name->setMaximumWidth(320);
    // The name takes no more than its text needs, up to 320 pixels, and the facts line, with the
    // stretch, gets what is left.
    name->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(name);
    m_name = name;
    m_tag = stateTag(probe);
    m_tagState = stateOf(probe);
    row->addWidget(m_tag);
    auto* factsLine = new BeaconText(factsText(probe), monoFont(12), InkRole::textSecondary);
    factsLine->setObjectName(QStringLiteral("beacon.detail.facts"));
    row->addWidget(factsLine, 1);
    m_facts = factsLine;
    // Cleared first, because the callback may be absent or return null, and the pointer would
    // otherwise still name the old header's menu.
    m_menu = nullptr;
    if (m_actions.menu) {
        if (QWidget* menu = m_actions.menu(probe)) {
            row->addWidget(menu);
            m_menu = menu;
        }
    }
    return bar;
}

QWidget* BeaconDetail::buildContent(
    const BeaconProbe& probe, std::vector<BeaconChartCardText> charts)
{
    const int inner = contentWidth();
    const std::shared_ptr<const BeaconMetrics>& metrics = m_inputs.metrics;
    auto* column = new QWidget;
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 14, 20, 20);
    col->setSpacing(12);

    // Status line and range selector; the selector wraps below when narrow.
    const std::optional<BeaconSnapshot>& snap = probe.snapshot;
    auto* status = new BeaconText(statusText(probe), kitSmallBodyFont(), InkRole::textSecondary);
    status->setObjectName(QStringLiteral("beacon.detail.status"));
    // Its parts go onto further lines rather than being cut in a narrow page.
    status->setBreakAt(QStringLiteral(" · "));
    m_status = status;
    QList<AppSegmented::Segment> segments;
    for (BeaconRange r : kRanges)
        segments.append({QVariant(int(r)), rangeLabel(r)});
    auto* selector = new AppSegmented(QVariant(int(m_inputs.range)), segments);
    selector->setObjectName(QStringLiteral("beacon.range"));
    selector->setAccessibleName(tx(u"Range", u"时间范围"));
    // The choice is only passed on. m_inputs.range changes when the owner sends new inputs.
    connect(selector, &AppSegmented::changed, this, [this](const QVariant& v) {
        if (m_actions.setRange)
            m_actions.setRange(BeaconRange(v.toInt()));
    });
    m_selector = selector;
    // The row decides at the width it gets, whenever it gets one: the detail is often built
    // before its page has laid it out.
    auto* statusRow = new AdaptiveRow(
        [status, selector] {
            // Both hints are read at each call, so a status text that a refresh made longer counts
            // too. Hints of 300 and 200 need 516 pixels.
            return status->sizeHint().width() + 16 + selector->sizeHint().width();
        },
        16);
    statusRow->setObjectName(QStringLiteral("beacon.detail.statusRow"));
    statusRow->addPart(status, 1, Qt::AlignVCenter);
    statusRow->addPart(selector, 0, Qt::AlignVCenter);
    col->addWidget(statusRow);

    if (probe.system && probe.system->inContainer()) {
        auto* banner = new AppBanner(tx(u"The agent runs in a container, so some numbers may be "
                                        u"the host's.",
                                         u"探针跑在容器里:有些数字可能是整台宿主机的。"),
            AppTone::neutral, AppIcon {0xE0F9});
        banner->setObjectName(QStringLiteral("beacon.container"));
        col->addWidget(banner);
    }

    // Notes on the history.
    if (!metrics) {
        if (!m_inputs.metricsError) {
            auto* waiting = beaconCentredSpinner(QStringLiteral("beacon.metrics.loading"));
            waiting->setMinimumHeight(120);
            col->addWidget(waiting);
        } else {
            auto* retry = new AppButton(AppButton::Kind::text, tx(u"Retry", u"重试"));
            retry->setObjectName(QStringLiteral("beacon.metrics.retry"));
            connect(retry, &AppButton::clicked, this, [this] {
                if (m_actions.retry)
                    m_actions.retry();
            });
            auto* banner = new AppBanner(
                tx(u"Could not load agent data: ", u"探针数据加载失败:") + *m_inputs.metricsError,
                AppTone::danger, AppIcons::alert, retry);
            banner->setObjectName(QStringLiteral("beacon.metrics.error"));
            col->addWidget(banner);
        }
    } else {
        // The two notes are independent and may both appear; shapeOf() holds one flag for each.
        if (metrics->points.empty()) {
            auto* note = new BeaconText(tx(u"No data for this period.", u"这段时间没有数据。"),
                kitSmallBodyFont(), InkRole::textMuted);
            note->setObjectName(QStringLiteral("beacon.note.empty"));
            col->addWidget(note);
        }
        if (metrics->hourly) {
            auto* note = new BeaconText(tx(u"Each point is one hour · The highest sample in "
                                           u"each interval",
                                            u"每个点代表一小时 · 每段时间里最高的一次采样"),
                kitSmallBodyFont(), InkRole::textMuted);
            note->setObjectName(QStringLiteral("beacon.note.hourly"));
            col->addWidget(note);
        }
    }

    // The cards.
    std::vector<QWidget*> cards;
    // The texts are used up here, one card each, and m_chartCards keeps their order for later
    // updates.
    for (BeaconChartCardText& chart : charts) {
        cards.push_back(beaconChartCard(std::move(chart)));
        m_chartCards.emplace_back(cards.back());
    }
    // Asked for before the system and disks cards join the list: the count is of chart cards
    // alone, as in shapeOf() and resizeEvent().
    const BeaconDetailLayout layout = beaconDetailLayout(inner, int(cards.size()));
    m_layoutClass = int(layout.wide) * 2 + layout.diskColumns;
    cards.push_back(beaconSystemCard(probe));
    m_systemCard = cards.back();
    cards.push_back(
        beaconDisksCard(snap ? snap->disks : std::vector<BeaconDisk> {}, layout.diskColumns));
    m_disksCard = cards.back();
    auto* gridBox = new QWidget;
    gridBox->setObjectName(QStringLiteral("beacon.grid"));
    auto* grid = new QGridLayout(gridBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    const int perLine = layout.wide ? 2 : 1;
    for (int c = 0; c < perLine; ++c)
        grid->setColumnStretch(c, 1);
    const int n = int(cards.size());
    for (int i = 0; i < n; ++i) {
        // The last card takes the whole line when it would stand alone: five charts make seven
        // cards, so the seventh spans both columns; six make eight and fill every line.
        const bool alone = perLine == 2 && i == n - 1 && n % 2 == 1;
        grid->addWidget(cards[i], i / perLine, i % perLine, 1, alone ? 2 : 1);
    }
    col->addWidget(gridBox);
    // Takes up the spare height of a tall window, so the cards are not stretched apart.
    col->addStretch(1);
    return column;
}

} // namespace tarnwick
