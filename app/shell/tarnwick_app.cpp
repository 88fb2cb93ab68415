#include "tarnwick_app.h"

#include "platform/method_channel.h"
#include "profile/profile_controller.h"
#include "settings/app_state_settings.h"
#include "settings/settings_window.h"
#include "shell/app_shell.h"
#include "theme/window_appearance_sync.h"

#include <QVBoxLayout>

namespace tarnwick {

TarnwickApp::TarnwickApp(
    AppState& state, const ProfileController& profiles, MethodChannel& window, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_profiles(profiles)
    , m_windowSync(new WindowAppearanceSync(window, this))
{
    setObjectName(QStringLiteral("app.view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppShell(state, profiles.theme(), &window, this));
}

void TarnwickApp::openSettings(SettingsCategory category)
{
    if (!m_settings) {
        m_settingsState = new AppStateSettings(m_state, this);
        m_settings = new SettingsWindow(m_settingsState, m_profiles.theme(), this);
    }
    m_settings->openSettings(category);
}

} // namespace tarnwick
