// The shell's hook that sends station items to servers.
#include "shell/app_shell.h"

#include "cloud/file_station.h"
#include "cloud/station_send_dialog.h"
#include "l10n/localization.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "widgets/dialogs.h"

namespace tarnwick {

QCoro::Task<void> AppShell::sendFromStation(std::vector<StationItem> items)
{
    if (items.empty())
        co_return;
    QPointer<AppShell> self(this);
    AppState& state = m_state;
    // The content must be on this device first. Downloading it belongs to the station's download
    // dialog; until the shell has it, items whose content is elsewhere stop here with a message.
    const auto absent = state.station().absentIn(items);
    if (!absent.empty()) {
        QStringList names;
        for (const StationFile& f : absent)
            names << f.name;
        co_await showMessageDialog(this, tx(u"Contents not on this device", u"内容不在本机"),
            tx(u"The contents of these are not on this device: ", u"这些项的内容不在本机:")
                + names.join(tx(u", ", u"、")));
        co_return;
    }
    QPointer<SessionRegistry> registry(&state.sessions());
    auto confirm = [registry](protocol::Server host, protocol::HostKeyInfo info,
                       bool changed) -> QCoro::Task<bool> {
        if (!registry || !registry->confirmHostKey)
            co_return false;
        auto ask = registry->confirmHostKey;
        const bool trusted = co_await ask(std::move(host), std::move(info), changed);
        co_return trusted;
    };
    if (!self)
        co_return;
    co_await showStationSendDialog(this, confirm, std::move(items), state);
}

} // namespace tarnwick
