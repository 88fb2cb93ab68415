#include "terminal/terminal_menu.h"

#include "l10n/localization.h"
#include "widgets/app_menu.h"

namespace tarnwick {

QCoro::Task<std::optional<TerminalMenuAction>> showTerminalMenu(QWidget* context, bool hasSelection,
    QPoint globalPosition, bool forServer, std::optional<int> panes)
{
    using A = TerminalMenuAction;
    using Item = AppMenuItem<A>;
    std::vector<AppMenuEntry<A>> entries;
    entries.push_back(Item {.value = A::copy,
        .label = tx(u"Copy", u"复制"),
        .shortcut = QStringLiteral("Ctrl+Shift+C"),
        .enabled = hasSelection});
    entries.push_back(Item {.value = A::paste,
        .label = tx(u"Paste", u"粘贴"),
        .shortcut = QStringLiteral("Ctrl+Shift+V")});
    if (forServer)
        entries.push_back(Item {.value = A::askAi,
            .label = tx(u"Add to AI chat", u"添加到 AI 对话"),
            .enabled = hasSelection});
    entries.push_back(AppMenuDivider {});
    if (forServer)
        entries.push_back(
            Item {.value = A::quickCommand, .label = tx(u"Quick command", u"快捷命令")});
    entries.push_back(Item {.value = A::saveSnippet,
        .label = tx(u"Save as script", u"存为脚本"),
        .enabled = hasSelection});
    entries.push_back(AppMenuDivider {});
    entries.push_back(Item {.value = A::newTerminal,
        .label = tx(u"New terminal", u"新开终端"),
        .shortcut = QStringLiteral("Ctrl+Shift+T")});
    entries.push_back(AppMenuDivider {});
    entries.push_back(Item {.value = A::fontLarger,
        .label = tx(u"Larger text", u"放大字号"),
        .shortcut = QStringLiteral("Ctrl+=")});
    entries.push_back(Item {.value = A::fontSmaller,
        .label = tx(u"Smaller text", u"缩小字号"),
        .shortcut = QStringLiteral("Ctrl+-")});
    entries.push_back(Item {.value = A::clear,
        .label = tx(u"Clear", u"清屏"),
        .shortcut = QStringLiteral("Ctrl+Shift+K")});
    if (panes) {
        entries.push_back(AppMenuDivider {});
        entries.push_back(Item {.value = A::splitRight,
            .label = tx(u"Split right", u"向右拆分"),
            .shortcut = QLatin1String(kSplitRightKeys)});
        entries.push_back(Item {.value = A::splitDown,
            .label = tx(u"Split down", u"向下拆分"),
            .shortcut = QLatin1String(kSplitDownKeys)});
        entries.push_back(Item {.value = A::closePane,
            .label = tx(u"Close pane", u"关闭窗格"),
            .shortcut = QLatin1String(kClosePaneKeys),
            .enabled = *panes > 1});
    }
    QWidget* window = context ? context->window() : nullptr;
    const QPoint position = window ? window->mapFromGlobal(globalPosition) : globalPosition;
    co_return co_await showAppMenu<A>(context, position, std::move(entries));
}

} // namespace tarnwick
