// The account card that the rail's account button opens beside itself: identity, plan, cloud
// space, the master-password hint and the account actions, or an invitation to sign in.
#pragma once

#include "widgets/modal_route.h"

#include <QPointer>
#include <QRect>

#include <QCoro/QCoroTask>

#include <functional>

namespace tarnwick {

class ProfileStore;
class SyncController;

// Where a card of `card` size goes beside `anchor` in an area of `area` size: right of it, its
// bottom on the anchor's bottom, kept inside (8 px from the top and bottom).
[[nodiscard]] QPoint placeBeside(const QRect& anchor, QSize card, QSize area);

struct AccountActions {
    std::function<void()> showAccount;
    std::function<void()> signIn;
    // Set up or enter the master password; without it the dialog opens directly.
    std::function<void()> enterMasterPassword;
};

// The popup layer; closes with the chosen action, which runs after it is gone.
class AccountPopup final : public ModalRoute {
    Q_OBJECT
public:
    AccountPopup(QWidget* anchor, SyncController* sync, ProfileStore* profile);
    [[nodiscard]] QWidget* card() const { return m_card; }
    // What was chosen; none when closed without a choice.
    std::function<void()> chosen;
    AccountActions actions;
    std::function<void()> signOutAction;
    std::function<void()> vaultAction;

protected:
    void placeContent(const QRect& area) override;
    [[nodiscard]] QRect boxRect() const override;
    [[nodiscard]] QList<BoxShadow> boxShadow() const override;

private:
    void rebuild();
    void leave(std::function<void()> action);

    QPointer<QWidget> m_anchor;
    QPointer<SyncController> m_sync;
    QPointer<ProfileStore> m_profile;
    QWidget* m_card; // Child.
    QWidget* m_content = nullptr; // Child of the card.
    QRect m_box;
};

// Opens the popup beside `anchor` (the account button); runs the chosen action afterwards.
QCoro::Task<void> openAccountPopup(
    QWidget* anchor, SyncController* sync, ProfileStore* profile, AccountActions actions);

// A pass the user asked for; when the servers then still wait for the master password, offers
// to enter (or set) it.
QCoro::Task<void> syncNowByUser(QWidget* context, SyncController* sync);

} // namespace tarnwick
