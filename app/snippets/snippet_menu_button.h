// The script picker: a button around any view that opens a popup with a search field, the
// matching scripts grouped under their folders, and "Manage in cloud space…". The search field
// holds the keyboard: typing filters, Up and Down move the highlight, Enter picks the
// highlighted script (or the first match), Escape closes. The chosen action runs after the
// popup has closed.
#pragma once

#include "snippets/snippet.h"
#include "widgets/kit_accessibility.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tarnwick {

class SnippetStore;

class SnippetPicker final : public QWidget {
    Q_OBJECT
public:
    // Opens the popup over the window of `anchor`, its left edge on the anchor's, placed as a
    // menu 240 px high above it. Deletes itself when closed.
    static SnippetPicker* open(QWidget* anchor, SnippetStore* store,
        std::function<void(const Snippet&)> onPick, std::function<void()> onManage);

    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    // The scripts listed, in order.
    [[nodiscard]] const std::vector<Snippet>& matches() const { return m_matches; }
    // The highlighted entry: a match's position, the manage entry (== matches().size()), or -1.
    [[nodiscard]] int current() const { return m_current; }
    void pick(int index);
    void setCurrent(int index);
    // The text shown while nothing matches, or empty.
    [[nodiscard]] QString emptyText() const;

    // The matches of `query` in `store`: its search, ordered by lower-cased folder path (UTF-16
    // code units), keeping the store's order within a folder.
    [[nodiscard]] static std::vector<Snippet> matchesOf(
        const SnippetStore& store, const QString& query);

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    SnippetPicker(QWidget* window, SnippetStore* store);
    void rebuild();
    [[nodiscard]] QRect boxRect() const;

    QPointer<SnippetStore> m_store;
    std::function<void(const Snippet&)> m_onPick;
    std::function<void()> m_onManage;
    std::function<void()> m_chosen;
    bool m_translucent;
    int m_margin;
    QLineEdit* m_search; // Child.
    QScrollArea* m_scroll; // Child.
    QWidget* m_list; // Child of the scroll area.
    QVBoxLayout* m_rows;
    QLabel* m_empty; // Child.
    QWidget* m_manage; // Child.
    std::vector<Snippet> m_matches;
    std::vector<QWidget*> m_rowWidgets; // Children of the list, one per match.
    int m_current = -1;
    bool m_closedOnce = false;
};

class SnippetMenuButton final : public QAbstractButton, public AccessibleControl {
    Q_OBJECT
public:
    // Takes ownership of `child`, which is what the button shows.
    SnippetMenuButton(SnippetStore* store, std::function<void(const Snippet&)> onPick,
        std::function<void()> onManage, QWidget* child, QWidget* parent = nullptr);

    // The popup while it is open.
    [[nodiscard]] SnippetPicker* picker() const { return m_picker; }
    void openPicker();

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ButtonMenu;
    }
    [[nodiscard]] QString accessibleLabel() const override;
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { openPicker(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QPointer<SnippetStore> m_store;
    std::function<void(const Snippet&)> m_onPick;
    std::function<void()> m_onManage;
    QWidget* m_child; // Child.
    QPointer<SnippetPicker> m_picker;
};

} // namespace tarnwick
