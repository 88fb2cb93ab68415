// The open profile and its state, and the switches between profiles at sign-in and sign-out.
// One per process. While `busy` (from construction until `start` has opened the first profile,
// and during every switch) no application view exists. Switches run one at a time: a sign-in or
// sign-out that arrives during a switch waits for it to end. Each profile's settings go through
// a serial write queue of its own, drained and closed before the profile is left.
// GUI thread only.
#pragma once

#include "profile/directory_profiles.h"
#include "state/profile_summary.h"
#include "sync/sync_handoff.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarnwick {

class AppState;
class KeychainSecretStore;
class SettingsWriteQueue;
class CoreSettingsStore;
class ThemeController;

enum class BringChoice { bring, leave };

class ProfileController final : public QObject, public SyncHandoff {
    Q_OBJECT

public:
    // Opens the profile's database, then its station folder, in the backend.
    using OpenStorage = std::function<QCoro::Task<void>(QString databasePath, QString filesDir)>;
    // Applies the profile's language and makes its (not yet initialised) state.
    using MakeState = std::function<std::unique_ptr<AppState>(AccountId, ProfileController&)>;
    // Asks whether to merge the local data into the account (account text, what it holds);
    // nothing when the question was dismissed.
    using AskBringLocal
        = std::function<QCoro::Task<std::optional<BringChoice>>(QString account, ProfileSummary)>;
    // Completes once a frame without the application view has been drawn.
    using WaitForFrame = std::function<QCoro::Task<void>()>;
    // The store a profile's settings land in once opened (the backend's, unless a test says).
    using MakeSettingsStore = std::function<std::shared_ptr<CoreSettingsStore>()>;
    // Makes the backend take over the sign-in finished before the switch.
    using AdoptLogin = std::function<QCoro::Task<void>()>;
    // Asks whether to merge what a deleted account left on this computer (its summary) into
    // the signed-out profile, which holds data of its own: bring to merge now, leave or nothing
    // to be asked again the next time the signed-out profile opens.
    using AskMergeKept = std::function<QCoro::Task<std::optional<BringChoice>>(ProfileSummary)>;
    // Tells the user that the account (its e-mail) was deleted on another device; completes
    // once the user has read it.
    using TellDeletedElsewhere = std::function<QCoro::Task<void>(QString)>;

    ProfileController(MakeState makeState, DirectoryProfiles profiles, OpenStorage openStorage,
        ThemeController& theme, std::shared_ptr<KeychainSecretStore> secrets,
        QObject* parent = nullptr);
    ~ProfileController() override;

    [[nodiscard]] AppState* state() const { return m_state.get(); }
    [[nodiscard]] const AccountId& activeId() const { return m_activeId; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] int generation() const { return m_generation; }
    [[nodiscard]] const DirectoryProfiles& profiles() const { return m_profiles; }
    [[nodiscard]] ThemeController& theme() const { return m_theme; }
    [[nodiscard]] const std::shared_ptr<KeychainSecretStore>& secrets() const { return m_secrets; }
    // The open profile's settings (its write queue); null before the first profile opens.
    [[nodiscard]] std::shared_ptr<SettingsWriteQueue> settings() const { return m_settings; }

    void setAskBringLocal(AskBringLocal ask) { m_askBringLocal = std::move(ask); }
    void setWaitForFrame(WaitForFrame wait) { m_waitForFrame = std::move(wait); }
    void setMakeSettingsStore(MakeSettingsStore make) { m_makeStore = std::move(make); }
    void setAdoptLogin(AdoptLogin adopt) { m_adoptLogin = std::move(adopt); }
    void setAskMergeKept(AskMergeKept ask) { m_askMergeKept = std::move(ask); }
    // The reason comes before the merge question: the question waits until it has been told.
    void setTellDeletedElsewhere(TellDeletedElsewhere tell) { m_tellDeleted = std::move(tell); }
    // Told the text of a merge of a deleted account's data that failed (the data waits).
    void setOnMergeFailed(std::function<void(QString)> tell) { m_onMergeFailed = std::move(tell); }

    // Opens the profile that was active last (the local one when none was). A failure is
    // raised: start-up ends.
    QCoro::Task<void> start();
    QCoro::Task<void> signedIn(protocol::SyncPendingLogin login) override;
    QCoro::Task<void> signedOut(bool remove) override;
    // Hands the open editors' unsaved text to the profile, then drains and closes its settings,
    // for quitting. Waits for a running switch.
    QCoro::Task<void> close();
    // With the signed-out profile open, offers to merge the data of deleted accounts that
    // waits beside it (asked again at every start and sign-out until merged), after telling of
    // an account found deleted elsewhere that nobody was told of yet. Waits for a running
    // switch.
    QCoro::Task<void> offerKeptData();

    // What the open (local) profile holds, for the merge question.
    [[nodiscard]] static ProfileSummary localSummary(AppState& state);

signals:
    void changed();
    void switchEnded();
    // The open account (its e-mail) was deleted on another device; the signed-out profile is
    // open now, with what the account held here.
    void accountDeletedElsewhere(QString email);

private:
    using BetweenStep = std::function<QCoro::Task<void>()>;

    QCoro::Task<void> open(AccountId accountId, bool adopt = false);
    QCoro::Task<void> switchTo(AccountId accountId, bool adopt = false, BetweenStep between = {});
    QCoro::Task<void> bringLocal(QString accountId);
    // Switches from the open profile to the signed-out one; `remove` deletes an account's
    // data, unless the account no longer exists: its data is then kept (`keepDeleted`).
    QCoro::Task<void> leaveAccount(bool remove);
    // Whether the open profile belongs to `accountId` and that account was deleted.
    QCoro::Task<bool> accountDeleted(QString accountId);
    QCoro::Task<void> keepDeleted(QString accountId);
    // The e-mail address of the deleted account the open profile held, as the backend noted it.
    QCoro::Task<QString> deletedEmail();
    // With the signed-out profile open and the turn held: offers each deleted account's data
    // waiting beside it, and merges what the user agrees to (a switch of its own each).
    QCoro::Task<void> offerKept();
    // Tells of the account found deleted on another device, once, when a teller is set.
    QCoro::Task<void> tellDeleted();
    // The between step of that switch: merges the account's profile into the signed-out one,
    // then deletes its folder and key.
    QCoro::Task<void> mergeKept(QString accountId);
    QCoro::Task<void> closeSettings();
    // Serialises switches: waits until no other one runs, then holds the turn.
    QCoro::Task<void> takeTurn();
    void endTurn();

    MakeState m_makeState;
    DirectoryProfiles m_profiles;
    OpenStorage m_openStorage;
    ThemeController& m_theme; // Not owned.
    std::shared_ptr<KeychainSecretStore> m_secrets;
    AskBringLocal m_askBringLocal;
    WaitForFrame m_waitForFrame;
    MakeSettingsStore m_makeStore;
    AdoptLogin m_adoptLogin;
    AskMergeKept m_askMergeKept;
    TellDeletedElsewhere m_tellDeleted;
    std::optional<QString> m_deletedElsewhere;
    std::function<void(QString)> m_onMergeFailed;

    std::unique_ptr<AppState> m_state;
    std::shared_ptr<SettingsWriteQueue> m_settings;
    AccountId m_activeId;
    bool m_busy = true;
    bool m_turnTaken = false;
    int m_generation = 0;
};

} // namespace tarnwick
