// The agents page's alert section: the account's alert rules, edited in place and saved as a
// whole, the alerts firing now and the alert history.
#pragma once

#include "backend/beacon_data.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace tarnwick {

class AppButton;
class AppSwitch;
class BeaconText;

// The detail of one history entry: its value against its threshold, by kind
// ("/data: 91.5%, threshold 90%"); empty for a restart.
[[nodiscard]] QString beaconEventValueText(const BeaconEvent& event);
// The state tag's text of a history entry: "Restart", "Fired" or "Resolved".
[[nodiscard]] QString beaconEventStateText(const BeaconEvent& event);

struct BeaconAlertsInputs {
    std::optional<std::vector<BeaconRule>> rules; // none before they are loaded
    std::optional<std::vector<BeaconEvent>> events;
    std::optional<QString> error;
};

class BeaconAlertsView final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> retry;
        // Stores the rules; answers the failure's text, or none once the service kept them.
        std::function<QCoro::Task<std::optional<QString>>(std::vector<BeaconRule>)> save;
    };
    explicit BeaconAlertsView(Actions actions, QWidget* parent = nullptr);
    void setInputs(BeaconAlertsInputs inputs);

    [[nodiscard]] QLineEdit* thresholdField(BeaconAlertKind kind) const;
    [[nodiscard]] QLineEdit* minutesField(BeaconAlertKind kind) const;
    // The rules as edited now (switches), in the order they were taken over.
    [[nodiscard]] std::vector<BeaconRule> editedRules() const;
    [[nodiscard]] QString statusText() const { return m_status; }
    [[nodiscard]] bool saving() const { return m_saving; }
    // What Save would send, or the first rule's complaint; for tests.
    struct Reading {
        std::vector<BeaconRule> rules;
        std::optional<QString> problem;
    };
    [[nodiscard]] Reading readRules() const;

    // Saves the edited rules (the Save button).
    QCoro::Task<void> save();

private:
    enum class Shape { loading, failed, rules };
    void rebuild();
    void takeOver(const std::vector<BeaconRule>& rules);
    void refreshRules();
    void setStatus(const QString& status);
    void fillEvents();
    void applyEnabled(BeaconAlertKind kind);
    [[nodiscard]] QWidget* ruleRow(const BeaconRule& rule);
    QLineEdit* field(
        std::map<BeaconAlertKind, QLineEdit*>& fields, BeaconAlertKind kind, const QString& name);

    Actions m_actions;
    BeaconAlertsInputs m_inputs;
    std::vector<BeaconRule> m_edited;
    std::optional<std::vector<BeaconRule>> m_taken; // the rules last taken over
    // Kept for the life of the view; re-parented into each new build.
    std::map<BeaconAlertKind, QLineEdit*> m_thresholds;
    std::map<BeaconAlertKind, QLineEdit*> m_minutes;
    bool m_saving = false;
    QString m_status;
    std::optional<Shape> m_shape;
    QPointer<QWidget> m_body; // Child.
    QPointer<QWidget> m_firing; // Inside m_body: the "Firing" heading and block.
    QPointer<QWidget> m_rulesBlock;
    QPointer<QWidget> m_history;
    QString m_eventsKey;
    struct RuleViews {
        AppSwitch* toggle = nullptr;
        BeaconText* label = nullptr;
        QWidget* editor = nullptr;
        QList<BeaconText*> words; // The editor's words around its fields.
    };
    std::map<BeaconAlertKind, RuleViews> m_ruleViews; // Inside m_rulesBlock.
    QPointer<QWidget> m_statusLabel;
    QPointer<AppButton> m_saveButton;
};

} // namespace tarnwick
