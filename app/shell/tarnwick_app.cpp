#include "tarnwick_app.h"

<<<<<<< HEAD
#include "profile/profile_controller.h"
#include "shell/app_shell.h"
=======
#include "platform/method_channel.h"
#include "profile/profile_controller.h"
#include "settings/app_state_settings.h"
#include "settings/settings_window.h"
#include "shell/shell_placeholder.h"
>>>>>>> main
#include "theme/window_appearance_sync.h"

#include <QShortcut>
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
<<<<<<< HEAD
    layout->addWidget(new AppShell(state, profiles.theme(), &window, this));
=======
    auto* placeholder = new ShellPlaceholder(state, profiles, this);
    placeholder->setOpenSettings([this] { openSettings(); });
    layout->addWidget(placeholder);

    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { openSettings(); });
    // Until the shell serves the host's window calls, this view answers "openSettings".
    QPointer<TarnwickApp> self(this);
    window.setAppHandler([self](QString method, QVariant) -> QCoro::Task<QVariant> {
        if (method == QStringLiteral("openSettings") && self)
            self->openSettings();
        co_return QVariant();
    });
}

void TarnwickApp::openSettings(SettingsCategory category)
{
    if (!m_settings) {
        m_settingsState = new AppStateSettings(m_state, this);
        m_settings = new SettingsWindow(m_settingsState, m_profiles.theme(), this);
    }
    m_settings->openSettings(category);
>>>>>>> main
}

} // namespace tarnwick
