// One agent's page: a header bar with its name, state, facts and menu; below it, scrolling, the
// status line with the range selector, the notes on the loaded history and the grid of cards
// (charts, system, disk space). Shows what it is given and keeps nothing of its own; the scroll
// position survives a refresh.
#pragma once

#include "beacon/beacon_data.h"
#include "beacon/beacon_session.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QScrollArea;

namespace tarnwick {

struct BeaconDetailInputs {
    std::optional<BeaconProbe> probe; // none: not in the list (yet)
    BeaconRange range = BeaconRange::day;
    std::shared_ptr<const BeaconMetrics> metrics; // none while not loaded
    std::optional<QString> metricsError;
    QDateTime metricsStart;
    QDateTime metricsAt;
    QDateTime now;
};

class BeaconDetail final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(BeaconRange)> setRange;
        std::function<void()> retry;
        // The agent's "More" menu button for the header; none leaves it out.
        std::function<QWidget*(const BeaconProbe&)> menu;
    };
    explicit BeaconDetail(Actions actions, QWidget* parent = nullptr);
    void setInputs(BeaconDetailInputs inputs);
    // The layout in force at the current width (for tests).
    [[nodiscard]] int contentWidth() const;

    [[nodiscard]] static QString rangeLabel(BeaconRange range);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    [[nodiscard]] QWidget* buildHeader(const BeaconProbe& probe);
    [[nodiscard]] QWidget* buildContent(const BeaconProbe& probe);

    Actions m_actions;
    BeaconDetailInputs m_inputs;
    QPointer<QWidget> m_body; // Child.
    QPointer<QScrollArea> m_scroll; // Inside m_body while an agent is shown.
    QString m_shownId;
    int m_layoutClass = -1;
};

} // namespace tarnwick
