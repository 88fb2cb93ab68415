// The account and sync controller of one profile: the account's state (signed out, waiting for
// a first master password, locked, ready), the sync passes (a change check every 3 s, a pass
// every 300 s), the reloads after a pass that pulled data, the items held on this device, the
// plan and usage records, and every account operation the screens use. Protocol, storage and
// cryptography are the backend's; this is the state machine around its sync operations.
// A finished sign-in or a sign-out is handed to the profile owner (SyncHandoff), which replaces
// the whole application state and with it this controller. GUI thread only.
#pragma once

#include "l10n/worded_text.h"
#include "platform/system_authentication.h"
#include "protocol_types.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace tarnwick {

class SyncHandoff;

// Whether a category syncs outside the master password's protection (every category but
// servers and forwards).
[[nodiscard]] bool inCloudSpace(protocol::SyncCategory category);

struct AppleSignedIn { };
struct AppleCancelled { };
struct AppleNeedsChoice {
    QString pending;
    std::optional<QString> email;
    bool privateEmail = false;
    bool accountExists = false;
};
using AppleSignInResult = std::variant<AppleSignedIn, AppleCancelled, AppleNeedsChoice>;

// Where a finished Apple sign-in leads: the sign-in to hand over, or the link-or-create choice.
// One that says it signed in but carries no sign-in fails with the did-not-finish text
// (`bindings::StateError`).
[[nodiscard]] std::variant<protocol::SyncPendingLogin, AppleNeedsChoice> appleFinishOutcome(
    const protocol::SyncAppleFinish& finish);

// What a gallery shows without a backend or service: the account as given.
struct SyncPreview {
    protocol::SyncState state = protocol::SyncState::signedOut;
    QString email;
    std::optional<protocol::SyncScope> scope;
    std::vector<protocol::SyncHeld> held;
    std::optional<protocol::SyncPlan> plan;
    std::optional<protocol::CloudUsage> cloudUsage;
    std::optional<QDateTime> lastSync;
    std::optional<QString> lastError;
    bool syncing = false;
    int restored = 0;
    int conflictCopies = 0;
    std::vector<protocol::SyncDevice> devices;
};

