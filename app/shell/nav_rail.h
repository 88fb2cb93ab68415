// The navigation rail at the window's left edge: the program's logo (start page), the tools
// menu, the three list buttons, and at the bottom the account and settings buttons. It keeps
// no state of its own: `setInputs` with new values is how it changes.
//
// For the keyboard the rail is one stop: Tab reaches the button focused last (the logo at
// first), and the arrow keys, Home and End move between its buttons.
#pragma once

#include <QPointer>
#include <QByteArray>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

class RailButton;

struct NavRailInputs {
    bool serversShown = false;
    bool cloudShown = false;
    bool menuActive = false;
    std::function<void()> showCredentials;
    std::function<void()> showForwards;
    std::function<void()> showStation;
    std::function<void()> showAbout;
    std::function<void()> goHome;
    std::function<void()> toggleServers;
    std::function<void()> toggleCloud;
    bool beaconShown = false;
    std::function<void()> toggleBeacon;
    std::function<void()> openSettings;
    // The account button: the profile's name (its initial is drawn), whether signed in.
    QString accountName;
    bool accountActive = false;
    bool settingsActive = false;
    bool updateAvailable = false;
    std::function<void()> showAccount;
    std::function<void()> signIn;
    bool signedIn = false;
    // The avatar's image (signed in only), and the dot when the account needs the user.
    std::optional<QByteArray> accountAvatar;
    std::optional<QColor> accountDot;
    // What the dot stands for: said in the button's tooltip and to assistive technology.
    std::optional<QString> accountDotReason;
    // Opens the account card beside the button (given as its anchor); without it a click
    // shows the account page, or signs in.
    std::function<void(QWidget* anchor)> openAccount;
};

class NavRail final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 40;

    explicit NavRail(QWidget* parent = nullptr);

    void setInputs(NavRailInputs inputs);
    [[nodiscard]] const NavRailInputs& inputs() const { return m_inputs; }
    // Opens the tools menu (the menu button's action).
    void openMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Makes `index` the rail's one Tab stop.
    void setTabStop(qsizetype index);

    NavRailInputs m_inputs;
    RailButton* m_home;
    RailButton* m_menu;
    RailButton* m_servers;
    RailButton* m_cloud;
    RailButton* m_beacon;
    RailButton* m_account;
    RailButton* m_settings;
    QList<RailButton*> m_order; // Top to bottom.
};

} // namespace tarnwick
