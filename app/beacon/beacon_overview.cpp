/*
 * Turns the list of agents into the page's text, banners and hand-painted table. Each call of
 * setInputs picks one of four shapes from the list and the error, showShape builds that view when
 * needed, and fillList pushes the summary, banners and rows into it. BeaconTable keeps one
 * BeaconTableRow per agent id; the row turns its probe into cell texts and meters in setProbe, and
 * paintEvent draws from what is stored. Clicks travel back through the onOpen callbacks to the
 * Actions given at construction. placeHeader must run after texts and rows are set, since it
 * measures them.
 */
#include "beacon/beacon_overview.h"

#include "beacon/beacon_format.h"
#include "beacon/beacon_parts.h"
#include "beacon/beacon_view_parts.h"
#include "beacon/beacon_status.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "monitor/metric_format.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"
#include "widgets/retire_later.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Stands for an empty cell. paintEvent compares cell texts with it to choose the muted colour, so
// a cell without a value must hold exactly this string.
const QString kDash = QStringLiteral("—");
constexpr AppIcon kAlertsIcon {0xE059}; // The bell, as on the agents sidebar.

QString loadFailedText(const QString& error)
{
    return tx(u"Could not load agent data: ", u"探针数据加载失败:") + error;
}

QString join(const QStringList& parts)
{
    return parts.join(QStringLiteral(" · "));
}

// The status tag's pill: 8 px of padding on each side, so a text 40 px wide gives a tag 56 px
// wide.
constexpr int kTagHeight = 20;
constexpr int kTagPadding = 8;

} // namespace

// Absent and empty fields are skipped alike, so no separator is left dangling. With nothing to
// show the result is empty, and the row then keeps its dash.
QString beaconSystemLine(const std::optional<BeaconSystem>& system)
{
    if (!system)
        return {};
    QStringList parts;
    if (system->osName && !system->osName->isEmpty())
        parts << *system->osName;
    if (system->arch && !system->arch->isEmpty())
        parts << *system->arch;
    return join(parts);
}

// Sorts each agent into one of three groups: online, offline (not online, but with a last-seen
// time) and neither.
QString beaconSummaryLine(const BeaconList& list)
{
    const qint64 count = qint64(list.probes.size());
    qint64 online = 0, offline = 0, alerts = 0;
    for (const BeaconProbe& p : list.probes) {
        if (p.online)
            ++online;
        else if (p.lastSeenAt)
            ++offline;
        // Alerts are counted for offline agents too.
        alerts += qint64(p.alerts.size());
    }
    QStringList parts;
    parts << QString::number(count) + txPlural(count, u" agent", u" agents", u" 台");
    if (online == count) {
        parts << tx(u"all online", u"全部在线");
    } else {
        if (online > 0)
            parts << QString::number(online) + tx(u" online", u" 台在线");
        if (offline > 0)
            parts << QString::number(offline) + tx(u" offline", u" 台离线");
        // What is left over has no last-seen time: of 5 agents with 2 online and 1 offline, 2
        // remain here.
        if (const qint64 rest = count - online - offline; rest > 0)
            parts << QString::number(rest) + tx(u" not reported yet", u" 台还没上报");
    }
    if (alerts > 0)
        parts << QString::number(alerts)
                + txPlural(alerts, u" alert firing", u" alerts firing", u" 条告警正在触发");
    return join(parts);
}

QString beaconOfflineText(const BeaconProbe& probe, const QDateTime& now)
{
    // Without a last-seen time the count is 0; beaconOfflineBanners lets no such agent through.
    const qint64 minutes = probe.lastSeenAt ? beaconMinutesSince(*probe.lastSeenAt, now) : 0;
    return probe.name + tx(u" has not reported for ", u" 已经 ") + QString::number(minutes)
        + txPlural(minutes, u" minute.", u" minutes.", u" 分钟没有上报。");
}

