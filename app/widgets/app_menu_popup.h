// The popup of every menu: a list of entries drawn by the kit, opened at a point of a window.
// It knows entries only by position; `showAppMenu` and `showMenuAbove` (app_menu.h) map the
// chosen position back to the entry's value.
#pragma once

#include "theme/app_icons.h"
#include "widgets/kit_accessibility.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

// Makes an optional view of an entry (a leading icon, a tag); the entry owns the result.
using MenuViewFactory = std::function<QWidget*()>;

// One entry as the popup draws it.
struct MenuEntryView {
    enum class Kind { item, choice, header, divider };
    Kind kind = Kind::item;
    QString label; // item label, choice title, header title
    QString subtitle; // choice
    std::optional<AppIcon> icon; // item
    MenuViewFactory leading; // item and choice
    MenuViewFactory tag; // choice
    QString shortcut; // item
    bool destructive = false; // item
    bool checked = false; // choice
    bool mono = false; // choice
    std::optional<QColor> titleColor; // choice
    bool enabled = true;
    QString key; // item: the entry widget's objectName when not empty
};

// Where a compositor runs, the popup is a translucent window that draws the floating shape's
// soft shadow around the menu; elsewhere it is cut to the rounded shape by a mask and drawn
// with a visible outline. Up and Down move the highlight over the enabled entries, Enter or
// Space chooses, Escape dismisses; the entries themselves never take the focus.
class AppMenuPopup final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    // Whether menus draw their shadow in a translucent window; none asks the desktop.
    static void setTranslucentOverride(std::optional<bool> translucent);
    [[nodiscard]] static bool translucentMenus();

    // Opens the menu with its top-left corner at `topLeft` in the coordinates of `window`, kept
    // inside the window. With `fixedWidth` above 0 the menu is exactly that wide. With
    // `aboveTop`, the menu's top is instead put just above an anchor whose top is there
    // (`menuTopAbove` of the entries' heights as laid out). The popup is the window's child (a
    // window of its own), so it goes away with the window.
    static AppMenuPopup* open(QWidget* window, const QList<MenuEntryView>& entries, QPoint topLeft,
        int fixedWidth = 0, std::optional<int> aboveTop = std::nullopt);

    // The entry widgets in order.
    [[nodiscard]] const QList<QWidget*>& entryWidgets() const { return m_entries; }
    // Chooses entry `index` (ignored for disabled entries, headers and dividers).
    void choose(int index);
    [[nodiscard]] bool isTranslucent() const { return m_translucent; }
    // The menu's own box inside the popup (the rest is the shadow's room).
    [[nodiscard]] QRect menuRect() const;
    // The highlighted entry (under the pointer or moved to by the keys), or -1.
    [[nodiscard]] int currentEntry() const { return m_current; }
    void setCurrent(int index);

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::PopupMenu;
    }

signals:
    // The chosen entry's position, or -1 when the menu was dismissed. Emitted once.
    void finished(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AppMenuPopup(QWidget* window, const QList<MenuEntryView>& entries, int fixedWidth);
    void finish(int index);
    void moveCurrent(int step);
    [[nodiscard]] bool selectable(int index) const;

    QList<MenuEntryView> m_views;
    QList<QWidget*> m_entries; // Children.
    bool m_translucent;
    int m_margin; // Room for the shadow around the menu's box.
    int m_current = -1;
    bool m_finished = false;
};

// The popup-menu's top for a menu of entries `entriesHeight` high opened above an anchor whose
// top is at `anchorTop`: 4 px above the anchor, never above 0 nor below the anchor's top.
[[nodiscard]] int menuTopAbove(int anchorTop, int entriesHeight);

} // namespace tarnwick
