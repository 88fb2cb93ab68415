// The entries of popup menus and the two ways to open one: at a point of the window
// (`showAppMenu`) and just above a control, 340 px wide (`showMenuAbove`). All entries of one
// menu carry values of one type T; the call completes with the chosen entry's value, or with
// nothing when the menu is dismissed (a click outside, Escape).
#pragma once

#include "widgets/app_menu_popup.h"
#include "widgets/route_result.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <variant>
#include <vector>

namespace tarnwick {

template <typename T> struct AppMenuItem {
    T value {};
    QString label {};
    std::optional<AppIcon> icon {};
    MenuViewFactory leading {};
    QString shortcut {};
    bool destructive = false;
    bool enabled = true;
    // The entry's control key (its objectName); none when empty.
    QString key {};

    static constexpr int kHeight = 30;
    [[nodiscard]] int height() const { return kHeight; }
};

template <typename T> struct AppMenuChoice {
    T value {};
    QString title {};
    QString subtitle {};
    MenuViewFactory leading {};
    MenuViewFactory tag {};
    bool checked = false;
    bool mono = false;
    std::optional<QColor> titleColor {};
    bool enabled = true;
    // The entry's control key (its objectName); none when empty.
    QString key {};

    static constexpr int kHeight = 46;
    [[nodiscard]] int height() const { return kHeight; }
};

struct AppMenuHeader {
    QString title;

    static constexpr int kHeight = 26;
    [[nodiscard]] int height() const { return kHeight; }
};

struct AppMenuDivider {
    static constexpr int kHeight = 9;
    [[nodiscard]] int height() const { return kHeight; }
};

template <typename T>
using AppMenuEntry = std::variant<AppMenuItem<T>, AppMenuChoice<T>, AppMenuHeader, AppMenuDivider>;

template <typename T> [[nodiscard]] int entryHeight(const AppMenuEntry<T>& entry)
{
    return std::visit([](const auto& e) { return e.height(); }, entry);
}

namespace menu_detail {

template <typename T> MenuEntryView viewOf(const AppMenuEntry<T>& entry)
{
    MenuEntryView view;
    if (const auto* item = std::get_if<AppMenuItem<T>>(&entry)) {
        view.kind = MenuEntryView::Kind::item;
        view.label = item->label;
        view.icon = item->icon;
        view.leading = item->leading;
        view.shortcut = item->shortcut;
        view.destructive = item->destructive;
        view.enabled = item->enabled;
        view.key = item->key;
    } else if (const auto* choice = std::get_if<AppMenuChoice<T>>(&entry)) {
        view.kind = MenuEntryView::Kind::choice;
        view.label = choice->title;
        view.subtitle = choice->subtitle;
        view.leading = choice->leading;
        view.tag = choice->tag;
        view.checked = choice->checked;
        view.mono = choice->mono;
        view.titleColor = choice->titleColor;
        view.enabled = choice->enabled;
        view.key = choice->key;
    } else if (const auto* header = std::get_if<AppMenuHeader>(&entry)) {
        view.kind = MenuEntryView::Kind::header;
        view.label = header->title;
    } else {
        view.kind = MenuEntryView::Kind::divider;
    }
    return view;
}

template <typename T>
std::optional<T> valueAt(const std::vector<AppMenuEntry<T>>& entries, int index)
{
    if (index < 0 || index >= int(entries.size()))
        return std::nullopt;
    if (const auto* item = std::get_if<AppMenuItem<T>>(&entries[index]))
        return item->value;
    if (const auto* choice = std::get_if<AppMenuChoice<T>>(&entries[index]))
        return choice->value;
    return std::nullopt;
}

template <typename T>
QCoro::Task<std::optional<T>> run(QWidget* window, std::vector<AppMenuEntry<T>> entries,
    QPoint topLeft, int fixedWidth, std::optional<int> aboveTop = std::nullopt)
{
    QList<MenuEntryView> views;
    for (const auto& entry : entries)
        views.append(viewOf(entry));
    AppMenuPopup* popup = AppMenuPopup::open(window, views, topLeft, fixedWidth, aboveTop);
    // Dismissed (-1) also when the window goes away and takes the popup along.
    const int index = co_await RouteResult(popup, &AppMenuPopup::finished, -1);
    co_return valueAt(entries, index);
}

} // namespace menu_detail

// Opens the menu with its top-left corner at `position` (coordinates of the window of
// `context`); the menu keeps itself inside the window.
template <typename T>
QCoro::Task<std::optional<T>> showAppMenu(
    QWidget* context, QPoint position, std::vector<AppMenuEntry<T>> entries)
{
    return menu_detail::run<T>(
        context ? context->window() : nullptr, std::move(entries), position, 0);
}

// The window position at which `showMenuAbove` opens its menu over `anchor`.
template <typename T>
[[nodiscard]] QPoint menuAbovePosition(QWidget* anchor, const std::vector<AppMenuEntry<T>>& entries)
{
    int height = 0;
    for (const auto& entry : entries)
        height += entryHeight(entry);
    const QPoint corner = anchor->mapTo(anchor->window(), QPoint(0, 0));
    return {corner.x(), menuTopAbove(corner.y(), height)};
}

// Opens a menu 340 px wide just above `anchor`, its left edge on the anchor's. A choice whose
// description needs more than one line at that width grows, and the menu starts that much higher.
template <typename T>
QCoro::Task<std::optional<T>> showMenuAbove(QWidget* anchor, std::vector<AppMenuEntry<T>> entries)
{
    const QPoint position = menuAbovePosition(anchor, entries);
    const int anchorTop = anchor->mapTo(anchor->window(), QPoint(0, 0)).y();
    return menu_detail::run<T>(anchor->window(), std::move(entries), position, 340, anchorTop);
}

} // namespace tarnwick
