/*
 * Turns a BeaconProbe into what the screens draw: a short label, a tone and a small dot. Label,
 * tone and dot each test lastSeenAt first and online second, so an agent that never reported is
 * not taken for an offline one. The widget keeps its own copy of the probe and paints it through
 * the free function, which other painting code can call as well.
 */
#include "beacon/beacon_status.h"

#include "l10n/localization.h"
#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

QString beaconKindLabel(const QString& kind)
{
    const std::optional<BeaconAlertKind> parsed = parseBeaconAlertKind(kind.toStdString());
    // A name the parser does not know comes back untranslated, so an unfamiliar kind still shows
    // some text.
    if (!parsed)
        return kind;
    switch (*parsed) {
    case BeaconAlertKind::offline:
        return tx(u"Offline", u"离线");
    case BeaconAlertKind::cpu:
        return tx(u"CPU usage", u"CPU 使用率");
    case BeaconAlertKind::memory:
        return tx(u"Memory usage", u"内存使用率");
    case BeaconAlertKind::disk:
        return tx(u"Disk space (any mount)", u"磁盘空间(任一挂载点)");
    case BeaconAlertKind::load:
        return tx(u"Load (1 minute)", u"负载(1 分钟)");
    case BeaconAlertKind::inode:
        return tx(u"Inodes (any mount)", u"inode(任一挂载点)");
    case BeaconAlertKind::reboot:
        return tx(u"Server restart", u"服务器重启");
    }
    // Reached only for an enum value that has no case above.
    return kind;
}

std::optional<QString> beaconStatusLabel(const BeaconProbe& probe)
{
    if (!probe.lastSeenAt)
        return tx(u"No report yet", u"还没上报");
    if (!probe.online)
        return tx(u"Offline", u"离线");
    if (probe.alerts.empty())
        return std::nullopt;
    return beaconKindLabel(probe.alerts.front().kind);
}

AppTone beaconStatusTone(const BeaconProbe& probe)
{
    if (!probe.lastSeenAt)
        return AppTone::neutral;
    if (!probe.online)
        return AppTone::danger;
    // Online agents get this tone with or without alerts; beaconStatusLabel gives no label for
    // those without.
    return AppTone::warning;
}

void paintBeaconStatusDot(QPainter& painter, QPointF center, const BeaconProbe& probe)
{
    const AppPalette& pal = kitPalette();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1.5 px pen straddles the outline, so 5.5 + 1.5 fills the 7 px the widget is fixed to.
    const QRectF circle(center.x() - 2.75, center.y() - 2.75, 5.5, 5.5);
    if (!probe.lastSeenAt) {
        painter.setPen(QPen(pal.textMuted(), 1.5));
        painter.setBrush(Qt::NoBrush);
    } else if (probe.online) {
        const QColor fill = probe.alerts.empty() ? pal.success() : pal.warning();
        painter.setPen(QPen(fill, 1.5));
        painter.setBrush(fill);
    } else {
        painter.setPen(QPen(pal.danger(), 1.5));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(circle);
    painter.restore();
}

BeaconStatusDot::BeaconStatusDot(const BeaconProbe& probe, QWidget* parent)
    : QWidget(parent)
    , m_probe(probe)
{
    setFixedSize(7, 7);
}

void BeaconStatusDot::setProbe(const BeaconProbe& probe)
{
    m_probe = probe;
    update();
}

void BeaconStatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBeaconStatusDot(painter, QRectF(rect()).center(), m_probe);
}

} // namespace tarnwick
