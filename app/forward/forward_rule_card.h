// The card of one forward rule: title, status dot, connection count and tags, the route, an
// error or last-failure line, a start/stop button and a menu (copy address, edit, delete).
// Stateless: its parent builds it anew from the session at every change.
#pragma once

#include "forward/forward_rule.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

[[nodiscard]] QString forwardStatusLabel(ForwardStatus status);
// The rule's name, else its summary.
[[nodiscard]] QString forwardTitle(const ForwardRule& rule);
[[nodiscard]] QString forwardRoute(const ForwardRule& rule, const QString& serverName);
[[nodiscard]] QString forwardActive(int64_t count);

class ForwardRuleCard final : public QWidget {
    Q_OBJECT

public:
    struct Values {
        ForwardRule rule;
        QString serverName;
        ForwardStatus status = ForwardStatus::stopped;
        std::optional<QString> error;
        std::optional<QString> warning;
        int64_t active = 0;
        // Whether a rule with bindAll may open up on this device (see ForwardSession).
        bool openHere = true;
        std::function<void(bool)> onToggle;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
        std::function<void()> onConfirmOpen;
    };

    explicit ForwardRuleCard(Values values, QWidget* parent = nullptr);

    [[nodiscard]] const Values& values() const { return m_values; }
    // Runs a menu entry: 0 copy address, 1 edit, 2 delete, 3 open on this device.
    void runMenuEntry(int entry);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Values m_values;
};

} // namespace tarnwick
