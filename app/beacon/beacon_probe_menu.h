// An agent's menu of actions (update, rename, new token, delete), behind the "More" button of
// the agent's detail and in the context menu of its sidebar row. Each action asks first where it
// must, calls the agent session and reports a failure in a message dialog titled with the
// action's name.
#pragma once

#include "backend/beacon_data.h"
#include "widgets/app_menu.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick {

class AppIconButton;
class BeaconSession;

// A chosen entry's action.
using BeaconMenuAction = std::function<void()>;

// The entries of an agent's menu, in order: "Update agent…" (only with an update action and a
// newer version), "Rename", "New token", "Delete agent". `host` is where the dialogs of the
// actions open; the new token is shown from it, so it must outlive the menu and the view the
// menu was opened from (the page or the window, not a row rebuilt at every refresh).
[[nodiscard]] std::vector<AppMenuEntry<BeaconMenuAction>> beaconProbeMenuItems(
    QWidget* host, BeaconSession& session, const BeaconProbe& probe);

// The rename dialog: the new name as entered, or none when cancelled.
QCoro::Task<std::optional<QString>> showBeaconRenameDialog(QWidget* context, QString current);

// The "More" button of an agent's detail.
class BeaconProbeMenu final : public QWidget {
    Q_OBJECT

public:
    BeaconProbeMenu(
        BeaconSession& session, BeaconProbe probe, QWidget* host, QWidget* parent = nullptr);
    [[nodiscard]] AppIconButton* button() const { return m_button; }
    // The agent as the last refresh gave it (its name and version shape the entries).
    void setProbe(BeaconProbe probe) { m_probe = std::move(probe); }

private:
    QCoro::Task<void> open();

    QPointer<BeaconSession> m_session;
    BeaconProbe m_probe;
    QPointer<QWidget> m_host;
    AppIconButton* m_button; // Child.
};

} // namespace tarnwick
