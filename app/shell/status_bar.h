// The bar at the bottom of the window: the quick-command entry, then what the shown session
// tells (login method, route, latency, terminal or picture size) and, at the right end, when a
// terminal connected. Items drop out as the bar narrows. Follows the sessions and the
// quick-command state as they change.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace tarnwick {

class LocalTerminalSession;
class QuickCommandState;
class RdpSession;
class StatusDot;
class TerminalSession;

struct StatusBarInputs {
    QPointer<QuickCommandState> quick;
    QPointer<TerminalSession> terminal;
    QPointer<LocalTerminalSession> local;
    QPointer<RdpSession> desktop;
};

// The latency dot and label with their tooltip.
class LatencyItem final : public QWidget {
    Q_OBJECT

public:
    explicit LatencyItem(QWidget* parent = nullptr);
    void setLatency(std::optional<int> milliseconds, bool notResponding);
    [[nodiscard]] QLabel* label() const { return m_label; }
    [[nodiscard]] StatusDot* dot() const { return m_dot; }

private:
    StatusDot* m_dot;
    QLabel* m_label;
};

class StatusBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 28;

    explicit StatusBar(QWidget* parent = nullptr);

    void setInputs(StatusBarInputs inputs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    StatusBarInputs m_inputs;
    QWidget* m_quick; // Child; the quick-command entry.
    QLabel* m_login;
    QLabel* m_route;
    LatencyItem* m_latency;
    QLabel* m_size;
    QLabel* m_connected;
    QMetaObject::Connection m_watch[4];
};

} // namespace tarnwick
