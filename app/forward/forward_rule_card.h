// The card of one forward rule: title, status dot, connection count and tags, the route, an
// error or last-failure line, a start/stop button and a menu (copy address, edit, delete).
// Stateless: its parent keeps it while the rule and its state stay the same and builds it anew
// when they change, so its actions must not depend on the card outliving them.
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
        // The actions; a menu entry chosen after the card was replaced still runs them.
        std::function<void(bool)> onToggle;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
        std::function<void()> onConfirmOpen;

        // Whether a card of `other` would look the same as one of these values.
        [[nodiscard]] bool showsSame(const Values& other) const;
    };

    explicit ForwardRuleCard(Values values, QWidget* parent = nullptr);

    [[nodiscard]] const Values& values() const { return m_values; }
    // Runs a menu entry: 0 copy address, 1 edit, 2 delete, 3 open on this device.
    void runMenuEntry(int entry) { runMenuEntry(m_values, entry); }
    static void runMenuEntry(const Values& values, int entry);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Values m_values;
};

} // namespace tarnwick
