/*
 * Builds the terminal's context menu as a list of entries, each carrying the action it stands for,
 * and waits for the user's choice. The arguments shape the list: the selection decides what is
 * enabled, forServer and panes decide which entries exist. The finished list is moved into
 * showAppMenu() and its result is returned unchanged; nothing is carried out here, so acting on
 * the choice is left to the caller.
 */
#include "terminal/terminal_menu.h"

#include "l10n/localization.h"
#include "widgets/app_shortcuts.h"
#include "widgets/app_menu.h"

namespace tarnwick {

QCoro::Task<std::optional<TerminalMenuAction>> showTerminalMenu(QWidget* context, bool hasSelection,
    QPoint globalPosition, bool forServer, std::optional<int> panes)
{
    using A = TerminalMenuAction;
    // The window's own keys for the commands it shares with the menu.
    const auto keysOf = [](AppCommand command) { return AppShortcuts::keysOf(command).value(0); };
    using Item = AppMenuItem<A>;
    std::vector<AppMenuEntry<A>> entries;
    // Entries that need a selection stay in the list and are only disabled, so the menu keeps its
    // layout whether or not text is selected.
    entries.push_back(Item {.value = A::copy,
        .label = tx(u"Copy", u"复制"),
        .shortcut = QStringLiteral("Ctrl+Shift+C"),
        .enabled = hasSelection,
        .key = QStringLiteral("terminal.menu.copy")});
    entries.push_back(Item {.value = A::paste,
        .label = tx(u"Paste", u"粘贴"),
        .shortcut = QStringLiteral("Ctrl+Shift+V"),
        .key = QStringLiteral("terminal.menu.paste")});
    if (forServer)
        entries.push_back(Item {.value = A::askAi,
            .label = tx(u"Add to AI chat", u"添加到 AI 对话"),
            .enabled = hasSelection,
            .key = QStringLiteral("terminal.menu.askAi")});
    entries.push_back(AppMenuDivider {});
    if (forServer)
        entries.push_back(Item {.value = A::quickCommand,
            .label = tx(u"Quick command", u"快捷命令"),
            .key = QStringLiteral("terminal.menu.quickCommand")});
    entries.push_back(Item {.value = A::saveSnippet,
        .label = tx(u"Save as script", u"存为脚本"),
        .enabled = hasSelection,
        .key = QStringLiteral("terminal.menu.saveSnippet")});
    entries.push_back(AppMenuDivider {});
    // keysOf() takes the first key of the command; value(0) yields an empty default instead of
    // failing when it has none.
    entries.push_back(Item {.value = A::newTerminal,
        .label = tx(u"New terminal", u"新开终端"),
        .shortcut = keysOf(AppCommand::newTerminal),
        .key = QStringLiteral("terminal.menu.newTerminal")});
    entries.push_back(AppMenuDivider {});
    entries.push_back(Item {.value = A::fontLarger,
        .label = tx(u"Larger text", u"放大字号"),
        .shortcut = keysOf(AppCommand::fontLarger),
        .key = QStringLiteral("terminal.menu.fontLarger")});
    entries.push_back(Item {.value = A::fontSmaller,
        .label = tx(u"Smaller text", u"缩小字号"),
        .shortcut = keysOf(AppCommand::fontSmaller),
        .key = QStringLiteral("terminal.menu.fontSmaller")});
    entries.push_back(Item {.value = A::clear,
        .label = tx(u"Clear", u"清屏"),
        .shortcut = keysOf(AppCommand::clearTerminal),
        .key = QStringLiteral("terminal.menu.clear")});
    // Tests whether a count was given, not its value: a tab with one pane still gets both split
    // entries.
    if (panes) {
        entries.push_back(AppMenuDivider {});
        entries.push_back(Item {.value = A::splitRight,
            .label = tx(u"Split right", u"向右拆分"),
            .shortcut = QLatin1String(kSplitRightKeys),
            .key = QStringLiteral("terminal.menu.splitRight")});
        entries.push_back(Item {.value = A::splitDown,
            .label = tx(u"Split down", u"向下拆分"),
            .shortcut = QLatin1String(kSplitDownKeys),
            .key = QStringLiteral("terminal.menu.splitDown")});
        // Present with one pane too, but disabled: panes = 1 gives false, panes = 2 gives true.
        entries.push_back(Item {.value = A::closePane,
            .label = tx(u"Close pane", u"关闭窗格"),
            .shortcut = QLatin1String(kClosePaneKeys),
            .enabled = *panes > 1,
            .key = QStringLiteral("terminal.menu.closePane")});
    }
    // The menu is placed in the window's coordinates: with the window at (100, 50), a click at
    // (340, 250) becomes (240, 200). Without a context the global position is passed on as it is.
    QWidget* window = context ? context->window() : nullptr;
    const QPoint position = window ? window->mapFromGlobal(globalPosition) : globalPosition;
    co_return co_await showAppMenu<A>(context, position, std::move(entries));
}

} // namespace tarnwick
