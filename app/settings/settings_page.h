// The settings screen: the categories on the left and the chosen one's cards on the right.
// Every change applies at once; the page follows the theme controller (language, mode, theme,
// font, cursor) and the application state as they change.
//
// The owner keeps the category: a click on a category reports it (`categoryRequested`, also for
// the one shown) and the owner shows it with `setCategory`.
#pragma once

#include "settings/settings_category.h"

#include <QPointer>
#include <QWidget>

class QLayout;
class QScrollArea;

namespace tarnwick {

class SettingsNavItem;
class SettingsSection;
class SettingsState;
class ThemeController;

class SettingsPage final : public QWidget {
    Q_OBJECT

public:
    // `state` may be null while no profile is open; `themes` must outlive the page.
    SettingsPage(SettingsState* state, ThemeController& themes, SettingsCategory category,
        QWidget* parent = nullptr);

    [[nodiscard]] SettingsCategory category() const { return m_category; }
    // Shows `category`, starting at its top; nothing when it is the one shown.
    void setCategory(SettingsCategory category);

    // The feedback line of the theme actions; kept across category switches.
    void showStatus(const QString& message, bool error = false);
    [[nodiscard]] QString status() const { return m_status; }
    [[nodiscard]] bool statusIsError() const { return m_statusIsError; }

    [[nodiscard]] SettingsSection* section() const { return m_section; }
    [[nodiscard]] SettingsNavItem* navItem(SettingsCategory category) const;
    [[nodiscard]] QScrollArea* contentArea() const { return m_content; }
    [[nodiscard]] bool compact() const { return m_compact; }

    // Reads everything shown again; rebuilds texts when the language changed.
    void refresh();

signals:
    void categoryRequested(SettingsCategory category);
    // Asked by the AI section: show the account page, start signing in.
    void openAccountRequested();
    void signInRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildSection();
    // Narrow: icons only in the navigation, less padding around the content; tight: less still.
    void setCompact(bool compact, bool tight);

    QPointer<SettingsState> m_state;
    ThemeController& m_themes; // Not owned.
    SettingsCategory m_category;
    QString m_builtLanguage;
    QList<SettingsNavItem*> m_nav; // Children.
    QWidget* m_title; // Child.
    QLayout* m_navColumn = nullptr; // Owned by the navigation column.
    QWidget* m_navScroll = nullptr; // Child.
    bool m_compact = false;
    bool m_tight = false;
    QScrollArea* m_content; // Child.
    SettingsSection* m_section = nullptr; // Child of the content area.
    QString m_status;
    bool m_statusIsError = false;
};

} // namespace tarnwick