// The pointers lead into list.probes, so they hold only while that list lives unchanged. An agent
// without a last-seen time gets no banner, as there is no moment to count its silence from.
std::vector<const BeaconProbe*> beaconOfflineBanners(const BeaconList& list)
{
    std::vector<const BeaconProbe*> out;
    for (const BeaconProbe& p : list.probes) {
        if (!p.online && p.lastSeenAt && out.size() < 3)
            out.push_back(&p);
    }
    return out;
}

// The default branch serves column 8. A new column needs a case here, a width in kWidths and a
// cell in the row.
QString BeaconTableColumns::header(int column)
{
    switch (column) {
    case 0:
        return tx(u"Name", u"名称");
    case 1:
        return tx(u"System", u"系统");
    case 2:
        return QStringLiteral("CPU");
    case 3:
        return tx(u"Memory", u"内存");
    case 4:
        return tx(u"Disk (fullest mount)", u"磁盘(最满的分区)");
    case 5:
        return tx(u"Network down / up", u"网络 下行 / 上行");
    case 6:
        return tx(u"This month down / up", u"本月流量 下行 / 上行");
    case 7:
        return tx(u"Uptime", u"已运行");
    default:
        return tx(u"Last report", u"最后上报");
    }
}

// Adds the leading gap, then the width and gap of each column before this one: column 2 starts at
// 12 + 200 + 12 + 190 + 12 = 426. Column 8 runs from 1250 to 1346, and a last gap gives 1358.
// kWidth states that sum as a literal, so a changed width has to be carried over there by hand.
int BeaconTableColumns::left(int column)
{
    int x = kGap;
    for (int i = 0; i < column; ++i)
        x += kWidths[i] + kGap;
    return x;
}

// --- Row ---------------------------------------------------------------------------------------

