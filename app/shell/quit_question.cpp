/*
 * Gathers what the modal routes over a window would lose, then asks for confirmation with that
 * text listed. The gathering step is synchronous, while the question is a coroutine that yields
 * the dialog's answer.
 */
#include "shell/quit_question.h"

#include "l10n/localization.h"
#include "widgets/dialogs.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/modal_route.h"

#include <QLabel>
#include <QWidget>

namespace tarnwick {

QStringList unsavedWorkIn(QWidget* window)
{
    QStringList unsaved;
    if (!window)
        return unsaved;
    // Routes nested deeper than the window's direct children are not consulted.
    const auto routes = window->findChildren<ModalRoute*>(Qt::FindDirectChildrenOnly);
    for (const ModalRoute* route : routes) {
        const QString work = route->unsavedWork();
        if (!work.isEmpty())
            unsaved << work;
    }
    return unsaved;
}

// The list is taken by value so it lives in the coroutine frame.
QCoro::Task<bool> confirmQuitWithUnsavedWork(QWidget* window, QStringList unsaved)
{
    auto* list = new QLabel(unsaved.join(QLatin1Char('\n')));
    list->setObjectName(QStringLiteral("quit.unsaved"));
    // Plain text keeps markup characters in a name from being interpreted.
    list->setTextFormat(Qt::PlainText);
    list->setFont(kitMonoFont(12));
    list->setWordWrap(true);
    followPalette(list, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, theme.textSecondary());
    });
    ConfirmDialogOptions ask;
    ask.title = tx(u"Quit without saving?", u"不保存就退出?");
    // Only exactly one entry gets the singular wording.
    ask.message = unsaved.size() == 1
        ? tx(u"Your changes to this file have not been saved and will be lost.",
            u"这个文件的改动还没有保存,退出后会丢失。")
        : tx(u"Your changes to these files have not been saved and will be lost.",
            u"这些文件的改动还没有保存,退出后会丢失。");
    ask.confirmLabel = tx(u"Discard", u"不保存");
    ask.destructive = true;
    ask.detail = list;
    co_return co_await showConfirmDialog(window, std::move(ask));
}

} // namespace tarnwick
