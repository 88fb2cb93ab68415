/*
 * Logs left presses in the title strip with what lay under them at the time, so that a later
 * double click is judged both by the controls there now and by those pressed just before.
 */
#include "shell/title_bar_zoom_state.h"

#include <QLineF>

namespace tarnwick {

TitleBarZoomState::TitleBarZoomState(Clock clock, HitTest interactiveAt)
    : m_clock(std::move(clock))
    , m_interactiveAt(std::move(interactiveAt))
{
}

void TitleBarZoomState::onPointerDown(QPointF position, Qt::MouseButtons buttons)
{
    if (!m_enabled || buttons != Qt::LeftButton || position.y() > kStripHeight)
        return;
    m_log.push_back({m_clock(), m_interactiveAt(position), position});
    while (static_cast<int>(m_log.size()) > kLogSize)
        m_log.pop_front();
}

bool TitleBarZoomState::isEmptyDoubleClick(QPointF point) const
{
    if (!m_enabled || point.y() > kStripHeight || m_interactiveAt(point))
        return false;
    const qint64 now = m_clock();
    for (const Press& press : m_log) {
        // Catches a control that has gone since it was pressed: the point is clear now, yet the
        // press counts.
        if (press.interactive && now - press.at <= kRecentPress
            && QLineF(press.position, point).length() <= kNearPress)
            return false;
    }
    return true;
}

} // namespace tarnwick