BeaconTableRow::BeaconTableRow(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(BeaconTableColumns::kWidth, BeaconTableColumns::kRowHeight);
    setCursor(Qt::PointingHandCursor);
    // Both Tab and a click can give the row the focus, which the key handling and the highlight
    // rely on.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

// Works out the texts and meters once per refresh, so that painting, cellTexts and accessibleLabel
// read the same strings. Meters and cells are cleared first: rows are reused, and a value missing
// from this report must not leave the previous one standing.
void BeaconTableRow::setProbe(const BeaconProbe& probe, qint64 nowMs)
{
    m_probe = probe;
    const std::optional<BeaconSnapshot>& s = probe.snapshot;
    // CPU, memory, disk, network and uptime are shown only while the agent is online, so an
    // offline one has dashes there instead of stale figures. The other cells do not depend on
    // this.
    const bool live = probe.online && s.has_value();
    for (auto& m : m_meters)
        m.reset();
    for (auto& c : m_cells)
        c = kDash;
    m_cells[0] = probe.name;
    // The name is cut to make room for the tag: the whole of it tells agents apart whose names
    // begin alike.
    setToolTip(probe.name);
    m_tag = beaconStatusLabel(probe);
    const QString system = beaconSystemLine(probe.system);
    if (!system.isEmpty())
        m_cells[1] = system;
    if (live && s->cpuUsage) {
        m_meters[0] = Meter {*s->cpuUsage, {}};
        m_cells[2] = formatPercent(*s->cpuUsage);
    }
    // A total of zero is treated like a missing one, which keeps the division defined. 6 GiB used
    // of 8 GiB gives 75.
    if (live && s->memoryTotal && *s->memoryTotal != 0 && s->memoryUsed) {
        const double share = double(*s->memoryUsed) / double(*s->memoryTotal) * 100;
        m_meters[1] = Meter {share, {}};
        m_cells[3] = formatPercent(share);
    }
    if (live && !s->disks.empty()) {
        // The result is tested as well: without a disk the cell keeps its dash.
        if (const auto disk = s->fullestDisk()) {
            const double share = disk->usedShare();
            m_meters[2] = Meter {share, disk->mount};
            m_cells[4] = formatPercent(share) + u' ' + disk->mount;
        }
    }
    // The download rate decides whether the cell is filled; a missing upload rate then counts as
    // 0.
    if (live && s->netRxBps)
        m_cells[5] = formatRate(std::round(*s->netRxBps)) + QStringLiteral(" / ")
            + formatRate(std::round(s->netTxBps.value_or(0)));
    m_cells[6] = formatBytes(probe.rxBytes) + QStringLiteral(" / ") + formatBytes(probe.txBytes);
    if (live && s->uptime)
        m_cells[7] = formatUptime(*s->uptime);
    // A missing time and an invalid one are both passed on as no time, so no milliseconds are
    // taken from an invalid QDateTime.
    m_cells[8] = beaconAgoMs(probe.lastSeenAt && probe.lastSeenAt->isValid()
            ? std::optional(probe.lastSeenAt->toMSecsSinceEpoch())
            : std::nullopt,
        nowMs);
    update();
}

QStringList BeaconTableRow::cellTexts() const
{
    QStringList out;
    for (const QString& c : m_cells)
        out << c;
    return out;
}

// Valid for columns 2 to 4 only, since column - 2 indexes the three meters. Exactly 90 already
// warns, and a cell without a meter does not. paintMeter repeats the limit, so the two have to be
// changed together.
bool BeaconTableRow::meterWarns(int column) const
{
    const auto& m = m_meters[column - 2];
    return m && m->percent >= 90;
}

// The cells are painted and are not widgets, so this text is what carries them to a screen reader:
// the name, the tag if there is one, then heading and text of columns 1 to 8.
QString BeaconTableRow::accessibleLabel() const
{
    QStringList parts {m_probe.name};
    if (m_tag)
        parts << *m_tag;
    for (int c = 1; c < 9; ++c)
        parts << BeaconTableColumns::header(c) + u' ' + m_cells[c];
    return parts.join(QStringLiteral(", "));
}

// Ends in the same callback as a click or Enter; without a handler the press does nothing.
void BeaconTableRow::accessiblePress()
{
    if (onOpen)
        onOpen(m_probe.id);
}

// Draws a line of text above a bar, both placed from the cell's middle. In a row 46 high the
// centre is y 22, so the text takes 10 to 26 and the bar 29 to 33.
void BeaconTableRow::paintMeter(QPainter& p, const QRect& cell, const Meter& meter) const
{
    const AppPalette& pal = kitPalette();
    const bool warn = meter.percent >= 90;
    const TextStyle mono = pal.mono();
    QFont font = mono.font;
    font.setPixelSize(12);
    p.setFont(font);
    const QFontMetrics fm(font);
    const QString value = formatPercent(meter.percent);
    const QRect textLine(cell.left(), cell.center().y() - 12, cell.width(), 16);
    p.setPen(warn ? pal.warningText() : mono.color);
    // The figure gets its width first and the label only what is left after a gap of 6, so in a
    // narrow cell it is the label that is cut.
    const int valueWidth = std::min(cell.width(), fm.horizontalAdvance(value));
    paintElidedText(p, QRectF(textLine.left(), textLine.top(), valueWidth, 16), value,
        Qt::AlignLeft | Qt::AlignVCenter);
    if (!meter.label.isEmpty()) {
        p.setFont(kitSmallBodyFont());
        p.setPen(pal.textMuted());
        paintElidedText(p,
            QRectF(textLine.left() + valueWidth + 6, textLine.top(),
                std::max(0, cell.width() - valueWidth - 6), 16),
            meter.label, Qt::AlignLeft | Qt::AlignVCenter);
    }
    const QRectF bar(cell.left(), cell.center().y() + 7, cell.width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(pal.field());
    p.drawRoundedRect(bar, 2, 2);
    // Only the bar is clamped; the text is formatted from the unclamped value. 45 in a cell 96
    // wide fills 43.2, and anything from 100 up fills the whole bar.
    const double fill = std::clamp(meter.percent / 100, 0.0, 1.0);
    if (fill > 0) {
        p.setBrush(warn ? pal.warning() : pal.accent());
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fill, bar.height()), 2, 2);
    }
}

void BeaconTableRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& pal = kitPalette();
    // Hover, press and keyboard focus share one highlight. It stops one pixel short of the bottom,
    // where the separator line goes.
    if (m_pressed || m_hovered || hasFocus())
        p.fillRect(rect().adjusted(0, 0, 0, -1), pal.hover());
    p.fillRect(QRect(0, height() - 1, width(), 1), pal.border());
    auto cellRect = [&](int c) {
        return QRect(BeaconTableColumns::left(c), 0, BeaconTableColumns::kWidths[c], height());
    };
    const QFont body = kitSmallBodyFont();
    QFont mono = pal.mono().font;
    mono.setPixelSize(12);

    // Name: dot, name, status tag.
    {
        const QRect cell = cellRect(0);
        paintBeaconStatusDot(p, QPointF(cell.left() + 4.5, cell.center().y() + 0.5), m_probe);
        int tagWidth = 0;
        QFont tagFont = kitFont(12);
        if (m_tag)
            tagWidth = QFontMetrics(tagFont).horizontalAdvance(*m_tag) + 2 * kTagPadding;
        const int nameLeft = cell.left() + 16;
        // The tag is measured before the name and keeps its whole width; the name gets the rest.
        // The cell's right edge is x 211 and the name starts at 28: a tag 56 wide leaves 211 - 28
        // - 62 = 121, and a name that fills this puts the pill at 155 to 211.
        const int room = cell.right() - nameLeft - (tagWidth ? tagWidth + 6 : 0);
        p.setFont(kitFont(13, 500));
        // A short name takes only its own width, so the tag follows right after it. A very wide
        // tag can make the room negative, hence the clamping to 0 where the width is used.
        const int nameWidth
            = std::min(room, QFontMetrics(p.font()).horizontalAdvance(m_probe.name) + 1);
        p.setPen(pal.text());
        paintElidedText(p, QRectF(nameLeft, 0, std::max(0, nameWidth), height()), m_probe.name,
            Qt::AlignLeft | Qt::AlignVCenter);
        if (m_tag) {
            const AppTone tone = beaconStatusTone(m_probe);
            const QRectF pill(nameLeft + std::max(0, nameWidth) + 6, (height() - kTagHeight) / 2.0,
                tagWidth, kTagHeight);
            QPainterPath path;
            path.addRoundedRect(pill, kTagHeight / 2.0, kTagHeight / 2.0);
            p.fillPath(path, AppToneColors::surface(tone, pal));
            p.setFont(tagFont);
            p.setPen(AppToneColors::ink(tone, pal));
            p.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, *m_tag);
        }
    }
    auto plain = [&](int c, const QFont& font, QColor color) {
        // A dash looks the same in every column, whatever font and colour the caller asks for.
        const bool empty = m_cells[c] == kDash;
        p.setFont(empty ? body : font);
        p.setPen(empty ? pal.textMuted() : color);
        paintElidedText(p, cellRect(c), m_cells[c], Qt::AlignLeft | Qt::AlignVCenter);
    };
    plain(1, body, pal.textSecondary());
    // setProbe sets a meter and its text together, so a cell without a meter holds the dash. The
    // meter's text is formatted anew while painting and not read from m_cells.
    for (int c = 2; c <= 4; ++c) {
        if (m_meters[c - 2])
            paintMeter(p, cellRect(c), *m_meters[c - 2]);
        else
            plain(c, body, pal.text());
    }
    plain(5, mono, pal.text());
    plain(6, mono, pal.text());
    plain(7, mono, pal.text());
    plain(8, body, lastReportDanger() ? pal.dangerText() : pal.textSecondary());
}

void BeaconTableRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void BeaconTableRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    // With the press forgotten, a later release finds nothing to complete.
    m_pressed = false;
    update();
}

void BeaconTableRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

