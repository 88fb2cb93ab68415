// How the assistant panel draws the items of the open chat: the user's bubble, the answer as a
// Markdown block, the reasoning block, the command card, the model-switch line and the error
// banner, each following its item as it changes.
//
// A view remembers what it last drew of its item (its mark); an item whose mark is unchanged is
// not handed to its view again, so a redraw while an answer streams touches only the items
// that grew.
#pragma once

#include "ai/ai_items.h"

#include "protocol_types.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

class AiController;

struct AiItemViewContext {
    QPointer<AiController> controller;
    // The code blocks of answers: the action (none: no action button), its label, and the
    // test that decides per block whether it is offered.
    std::function<void(const QString& code)> onFill;
    std::function<bool(const QString& code, const QString& language)> canFill;
    QString fillLabel;
    // Changes whenever the action or the test would decide otherwise: the terminal they act on.
    const void* fillTarget = nullptr;
};

// The transcript entry of an item, as the transcript's views read it.
[[nodiscard]] protocol::AiTranscriptItem toTranscriptItem(const AiItem& item);

// What a view drew of its item.
struct AiItemMark {
    qsizetype length = 0; // Answer or reasoning text, in UTF-16 units; it only grows.
    bool live = false;
    std::optional<int64_t> millis;
    int status = -1;
    QString command; // A command's text, or the model name of a switch line.
    qsizetype output = 0;
    qsizetype stderrLength = 0;
    std::optional<int> exitCode;
    bool truncated = false;
    bool timedOut = false;
    std::optional<QString> error;
    const void* fillTarget = nullptr;

    bool operator==(const AiItemMark&) const = default;
};

// The view of one item in the transcript. The item is held, so that its address cannot be
// taken by a new item while this view is keyed by it.
class AiItemView {
public:
    AiItemView(AiItemPtr item, const AiItemViewContext& context);

    // The view; owned by the list it is placed in.
    [[nodiscard]] QWidget* widget() const { return m_widget; }
    // Brings the view up to date when its item changed since it was last drawn.
    void update(const AiItemViewContext& context);

private:
    [[nodiscard]] AiItemMark markOf(const AiItemViewContext& context) const;
    void draw(const AiItemViewContext& context);

    AiItemPtr m_item;
    QWidget* m_widget = nullptr;
    AiItemMark m_mark;
};

} // namespace tarnwick