class SyncController final : public QObject {
    Q_OBJECT

public:
    using Loader = std::function<QCoro::Task<void>()>;
    using AppleAuthenticate = std::function<QCoro::Task<std::optional<QString>>(QString url)>;
    using Authenticate = std::function<QCoro::Task<AuthOutcome>(QString reason)>;
    using WriteTextFile
        = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName, QString text)>;
    using Clock = std::function<QDateTime()>;

    // `handoff` is not owned (the profile controller, which outlives every profile's state).
    SyncController(
        QString appVersion, QString deviceName, SyncHandoff* handoff, QObject* parent = nullptr);
    ~SyncController() override;

    // Collaborators and timing, replaceable before `start` (tests); the defaults are the
    // application's.
    AppleAuthenticate appleAuthenticate;
    Authenticate authenticate;
    WriteTextFile writeTextFile;
    Clock now;
    std::chrono::milliseconds changeInterval {3000};
    std::chrono::milliseconds syncInterval {300000};

    // Loaders run after a pass that pulled data, in order; their errors are ignored.
    std::vector<Loader> afterPull;
    // Run before every pass, in order; their errors are ignored.
    std::vector<Loader> beforeSync;

    [[nodiscard]] protocol::SyncState state() const { return m_state; }
    [[nodiscard]] bool signedIn() const { return m_state != protocol::SyncState::signedOut; }
    // A status read has succeeded at least once.
    [[nodiscard]] bool statusKnown() const { return m_statusKnown; }
    [[nodiscard]] const QString& email() const { return m_email; }
    // The account was deleted from this device (deleteAccount), not elsewhere.
    [[nodiscard]] bool deletedHere() const { return m_deletedHere; }
    [[nodiscard]] bool syncing() const { return m_syncing; }
    [[nodiscard]] const std::optional<QDateTime>& lastSync() const { return m_lastSync; }
    // The last failed pass's text, in the language in force (as are the others below).
    [[nodiscard]] std::optional<QString> lastError() const;
    // The last failed status read's text; cleared by the next successful read. A failed read
    // keeps the last known state and the timers.
    [[nodiscard]] std::optional<QString> statusError() const;
    // What the screens show as the sync error: the last pass's, else the last status read's.
    [[nodiscard]] std::optional<QString> shownError() const
    {
        return m_lastError ? lastError() : statusError();
    }
    [[nodiscard]] const std::optional<protocol::SyncScope>& scope() const { return m_scope; }
    [[nodiscard]] const std::vector<protocol::SyncHeld>& held() const { return m_held; }
    [[nodiscard]] const std::optional<protocol::CloudUsage>& cloudUsage() const
    {
        return m_cloudUsage;
    }
    [[nodiscard]] const std::optional<protocol::SyncPlan>& plan() const { return m_plan; }
    [[nodiscard]] const std::optional<protocol::AiUsage>& aiUsage() const { return m_aiUsage; }
    [[nodiscard]] bool localChanges() const { return m_localChanges; }
    [[nodiscard]] int conflictCopies() const { return m_conflictCopies; }
    [[nodiscard]] int restored() const { return m_restored; }
    [[nodiscard]] const QString& appVersion() const { return m_appVersion; }
    [[nodiscard]] const QString& deviceName() const { return m_deviceName; }
    [[nodiscard]] SyncHandoff* handoff() const { return m_handoff; }
    [[nodiscard]] bool disposed() const { return m_disposed; }
    // The service said it offers no sign-in in the browser.
    [[nodiscard]] bool appleUnavailable() const { return m_appleUnavailable; }
    [[nodiscard]] bool timersRunning() const
    {
        return m_changeTimer.isActive() && m_syncTimer.isActive();
    }
    [[nodiscard]] std::optional<int64_t> syncedStamp() const { return m_syncedStamp; }

    // Queries.
    [[nodiscard]] bool syncs(protocol::SyncCategory category) const;
    [[nodiscard]] std::optional<protocol::SyncHeldReason> heldReason(const QString& key) const;
    // Whether an item is held because the cloud had no room for it.
    [[nodiscard]] bool storageFull() const;
    // Whether the cloud space itself is full: by the usage when it is known, else by a hold for
    // room. A hold while the usage shows room left is an item larger than that room.
    [[nodiscard]] static bool spaceFull(
        bool heldForRoom, const std::optional<protocol::CloudUsage>& usage);
    [[nodiscard]] bool spaceFull() const { return spaceFull(storageFull(), m_cloudUsage); }
    [[nodiscard]] int overPlan() const;
    [[nodiscard]] int heldCount(protocol::SyncHeldReason reason) const;
    [[nodiscard]] bool serverOverPlan(int64_t serverId) const;
    [[nodiscard]] bool credentialOverPlan(int64_t credentialId) const;
    [[nodiscard]] bool upToDate() const;
    [[nodiscard]] bool showVaultHint() const;
    // True once after `requestPasswordPrompt`, while the master password is needed; always
    // clears the request.
    [[nodiscard]] bool takePasswordPrompt();
    // The built-in AI service offers no model here (known once the usage record is read).
    [[nodiscard]] bool aiRegionClosed() const;

    // Marks that the profile has local changes to sync; only while signed in.
    void markChanged();
    void requestPasswordPrompt();
    void dispose();
    // Shows `preview` from now on: the backend is not asked again (status, passes and usage
    // keep it; the device list is the preview's). For galleries; no timer runs.
    void showPreview(SyncPreview preview);

    // Reads the state; a signed-in profile then starts a pass. Never fails.
    QCoro::Task<void> start();
    QCoro::Task<void> refreshStatus();
    QCoro::Task<void> refreshUsage();
    // Runs one pass; whether it succeeded. Never fails. A pass the user asked for (`byUser`)
    // also reads the plan and the usage again once it succeeded, so room made elsewhere (a
    // larger plan, files deleted on another device) shows, and uploads held for want of it
    // are tried again.
    QCoro::Task<bool> syncNow(bool byUser = false);
    // Runs every after-pull loader in order, ignoring their errors.
    QCoro::Task<void> runAfterPull();

    // Account operations; failures reach the caller.
    QCoro::Task<void> requestLoginCode(QString email);
    QCoro::Task<void> login(QString email, QString code);
    QCoro::Task<AppleSignInResult> signInWithApple();
    QCoro::Task<void> appleLink(QString pending, QString email, QString code);
    QCoro::Task<void> appleCreate(QString pending);
    QCoro::Task<QString> setup(QString password);
    QCoro::Task<void> unlock(QString password);
    QCoro::Task<void> unlockWithRecovery(QString code);
    QCoro::Task<protocol::SyncRekeyed> changePassword(
        QString current, QString newPassword, bool currentIsRecoveryCode);
    QCoro::Task<QString> renewRecoveryCode(QString password);
    QCoro::Task<void> requestConfirmCode(protocol::SyncConfirm action);
    QCoro::Task<QString> reset(QString code, QString newPassword);
    QCoro::Task<void> setCategory(protocol::SyncCategory category, bool on, bool purge);
    QCoro::Task<std::vector<protocol::SyncDevice>> devices();
    QCoro::Task<void> renameDevice(QString id, QString name);
    QCoro::Task<void> revokeDevice(QString id);
    QCoro::Task<void> deleteAccount(QString code);
    QCoro::Task<void> logout(bool removeLocalData);

signals:
    void changed();

private:
    void notify();
    void updateTimers();
    QCoro::Task<void> readScope();
    QCoro::Task<void> readHeld();
    QCoro::Task<void> checkLocalChanges();
    QCoro::Task<void> authorize();
    // These follow an answer the controller may not have lived to see: they take it by a guard,
    // never by `this`.
    static QCoro::Task<void> afterUnlock(QPointer<SyncController> self);
    // Refreshes the status while the controller lives, then rethrows `error`.
    static QCoro::Task<void> guardFailed(QPointer<SyncController> self, std::exception_ptr error);
    void signOutElsewhere();

    QString m_appVersion;
    QString m_deviceName;
    SyncHandoff* m_handoff; // Not owned.
    std::optional<SyncPreview> m_preview;
    bool m_deletedHere = false;
    bool m_signOutHandled = false;
    bool m_appleUnavailable = false;
    protocol::SyncState m_state = protocol::SyncState::signedOut;
    QString m_email;
    bool m_syncing = false;
    bool m_statusKnown = false;
    std::optional<QDateTime> m_lastSync;
    std::optional<WordedText> m_lastError;
    std::optional<WordedText> m_statusError;
    bool m_disposed = false;
    QTimer m_changeTimer;
    QTimer m_syncTimer;
    bool m_checking = false;
    std::optional<int64_t> m_syncedStamp;
    std::optional<int64_t> m_seenStamp;
    bool m_promptRequested = false;
    std::optional<protocol::SyncScope> m_scope;
    std::vector<protocol::SyncHeld> m_held;
    std::optional<protocol::CloudUsage> m_cloudUsage;
    std::optional<protocol::SyncPlan> m_plan;
    std::optional<protocol::AiUsage> m_aiUsage;
    bool m_localChanges = false;
    int m_conflictCopies = 0;
    int m_restored = 0;
};

} // namespace tarnwick
