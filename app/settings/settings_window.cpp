/*
 * Hosts one settings page in a top-level window and acts as the page's owner: the page's click
 * reports are wired back to its `setCategory`, and `openSettings` picks the category before
 * showing the window.
 */
#include "settings/settings_window.h"

#include "settings/settings_page.h"

#include "l10n/localization.h"

#include <QEvent>
#include <QVBoxLayout>

namespace tarnwick {

SettingsWindow::SettingsWindow(SettingsState* state, ThemeController& themes, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_page(new SettingsPage(state, themes, SettingsCategory::general, this))
{
    setObjectName(QStringLiteral("settings.window"));
    setWindowTitle(tx(u"Settings", u"设置"));
    resize(980, 720);
    setMinimumSize(640, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    // The page only reports a click, so without this connection the navigation would never change
    // what is shown.
    connect(m_page, &SettingsPage::categoryRequested, m_page, &SettingsPage::setCategory);
    connect(m_page, &SettingsPage::categoryRequested, this,
        [this] { setWindowTitle(tx(u"Settings", u"设置")); });
}

void SettingsWindow::openSettings(SettingsCategory category)
{
    m_page->setCategory(category);
    setWindowTitle(tx(u"Settings", u"设置"));
    show();
    raise();
    activateWindow();
}

} // namespace tarnwick
