// Signing out: a question with the choice to delete this account's data from this device, which
// is done only when everything of the account is already in the cloud.
#pragma once

#include "widgets/check_line.h"

#include <QCoro/QCoroTask>

class QWidget;

namespace tarnwick {

class AppCheckbox;
struct ProfileSummary;
class SyncController;

// A whole row that flips a tick box: click, Space or Enter.
class CheckRow final : public CheckLine {
    Q_OBJECT
public:
    CheckRow(const QString& label, const QString& note, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppCheckbox* m_check; // Child.
};

// The question's message when `summary` is not in the cloud yet: "1 note isn't in the cloud
// yet, …", "2 servers, 1 note aren't …".
[[nodiscard]] QString unsyncedMessage(const ProfileSummary& summary);

// Runs the whole flow for the account of `sync`; completes when it ended (signed out, cancelled
// or failed; a failure is shown over `context` while it is still there).
QCoro::Task<void> signOut(QWidget* context, SyncController* sync);

} // namespace tarnwick
