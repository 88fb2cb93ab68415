// The agents' side list: the overview and alerts of the agents page, the quota, and one row per
// agent with its state. While it is on screen it keeps the agent session attached, which is what
// makes the session poll. Signed out, it explains that agents need an account.
#pragma once

#include "backend/beacon_data.h"
#include "widgets/kit_accessibility.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class AppIconButton;
class BeaconSession;

// One line of the side list: a leading view, the title, a trailing label; the field fill while
// selected, the hover fill under the pointer or while its menu is open.
class BeaconSidebarRow final : public QWidget, public AccessibleControl {
    Q_OBJECT

public:
    BeaconSidebarRow(QWidget* leading, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& trailing);
    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    [[nodiscard]] QString title() const { return m_title; }
    [[nodiscard]] QString trailing() const { return m_trailing; }
    [[nodiscard]] QWidget* leading() const { return m_leading; }
    // Whether the hover fill is drawn now.
    [[nodiscard]] bool isHighlighted() const { return m_hovered || m_menuOpen; }
    void setMenuOpen(bool open);

    std::function<void()> onTap;
    // Opens the row's menu at a global position (a secondary click, the menu key).
    std::function<void(QPoint globalPosition)> onMenu;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ListItem;
    }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] QAccessible::State accessibleState() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QWidget* m_leading; // Child.
    QString m_title;
    QString m_trailing;
    bool m_selected = false;
    bool m_hovered = false;
    bool m_menuOpen = false;
};

class BeaconSidebar final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> open; // makes the agents page the main page
        std::function<void()> add;
        std::function<void()> signIn;
    };
    // `inTitleBar` is accepted for the frame's sake; here the title strip is 0 high, so the
    // header keeps ordinary margins.
    // Follows `session` (the profile's, `AppState::beacon`; not owned).
    BeaconSidebar(
        BeaconSession& session, bool inTitleBar, Actions actions, QWidget* parent = nullptr);
    ~BeaconSidebar() override;

    [[nodiscard]] BeaconSidebarRow* probeRow(const QString& id) const;
    [[nodiscard]] QString quotaText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void buildSignedIn();
    void buildSignedOut();
    void clearBody();
    void fillProbes();
    QCoro::Task<void> showMenu(QPointer<BeaconSidebarRow> row, BeaconProbe probe, QPoint at);

    BeaconSession& m_session;
    QPointer<BeaconSession> m_alive; // The same session, to detach only while it exists.
    Actions m_actions;
    bool m_attached = false;
    std::optional<bool> m_signedIn;
    QVBoxLayout* m_column;
    AppIconButton* m_add;
    AppIconButton* m_alerts;
    QPointer<QWidget> m_body; // Child.
    QPointer<BeaconSidebarRow> m_overviewRow;
    QPointer<BeaconSidebarRow> m_alertsRow;
    QPointer<QLabel> m_quota;
    QPointer<QWidget> m_loading;
    QPointer<QVBoxLayout> m_probeList;
    std::map<QString, QPointer<BeaconSidebarRow>> m_rows;
};

} // namespace tarnwick
