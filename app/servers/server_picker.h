// The popup of the tab strip's "New terminal" button: a search field over the saved servers,
// the matching servers, then "Local terminal" and "Add server…". It closes with the chosen
// action, which its opener runs once it has closed; closed without a choice, nothing runs.
//
// Keys: the search field holds the focus at first; Enter there opens the first match, Down
// moves to the entries, Up and Down move between them, Enter or Space chooses, Escape closes.
#pragma once

#include "protocol_types.h"
#include "theme/app_icons.h"
#include "widgets/kit_accessibility.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class AppState;

// One choice of the picker: a glyph and a one-line label.
class PickerEntry final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    PickerEntry(AppIcon icon, const QString& label, QWidget* parent = nullptr);
    void setContent(AppIcon icon, const QString& label);
    [[nodiscard]] AppIcon glyph() const { return m_icon; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::MenuItem;
    }
    [[nodiscard]] QString accessibleLabel() const override { return text(); }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    AppIcon m_icon;
    bool m_hovered = false;
};

class ServerPicker final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kListMax = 300;

    struct Actions {
        std::function<void(protocol::Server)> connect;
        std::function<void()> addServer;
        std::function<void()> newLocalTerminal;
    };

    // The saved servers that match `query`, in stored order: with the query trimmed and in lower
    // case, every server when it is empty, else those whose "name host group" in lower case
    // holds it (the host counts also while host masking hides it).
    [[nodiscard]] static std::vector<protocol::Server> matches(
        const std::vector<protocol::Server>& servers, const QString& query);

    // Opens the popup just below `anchor`, kept on its screen, the search field focused.
    static ServerPicker* open(AppState& state, Actions actions, QWidget* anchor);
    ServerPicker(AppState& state, Actions actions, QWidget* parent = nullptr);

    [[nodiscard]] QString query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    // The server entries listed now, in order.
    [[nodiscard]] const std::vector<PickerEntry*>& serverEntries() const { return m_entries; }
    // Closes with the connect action of `server`.
    void pick(const protocol::Server& server);
    // The action chosen, once closed with one.
    [[nodiscard]] const std::function<void()>& chosen() const { return m_chosen; }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::PopupMenu;
    }
    [[nodiscard]] QString accessibleLabel() const override;

signals:
    // Once, when the popup closes; `chosen()` holds the action, if any.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void choose(std::function<void()> action);
    // Moves the focus `step` places along the search field and the entries.
    void moveFocus(int step);
    [[nodiscard]] std::vector<QWidget*> focusOrder() const;

    AppState& m_state; // Not owned.
    Actions m_actions;
    QString m_query;
    std::function<void()> m_chosen;
    bool m_finished = false;
    QLineEdit* m_search; // Child.
    QScrollArea* m_scroll; // Child.
    QWidget* m_list; // Inside the scroll area.
    QVBoxLayout* m_listLayout;
    QLabel* m_empty; // Child.
    std::vector<PickerEntry*> m_entries; // Children of the list.
    PickerEntry* m_local; // Child.
    PickerEntry* m_add; // Child.
};

} // namespace tarnwick