// A click counts only when the left button went down on this row and comes up inside it, so the
// old state is read before it is cleared. onOpen comes last, because its handler may replace the
// view this row belongs to.
void BeaconTableRow::mouseReleaseEvent(QMouseEvent* event)
{
    const bool was = m_pressed;
    m_pressed = false;
    update();
    if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && onOpen)
        onOpen(m_probe.id);
}

void BeaconTableRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || event->key() == Qt::Key_Space) {
        if (onOpen)
            onOpen(m_probe.id);
        // These keys are used up even without a handler. Others go to the base class, which
        // ignores them so that a parent can handle them.
        return;
    }
    QWidget::keyPressEvent(event);
}

// paintEvent reads hasFocus for the highlight, so gaining or losing the focus needs a repaint.
void BeaconTableRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void BeaconTableRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

// --- Table -------------------------------------------------------------------------------------

BeaconTable::BeaconTable(QWidget* parent)
    : QWidget(parent)
{
    // Room for the header only; setProbes sets the height again once there are rows.
    setFixedSize(BeaconTableColumns::kWidth, BeaconTableColumns::kHeaderHeight);
}

// Moves each row that stays from m_rows into a new map and creates the missing ones, so that what
// is left in m_rows belongs to agents that are gone. Reused rows keep their focus and hover state.
// With rows A and B and probes B and C, B moves to the top, C is created below it and A is
// deleted.
void BeaconTable::setProbes(const std::vector<BeaconProbe>& probes, const QDateTime& now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    std::map<QString, BeaconTableRow*> kept;
    QList<BeaconTableRow*> order;
    int y = BeaconTableColumns::kHeaderHeight;
    for (const BeaconProbe& probe : probes) {
        if (kept.count(probe.id))
            continue; // The same id twice: the first one is shown.
        BeaconTableRow* row = nullptr;
        if (auto it = m_rows.find(probe.id); it != m_rows.end()) {
            row = it->second;
            m_rows.erase(it);
        } else {
            row = new BeaconTableRow(this);
            row->setObjectName(QStringLiteral("beacon.row.") + probe.id);
            // Looks up the table's own onOpen at the time of the click, so that one may be set or
            // changed after the rows exist.
            row->onOpen = [this](const QString& id) {
                if (onOpen)
                    onOpen(id);
            };
            // A child added to a parent that is already visible stays hidden until it is shown.
            row->show();
        }
        row->setProbe(probe, nowMs);
        row->move(0, y);
        y += BeaconTableColumns::kRowHeight;
        kept[probe.id] = row;
        order << row;
    }
    for (auto& [id, row] : m_rows)
        delete row;
    m_rows = std::move(kept);
    // Tab follows the rows' order on screen (set again only when the order changed).
    if (order != m_order) {
        for (int i = 1; i < order.size(); ++i)
            setTabOrder(order[i - 1], order[i]);
    }
    // rows() and sizeHint() read this list; the old one could still name rows deleted above.
    m_order = order;
    // Header plus rows: three agents give 34 + 3 * 46 = 172. placeHeader reads this height to size
    // the scroll area around the table.
    setFixedHeight(y);
}

// Null for an id that has no row.
BeaconTableRow* BeaconTable::row(const QString& id) const
{
    const auto it = m_rows.find(id);
    return it == m_rows.end() ? nullptr : it->second;
}

// Counts the rows and not the probes given, so a repeated id takes no room.
QSize BeaconTable::sizeHint() const
{
    return {BeaconTableColumns::kWidth,
        BeaconTableColumns::kHeaderHeight + int(m_order.size()) * BeaconTableColumns::kRowHeight};
}

QString BeaconTable::accessibleLabel() const
{
    return tx(u"Agents", u"探针");
}

// Takes positions and widths from the same tables as the rows, which keeps headings and cells in
// line. Below the header the rows are child widgets that paint themselves.
void BeaconTable::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppPalette& pal = kitPalette();
    p.setFont(kitSmallBodyFont());
    p.setPen(pal.textMuted());
    for (int c = 0; c < 9; ++c)
        paintElidedText(p,
            QRectF(BeaconTableColumns::left(c), 0, BeaconTableColumns::kWidths[c],
                BeaconTableColumns::kHeaderHeight),
            BeaconTableColumns::header(c), Qt::AlignLeft | Qt::AlignVCenter);
    p.fillRect(QRect(0, BeaconTableColumns::kHeaderHeight - 1, width(), 1), pal.border());
}

