// The popup of every menu: a list of entries drawn by the kit, opened at a point of a window.
// It knows entries only by position; `showAppMenu` and `showMenuAbove` (app_menu.h) map the
// chosen position back to the entry's value.
#pragma once

#include "theme/app_icons.h"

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
    QString label;  // item label, choice title, header title
    QString subtitle;  // choice
    std::optional<AppIcon> icon;  // item
    MenuViewFactory leading;  // item and choice
    MenuViewFactory tag;  // choice
    QString shortcut;  // item
    bool destructive = false;  // item
    bool checked = false;  // choice
    bool mono = false;  // choice
    std::optional<QColor> titleColor;  // choice
    bool enabled = true;
};

class AppMenuPopup final : public QWidget {
    Q_OBJECT
public:
    // Opens the menu with its top-left corner at `topLeft` in the coordinates of `window`, kept
    // inside the window. With `fixedWidth` above 0 the menu is exactly that wide.
    static AppMenuPopup* open(QWidget* window, const QList<MenuEntryView>& entries,
                              QPoint topLeft, int fixedWidth = 0);

    // The entry widgets in order.
    [[nodiscard]] const QList<QWidget*>& entryWidgets() const { return m_entries; }
    // Chooses entry `index` (ignored for disabled entries, headers and dividers).
    void choose(int index);

signals:
    // The chosen entry's position, or -1 when the menu was dismissed. Emitted once.
    void finished(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    AppMenuPopup(const QList<MenuEntryView>& entries, int fixedWidth);
    void finish(int index);

    QList<MenuEntryView> m_views;
    QList<QWidget*> m_entries;  // Children.
    bool m_finished = false;
};

// The popup-menu's top for a menu of entries `entriesHeight` high opened above an anchor whose
// top is at `anchorTop`: 4 px above the anchor, never above 0 nor below the anchor's top.
[[nodiscard]] int menuTopAbove(int anchorTop, int entriesHeight);

}  // namespace tarnwick
