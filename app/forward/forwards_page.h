// The main window's page of every server's forwards: a searchable list of rule cards, the
// running count, and the rule dialog as a side panel on a page at least 800 px wide (over the
// list's right part below that width once open), or as a modal dialog on a narrower page.
// Unlike the server's pane it lets the user choose, and change, the server of a rule.
#pragma once

#include "forward/forward_dialog.h"
#include "forward/forwards_pane.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tarnwick {

class AppButton;
class AppState;
class ForwardSession;

class ForwardsPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSidePanelFrom = 800;
    static constexpr int kPanelWidth = 440;
    static constexpr qreal kRaisedElevation = 8;
    static constexpr int kAppearanceMs = 200; // The panel's changes of look (lying flat or raised).

    explicit ForwardsPage(AppState& state, QWidget* parent = nullptr);

    // Opens the rule dialog for a new rule (both none) or for a rule of that session.
    void edit(ForwardSession* session, std::optional<ForwardRule> rule);
    // Carries out a dialog's result.
    QCoro::Task<void> apply(
        QPointer<ForwardSession> session, std::optional<ForwardRule> rule, ForwardDraft result);
    QCoro::Task<void> remove(QPointer<ForwardSession> session, ForwardRule rule);
    [[nodiscard]] ForwardDialog* panel() const { return m_panel; }
    // Whether the open panel lies over the list rather than beside it.
    [[nodiscard]] bool panelRaised() const { return m_panel && width() < kSidePanelFrom; }
    // The open panel's elevation now: 0 lying flat, kRaisedElevation over the list, in between
    // while it changes.
    [[nodiscard]] qreal panelElevation() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void place();
    void closePanel();
    [[nodiscard]] ForwardDialog::Options form(
        ForwardSession* session, std::optional<ForwardRule> rule);

    AppState& m_state;
    QString m_query;
    QWidget* m_main = nullptr;
    AppButton* m_add = nullptr;
    QLabel* m_running = nullptr;
    QLineEdit* m_search = nullptr;
    QWidget* m_listHolder = nullptr;
    QVBoxLayout* m_list = nullptr;
    ForwardCards m_cards;
    QWidget* m_panelFrame = nullptr;
    QWidget* m_panelShadow = nullptr; // Child; paints the raised panel's shadow over the list.
    QVariantAnimation m_elevation; // 0 … kRaisedElevation.
    ForwardDialog* m_panel = nullptr; // Child of m_panelFrame while open.
    // Focused when the panel opened; the focus goes back there when the panel closes.
    QPointer<QWidget> m_panelReturn;
    QPointer<ForwardSession> m_editingSession;
    std::optional<ForwardRule> m_editingRule;
    int m_serial = 0;
};

} // namespace tarnwick