// --- Overview ----------------------------------------------------------------------------------

BeaconOverview::BeaconOverview(Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    // Holds one view at a time, swapped by showShape; it stays empty until the first setInputs.
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
}

// The list wins over the error: with both, the figures stay on screen and fillList adds a warning
// banner above them. An error alone gives the failed view, neither gives the loading view, and a
// list without agents gives the empty one.
void BeaconOverview::setInputs(BeaconOverviewInputs inputs)
{
    m_inputs = std::move(inputs);
    if (!m_inputs.now.isValid())
        m_inputs.now = QDateTime::currentDateTime();
    Shape shape = Shape::list;
    if (!m_inputs.list)
        shape = m_inputs.error ? Shape::failed : Shape::loading;
    else if (m_inputs.list->probes.empty())
        shape = Shape::empty;
    // m_shape starts unset, so the first call always builds a view. The failed view is rebuilt
    // each time because its banner takes the error text when it is made. The others survive a
    // refresh, and with them the scroll position and the rows.
    if (shape != m_shape || shape == Shape::failed)
        showShape(shape);
    if (shape == Shape::list)
        fillList();
}

void BeaconOverview::showShape(Shape shape)
{
    m_shape = shape;
    if (m_body) {
        // Later: a button inside the old view may still be delivering its click.
        m_body->hide();
        // Without a parent the old view also leaves the layout, so the new one has the room to
        // itself before the deletion happens.
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // These point into the view just let go. A null m_head makes placeHeader do nothing in the
    // other shapes, and the cleared key makes fillList fill the next, empty banner layout even
    // when the texts are the same as before.
    m_head = m_titleBlock = m_buttons = m_summary = nullptr;
    m_banners = nullptr;
    m_bannerKey.clear();
    m_sideways = nullptr;
    m_table = nullptr;
    QWidget* next = nullptr;
    switch (shape) {
    case Shape::loading:
        next = beaconCentredSpinner(QStringLiteral("beacon.loading"));
        break;
    case Shape::failed: {
        auto* retry = new AppButton(AppButton::Kind::text, tx(u"Retry", u"重试"));
        retry->setObjectName(QStringLiteral("beacon.retry"));
        connect(retry, &AppButton::clicked, this, [this] {
            if (m_actions.retry)
                m_actions.retry();
        });
        auto* banner = new AppBanner(loadFailedText(m_inputs.error.value_or(QString())),
            AppTone::danger, AppIcons::alert, retry);
        banner->setObjectName(QStringLiteral("beacon.error"));
        banner->setMaximumWidth(560);
        next = new QWidget;
        auto* grid = new QGridLayout(next);
        grid->setContentsMargins(20, 20, 20, 20);
        grid->addWidget(banner, 0, 0, Qt::AlignCenter);
        break;
    }
    case Shape::empty: {
        auto* add
            = new AppButton(AppButton::Kind::filled, AppIcons::add, tx(u"Add agent", u"添加探针"));
        add->setObjectName(QStringLiteral("beacon.empty.add"));
        connect(add, &AppButton::clicked, this, [this] {
            if (m_actions.add)
                m_actions.add();
        });
        next = new EmptyState(AppIcons::beacon, tx(u"No agents yet", u"还没有探针"),
            tx(u"Install an agent on a Linux server and it regularly reports CPU, memory, disk "
               u"and network. It keeps recording while Tarnwick is closed and emails you when "
               u"something goes wrong.",
                u"在 Linux 服务器上安装探针,它会定时上报 CPU、内存、磁盘和网络。Tarnwick "
                u"没打开时也一直在记录,出问题时发邮件通知你。")
                + u'\n'
                + tx(u"Agents only read system metrics. They cannot run commands and do not "
                     u"listen on any port.",
                    u"探针只读取系统指标,不能执行命令,也不监听任何端口。"),
            add);
        next->setObjectName(QStringLiteral("beacon.empty"));
        break;
    }
    case Shape::list:
        buildList();
        // buildList sets m_body and adds it to the layout itself, so the common ending is skipped.
        return;
    }
    m_body = next;
    layout()->addWidget(next);
}

// Builds the list view without its data, which fillList adds right after. The outer area scrolls
// up and down only, and the table sits in an area of its own that scrolls sideways, so the title
// and the banners stay in place when the table is moved.
void BeaconOverview::buildList()
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("beacon.overview"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(scroll);
    auto* column = new QWidget;
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 16, 20, 20);
    col->setSpacing(12);

    m_head = new QWidget;
    // The head has no layout: placeHeader sets the geometry of its two children, and the filter
    // calls it again when the head is resized.
    m_head->installEventFilter(this);
    m_titleBlock = new QWidget(m_head);
    auto* tb = new QVBoxLayout(m_titleBlock);
    tb->setContentsMargins(0, 0, 0, 0);
    tb->setSpacing(2);
    tb->addWidget(kitLabel(tx(u"Agents", u"探针"), kitFont(20, 600), InkRole::text));
    m_summary = kitLabel(QString(), kitSmallBodyFont(), InkRole::textSecondary);
    m_summary->setObjectName(QStringLiteral("beacon.summary"));
    // The counts take a second line in a narrow page rather than being cut.
    static_cast<QLabel*>(m_summary)->setWordWrap(true);
    tb->addWidget(m_summary);
    m_buttons = new QWidget(m_head);
    auto* bl = new QHBoxLayout(m_buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    auto* alerts = new AppButton(AppButton::Kind::outlined, kAlertsIcon, tx(u"Alerts", u"告警"));
    alerts->setObjectName(QStringLiteral("beacon.overview.alerts"));
    connect(alerts, &AppButton::clicked, this, [this] {
        if (m_actions.alerts)
            m_actions.alerts();
    });
    auto* add
        = new AppButton(AppButton::Kind::filled, AppIcons::add, tx(u"Add agent", u"添加探针"));
    add->setObjectName(QStringLiteral("beacon.overview.add"));
    connect(add, &AppButton::clicked, this, [this] {
        if (m_actions.add)
            m_actions.add();
    });
    bl->addWidget(alerts);
    bl->addWidget(add);
    col->addWidget(m_head);

    m_banners = new QVBoxLayout;
    m_banners->setSpacing(8);
    col->addLayout(m_banners);

    m_sideways = new QScrollArea;
    m_sideways->setObjectName(QStringLiteral("beacon.table"));
    m_sideways->setFrameShape(QFrame::NoFrame);
    m_sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sideways->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    makeTransparent(m_sideways);
    m_table = new BeaconTable;
    m_table->onOpen = [this](const QString& id) {
        if (m_actions.open)
            m_actions.open(id);
    };
    // The area does not resize its widget, so the table keeps the fixed size it gives itself.
    m_sideways->setWidget(m_table);
    col->addWidget(m_sideways);
    // Takes the spare height, which keeps a short list at the top of the page.
    col->addStretch(1);
    scroll->setWidget(column);
    m_body = scroll;
    layout()->addWidget(scroll);
}

void BeaconOverview::fillList()
{
    const BeaconList& list = *m_inputs.list;
    static_cast<QLabel*>(m_summary)->setText(beaconSummaryLine(list));

    // Banners: rebuilt only when what they say changes.
    QStringList texts;
    if (m_inputs.error)
        texts << u'!' + loadFailedText(*m_inputs.error);
    const auto offline = beaconOfflineBanners(list);
    for (const BeaconProbe* p : offline)
        texts << p->id + u'\n' + beaconOfflineText(*p, m_inputs.now);
    // The key covers the error, marked with "!", and the id and text of each offline agent. The
    // minutes are part of that text, so going from 4 to 5 minutes rebuilds the banners, while a
    // refresh within the same minute leaves their buttons alone.
    const QString key = texts.join(QChar(0));
    if (key != m_bannerKey) {
        m_bannerKey = key;
        clearLayoutLater(m_banners);
        if (m_inputs.error) {
            auto* warn
                = new AppBanner(loadFailedText(*m_inputs.error), AppTone::warning, AppIcons::alert);
            warn->setObjectName(QStringLiteral("beacon.warning"));
            m_banners->addWidget(warn);
        }
        for (const BeaconProbe* p : offline) {
            auto* open = new AppButton(AppButton::Kind::text, tx(u"Open", u"打开"));
            // A copy, because p leads into the list of this refresh, which may be gone when the
            // button is clicked.
            const QString id = p->id;
            open->setObjectName(QStringLiteral("beacon.offline.") + id + QStringLiteral(".open"));
            connect(open, &AppButton::clicked, this, [this, id] {
                if (m_actions.open)
                    m_actions.open(id);
            });
            auto* banner = new AppBanner(
                beaconOfflineText(*p, m_inputs.now), AppTone::danger, AppIcons::unreachable, open);
            banner->setObjectName(QStringLiteral("beacon.offline.") + id);
            m_banners->addWidget(banner);
        }
    }
    m_table->setProbes(list.probes, m_inputs.now);
    // Comes last: it reads the table's new height and the summary's new text.
    placeHeader();
}

void BeaconOverview::placeHeader()
{
    if (!m_head)
        return;
    // The head's own width once laid out: the page's scroll bar may take some of the page's.
    const int width = m_head->width() > 0 ? m_head->width() : std::max(0, this->width() - 40);
    const QSize title = m_titleBlock->sizeHint();
    const QSize buttons = m_buttons->sizeHint();
    // A title 300 wide and buttons 220 wide need 300 + 16 + 220 = 536; in anything narrower the
    // buttons go below the title.
    const bool beside = title.width() + 16 + buttons.width() <= width;
    // The summary wraps: the title block is as tall as its lines at the width it gets.
    const auto titleHeight = [this, title](int w) {
        // The result is -1 when the layout's height does not depend on its width; the preferred
        // height is used then.
        const int h = m_titleBlock->heightForWidth(w);
        return h > 0 ? h : title.height();
    };
    if (beside) {
        // At a width of 800 with buttons 220 wide the title gets 564. The head is as tall as the
        // taller of the two and both are centred in it: a title 48 high puts buttons 32 high at y
        // 8.
        const int titleWidth = width - buttons.width() - 16;
        const int th = titleHeight(titleWidth);
        const int h = std::max(th, buttons.height());
        m_titleBlock->setGeometry(0, (h - th) / 2, titleWidth, th);
        m_buttons->setGeometry(
            width - buttons.width(), (h - buttons.height()) / 2, buttons.width(), buttons.height());
        m_head->setFixedHeight(h);
    } else {
        const int th = titleHeight(width);
        m_titleBlock->setGeometry(0, 0, width, th);
        m_buttons->setGeometry(0, th + 10, buttons.width(), buttons.height());
        m_head->setFixedHeight(th + 10 + buttons.height());
    }
    // The table scrolls sideways when the page is narrower than it.
    const bool sideways = m_table->width() > width;
    // Vertical scrolling is off in this area, so its height must hold all rows and the sideways
    // bar too; otherwise the bar would take its room from the last row.
    const int bar = sideways ? m_sideways->horizontalScrollBar()->sizeHint().height() : 0;
    m_sideways->setFixedHeight(m_table->height() + bar);
}

void BeaconOverview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHeader();
}

// placeHeader sets the head's height, which can resize it and lead back here. The next pass finds
// the same width, works out the same height and ends the round. The event still reaches the head.
bool BeaconOverview::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_head && event->type() == QEvent::Resize)
        placeHeader();
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick
