// The host-monitor view of one server's workspace: specifications, status line with the chart
// window selector, alert banners, four metric cards with charts, file systems and processes.
// Reads the session and rebuilds whenever it changes; starts its sampling when first built.
#pragma once

#include "monitor/monitor_session.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace tarnwick {

class MonitorPane final : public QWidget {
    Q_OBJECT

public:
    explicit MonitorPane(MonitorSession* session, QWidget* parent = nullptr);

    [[nodiscard]] MonitorRange range() const { return m_range; }
    void setRange(MonitorRange range);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    // The column of specs, cards, disks and processes that the content scroll area shows.
    [[nodiscard]] QWidget* buildContent(int width);
    [[nodiscard]] int layoutClass(int width) const;

    QPointer<MonitorSession> m_session; // Not owned.
    MonitorRange m_range = MonitorRange::fiveMinutes;
    QWidget* m_body = nullptr; // Child.
    int m_layoutClass = -1;
};

} // namespace tarnwick
