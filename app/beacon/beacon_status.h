// How the agent screens show an agent's state: the status dot, the short status label and the
// label of an alert kind.
#pragma once

#include "backend/beacon_data.h"
#include "widgets/app_tone.h"

#include <QWidget>

#include <optional>

class QPainter;

namespace tarnwick {

// The label of an alert kind name ("cpu" → "CPU usage"); a name of no kind is returned as it is.
[[nodiscard]] QString beaconKindLabel(const QString& kind);
// "No report yet" for an agent that never reported, "Offline" for one that is not online, the
// label of its first firing alert, or none.
[[nodiscard]] std::optional<QString> beaconStatusLabel(const BeaconProbe& probe);
// The tone of the status label's tag: neutral never reported, danger offline, else warning.
[[nodiscard]] AppTone beaconStatusTone(const BeaconProbe& probe);

// The dot 7 px across centred on `center`: unlit for an agent that never reported, lit in the
// warning colour (firing alerts) or the success colour for an online agent, a danger ring for
// an offline one.
void paintBeaconStatusDot(QPainter& painter, QPointF center, const BeaconProbe& probe);

class BeaconStatusDot final : public QWidget {
    Q_OBJECT

public:
    explicit BeaconStatusDot(const BeaconProbe& probe, QWidget* parent = nullptr);
    void setProbe(const BeaconProbe& probe);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BeaconProbe m_probe;
};

} // namespace tarnwick
