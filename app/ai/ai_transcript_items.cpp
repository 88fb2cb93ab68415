/*
 * Turns chat items into widgets and keeps each widget in step with its item. The AiItemView
 * constructor picks the widget by item type and draws it once. Later, update takes a fresh mark
 * with markOf, compares it with the stored m_mark and calls draw only on a difference; draw stores
 * the new mark. Reasoning blocks and command cards get their data through toTranscriptItem, both
 * when built and when redrawn. User bubbles and error banners are filled at construction and not
 * touched again.
 */
#include "ai_transcript_items.h"

#include "ai/ai_command_card.h"
#include "ai/ai_controller.h"
#include "ai/ai_markdown_block.h"
#include "ai/ai_message_views.h"
#include "ai/ai_thinking_block.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"

namespace tarnwick {

// The type tag alone decides the cast, so it must match the item's real class. Fields that do not
// belong to the kind keep their defaults, and text becomes UTF-8.
protocol::AiTranscriptItem toTranscriptItem(const AiItem& item)
{
    protocol::AiTranscriptItem out;
    switch (item.type) {
    case AiItemType::userMessage:
        out.kind = protocol::AiItemKind::user;
        out.text = static_cast<const AiUserMessage&>(item).text.toStdString();
        break;
    case AiItemType::assistantText:
        out.kind = protocol::AiItemKind::assistant;
        out.text = static_cast<const AiAssistantText&>(item).text.toStdString();
        break;
    case AiItemType::thinking: {
        const auto& t = static_cast<const AiThinking&>(item);
        out.kind = protocol::AiItemKind::reasoning;
        out.text = t.text.toStdString();
        // Left unset when there is no duration: the reasoning header then reads "Thought", whereas
        // a 0 would read "Thought for 1 s".
        if (t.millis)
            out.millis = static_cast<uint32_t>(*t.millis);
        break;
    }
    case AiItemType::command: {
        const auto& c = static_cast<const AiCommand&>(item);
        out.kind = protocol::AiItemKind::command;
        out.id = c.id.toStdString();
        out.serverLabel = c.serverLabel.toStdString();
        out.local = c.local;
        out.text = c.command.toStdString();
        out.reason = c.note.toStdString();
        out.needsApproval = c.needsApproval;
        switch (c.status) {
        case AiCommandStatus::awaitingApproval:
            out.state = protocol::AiCommandState::awaiting;
            break;
        case AiCommandStatus::running:
            out.state = protocol::AiCommandState::running;
            break;
        case AiCommandStatus::finished:
            out.state = protocol::AiCommandState::finished;
            break;
        case AiCommandStatus::failed:
            out.state = protocol::AiCommandState::failed;
            break;
        case AiCommandStatus::rejected:
            out.state = protocol::AiCommandState::rejected;
            break;
        }
        out.output = c.output.toStdString();
        out.stderr_ = c.stderrText.toStdString();
        // Left unset while there is no exit code, which keeps that case apart from an exit code of
        // 0.
        if (c.exitCode)
            out.exitCode = static_cast<uint32_t>(*c.exitCode);
        out.truncated = c.truncated;
        out.timedOut = c.timedOut;
        if (c.error)
            out.error = c.error->toStdString();
        break;
    }
    case AiItemType::modelSwitch:
        out.kind = protocol::AiItemKind::modelSwitched;
        out.text = static_cast<const AiModelSwitch&>(item).label.toStdString();
        break;
    case AiItemType::error:
        out.kind = protocol::AiItemKind::error;
        out.text = static_cast<const AiError&>(item).message.toStdString();
        break;
    }
    return out;
}

// The parameter is moved from, so everything below must read m_item. The widget is made without a
// parent; the list it is placed in takes ownership.
AiItemView::AiItemView(AiItemPtr item, const AiItemViewContext& context)
    : m_item(std::move(item))
{
    switch (m_item->type) {
    case AiItemType::userMessage:
        m_widget = new AiUserBubble(static_cast<const AiUserMessage&>(*m_item).text);
        break;
    case AiItemType::assistantText: {
        auto* block = new AiMarkdownBlock;
        block->setFill(context.onFill, context.fillLabel, context.canFill);
        // Noted ahead of the first draw, which would otherwise see a changed target and call
        // setFill a second time.
        m_mark.fillTarget = context.fillTarget;
        m_widget = block;
        break;
    }
    case AiItemType::thinking:
        // The false is provisional: the draw at the end of the constructor passes the real live
        // flag.
        m_widget = new AiThinkingBlock(toTranscriptItem(*m_item), false);
        break;
    case AiItemType::command: {
        // The card calls back with its item; the controller ignores a card that no longer waits.
        QPointer<AiController> controller = context.controller;
        // The callbacks capture this handle rather than the view itself, so they hold the item and
        // do not depend on how long the view lives. The controller is held weakly: its QPointer
        // turns null once the controller is destroyed, and a click then does nothing.
        const AiItemPtr item = m_item;
        m_widget = new AiCommandCard(
            toTranscriptItem(*m_item),
            [controller, item](std::optional<QString> edited) {
                if (auto* card = aiItemAs<AiCommand>(item); controller && card)
                    controller->approve(card, std::move(edited));
            },
            [controller, item] {
                if (auto* card = aiItemAs<AiCommand>(item); controller && card)
                    controller->reject(card);
            });
        break;
    }
    case AiItemType::modelSwitch:
        m_widget = new AiModelSwitchLine(static_cast<const AiModelSwitch&>(*m_item).label);
        break;
    case AiItemType::error:
        m_widget = new AppBanner(
            static_cast<const AiError&>(*m_item).message.text(), AppTone::danger, AppIcons::alert);
        m_widget->setObjectName(QStringLiteral("ai.error"));
        break;
    }
    // Called directly, not through update: an item whose mark equals the default one, such as an
    // answer that is still empty, would be skipped there.
    draw(context);
}

// Long texts enter the mark by length, so a comparison during streaming costs little however long
// the answer is. An answer growing from 120 to 140 units gives a different mark and is redrawn; a
// change that kept the length would go unnoticed. Anything new that a view shows and that can
// change must get a field here, or update will not redraw it.
AiItemMark AiItemView::markOf(const AiItemViewContext& context) const
{
    AiItemMark mark;
    switch (m_item->type) {
    case AiItemType::assistantText:
        mark.length = static_cast<const AiAssistantText&>(*m_item).text.size();
        mark.fillTarget = context.fillTarget;
        break;
    case AiItemType::thinking: {
        const auto& t = static_cast<const AiThinking&>(*m_item);
        mark.length = t.text.size();
        mark.millis = t.millis;
        // Both conditions are needed: once the controller is no longer busy, or is gone, the
        // spinner stops even if the item is still marked active.
        mark.live = t.active && context.controller && context.controller->busy();
        break;
    }
    case AiItemType::command: {
        const auto& c = static_cast<const AiCommand&>(*m_item);
        mark.status = static_cast<int>(c.status);
        // Kept as text, not as a length, so that a change from "ls -a" to "ls -l" is noticed.
        mark.command = c.command;
        mark.output = c.output.size();
        mark.stderrLength = c.stderrText.size();
        mark.exitCode = c.exitCode;
        mark.truncated = c.truncated;
        mark.timedOut = c.timedOut;
        mark.error = c.error;
        break;
    }
    case AiItemType::modelSwitch:
        // Choosing again right after a switch renames the last switch line.
        mark.command = static_cast<const AiModelSwitch&>(*m_item).label;
        break;
    default:
        break; // The rest never change.
    }
    return mark;
}

void AiItemView::update(const AiItemViewContext& context)
{
    if (markOf(context) != m_mark)
        draw(context);
}

void AiItemView::draw(const AiItemViewContext& context)
{
    const AiItemMark mark = markOf(context);
    switch (m_item->type) {
    case AiItemType::assistantText: {
        auto* block = static_cast<AiMarkdownBlock*>(m_widget);
        // Function objects cannot be compared with each other, so the target pointer stands in for
        // the action and the test. A caller that changes either of them must change the target
        // too.
        if (mark.fillTarget != m_mark.fillTarget)
            block->setFill(context.onFill, context.fillLabel, context.canFill);
        const QString& text = static_cast<const AiAssistantText&>(*m_item).text;
        // While a reply streams, what arrived is appended and drawn a slice per frame, even for a
        // block that is new; a finished answer is drawn whole at once. A text that continues the
        // one shown is only appended.
        if (block->markdown().isEmpty() && context.controller && context.controller->busy())
            block->appendMarkdown(text);
        else
            block->setMarkdown(text);
        break;
    }
    case AiItemType::thinking:
        // The live flag comes from the mark because the transcript entry does not carry it.
        static_cast<AiThinkingBlock*>(m_widget)->setItem(toTranscriptItem(*m_item), mark.live);
        break;
    case AiItemType::command:
        static_cast<AiCommandCard*>(m_widget)->setItem(toTranscriptItem(*m_item));
        break;
    case AiItemType::modelSwitch:
        static_cast<AiModelSwitchLine*>(m_widget)->setLabel(mark.command);
        break;
    default:
        break;
    }
    // Stored last, since the fill target comparison above still needs the previous mark.
    m_mark = mark;
}

} // namespace tarnwick
