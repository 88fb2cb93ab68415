// How the assistant panel draws one transcript item, and follows it as it changes. The panel
// keys each view by its item, so a card's edit state and a reasoning block's open state stay
// with their item while items are added around them.
//
// The views here are the panel's plain ones (text, a command card with Run, Edit and Reject,
// the reasoning line); they stand until the transcript's own item views are in this tree.
#pragma once

#include "ai/ai_items.h"

#include "protocol_types.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

class AiController;

struct AiItemViewContext {
    AiController* controller = nullptr;
    // The code blocks of answers: the action and whether a block is offered.
    std::function<void(const QString& code)> onFill;
    std::function<bool(const QString& code, const QString& language)> canFill;
    QString fillLabel;
};

// The transcript entry of an item, as stored chats hold them.
[[nodiscard]] protocol::AiTranscriptItem toTranscriptItem(const AiItem& item);

[[nodiscard]] QWidget* makeAiItemView(const AiItemPtr& item, const AiItemViewContext& context);
// Brings the view up to date with its (changed) item.
void updateAiItemView(QWidget* view, const AiItemPtr& item, const AiItemViewContext& context);

} // namespace tarnwick
