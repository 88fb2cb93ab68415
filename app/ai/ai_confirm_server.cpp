/*
 * Puts one confirm dialog in front of the user and turns the answer into one of the servers passed
 * in, or none. A single match is named with its address in the message; several matches become a
 * radio list inside the dialog. No scope is changed here: the caller gets the chosen server back
 * and goes on from there.
 */
#include "ai_confirm_server.h"

#include "l10n/localization.h"
#include "state/app_state.h"
#include "widgets/dialogs.h"
#include "widgets/radio_options.h"

#include <QPointer>
#include <QVariant>

namespace tarnwick {

QCoro::Task<std::optional<protocol::Server>> confirmAiServer(
    QWidget* context, AppState* state, std::vector<protocol::Server> matches)
{
    if (matches.empty() || !context || !state)
        co_return std::nullopt;
    // The matches share one name, so the first one's name serves the title and both messages.
    const QString name = QString::fromStdString(matches.front().name);
    ConfirmDialogOptions options;
    options.title = tx(u"Add %1 to the execution scope?", u"把 %1 加进执行范围?").arg(name);
    options.confirmLabel = tx(u"Add", u"加进范围");
    QPointer<RadioOptions> choice;
    if (matches.size() == 1) {
        const QString address = state->addressLabel(matches.front());
        options.message = tx(
            u"The AI wants to run commands on %1 (%2), which is not in this chat's execution "
            u"scope.\n\nOnce it is added, the AI can use it in this chat. Commands that change "
            u"the system still ask you one by one.",
            u"AI 想在 %1(%2)上执行命令,它不在这段对话的执行范围里。\n\n加进来之后,这段对话里 AI "
            u"可以直接用它;会修改系统的命令照旧每条先问你。")
                              .arg(name, address);
    } else {
        options.message = tx(u"The AI wants to run commands on a server named %1. Several servers "
                             u"have that name and none of them is in this chat's execution scope. "
                             u"Pick one to add:",
            u"AI 想在叫 %1 "
            u"的服务器上执行命令。有几台都叫这个名字,都不在这段对话的执行范围里。选一台加进来:")
                              .arg(name);
        QList<RadioOptions::Option> lines;
        for (const auto& s : matches) {
            const auto parts = state->addressParts(s);
            QString text = parts[0] + parts[1] + parts[2];
            // Equal names have to be told apart, so a group goes in front of the address: "web  ·
            // " and then the address.
            if (!s.group.empty())
                text = QString::fromStdString(s.group) + QStringLiteral("  ·  ") + text;
            lines.append({QVariant::fromValue<qint64>(s.id), text});
        }
        // The list starts on the first match, so confirming without a click returns that one.
        choice = new RadioOptions(QVariant::fromValue<qint64>(matches.front().id), lines);
        for (int i = 0; i < choice->optionViews().size(); ++i)
            choice->optionViews()[i]->setObjectName(
                QStringLiteral("ai.addToScope.%1").arg(matches[size_t(i)].id));
        // The handler writes the pick back into the list, because value() is what is read once the
        // dialog has closed.
        QObject::connect(
            choice, &RadioOptions::changed, choice, [guard = choice](const QVariant& v) {
                if (guard)
                    guard->setValue(v);
            });
        options.detail = choice;
    }
    const bool yes = co_await showConfirmDialog(context, options);
    if (!yes)
        co_return std::nullopt;
    // With a single match no list was built, and the yes alone decides.
    if (!choice)
        co_return matches.front();
    const qint64 id = choice->value().toLongLong();
    for (const auto& s : matches)
        if (s.id == id)
            co_return s;
    co_return std::nullopt;
}

} // namespace tarnwick
