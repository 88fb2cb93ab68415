/*
 * Fills the app widget edge to edge with an AppShell and gives the same window channel to a
 * WindowAppearanceSync; both are children of this widget, which deletes them with itself.
 */
#include "tarnwick_app.h"

#include "profile/profile_controller.h"
#include "shell/app_shell.h"
#include "theme/window_appearance_sync.h"

#include <QVBoxLayout>

namespace tarnwick {

TarnwickApp::TarnwickApp(
    AppState& state, const ProfileController& profiles, MethodChannel& window, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_windowSync(new WindowAppearanceSync(window, this))
{
    setObjectName(QStringLiteral("app.view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppShell(state, profiles.theme(), &window, this));
}

} // namespace tarnwick
