// The forwards of one server in its workspace: a header with "New forward", then the rule
// cards, brought up to date whenever the session changes (every poll tick while a forward runs).
#pragma once

#include "forward/forward_dialog.h"
#include "forward/forward_rule_card.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QVBoxLayout;

namespace tarnwick {

class ForwardSession;

// What the card of `rule` shows of its state in `session`, and its actions. The actions find the
// rule by its id in the session when they run, so they act on the rule as it is then (nothing
// when it is gone), also from a card that a refresh has replaced meanwhile; edit and delete go
// to the given callbacks with that rule.
[[nodiscard]] ForwardRuleCard::Values forwardCardValues(ForwardSession* session,
    const ForwardRule& rule, std::function<void(const ForwardRule&)> onEdit,
    std::function<void(const ForwardRule&)> onDelete, QWidget* context);

// The rule cards of a list, keyed. A card whose rule and state are unchanged is kept as it is, so
// its focus, hover and open menu survive a refresh; any other is made anew.
class ForwardCards {
public:
    struct Wanted {
        QString key;
        ForwardRuleCard::Values values;
    };

    // The cards of `wanted`, in its order, children of `holder`; the cards not wanted any more
    // are deleted later (a card may be replaced from inside its own button's click).
    std::vector<ForwardRuleCard*> update(std::vector<Wanted> wanted, QWidget* holder);
    [[nodiscard]] bool holds(const QWidget* widget) const;
    // Keeps none of the cards at the next update: they take their colours when built, and a
    // theme change needs them made anew.
    void forget() { m_cards.clear(); }

private:
    std::map<QString, QPointer<ForwardRuleCard>> m_cards;
};

// Empties `list`: its cards of `cards` are only taken out, anything else is deleted later.
void clearForwardList(QVBoxLayout* list, const ForwardCards& cards);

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
    ForwardCards m_cards;
    bool m_loadBegun = false;
};

} // namespace tarnwick
