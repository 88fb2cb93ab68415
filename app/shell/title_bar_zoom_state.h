// Whether a double click near the top of the window lands on empty title bar, so that the
// system's title-bar action (zoom or minimise) may run. The window keeps its native title bar
// on this platform, so no such clicks arrive from the host today; the rule stays for hosts
// that draw the frame under the title bar.
#pragma once

#include <QPointF>

#include <deque>
#include <functional>

namespace tarnwick {

class TitleBarZoomState {
public:
    // Microseconds of a monotonic clock.
    using Clock = std::function<qint64()>;
    // Whether a control lies under a point of the window content.
    using HitTest = std::function<bool(QPointF)>;

    static constexpr qreal kStripHeight = 38;
    static constexpr qint64 kRecentPress = 1'500'000;
    static constexpr qreal kNearPress = 100;
    static constexpr int kLogSize = 4;

    TitleBarZoomState(Clock clock, HitTest interactiveAt);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool enabled() const { return m_enabled; }

    // Every press in the window passes here without being taken from the views.
    void onPointerDown(QPointF position, Qt::MouseButtons buttons);
    [[nodiscard]] bool isEmptyDoubleClick(QPointF point) const;

    struct Press {
        qint64 at;
        bool interactive;
        QPointF position;
    };
    [[nodiscard]] const std::deque<Press>& log() const { return m_log; }

private:
    Clock m_clock;
    HitTest m_interactiveAt;
    bool m_enabled = true;
    std::deque<Press> m_log;
};

} // namespace tarnwick
