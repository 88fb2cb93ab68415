// The forwards of one server in its workspace: a header with "New forward", then the rule
// cards, rebuilt whenever the session changes (every poll tick while a forward runs).
#pragma once

#include "forward/forward_dialog.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tarnwick {

class ForwardSession;
class ForwardRuleCard;

// The card of `rule` with its state in `session`; edit and delete go to the given callbacks.
[[nodiscard]] ForwardRuleCard* makeForwardCard(ForwardSession* session, const ForwardRule& rule,
    std::function<void()> onEdit, std::function<void()> onDelete, QWidget* parent);
// Asks, then removes the rule from its session; true when confirmed.
// `beforeRemove` runs once confirmed, before the removal.
QCoro::Task<bool> deleteForward(QWidget* context, QPointer<ForwardSession> session,
    ForwardRule rule, std::function<void()> beforeRemove = {});

// Saves a dialog's draft in its session, then starts it when the user chose "Save and start";
// a failed write is thrown.
QCoro::Task<void> saveForward(QPointer<ForwardSession> session, ForwardDraft draft);

class ForwardsPane final : public QWidget {
    Q_OBJECT

public:
    explicit ForwardsPane(ForwardSession* session, QWidget* parent = nullptr);

    // Opens the rule dialog for a new rule (none) or an existing one.
    QCoro::Task<void> edit(std::optional<ForwardRule> rule);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    QPointer<ForwardSession> m_session; // Not owned: the application state's.
    QVBoxLayout* m_list = nullptr;
    QWidget* m_listHolder = nullptr;
    bool m_loadBegun = false;
};

} // namespace tarnwick
