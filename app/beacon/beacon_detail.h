// One agent's page: a header bar with its name, state, facts and menu; below it, scrolling, the
// status line with the range selector, the notes on the loaded history and the grid of cards
// (charts, system, disk space). Shows what it is given and keeps nothing of its own. A refresh
// of the same agent gives the widgets shown their new texts and series; only another agent,
// layout or set of parts builds them anew, keeping the scroll position and the focus.
#pragma once

#include "backend/beacon_data.h"
#include "beacon/beacon_detail_cards.h"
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

class AppSegmented;
class AppTag;
class BeaconText;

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
    [[nodiscard]] std::vector<BeaconChartCardText> chartTexts(bool withSeries = true) const;
    // What the built widgets depend on beyond their texts and series: the agent, the layout,
    // the notes and banners, the set of charts. Another shape is built anew.
    [[nodiscard]] QString shapeOf(const std::vector<BeaconChartCardText>& charts) const;
    [[nodiscard]] bool updateInPlace(
        const std::vector<BeaconChartCardText>& charts, bool newSeries);
    void rebuild(std::vector<BeaconChartCardText> charts);
    [[nodiscard]] QWidget* buildHeader(const BeaconProbe& probe);
    [[nodiscard]] QWidget* buildContent(
        const BeaconProbe& probe, std::vector<BeaconChartCardText> charts);
    [[nodiscard]] QString statusText(const BeaconProbe& probe) const;
    [[nodiscard]] static QString factsText(const BeaconProbe& probe);
    [[nodiscard]] static int stateOf(const BeaconProbe& probe);
    [[nodiscard]] static AppTag* stateTag(const BeaconProbe& probe);

    Actions m_actions;
    BeaconDetailInputs m_inputs;
    QPointer<QWidget> m_body; // Child.
    QPointer<QScrollArea> m_scroll; // Inside m_body while an agent is shown.
    QString m_shownId;
    QString m_shape;
    int m_layoutClass = -1;
    // What the charts' series were made from (the history held, so its address is not reused).
    struct SeriesOf {
        std::shared_ptr<const BeaconMetrics> metrics;
        QDateTime start;
        QDateTime end;
        BeaconRange range = BeaconRange::day;
        bool operator==(const SeriesOf&) const = default;
    };
    SeriesOf m_series;
    // The parts a refresh gives new figures, inside m_body.
    QPointer<BeaconText> m_name;
    QPointer<AppTag> m_tag;
    int m_tagState = -1;
    QPointer<BeaconText> m_facts;
    QPointer<QWidget> m_menu;
    QPointer<BeaconText> m_status;
    QPointer<AppSegmented> m_selector;
    std::vector<QPointer<QWidget>> m_chartCards;
    QPointer<QWidget> m_systemCard;
    QPointer<QWidget> m_disksCard;
};

} // namespace tarnwick
