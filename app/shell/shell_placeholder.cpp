/*
 * Builds one empty state that names the active profile and adds the vault's notice when there is
 * one. A change of the application state, a new settings callback and a language change all lead
 * to rebuild(), which makes the whole content afresh instead of editing it, so its texts always
 * come from the present state and language.
 */
#include "shell_placeholder.h"

#include "l10n/localization.h"
#include "profile/profile_controller.h"
#include "state/app_state.h"
#include "widgets/app_button.h"
#include "widgets/empty_state.h"

#include <QEvent>
#include <QVBoxLayout>

namespace tarnwick {

ShellPlaceholder::ShellPlaceholder(
    AppState& state, const ProfileController& profiles, QWidget* parent)
    : QWidget(parent)
    , m_state(&state)
    , m_profiles(profiles)
{
    setObjectName(QStringLiteral("shell.placeholder"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&state, &AppState::changed, this, &ShellPlaceholder::rebuild);
    // rebuild() adds to layout(), so the layout has to exist before this first call.
    rebuild();
}

QString ShellPlaceholder::profileLine() const
{
    const auto& id = m_profiles.activeId();
    if (!id)
        return tx(u"Signed out · the local profile of this computer", u"未登录 · 本机的本地资料");
    return tx(u"Account profile ", u"账号资料 ") + *id;
}

void ShellPlaceholder::rebuild()
{
    // m_state turns null once the AppState is destroyed. In either case the last content stays up.
    if (!m_state || m_state->disposed())
        return;
    QString message = profileLine();
    if (const auto& notice = m_state->vaultNotice())
        message += QStringLiteral("\n\n") + *notice;
    AppButton* settings = nullptr;
    if (m_openSettings) {
        settings = new AppButton(AppButton::Kind::text, tx(u"Settings…", u"设置…"));
        settings->setObjectName(QStringLiteral("shell.placeholder.settings"));
        settings->setControlFill(true);
        connect(settings, &QAbstractButton::clicked, this, [this] {
            // Reads the member at the moment of the click, not a copy taken when the button was
            // made.
            if (m_openSettings)
                m_openSettings();
        });
    }
    auto* content
        = new EmptyState(AppIcons::servers, QStringLiteral("Tarnwick"), message, settings);
    content->setObjectName(QStringLiteral("shell.placeholder.content"));
    layout()->addWidget(content);
    delete m_content;
    m_content = content;
}

void ShellPlaceholder::setOpenSettings(std::function<void()> open)
{
    m_openSettings = std::move(open);
    // The button exists only while a callback is set, so an empty `open` takes it away again.
    rebuild();
}

void ShellPlaceholder::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        rebuild();
    QWidget::changeEvent(event);
}

} // namespace tarnwick
