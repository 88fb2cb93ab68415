// The small texts and views every account screen shares: time texts, the sync status line, the
// user text of a failure, the avatar, the plan tag and expiry, the meters, the error line and the
// busy-attempt helper of the account dialogs. They read the sync controller and the profile
// store and change nothing.
#pragma once

#include "protocol_types.h"
#include "widgets/kit_accessibility.h"

#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

class QPainter;

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace tarnwick {

class AppButton;
class AppTag;
class ProfileStore;
class SyncController;

// Two digits at least: 7 → "07".
[[nodiscard]] QString twoDigits(int number);
// "09:05" for a time today (as `now` says), else "2025-03-07 09:05".
[[nodiscard]] QString clockText(const QDateTime& time, const QDateTime& now);
[[nodiscard]] QString clockText(const QDateTime& time);
// An ISO 8601 date or date-time in local time through `clockText`; unchanged when it does not
// parse.
[[nodiscard]] QString dateTimeText(const QString& text, const QDateTime& now);
[[nodiscard]] QString dateTimeText(const QString& text);
// Parses an ISO 8601 date or date-time (a date alone is local midnight); invalid when it does
// not parse.
[[nodiscard]] QDateTime parseIsoTime(const QString& text);
// "Syncing…", "Sync failed: …", "Not synced yet" or "Last synced: …".
[[nodiscard]] QString syncStatusText(const SyncController& sync);
// The nickname when set, else the account's e-mail.
[[nodiscard]] QString displayName(const SyncController& sync, const ProfileStore* profile);
// The first user-perceived character, upper-cased; "" for "".
[[nodiscard]] QString initialOf(const QString& text);
// "2026-01-31", or nothing without a readable expiry.
[[nodiscard]] std::optional<QString> planExpiry(const protocol::SyncPlan& plan);
// The user text of a failure: a state error's own sentence, else the short backend text.
[[nodiscard]] QString accountMessage(const std::exception_ptr& error);
// The account needs the user: a failed last pass (not while one runs), or held items.
[[nodiscard]] bool needsAttention(const SyncController& sync);
// The dot beside the account: danger when it needs attention, warning while the master password
// is wanted, else none.
[[nodiscard]] std::optional<QColor> alertDotColor(const SyncController& sync);
// Why items stay on this device (room, size, plan), joined by " · "; none when nothing is held.
[[nodiscard]] std::optional<QString> heldReasonText(const SyncController& sync);
// The account's status line: the sync status text, after the reason when items are held (not
// while a pass runs or an error is shown, which say their own).
[[nodiscard]] QString accountStatusText(const SyncController& sync);
// What the account dot stands for, for its tooltip and assistive technology; none without a dot.
[[nodiscard]] std::optional<QString> alertDotReason(const SyncController& sync);

// Paints the round avatar into `circle`: `image` (when not null) while signed in, else the
// initial on the accent colour, else (signed out) the user glyph on the field colour.
void paintAvatar(QPainter& painter, const QRectF& circle, bool signedIn, const QImage& image,
    const QString& initial);

// The round avatar: the stored image while signed in, else the initial on the accent colour,
// else (signed out) the user glyph.
class AccountAvatar final : public QWidget {
    Q_OBJECT
public:
    AccountAvatar(SyncController* sync, ProfileStore* profile, int size, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {m_size, m_size}; }
    [[nodiscard]] bool showsImage() const;
    [[nodiscard]] QString initial() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<SyncController> m_sync;
    QPointer<ProfileStore> m_profile;
    int m_size;
    // The picture of the stored pixels, made again only when they change.
    mutable QByteArray m_imageBytes;
    mutable QImage m_image;
};

// The plan's name in the language in force: the plans the service offers are worded in both, a
// plan this build does not know by its id reads as the service names it.
[[nodiscard]] QString planName(const protocol::SyncPlan& plan);
// The plan's name as a tag: neutral for the free plan, accent otherwise ("account.plan").
[[nodiscard]] AppTag* makePlanTag(const protocol::SyncPlan& plan);

// A labelled bar: label, value text, and a 4 px bar of used / limit (warning colours when full).
class UsageMeter final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    UsageMeter(const QString& label, const QString& valueText, int64_t used, int64_t limit,
        QWidget* parent = nullptr);
    [[nodiscard]] bool over() const { return m_limit >= 1 && m_used >= m_limit; }
    [[nodiscard]] double fraction() const;
    [[nodiscard]] QSize sizeHint() const override;
    // Label and value share a line while both fit it whole; otherwise the value takes a second
    // line under the label, so neither is cut in a narrow column.
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] bool valueUnderLabel(int width) const;
    // The least width that shows the label and the value whole, the value under the label.
    [[nodiscard]] int leastWidth() const;
    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ProgressBar;
    }
    [[nodiscard]] QString accessibleLabel() const override
    {
        return m_label + QStringLiteral(": ") + m_value;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_value;
    int64_t m_used;
    int64_t m_limit;
};

// The cloud-space meter ("account.space"), or an empty box before the usage is read.
[[nodiscard]] QWidget* makeSpaceMeter(const SyncController& sync);

// The error line of the account dialogs ("sync.error"): danger text, 12 px, hidden when empty.
class AccountErrorLine final : public QLabel {
    Q_OBJECT
public:
    explicit AccountErrorLine(QWidget* parent = nullptr);
    void setError(const std::optional<QString>& error);
};

// Runs one controller operation at a time for a dialog: its buttons are disabled meanwhile and a
// failure shows in its error line. The owner is the dialog; after it is gone an attempt still
// answers how the action ended and touches nothing.
class AccountWorking final : public QObject {
    Q_OBJECT
public:
    AccountWorking(AccountErrorLine* errorLine, QObject* parent);
    void addButton(QWidget* button) { m_buttons.append(button); }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QString error() const { return m_error; }
    void setError(const QString& error);
    // True when the action ran and succeeded; false at once while another attempt runs.
    QCoro::Task<bool> attempt(std::function<QCoro::Task<void>()> action);

signals:
    void busyChanged(bool busy);

private:
    void setBusy(bool busy);

    QPointer<AccountErrorLine> m_errorLine;
    QList<QPointer<QWidget>> m_buttons;
    bool m_busy = false;
    QString m_error;
};

// Runs `action` through `working`; on success closes `dialog` as accepted while it is there.
QCoro::Task<void> acceptWhenDone(QPointer<QDialog> dialog, QPointer<AccountWorking> working,
    std::function<QCoro::Task<void>()> action);

// Asks the service to mail a confirmation code for `action`, then asks for it and runs `onCode`
// with it; true when the code was accepted and `onCode` succeeded. A failed request shows a
// message and answers false.
QCoro::Task<bool> confirmByEmail(QWidget* context, SyncController* sync,
    protocol::SyncConfirm action, std::function<QCoro::Task<void>(QString code)> onCode);

} // namespace tarnwick
